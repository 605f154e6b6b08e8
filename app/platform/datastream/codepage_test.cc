// Code page 037 against the system's own IBM037 converter.
#include "app/platform/datastream/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

namespace quorvane::datastream {
namespace {

TEST(Cp037, MatchesTheSystemConverterForEveryByte) {
  iconv_t cd = iconv_open("ISO-8859-1", "IBM037");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "glibc IBM037 converter missing";
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b), out = 0;
    // iconv advances the pointers and counts down the sizes, so they are set afresh for each byte.
    char* pin = &in;
    char* pout = &out;
    std::size_t nin = 1, nout = 1;
    ASSERT_NE(iconv(cd, &pin, &nin, &pout, &nout), static_cast<std::size_t>(-1)) << b;
    EXPECT_EQ(cp037::ToLatin1(static_cast<unsigned char>(b)), static_cast<unsigned char>(out))
        << "EBCDIC " << b;
    // Since all 256 bytes come back, this also shows that no two EBCDIC bytes share a Latin-1
    // character.
    EXPECT_EQ(cp037::FromLatin1(static_cast<unsigned char>(out)), b);
  }
  iconv_close(cd);
}

TEST(Cp037, ScreenBytesAreGraphicsOrSpaces) {
  for (int c = 0; c < 256; ++c) {
    const unsigned char e = cp037::ToScreenByte(static_cast<unsigned char>(c));
    // Latin-1 has control characters at 0x00..0x1F and 0x7F..0x9F; the no-break space 0xA0 counts
    // as printable.
    const bool printable = (c >= 0x20 && c <= 0x7E) || c >= 0xA0;
    if (printable) {
      EXPECT_EQ(e, cp037::FromLatin1(static_cast<unsigned char>(c))) << c;
      EXPECT_TRUE(e >= 0x40 && e <= 0xFE) << c;
    } else {
      // 0x40 is the EBCDIC space, so a control character still fills its cell and later columns do
      // not shift.
      EXPECT_EQ(e, 0x40) << "control " << c << " must not reach the screen as an order";
    }
  }
}

TEST(Cp037, BracketsAndCentSign) {
  // Brackets tell EBCDIC pages apart: code page 1047 has them at 0xAD and 0xBD.
  EXPECT_EQ(cp037::FromLatin1('['), 0xBA);
  EXPECT_EQ(cp037::FromLatin1(']'), 0xBB);
  EXPECT_EQ(cp037::FromLatin1(0xA2), 0x4A);  // the cent sign, PF22's AID byte
  EXPECT_EQ(cp037::ToLatin1(std::string_view("\xC1\x81\xF0\x40", 4)), "Aa0 ");
}

}  // namespace
}  // namespace quorvane::datastream
