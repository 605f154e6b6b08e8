// Lilian day numbers: known dates, leap rules, and the whole supported range
// against an independent count of days.
#include "app/platform/dates/lilian.h"

#include <gtest/gtest.h>

namespace quorvane::dates {
namespace {

TEST(LilianTest, KnownDatesHaveTheirNumbers) {
  struct Case {
    int y, m, d;
    std::int32_t lilian;
  };
  // The first row is the day before the supported range, which gives 0 rather than an error. The
  // rows for 1900 and 2000 lie 36524 days apart, 100 * 365 + 24, because 1900 has no 29 February.
  const Case cases[] = {
      {1582, 10, 14, 0},     {1582, 10, 15, 1},       {1601, 1, 1, 6654},   {1900, 1, 1, 115861},
      {1970, 1, 1, 141428},  {1988, 5, 16, 148138},   {1988, 6, 2, 148155}, {2000, 1, 1, 152385},
      {2024, 2, 29, 161210}, {9999, 12, 31, 3074324},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LilianFromCivil(c.y, c.m, c.d), c.lilian) << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST(LilianTest, LeapYearsFollowTheFourHundredYearRule) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_TRUE(IsLeapYear(1600));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2023));
  EXPECT_FALSE(IsLeapYear(2100));
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2023, 4), 30);
  EXPECT_EQ(DaysInMonth(2023, 12), 31);
  EXPECT_EQ(DaysInYear(2024), 366);
  EXPECT_EQ(DaysInYear(2023), 365);
}

TEST(LilianTest, DayOfYearCountsFromTheFirstOfJanuary) {
  // 1988 is a leap year: January to May take 31 + 29 + 31 + 30 + 31 = 152 days, so day 154 is 2
  // June.
  EXPECT_EQ(LilianFromOrdinal(1988, 154), LilianFromCivil(1988, 6, 2));
  EXPECT_EQ(LilianFromOrdinal(2024, 60), LilianFromCivil(2024, 2, 29));
  EXPECT_EQ(LilianFromOrdinal(2024, 366), LilianFromCivil(2024, 12, 31));
}

// Walks every day of the range by month lengths alone.
TEST(LilianTest, EveryDayOfTheRangeIsOneMoreThanTheDayBefore) {
  // Raised before each comparison, so 15 October 1582 is checked against 1.
  std::int32_t expected = 0;
  for (int y = 1582; y <= 9999; ++y) {
    for (int m = y == 1582 ? 10 : 1; m <= 12; ++m) {
      for (int d = y == 1582 && m == 10 ? 15 : 1; d <= DaysInMonth(y, m); ++d) {
        ++expected;
        ASSERT_EQ(LilianFromCivil(y, m, d), expected) << y << "-" << m << "-" << d;
      }
    }
  }
  EXPECT_EQ(expected, kLastLilianDay);
}

// The Julian Day Number as the textbook gives it, in signed arithmetic:
// LilianFromCivil must agree for every year 0-9999, month and day 0-31.
TEST(LilianTest, AgreesWithTheTextbookJulianDayNumber) {
  for (int y = 0; y <= 9999; ++y) {
    for (int m = 1; m <= 12; ++m) {
      // 1 for January and February, else 0: they count as months 10 and 11 of the year before, and
      // March is month 0.
      const int a = (14 - m) / 12;
      const int yy = y + 4800 - a;
      const int mm = m + 12 * a - 3;
      const int jdn0 = (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
      // The day is only added on, so day 0 and days past the month's end must agree too.
      for (int d = 0; d <= 31; ++d) {
        ASSERT_EQ(LilianFromCivil(y, m, d), jdn0 + d - 2299160) << y << "-" << m << "-" << d;
      }
    }
  }
}

TEST(LilianTest, EveryNumberOfTheRangeGivesBackItsDate) {
  // Goes one day past each end, to 14 October 1582 and 1 January 10000.
  for (std::int32_t n = kFirstLilianDay - 1; n <= kLastLilianDay + 1; ++n) {
    const CivilDate c = CivilFromLilian(n);
    ASSERT_EQ(LilianFromCivil(c.year, c.month, c.day), n);
    // The round trip alone would accept 31 April for 1 May, since LilianFromCivil does not check
    // the day; these bounds rule that out.
    ASSERT_GE(c.day, 1);
    ASSERT_LE(c.day, DaysInMonth(c.year, c.month));
  }
  const CivilDate first = CivilFromLilian(kFirstLilianDay);
  EXPECT_EQ(first.year * 10000 + first.month * 100 + first.day, 15821015);
  const CivilDate epoch = CivilFromLilian(kLilianOfUnixEpoch);
  EXPECT_EQ(epoch.year * 10000 + epoch.month * 100 + epoch.day, 19700101);
}

}  // namespace
}  // namespace quorvane::dates
