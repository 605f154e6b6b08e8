// SEND MAP and RECEIVE MAP between a symbolic buffer and the screen model.
#include "app/platform/monitor/map_merge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/platform/api/aid.h"
#include "app/platform/api/cics.h"

namespace quorvane::monitor {
namespace {

using api::Color;
using api::FieldDef;
using api::Intensity;
using api::Protection;

// OUT (protected, 4) at row 0 col 1; label; IN1 (input, 5) at row 1 col 10;
// IN2 (input, 3) at row 2 col 10, the map's initial cursor.
constexpr FieldDef kFields[] = {
    {"OUT", 0, 1, 4, Protection::kProtected, Intensity::kNormal, Color::kBlue, "init"},
    {"", 1, 1, 6, Protection::kProtected, Intensity::kNormal, Color::kDefault, "Name:"},
    {"IN1", 1, 10, 5, Protection::kInput, Intensity::kNormal, Color::kGreen},
    {"IN2", 2, 10, 3, Protection::kInput, Intensity::kDark, Color::kGreen, {}, false, true},
};
constexpr api::MapDef kMap{"TESTMAP", kFields};
constexpr std::size_t kLen = 12 + (7 + 4) + (7 + 5) + (7 + 3);
static_assert(api::BufferLength(kMap) == kLen);
constexpr std::size_t kOut = 12, kIn1 = kOut + 7 + 4, kIn2 = kIn1 + 7 + 5;

const ScreenField& FieldAt(const Screen& s, const char* name) {
  for (const auto& f : s.fields) {
    if (f.name == name) return f;
  }
  throw std::runtime_error(name);
}

TEST(MapMergeTest, ZerosShowTheMapTextDataAndColourOverride) {
  std::vector<unsigned char> buf(kLen, 0);
  std::memcpy(&buf[kIn1 + 7], "ab", 2);  // partly filled: the rest stays null
  buf[kOut + 3] = '2';                   // red
  Screen s;
  ASSERT_TRUE(RenderMap(kMap, buf.data(), buf.size(), true, &s));
  EXPECT_EQ(FieldAt(s, "OUT").text, "init");
  EXPECT_EQ(FieldAt(s, "OUT").color, Color::kRed);
  EXPECT_EQ(FieldAt(s, "IN1").text, std::string("ab\0\0\0", 5));
  EXPECT_TRUE(FieldAt(s, "IN1").modified);   // shows a value: comes back
  EXPECT_FALSE(FieldAt(s, "IN2").modified);  // empty
  EXPECT_EQ(s.cursor, 2 * 80 + 10);          // nothing marked: the map's initial cursor
  EXPECT_FALSE(RenderMap(kMap, buf.data(), buf.size() - 1, true, &s));
}

TEST(MapMergeTest, TheFirstMarkedFieldInScreenOrderGetsTheCursor) {
  std::vector<unsigned char> buf(kLen, 0);
  for (std::size_t at : {kIn2, kIn1}) buf[at] = buf[at + 1] = 0xFF;  // length -1
  Screen s;
  ASSERT_TRUE(RenderMap(kMap, buf.data(), buf.size(), true, &s));
  EXPECT_EQ(s.cursor, 1 * 80 + 10);
  ASSERT_TRUE(RenderMap(kMap, buf.data(), buf.size(), false, &s));
  EXPECT_EQ(s.cursor, 2 * 80 + 10);  // without CURSOR the marks are not looked at
}

// Everything a screen shows, for comparing two.
std::string Describe(const Screen& s) {
  std::string d = std::to_string(s.formatted) + std::to_string(s.cursor) + std::to_string(s.alarm) +
                  std::to_string(s.in_conversation) + s.text + "|";
  for (const ScreenField& f : s.fields) {
    d += f.name + "@" + std::to_string(f.address) + "/" + std::to_string(f.width) + ":" +
         std::to_string(static_cast<int>(f.protection)) +
         std::to_string(static_cast<int>(f.intensity)) + std::to_string(static_cast<int>(f.color)) +
         std::to_string(f.numeric) + std::to_string(f.modified) + "=" + f.text + "|";
  }
  return d;
}

TEST(MapMergeTest, AScreenRenderedIntoAgainShowsOnlyTheNewMap) {
  // Another map, with more and wider fields, its input typed into.
  static constexpr FieldDef kWide[] = {
      {"W1", 3, 1, 60, Protection::kInput, Intensity::kBright, Color::kRed, "xx"},
      {"", 4, 1, 30, Protection::kProtected, Intensity::kNormal, Color::kPink, "label"},
      {"W2", 0, 2, 3, Protection::kInput, Intensity::kNormal, Color::kDefault, {}, true},
      {"", 5, 1, 70, Protection::kProtected, Intensity::kNormal, Color::kDefault, "more"},
      {"", 6, 1, 70, Protection::kProtected, Intensity::kNormal, Color::kDefault, "and more"},
  };
  constexpr api::MapDef kWideMap{"WIDEMAP", kWide};
  std::vector<unsigned char> wide(api::BufferLength(kWideMap), 'w');
  std::vector<unsigned char> buf(kLen, 0);
  std::memcpy(&buf[kIn1 + 7], "ab", 2);
  buf[kIn2] = buf[kIn2 + 1] = 0xFF;

  Screen fresh, reused;
  ASSERT_TRUE(RenderMap(kMap, buf.data(), buf.size(), true, &fresh));
  ASSERT_TRUE(RenderMap(kWideMap, wide.data(), wide.size(), true, &reused));
  reused.alarm = true;
  reused.in_conversation = true;
  ASSERT_TRUE(RenderMap(kMap, buf.data(), buf.size(), true, &reused));
  EXPECT_EQ(Describe(reused), Describe(fresh));
  // And back: the same map twice gives the same screen.
  const MapLayout layout(kMap);
  ASSERT_TRUE(RenderMap(layout, buf.data(), buf.size(), true, &reused));
  EXPECT_EQ(Describe(reused), Describe(fresh));
}

// A screen a layout rendered is refreshed in place by the next render of that
// layout: whatever the buffer before set (data, colour, the cursor mark) and
// what the region set on the screen since must not show through.
TEST(MapMergeTest, RenderingTheSameLayoutAgainShowsOnlyTheNewBuffer) {
  struct Case {
    const char* what;
    std::size_t at;  // offset in the buffer, with `bytes` there
    std::string bytes;
  };
  const Case cases[] = {
      {"output data", kOut + 7, "DATA"},
      {"input data", kIn1 + 7, "typed"},
      {"part of an input", kIn2 + 7, std::string("\0z\0", 3)},
      {"colour", kOut + 3, "2"},
      {"a colour out of range", kIn1 + 3, "9"},
      {"cursor mark", kIn1, "\xFF\xFF"},
      {"nothing", 0, ""},
  };
  const MapLayout layout(kMap);
  Screen reused;
  // Every case after every other one, and each after itself.
  for (const Case& before : cases) {
    for (const Case& now : cases) {
      SCOPED_TRACE(std::string(now.what) + " after " + before.what);
      std::vector<unsigned char> first(kLen, 0), second(kLen, 0);
      std::memcpy(&first[before.at], before.bytes.data(), before.bytes.size());
      std::memcpy(&second[now.at], now.bytes.data(), now.bytes.size());
      ASSERT_TRUE(RenderMap(layout, first.data(), first.size(), true, &reused));
      reused.in_conversation = true;  // as the region marks a screen it delivers
      reused.alarm = true;
      Screen fresh;
      ASSERT_TRUE(RenderMap(layout, second.data(), second.size(), true, &fresh));
      ASSERT_TRUE(RenderMap(layout, second.data(), second.size(), true, &reused));
      EXPECT_EQ(Describe(reused), Describe(fresh));
    }
  }
  // A screen that became another one (an abend line) takes the layout whole.
  std::vector<unsigned char> zeros(kLen, 0);
  Screen fresh;
  ASSERT_TRUE(RenderMap(layout, zeros.data(), zeros.size(), true, &fresh));
  reused = TextScreen("abend");
  ASSERT_TRUE(RenderMap(layout, zeros.data(), zeros.size(), true, &reused));
  EXPECT_EQ(Describe(reused), Describe(fresh));
}

TEST(MapMergeTest, ReceivedFieldsArePaddedEmptyOnesAreZerosOutputFieldsTakeNothing) {
  TerminalInput in;
  in.aid = api::aid::kEnter;
  in.fields = {{1 * 80 + 10, std::string(" a\0b", 4)},  // a leading space is data, nulls go
               {2 * 80 + 10, std::string("\0\0", 2)},   // emptied: binary zeros
               {0 * 80 + 1, "HACK"},                    // an output field: ignored
               {5 * 80 + 5, "stray"}};                  // no field there: ignored
  std::vector<unsigned char> buf(kLen, 0xAA);
  EXPECT_EQ(RebuildBuffer(kMap, in, buf.data(), buf.size()), api::kNormal);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&buf[kIn1 + 7]), 5), " ab  ");
  EXPECT_EQ(buf[kIn1 + 1], 3);  // characters sent
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&buf[kIn2 + 7]), 3), std::string(3, '\0'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&buf[kOut + 7]), 4), std::string(4, '\0'));
}

TEST(MapMergeTest, ClearAndPaKeysGiveAllZeros) {
  for (unsigned char key : {api::aid::kClear, api::aid::kPa1, api::aid::kPa2, api::aid::kPa3}) {
    TerminalInput in;
    in.aid = key;
    in.fields = {{1 * 80 + 10, "typed"}};
    std::vector<unsigned char> buf(kLen, 0xAA);
    EXPECT_EQ(RebuildBuffer(kMap, in, buf.data(), buf.size()), api::kMapfail);
    EXPECT_EQ(buf, std::vector<unsigned char>(kLen, 0));
  }
  TerminalInput enter;
  enter.aid = api::aid::kEnter;
  std::vector<unsigned char> buf(kLen, 0);
  EXPECT_EQ(RebuildBuffer(kMap, enter, buf.data(), buf.size()), api::kMapfail);
  EXPECT_EQ(RebuildBuffer(kMap, enter, buf.data(), buf.size() + 1), api::kLengerr);
}

}  // namespace
}  // namespace quorvane::monitor
