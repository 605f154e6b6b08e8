// CEEDAYS, the platform's date conversion service: reads a date text under a
// picture string and answers with its Lilian day number and a feedback code.
//
// Two layers: DaysFromText is the pure computation (text in, condition and
// day number out); CEEDAYS is the callable service with the host's argument
// forms (length-prefixed strings, a 4-byte day number, a 12-byte condition
// token). Both keep no state and may be called from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace quorvane::dates {

// The conditions CEEDAYS reports, by message number. Every one but kNone has
// severity 3 and facility CEE. Symbolic names: CEE2EB, CEE2EC, ...
enum class Condition : std::uint16_t {
  kNone = 0,                 // CEE000: the date is valid
  kInsufficientData = 2507,  // CEE2EB: nothing or not enough to form a date
  kBadDateValue = 2508,      // CEE2EC: day not in the month, or day of year not in the year
  kBadEra = 2509,            // CEE2ED: era name not recognised
  kOutOfRange = 2513,        // CEE2EH: before 15 October 1582 or after 31 December 9999
  kBadMonth = 2517,          // CEE2EL: month not 1-12, month name or numeral unknown
  kBadPicture = 2518,        // CEE2EM: the picture string is not valid
  kNonNumeric = 2520,        // CEE2EO: non-digit in a number, or the date does not fit the picture
  kEraYearZero = 2521,       // CEE2EP: year within the era is 0
};

inline constexpr int kSeverityNotCompleted = 3;

// Settings that a country and the century service would give. Passed
// explicitly so that tests can pin the clock.
struct DateSettings {
  // The current year; asked only when a two-digit year is read.
  int (*current_year)() = &LocalYearNow;
  // A two-digit year lies in the 100 years that start this many years
  // before the current year (0-100).
  int century_start = 80;
  // Used when the picture is null or blank (the country's default).
  std::string_view default_picture = "MM/DD/YY";

  // The machine's local calendar year, now and at time `t`.
  static int LocalYearNow();
  static int LocalYearAt(std::time_t t);
};

struct DaysResult {
  Condition condition;
  std::int32_t lilian;  // 0 unless condition is kNone
};

// The longest date text read; bytes past it are never looked at.
inline constexpr std::size_t kMaxDateLength = 255;

// Reads `date` under `picture`. A date below 5 bytes is kInsufficientData;
// a blank or empty picture is settings.default_picture. When several things
// are wrong the first of these wins: picture; then, reading left to right,
// the first form fault (missing data, unknown era, era year 0, unknown month
// name, non-digit or misplaced letter); then a picture without a whole date;
// month value; day value; range.
DaysResult DaysFromText(std::string_view date, std::string_view picture,
                        const DateSettings& settings = {});

// ---------------------------------------------------------------------------
// The callable form.

// The 12-byte condition token, in the host's byte layout: bytes 0-7 identify
// the condition (all zero for success), 8-11 are an instance handle (always
// zero here).
struct FeedbackCode {
  unsigned char severity[2];      // big-endian halfword
  unsigned char msg_no[2];        // big-endian halfword
  unsigned char case_sev_ctl[1];  // case (2 bits), severity (3), control (3)
  unsigned char facility_id[3];   // EBCDIC, "CEE" = C3 C5 C5
  unsigned char isi[4];
};
static_assert(sizeof(FeedbackCode) == 12);

// The token for `condition`: all zero for kNone; otherwise severity 3, the
// message number, 0x59 (case 1, severity 3, control 1) and CEE.
FeedbackCode FeedbackFor(Condition condition);

// CEEDAYS(input_char_date, picture_string, output_Lilian_date, fc).
// The two strings are halfword length-prefixed: a 2-byte big-endian length,
// then that many bytes. Sets *output_lilian_date (0 on failure) and *fc.
// A null picture_string, like a blank one, means the default picture. When
// fc is null and the call fails, the condition is not returned but signalled:
// the process ends abnormally after a line on standard error.
void CEEDAYS(const unsigned char* input_char_date, const unsigned char* picture_string,
             std::int32_t* output_lilian_date, FeedbackCode* fc, const DateSettings& settings = {});

}  // namespace quorvane::dates
