// The fixed-width helpers, the conversation areas, the RESP/REAS line and
// the option tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/common/amount.h"
#include "app/common/commarea.h"
#include "app/common/console_line.h"
#include "app/common/fixed.h"
#include "app/common/menu_options.h"

namespace quorvane::common {
namespace {

// Holds a literal as an exact-width char array, since the field helpers deduce their width from an
// array reference. The text must be exactly N bytes, because N bytes are copied whatever its size.
// A temporary Field lives to the end of the full expression, long enough for a call taking its
// bytes.
template <std::size_t N>
struct Field {
  char bytes[N];
  explicit Field(std::string_view s) {
    EXPECT_EQ(s.size(), N) << s;
    std::memcpy(bytes, s.data(), N);
  }
};

TEST(MoveTest, CutsOrPadsWithSpaces) {
  char from[5] = {'A', 'B', 'C', 'D', 'E'};
  char shorter[3], same[5], longer[8];
  Move(shorter, from);
  Move(same, from);
  Move(longer, from);
  EXPECT_EQ(View(shorter), "ABC");
  EXPECT_EQ(View(same), "ABCDE");
  EXPECT_EQ(View(longer), "ABCDE   ");
}

TEST(IsDigitsTest, OnlyUnsignedDigits) {
  EXPECT_TRUE(IsDigits(Field<2>("07").bytes));
  // "0p" and "0{" end in bytes that GetZoned accepts as signed digits, yet IsDigits must refuse
  // them. The NUL case needs its explicit length, as a plain literal would end at the NUL and give
  // one byte.
  const std::string_view bad_fields[] = {" 7", "7 ", "0A", "0p", "0{", std::string_view("0\0", 2)};
  for (std::string_view bad : bad_fields) {
    EXPECT_FALSE(IsDigits(Field<2>(bad).bytes)) << bad;
  }
}

struct ReadCase {
  std::string_view text;  // 5 bytes
  std::optional<std::int64_t> value;
};

// Each last byte gives a digit and a sign. For "0012s", 's' - 'p' is 3, so 12 * 10 + 3 = 123 is
// negated; for "0012L", 'L' - 'J' + 1 gives the same 3 and sign. A negative zero digit still
// negates the whole number, so "0012}" is -120.
TEST(ZonedTest, ReadsBothSignConventions) {
  const ReadCase cases[] = {
      // Digits only, and the 0x70 zone on the last digit for a negative value.
      {"00123", 123},
      {"99999", 99999},
      {"00000", 0},
      {"0012p", -120},
      {"0012s", -123},
      {"0012y", -129},
      // Braces and letters in the last digit.
      {"0012{", 120},
      {"0012A", 121},
      {"0012C", 123},
      {"0012I", 129},
      {"0012}", -120},
      {"0012J", -121},
      {"0012L", -123},
      {"0012R", -129},
  };
  for (const ReadCase& c : cases) EXPECT_EQ(GetZoned(Field<5>(c.text).bytes), c.value) << c.text;
}

TEST(ZonedTest, ReportsBytesThatAreNotAZonedNumber) {
  // Many of these last bytes sit just outside an accepted range: '/' and ':' around the digits,
  // '@' before 'A', 'S' after 'R', 'o' and 'z' around 'p' to 'y', '|' between the braces. "001s3"
  // and "00C23" carry a valid sign byte, but before the last place, where only plain digits may
  // stand.
  const std::string_view bad_fields[] = {
      " 0123", "0012 ", "+0123", "-0123", "001s3", "00C23", "0012S",
      "0012z", "0012o", "0012@", "0012|", "0012:", "0012/", std::string_view("0012\0", 5),
      "     ",
  };
  for (std::string_view bad : bad_fields) {
    EXPECT_EQ(GetZoned(Field<5>(bad).bytes), std::nullopt) << bad;
  }
}

TEST(ZonedTest, WritesDigitsAndTheNegativeZone) {
  // The last two cases overflow five digits: -123456 keeps the low-order 23456, then its final 6
  // becomes 'p' + 6, which is 'v'. The sign survives although the leading 1 is lost.
  const struct {
    std::int64_t value;
    std::string_view text;
  } cases[] = {
      {0, "00000"},      {123, "00123"},   {-123, "0012s"},   {-120, "0012p"},    {-5, "0000u"},
      {-99999, "9999y"}, {99999, "99999"}, {123456, "23456"}, {-123456, "2345v"},
  };
  for (const auto& c : cases) {
    char f[5];
    PutZoned(f, c.value);
    EXPECT_EQ(View(f), c.text) << c.value;
  }
}

TEST(ZonedTest, WhatIsWrittenReadsBack) {
  // Eleven nines are the largest magnitude an 11-byte field holds; a longer number would lose its
  // high digits and not read back.
  for (std::int64_t v : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}, std::int64_t{-1234},
                         std::int64_t{99999999999}, std::int64_t{-99999999999}}) {
    char f[11];
    PutZoned(f, v);
    EXPECT_EQ(GetZoned(f), v) << View(f);
  }
}

