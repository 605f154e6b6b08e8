// Buffer addresses against bytes captured from x3270-family terminals.
#include "app/platform/datastream/buffer_address.h"

#include <gtest/gtest.h>

#include "app/platform/testing/hex_for_tests.h"

namespace quorvane::datastream {
namespace {

using ::quorvane::testing::ToHex;

TEST(BufferAddress, TwelveBitForm) {
  struct Case {
    int row, col;
    const char* bytes;
  };
  // Row 12, column 40 is 1000 = 15 * 64 + 40; entries 15 and 40 of the six-bit table are 4F and
  // E8.
  for (const Case& c : {Case{0, 0, "40 40"}, Case{0, 1, "40 C1"}, Case{1, 0, "C1 50"},
                        Case{2, 7, "C2 E7"}, Case{12, 40, "4F E8"}, Case{23, 79, "5D 7F"}}) {
    std::string out;
    AppendAddress(c.row * 80 + c.col, &out);
    EXPECT_EQ(ToHex(out), c.bytes) << c.row << "," << c.col;
    EXPECT_EQ(DecodeAddress(out[0], out[1]), c.row * 80 + c.col);
  }
}

// With the first byte's top two bits clear, the second counts in full: 0x03, 0x27 is 3 * 256 + 39
// = 807. The last case is the largest 14-bit address.
TEST(BufferAddress, FourteenBitFormDecodes) {
  EXPECT_EQ(DecodeAddress(0x03, 0x27), 807);
  EXPECT_EQ(DecodeAddress(0x00, 0xFF), 255);
  EXPECT_EQ(DecodeAddress(0x3F, 0xFF), 16383);
}

TEST(BufferAddress, EveryTwelveBitAddressRoundTrips) {
  for (int a = 0; a < 4096; ++a) {
    std::string out;
    AppendAddress(a, &out);
    // The decoder tells the two forms apart by these bits alone, so the table must set at least
    // one for each index, 0 included.
    ASSERT_NE(static_cast<unsigned char>(out[0]) & 0xC0, 0) << "would read as 14-bit";
    ASSERT_EQ(DecodeAddress(out[0], out[1]), a);
  }
}

// The inputs are sums of attribute or WCC bits: 0x30 is protected 0x20 plus numeric 0x10.
TEST(BufferAddress, SixBitCodesOfUsualControlBytes) {
  EXPECT_EQ(SixBitCode(0x03), 0xC3);  // WCC reset MDT + keyboard restore
  EXPECT_EQ(SixBitCode(0x20), 0x60);  // protected
  EXPECT_EQ(SixBitCode(0x0C), 0x4C);  // non-display
  EXPECT_EQ(SixBitCode(0x30), 0xF0);  // autoskip
}

}  // namespace
}  // namespace quorvane::datastream
