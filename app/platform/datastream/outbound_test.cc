// Outbound records against hand-assembled bytes.
#include "app/platform/datastream/outbound.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "app/platform/testing/hex_for_tests.h"

namespace quorvane::datastream {
namespace {

using ::quorvane::testing::ToHex;

using api::Color;
using api::Intensity;
using api::Protection;

monitor::ScreenField Field(int address, int width, Protection p, std::string text) {
  monitor::ScreenField f;
  f.address = address;
  f.width = width;
  f.protection = p;
  text.resize(width, '\0');
  f.text = std::move(text);
  return f;
}

// A small sign-on-like map: a bright title, a label, a modified input field
// holding "ab", an empty non-display input closed by the next label, and
// the cursor on the first input field.
monitor::Screen SmallMap() {
  monitor::Screen s;
  monitor::ScreenField title = Field(1, 5, Protection::kProtected, "TITLE");
  title.intensity = Intensity::kBright;
  title.color = Color::kYellow;
  monitor::ScreenField user = Field(88, 8, Protection::kInput, std::string("ab", 2));
  user.modified = true;
  monitor::ScreenField pass = Field(98, 8, Protection::kInput, "");
  pass.intensity = Intensity::kDark;
  s.fields = {title, Field(82, 5, Protection::kProtected, "User:"), user, pass,
              Field(107, 3, Protection::kProtected, "END")};
  s.cursor = 88;
  return s;
}

constexpr const char* kSmallMapTail =
    "11 C1 D1 1D 60 E4 A2 85 99 7A "  // SBA(1,1) SF(prot) "User:"
    "1D C1 81 82 "                    // SF(input, MDT) "ab", nulls left out
    "11 C1 60 1D F0 "                 // SBA(1,16) SF(autoskip): stop after the input
    "1D 4C "                          // SF(input, non-display), empty
    "11 C1 6A 1D 60 C5 D5 C4 "        // no stop: the label's attribute closes it
    "11 C1 D8 13";                    // SBA(1,8) IC

TEST(OutboundScreen, FormattedMapWithoutColour) {
  TextImage shown{"stale", 3};
  const std::string bytes = BuildScreen(SmallMap(), Device{"IBM-3278-2", false}, &shown);
  EXPECT_EQ(ToHex(bytes), std::string("F5 C3 1D E8 E3 C9 E3 D3 C5 ") + kSmallMapTail);
  EXPECT_EQ(shown.cells, "");
}

TEST(OutboundScreen, FormattedMapWithExtendedColourAndUnderlinedInputs) {
  TextImage shown;
  const std::string bytes = BuildScreen(SmallMap(), Device{"IBM-3279-2-E", true}, &shown);
  EXPECT_EQ(ToHex(bytes),
            "F5 C3 29 02 C0 E8 42 F6 E3 C9 E3 D3 C5 "  // SFE(bright, yellow) "TITLE"
            "11 C1 D1 1D 60 E4 A2 85 99 7A "           // SBA(1,1) SF(prot) "User:"
            "29 02 C0 C1 41 F4 81 82 "                 // SFE(input, MDT, underscore) "ab"
            "11 C1 60 1D F0 "                          // stop after the input
            "29 02 C0 4C 41 F4 "                       // SFE(input, non-display, underscore)
            "11 C1 6A 1D 60 C5 D5 C4 "                 // "END"
            "11 C1 D8 13");                            // SBA(1,8) IC
}

TEST(OutboundScreen, InputFieldWrappingPastTheLastCell) {
  monitor::Screen s;
  s.fields = {Field(1914, 10, Protection::kInput, "wrapXYZ123")};
  s.cursor = 1914;
  s.alarm = true;
  TextImage shown;
  EXPECT_EQ(ToHex(BuildScreen(s, Device{}, &shown)),
            "F5 C7 11 5D F9 1D 40 A6 99 81 97 E7 E8 E9 F1 F2 F3 1D F0 11 5D 7A 13");
}

TEST(OutboundScreen, InnerNullsAreSkippedAndControlsBecomeSpaces) {
  monitor::Screen s;
  monitor::ScreenField f = Field(500, 4, Protection::kInput, std::string("a\0\x07\0", 4));
  f.numeric = true;
  s.fields = {f};
  s.cursor = 500;
  TextImage shown;
  EXPECT_EQ(ToHex(BuildScreen(s, Device{}, &shown)),
            "F5 C3 11 C7 F3 1D 50 81 11 C7 F6 40 11 C7 F8 1D F0 11 C7 F4 13");
}

TEST(OutboundScreen, UnformattedText) {
  monitor::Screen s;
  s.formatted = false;
  s.text = std::string("HI\x01\0X", 5);
  s.cursor = 80;
  TextImage shown;
  EXPECT_EQ(ToHex(BuildScreen(s, Device{}, &shown)), "F5 C3 C8 C9 40 11 40 C4 E7 11 C1 50 13");
  EXPECT_EQ(shown.cells.substr(0, 6), std::string("HI \0X\0", 6));
  EXPECT_EQ(shown.cursor, 80);
}

TEST(OutboundScreen, UnformattedTextIsCutAtTheScreenSize) {
  monitor::Screen s;
  s.formatted = false;
  s.text = std::string(monitor::kScreenSize + 5, 'x');
  TextImage shown;
  const std::string bytes = BuildScreen(s, Device{}, &shown);
  EXPECT_EQ(bytes.size(), 2u + monitor::kScreenSize + 1) << "EW, WCC, the cells, IC at 0";
  EXPECT_EQ(shown.cells, std::string(monitor::kScreenSize, 'x'));
}

// A screen rendered from a map carries its layout's id; its labels then come
// from bytes kept per layout, which must be the bytes a fresh encoding gives,
// whatever the named fields hold and on either kind of device.
TEST(OutboundScreen, ARenderedMapsLabelsComeOutAsEncodedAfresh) {
  monitor::Screen gaps;
  monitor::ScreenField inner = Field(200, 6, Protection::kProtected, std::string("a\0b\0\0c", 6));
  inner.color = Color::kRed;
  monitor::ScreenField wide = Field(300, 1500, Protection::kProtected, "");
  for (std::size_t i = 0; i < wide.text.size(); i += 2) wide.text[i] = 'w';
  monitor::ScreenField entry = Field(1850, 6, Protection::kInput, "");
  entry.name = "ENTRY";
  gaps.fields = {Field(120, 9, Protection::kProtected, "Trailing"), inner, wide, entry,
                 Field(1880, 4, Protection::kProtected, "LAST")};
  monitor::Screen small = SmallMap();
  small.fields[2].name = "USER";
  small.fields[3].name = "PASS";
  std::uint64_t layout = 900001;
  for (const monitor::Screen& base : {small, gaps}) {
    ++layout;  // one map, shown on both kinds of device
    for (const Device& device : {Device{"IBM-3278-2", false}, Device{"IBM-3279-2-E", true}}) {
      monitor::Screen rendered = base;
      rendered.rendered_layout = layout;
      for (const char* typed : {"", "xy", "typed!"}) {
        monitor::ScreenField& named = rendered.fields[3];  // an input field of both
        named.text.assign(named.text.size(), '\0');
        named.text.replace(0, std::string_view(typed).size(), typed);
        named.modified = *typed != '\0';
        monitor::Screen fresh = rendered;
        fresh.rendered_layout = 0;
        TextImage a, b;
        EXPECT_EQ(ToHex(BuildScreen(rendered, device, &a)), ToHex(BuildScreen(fresh, device, &b)))
            << device.terminal_type << " with '" << typed << "'";
      }
    }
  }
}

TEST(OutboundScreen, KeyboardRestore) { EXPECT_EQ(ToHex(BuildKeyboardRestore()), "F1 C2"); }

}  // namespace
}  // namespace quorvane::datastream
