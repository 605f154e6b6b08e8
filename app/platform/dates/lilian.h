// Lilian day numbers: days counted from 14 October 1582, so that day 1 is
// 15 October 1582, the first day of the Gregorian calendar. Pure arithmetic
// in the proleptic Gregorian calendar; nothing here reads a clock.
#pragma once

#include <cstdint>

namespace quorvane::dates {

// The range the date services support: 15 October 1582 to 31 December 9999.
inline constexpr std::int32_t kFirstLilianDay = 1;
inline constexpr std::int32_t kLastLilianDay = 3'074'324;

// Julian Day Number of 15 October 1582 is 2,299,161.
inline constexpr std::int32_t kJulianDayOfLilianZero = 2'299'160;

constexpr bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// REQUIRES: 1 <= month <= 12.
constexpr int DaysInMonth(int year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

constexpr int DaysInYear(int year) { return IsLeapYear(year) ? 366 : 365; }

namespace internal {

// Days from 1 March to the first of each month (January and February count
// in the year before), (153 m' + 2) / 5 with m' = 0 for March.
constexpr auto kDaysFromMarch = [] {
  struct Table {
    std::uint16_t days[12];
  } t{};
  for (int month = 1; month <= 12; ++month) {
    const int m = month <= 2 ? month + 9 : month - 3;
    t.days[month - 1] = static_cast<std::uint16_t>((153 * m + 2) / 5);
  }
  return t;
}();

}  // namespace internal

// Lilian number of a calendar date (any non-negative year; a date before the
// supported range gives a number below 1). REQUIRES: 1 <= month <= 12 and
// year >= 0; the day is not checked, so day 0 is the last day of the month
// before. The Julian Day Number with years counted from March of 4800 BC, so
// that every quantity is non-negative and divisions are unsigned.
constexpr std::int32_t LilianFromCivil(int year, int month, int day) {
  const auto y = static_cast<std::uint32_t>(year + 4800 - (month <= 2 ? 1 : 0));
  const std::uint32_t jdn_plus_32045 =
      internal::kDaysFromMarch.days[month - 1] + 365 * y + y / 4 - y / 100 + y / 400;
  return static_cast<std::int32_t>(jdn_plus_32045) - 32045 + day - kJulianDayOfLilianZero;
}

// Lilian number of day `day_of_year` (1 = 1 January) of `year`.
constexpr std::int32_t LilianFromOrdinal(int year, int day_of_year) {
  return LilianFromCivil(year, 1, 1) + day_of_year - 1;
}

struct CivilDate {
  int year, month, day;
};

// The calendar date of a Lilian number. REQUIRES: lilian >= -2299160 (Julian
// Day 0).
constexpr CivilDate CivilFromLilian(std::int32_t lilian) {
  const std::int64_t j = std::int64_t{lilian} + kJulianDayOfLilianZero;
  const std::int64_t f = j + 1401 + (((4 * j + 274277) / 146097) * 3) / 4 - 38;
  const std::int64_t e = 4 * f + 3;
  const std::int64_t h = 5 * ((e % 1461) / 4) + 2;
  const int day = static_cast<int>((h % 153) / 5 + 1);
  const int month = static_cast<int>((h / 153 + 2) % 12 + 1);
  const int year = static_cast<int>(e / 1461 - 4716 + (12 + 2 - month) / 12);
  return {year, month, day};
}

// Lilian number of 1 January 1970, the first day of the Unix clock.
inline constexpr std::int32_t kLilianOfUnixEpoch = 141'428;

static_assert(LilianFromCivil(1582, 10, 15) == kFirstLilianDay);
static_assert(LilianFromCivil(1970, 1, 1) == kLilianOfUnixEpoch);
static_assert(CivilFromLilian(kLastLilianDay).year == 9999);
static_assert(LilianFromCivil(9999, 12, 31) == kLastLilianDay);

}  // namespace quorvane::dates
