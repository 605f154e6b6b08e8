// The page's protocol, region side: what goes to the page (the greeting, a
// screen as one data-stream record) and what the region makes of each
// message from it. The bytes from the page are those its script builds
// (browser_test.py checks the script builds them so).
#include "app/platform/web/page_session.h"

#include <gtest/gtest.h>

#include "app/platform/api/aid.h"
#include "app/platform/testing/hex_for_tests.h"

namespace quorvane::web {
namespace {

using quorvane::testing::Hex;
using quorvane::testing::ToHex;

TEST(HelloMessageTest, NamesTheTerminalAsJson) {
  const struct {
    const char* name;
    const char* json;
  } cases[] = {
      {"127.0.0.1:40312", R"({"terminal":"127.0.0.1:40312"})"},
      {"[::1]:5", R"({"terminal":"[::1]:5"})"},
      {"a\"b\\c", R"({"terminal":"a\"b\\c"})"},
      {"tab\there\xE9", R"({"terminal":"tab\u0009here\u00e9"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(HelloMessage(c.name), c.json) << c.name;
}

TEST(ScreenMessageTest, IsOneEraseWriteWithColourAttributes) {
  monitor::Screen s;
  monitor::ScreenField label;
  label.address = 1;
  label.width = 2;
  label.color = api::Color::kYellow;
  label.text = "AB";
  s.fields.push_back(label);
  s.cursor = 1;
  datastream::TextImage shown;
  // EW, WCC (reset MDT, restore), SFE with basic attribute (protected) and
  // yellow, "AB", IC at 1. No telnet framing: one record is one message.
  EXPECT_EQ(ToHex(ScreenMessage(s, &shown)),
            ToHex(Hex("F5 C3 29 02 C0 60 42 F6 C1 C2 11 40 C1 13")));
}

struct Expect {
  const char* name;
  bool binary;
  std::string message;
  const char* close;  // part of the reason, or nullptr when the page stays
  unsigned char aid = 0;
  int cursor = 0;
  std::vector<monitor::InputField> fields = {};
  std::string reply = {};
};

TEST(PageSessionTest, EachMessageFromThePage) {
  const Expect cases[] = {
      {"ENTER with one field",
       true,
       Hex("7D 40 C6 11 40 C4 81 82"),
       nullptr,
       api::aid::kEnter,
       6,
       {{4, "ab"}}},
      {"PF3, nothing modified", true, Hex("F3 40 C4"), nullptr, api::aid::kPf3, 4},
      {"PF24", true, Hex("4C 40 40"), nullptr, api::aid::kPf24, 0},
      {"CLEAR is the AID alone", true, Hex("6D"), nullptr, api::aid::kClear, 0},
      {"PA1", true, Hex("6C"), nullptr, api::aid::kPa1, 0},
      {"an emptied field",
       true,
       Hex("7D C2 E4 11 C2 E4 11 C3 F4 92"),
       nullptr,
       api::aid::kEnter,
       164,
       {{164, ""}, {244, "k"}}},
      {"no key: only the keyboard back", true, Hex("88 00 05 81"), nullptr, 0, 0, {}, Hex("F1 C2")},
      {"a text message", false, "ENTER", "text message"},
      {"an empty record", true, "", "malformed 3270 data"},
      {"an unknown AID", true, Hex("99 40 40"), "malformed 3270 data"},
      {"a cursor cut short", true, Hex("7D 40"), "malformed 3270 data"},
      {"an address outside the screen", true, Hex("7D 40 40 11 3F FF C1"), "malformed 3270 data"},
      {"over the size limit", true, Hex("7D 40 40 11 40 C4") + std::string(8200, '\xC1'),
       "size limit"},
  };
  for (const Expect& c : cases) {
    PageSession session;
    PageSession::Result r = session.OnMessage(c.binary, c.message);
    if (c.close) {
      EXPECT_NE(r.close.find(c.close), std::string::npos) << c.name << ": " << r.close;
      EXPECT_TRUE(r.inputs.empty()) << c.name;
      // A closed session takes nothing more.
      EXPECT_FALSE(session.OnMessage(true, Hex("6D")).close.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(r.close, "") << c.name;
    EXPECT_EQ(ToHex(r.reply), ToHex(c.reply)) << c.name;
    if (c.aid == 0) {
      EXPECT_TRUE(r.inputs.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(r.inputs.size(), 1u) << c.name;
    EXPECT_EQ(r.inputs[0].aid, c.aid) << c.name;
    EXPECT_EQ(r.inputs[0].cursor, c.cursor) << c.name;
    ASSERT_EQ(r.inputs[0].fields.size(), c.fields.size()) << c.name;
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(r.inputs[0].fields[i].address, c.fields[i].address) << c.name;
      EXPECT_EQ(r.inputs[0].fields[i].data, c.fields[i].data) << c.name;
    }
  }
}

TEST(PageSessionTest, KeysWithoutAnAnswerCountAsFlooding) {
  PageSession session(PageLimits{8192, 3});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(session.OnMessage(true, Hex("6D")).close, "") << i;
  session.ScreenSent({});  // an answer: the count starts again
  for (int i = 0; i < 3; ++i) EXPECT_EQ(session.OnMessage(true, Hex("6D")).close, "") << i;
  EXPECT_EQ(session.OnMessage(true, Hex("6D")).close, "too many keys without an answer");
}

// On a screen without fields the page sends its whole buffer, the region's
// text included; the program sees only what the operator typed.
TEST(PageSessionTest, TypedTextOnAnUnformattedScreen) {
  PageSession session;
  datastream::TextImage shown;
  ScreenMessage(monitor::TextScreen("BYE"), &shown);
  session.ScreenSent(shown);
  // ENTER, cursor at (1,4), buffer "BYE" then "KL00" typed on row 1.
  PageSession::Result r = session.OnMessage(true, Hex("7D C1 D4 C2 E8 C5 D2 D3 F0 F0"));
  ASSERT_EQ(r.inputs.size(), 1u) << r.close;
  EXPECT_EQ(r.inputs[0].text, "KL00");
  EXPECT_TRUE(r.inputs[0].fields.empty());
}

}  // namespace
}  // namespace quorvane::web
