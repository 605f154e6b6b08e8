// Inbound records captured from s3270, and malformed ones.
#include "app/platform/datastream/inbound.h"

#include <gtest/gtest.h>

#include "app/platform/api/aid.h"
#include "app/platform/testing/hex_for_tests.h"

namespace quorvane::datastream {
namespace {

using ::quorvane::testing::Hex;
using ::quorvane::testing::ToHex;

// "aid cursor [addr=data ...] [text=...]" with data as Latin-1.
std::string Describe(const ParsedRead& r) {
  // Records without a key all look the same here; their raw AID is not compared.
  if (!r.key) return "no key";
  std::string out =
      ToHex(std::string(1, static_cast<char>(r.input.aid))) + " " + std::to_string(r.input.cursor);
  for (const monitor::InputField& f : r.input.fields)
    out += " " + std::to_string(f.address) + "=" + f.data;
  if (!r.input.text.empty()) out += " text=" + r.input.text;
  return out;
}

// In 7D C2 E4 11 C2 E4 11 C3 F4 92 the address C2 E4 is 2 * 64 + 36 = 164, for the cursor and the
// first field alike. The next SBA follows at once, so that field is empty, and C3 F4 is 3 * 64 +
// 52 = 244 with one character, k. The pair 03 27 is plain binary, 0x0327 = 807.
TEST(InboundRead, CapturedRecords) {
  struct Case {
    const char* bytes;
    const char* expected;
  };
  for (const Case& c : {
           Case{"7D 40 C6 11 40 C4 81 82", "27 6 4=ab"}, Case{"F3 40 C4", "33 4"},
           Case{"6D", "5F 0"}, Case{"6E", "3E 0"},
           Case{"6C 40 C4 11", "25 0"},  // PA keys carry nothing, whatever follows
           Case{"7D 40 C8 E3 D9 D5 F1 40 C1 D9 C7", "27 8 text=TRN1 ARG"},
           Case{"7D C2 E4 11 C2 E4 11 C3 F4 92", "27 164 164= 244=k"},
           Case{"7D 5D 7B 11 5D 7A A6 99 81 97 E7 E8 E9 F1 F2 F3", "27 1915 1914=wrapXYZ123"},
           Case{"7D 03 27 11 03 25 A9 A9", "27 807 805=zz"},  // 14-bit addresses
           Case{"7D 40 C6 11 40 C4 40 40 A7", "27 6 4=  x"},  // leading spaces are data
           Case{"7D 5D 7F", "27 1919"}, Case{"88 00 05 81 81", "no key"},
           Case{"60 40 40", "no key"}, Case{"01 6C 61 02", "no key"},  // SYSREQ test request
       }) {
    ParsedRead r;
    // Holds for the "no key" cases too, as they are good reads. A failure ends the whole test, so
    // later cases do not run.
    ASSERT_EQ(ParseRead(Hex(c.bytes), &r), ReadError::kNone) << c.bytes;
    EXPECT_EQ(Describe(r), c.expected) << c.bytes;
  }
}

TEST(InboundRead, NullsStayInTheData) {
  ParsedRead r;
  ASSERT_EQ(ParseRead(Hex("7D 40 C6 11 40 C4 00 81 00"), &r), ReadError::kNone);
  // Must stop the test on failure, since fields[0] is read next.
  ASSERT_EQ(r.input.fields.size(), 1u);
  // The explicit length 3 is needed: without it the string would end at its first null and be
  // empty.
  EXPECT_EQ(r.input.fields[0].data, std::string("\0a\0", 3));
}

TEST(InboundRead, EveryKeyMapsToItsCode) {
  namespace aid = api::aid;
  struct Case {
    unsigned char raw, code;
  };
  std::vector<Case> cases = {{0x7D, aid::kEnter},
                             {0x6D, aid::kClear},
                             {0x6C, aid::kPa1},
                             {0x6E, aid::kPa2},
                             {0x6B, aid::kPa3}};
  // In key order, PF1 at index 0 to PF24 at index 23, since the loop below pairs each byte with
  // aid::kPf by index. 0x4A at index 21 is therefore PF22.
  const unsigned char pf[24] = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
                                0xF9, 0x7A, 0x7B, 0x7C, 0xC1, 0xC2, 0xC3, 0xC4,
                                0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C};
  for (int i = 0; i < 24; ++i) cases.push_back({pf[i], aid::kPf[i]});
  for (const Case& c : cases) EXPECT_EQ(KeyCode(c.raw), c.code) << int(c.raw);
  // A literal value, where the loop above compares only with the aid table.
  EXPECT_EQ(KeyCode(0x4A), 0x20) << "PF22 is a space, not the cent sign code page 037 gives";
  EXPECT_EQ(KeyCode(0x40), std::nullopt);
  EXPECT_EQ(KeyCode(0x00), std::nullopt);
}

// Each record gets past the checks before the one it is meant to fail. The duplicate case sends
// address 4 twice with different data and is still refused, and the two oversized ones, a single
// byte over the screen size, take the unformatted and the field path.
TEST(InboundRead, MalformedRecords) {
  struct Case {
    std::string bytes;
    ReadError error;
  };
  for (const Case& c : {
           Case{"", ReadError::kEmpty},
           Case{Hex("33 40 40"), ReadError::kUnknownAid},
           Case{Hex("7D 40"), ReadError::kTruncated},
           Case{Hex("7D 40 C6 11 40"), ReadError::kTruncated},
           Case{Hex("7D 5E 40"), ReadError::kAddressOutside},  // 1920
           Case{Hex("7D 7F 7F"), ReadError::kAddressOutside},  // 4095
           Case{Hex("7D 40 40 11 3F FF 81"), ReadError::kAddressOutside},
           Case{Hex("7D 40 40 11 40 C4 81 11 40 C4 82"), ReadError::kDuplicateField},
           Case{Hex("7D 40 40") + std::string(monitor::kScreenSize + 1, '\xC1'),
                ReadError::kTooMuchData},
           Case{Hex("7D 40 40 11 40 C4") + std::string(monitor::kScreenSize + 1, '\xC1'),
                ReadError::kTooMuchData},
       }) {
    ParsedRead r;
    // Only the error is compared, not what was left in `r`, and a mismatch lets the remaining
    // cases run.
    EXPECT_EQ(ParseRead(c.bytes, &r), c.error) << ToHex(c.bytes);
  }
}

}  // namespace
}  // namespace quorvane::datastream