// Source bytes that are never spaces, so a copied byte tells from a pad.
std::vector<unsigned char> Received(std::size_t n) {
  std::vector<unsigned char> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>('A' + i % 26);
  return v;
}

template <typename Area>
void ExpectCopied(std::size_t length) {
  std::vector<unsigned char> received = Received(length);
  Area own;
  // The 0x55 fill differs from a space, so a tail byte that CopyReceivedArea fails to pad shows up
  // below.
  std::memset(&own, 0x55, sizeof own);
  CopyReceivedArea(own, received.data(), length);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&own);
  // A longer source is cut at the area's size and a shorter one leaves a tail to pad, so the
  // smaller length is the border between the two.
  std::size_t copied = length < sizeof own ? length : sizeof own;
  for (std::size_t i = 0; i < sizeof own; ++i) {
    unsigned char want = i < copied ? received[i] : ' ';
    ASSERT_EQ(bytes[i], want) << "own " << sizeof own << ", received " << length << ", byte " << i;
  }
}

TEST(AmountTest, EditsZonedCentsWithSignPointAndLeadingZeros) {
  struct Case {
    const char* zoned;  // 12 digits, 2 of them decimals
    const char* shown;  // 14 characters
  };
  // In the second row 't' stands for a negative 4, making 123454 cents and so -1234.54. The space
  // in the last row makes the number unreadable, which fills the whole field with asterisks.
  for (const Case& c : std::vector<Case>{
           {"000000000000", "+0000000000.00"},
           {"00000012345t", "-0000001234.54"},
           {"999999999999", "+9999999999.99"},
           {"00000000001}", "-0000000000.10"},
           {"0000 0000000", "**************"},
       }) {
    char zoned[12], shown[14];
    std::memcpy(zoned, c.zoned, sizeof zoned);
    common::EditAmount(shown, zoned);
    // The arrays have no terminating NUL, so the string is built with an explicit size.
    EXPECT_EQ(std::string(shown, sizeof shown), c.shown) << c.zoned;
  }
}

TEST(AmountTest, ANarrowFieldShowsOneMoreDigitInTheSignPlaceOrAsterisks) {
  struct Case {
    const char* zoned;  // 11 digits
    const char* shown;  // 12 characters: 8 integer digits
  };
  // Eleven digits leave nine for the integer part, one more than fits beside a sign. A positive
  // value puts the ninth digit in the sign's place; a negative one needs that place for its minus,
  // so its digits become asterisks. A leading zero is not a ninth digit, so -99999999.90 fits.
  for (const Case& c : std::vector<Case>{
           {"00000050000", "+00000500.00"},
           {"12345678901", "123456789.01"},
           {"1234567890q", "-********.**"},
           {"0999999999p", "-99999999.90"},
       }) {
    char zoned[11], shown[12];
    std::memcpy(zoned, c.zoned, sizeof zoned);
    common::EditAmount(shown, zoned);
    EXPECT_EQ(std::string(shown, sizeof shown), c.shown) << c.zoned;
  }
}

