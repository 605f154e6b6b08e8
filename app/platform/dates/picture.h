// Picture strings of the date services: splitting a picture into its terms
// and delimiter runs, and the rules that make a picture invalid. The result
// is a flat list that the date reader walks left to right.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvane::dates {

// What one item of a picture stands for on input.
enum class TermKind : std::uint8_t {
  kDelimiters,      // a run of delimiter bytes (width: the run's length)
  kYear,            // YY, YYY or YYYY (width 2, 3, 4)
  kYearInEraOpen,   // ZYY: one to three digits, year within an era
  kMonth,           // MM, ZM
  kMonthName,       // MMM, Mmm, MMMM...M, Mmmm...m: a name in a field of `width` places
  kMonthNameRun,    // MMMMMMMMMZ, Mmmmmmmmmz: a name, trailing blanks suppressed
  kRoman,           // RRRR: month as a Roman numeral, left-aligned in four places
  kRomanRun,        // RRRZ: the same, trailing blanks suppressed
  kDay,             // DD, ZD
  kDayOfYear,       // DDD
  kEraJapanese,     // <JJJJ>
  kEraRepublic,     // <CCCC>, <CCCCCCCC>
  kTimeNumeric,     // HH, ZH, MI, SS, 9, 99, 999: placeholders
  kTimeText,        // AP, ap, A.P., a.p.: placeholders
  kWeekday,         // W, WWW..., Www...: placeholders of `width` places
  kWeekdayRun,      // WWWWWWWWWZ, Wwwwwwwwwz: a run of letters, ignored
};

struct PictureItem {
  TermKind kind;
  std::uint8_t width;  // places the item takes in the picture
  // A numeric term that may be shorter than its width: in a delimited
  // picture, one followed by a delimiter run or ending the picture (and ZYY
  // always).
  bool open;
};

// The longest picture accepted, after its leading and trailing blanks are
// taken off; a longer one is not valid.
inline constexpr std::size_t kMaxPictureLength = 255;

// A picture split into items. Only the first `count` items are set.
struct Picture {
  std::array<PictureItem, kMaxPictureLength> items;
  std::uint16_t count;
  // Items the reader walks: up to and including the last date term (year,
  // month, day, day of year, era); what follows is never looked at.
  std::uint16_t date_items;
  // Leading blanks of the picture: that many places of the date are skipped.
  std::uint16_t skip;
  bool has_era;
};

// Splits `picture` (already replaced by the default when null or blank) into
// *out. Returns false when the picture is not valid: a letter or digit that
// belongs to no term (lower case outside the alphabetic terms, a lone Y, a
// run such as YYYYY or DDDD), a '<' that starts no era term, a component
// given twice, a month or day of month together with DDD, YYY or ZYY without
// an era, YYYY with an era, or a picture longer than kMaxPictureLength.
bool AnalysePicture(std::string_view picture, Picture* out);

}  // namespace quorvane::dates