TEST(AmountTest, ParsesWhatOperatorsType) {
  struct Case {
    const char* typed;  // 14 characters, padded
    std::optional<std::int64_t> cents;
  };
  for (const Case& c : std::vector<Case>{
           {"1234.5        ", 123450},
           {"-12.34        ", -1234},
           {"+7            ", 700},
           {"  0.05        ", 5},
           {"12345678.99   ", 1234567899},
           {"123456789     ", std::nullopt},  // more integer digits than allowed
           {"              ", std::nullopt},
           {"1.234         ", std::nullopt},
           {"1.            ", std::nullopt},
           {".5            ", std::nullopt},
           {"1,000         ", std::nullopt},
           {"- 5           ", std::nullopt},
           {"5 5           ", std::nullopt},
           {"1e3           ", std::nullopt},
       }) {
    char typed[14];
    std::memcpy(typed, c.typed, sizeof typed);
    // The 8 limits the integer digits: 12345678.99 passes and 123456789 does not. A blank field
    // gives the same empty result as a malformed one, so a caller must test for blank itself to
    // tell them apart.
    EXPECT_EQ(common::ParseAmount(typed, 8), c.cents) << c.typed;
  }
}

TEST(CopyReceivedAreaTest, ShortLongAndExactAreas) {
  // For TransactionSelectionArea, 218 is the exact size: 1 leaves 217 bytes to pad and 300 drops
  // the last 82.
  for (std::size_t length :
       {std::size_t{1}, std::size_t{160}, std::size_t{194}, std::size_t{218}, std::size_t{300}}) {
    ExpectCopied<ConversationArea>(length);
    ExpectCopied<UserSelectionArea>(length);
    ExpectCopied<TransactionSelectionArea>(length);
  }
}

TEST(CopyReceivedAreaTest, NoAreaLeavesAllSpaces) {
  TransactionSelectionArea own{};
  CopyReceivedArea(own, nullptr, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&own), sizeof own), std::string(218, ' '));
}

TEST(UserSelectionAreaTest, AFreshAreaIsZerosButOneN) {
  UserSelectionArea a{};
  const auto* bytes = reinterpret_cast<const unsigned char*>(&a);
  // Offset 184 checks the layout as well as the initial value, since a field resized ahead of it
  // would move the 'N'. An area received with only 160 bytes has a space there instead.
  for (std::size_t i = 0; i < sizeof a; ++i) EXPECT_EQ(bytes[i], i == 184 ? 'N' : 0) << i;
}

TEST(RespReasLineTest, TenDigitsEach) {
  const struct {
    std::int32_t resp, resp2;
    std::string_view line;
  } cases[] = {
      {16, 2, "RESP:0000000016REAS:0000000002"},
      {0, 0, "RESP:0000000000REAS:0000000000"},
      {17, 120, "RESP:0000000017REAS:0000000120"},
      {2147483647, 2147483647, "RESP:2147483647REAS:2147483647"},
  };
  // The view points into the temporary line, which lasts only until the comparison is done; a view
  // kept longer would dangle.
  for (const auto& c : cases) EXPECT_EQ(View(MakeRespReasLine(c.resp, c.resp2)), c.line);
}

TEST(OptionTableTest, CountAndPaddedEntries) {
  constexpr MainMenuOption kEntries[] = {
      MakeOption("01", "Account View", "KOLDG01R", kOptUserTypeAny),
      MakeOption("02", "Secret", "DUMMY", kOptUserTypeAdmin),
  };
  constexpr auto kTable = MakeOptionTable(kEntries);
  // The count takes 2 bytes and each entry 46: number 2, name 35, program 8, user type 1. Admin
  // entries have no user type, hence 45 below.
  static_assert(sizeof kTable == 2 + 2 * 46);
  static_assert(NumberedInOrder(kTable));
  EXPECT_EQ(View(kTable.opt_count), "02");
  EXPECT_EQ(View(kTable.entries[0].opt_name), std::string("Account View").append(23, ' '));
  EXPECT_EQ(View(kTable.entries[1].opt_program), "DUMMY   ");
  EXPECT_EQ(kTable.entries[1].opt_user_type[0], 'A');

  constexpr AdminMenuOption kAdmin[] = {MakeOption("01", "User List", "KOOPR00R"),
                                        MakeOption("03", "User Add", "KOOPR01R")};
  // The second entry is numbered 03 where 02 is due, so the order check must fail.
  constexpr auto kMisnumbered = MakeOptionTable(kAdmin);
  static_assert(sizeof kMisnumbered == 2 + 2 * 45);
  EXPECT_FALSE(NumberedInOrder(kMisnumbered));
}

}  // namespace
}  // namespace quorvane::common
