// CEEDAYS: reading a date under a picture, then judging the values.
//
// Contents: names the reader compares against (months, numerals, eras);
// the reader (one item of the picture at a time); the value checks; the
// callable form.
//
// The steps, each of which may end the call:
//   1. date length below 5                         -> 2507
//   2. picture (blank: the default picture)        -> 2518
//   3. start: skip the picture's leading blanks' worth of places, else the
//      date's own leading blanks
//   4. read the items up to the last date term     -> 2507 2509 2521 2517 2520
//   5. the picture gave a year and month+day or day of year, else 2507
//   6. resolve the year (century window, era)
//   7. month 1-12 (2517), day in month or day in year (2508)
//   8. 15 October 1582 to 31 December 9999         -> 2513
#include "app/platform/dates/ceedays.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/platform/dates/lilian.h"
#include "app/platform/dates/picture.h"

namespace quorvane::dates {
namespace {

// ---------------------------------------------------------------------------
// Names.

constexpr std::string_view kMonthNames[12] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",
                                              "MAY",     "JUNE",     "JULY",      "AUGUST",
                                              "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
constexpr std::string_view kRomanMonths[12] = {"I",   "II", "III", "IV", "V",  "VI",
                                               "VII", "VIII", "IX", "X", "XI", "XII"};

struct Era {
  std::string_view name;
  int first_year;  // Gregorian year of the era's year 1
};

// Era names in UTF-8, then the host's DBCS spelling (shift-out, two
// double-byte characters, shift-in).
constexpr Era kJapaneseEras[] = {
    {"\xE4\xBB\xA4\xE5\x92\x8C", 2019},  // Reiwa
    {"\xE5\xB9\xB3\xE6\x88\x90", 1989},  // Heisei
    {"\xE6\x98\xAD\xE5\x92\x8C", 1926},  // Showa
    {"\xE5\xA4\xA7\xE6\xAD\xA3", 1912},  // Taisho
    {"\xE6\x98\x8E\xE6\xB2\xBB", 1868},  // Meiji
    {"\x0E\x49\xC3\x45\x7A\x0F", 2019},
    {"\x0E\x45\x8D\x45\xBA\x0F", 1989},
    {"\x0E\x45\xB3\x45\x7A\x0F", 1926},
    {"\x0E\x45\x5B\x45\x77\x0F", 1912},
    {"\x0E\x45\xA6\x45\x84\x0F", 1868},
};
// The Republic of China era, long form first; either form under either
// picture term.
constexpr Era kRepublicEras[] = {
    {"\xE4\xB8\xAD\xE8\x8F\xAF\xE6\xB0\x91\xE5\x9C\x8B", 1912},  // Zhonghua Minguo
    {"\xE6\xB0\x91\xE5\x9C\x8B", 1912},                          // Minguo
    {"\x0E\x4C\x84\x5A\xDD\x4D\x82\x56\xCE\x0F", 1912},
    {"\x0E\x4D\x82\x56\xCE\x0F", 1912},
};

constexpr bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool IsAlnum(unsigned char c) { return IsDigit(c) || IsLetter(c); }
constexpr char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// `field`, without its trailing blanks and folded to upper case, equals
// `name` cut to `width` places.
bool NameMatches(std::string_view field, std::string_view name, std::size_t width) {
  std::size_t n = field.size();
  while (n > 0 && field[n - 1] == ' ') --n;
  const std::size_t want = name.size() < width ? name.size() : width;
  if (n != want) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (Upper(field[i]) != name[i]) return false;
  }
  return true;
}

// Sets *month to 1-12 for the name or numeral `field` (names compared cut
// to `width`); kBadMonth when it is none of them.
Condition MonthName(const std::string_view (&names)[12], std::string_view field,
                    std::size_t width, int* month) {
  for (int m = 0; m < 12; ++m) {
    if (NameMatches(field, names[m], width)) {
      *month = m + 1;
      return Condition::kNone;
    }
  }
  return Condition::kBadMonth;
}

// ---------------------------------------------------------------------------
// The reader.

// What reading gave; -1 where the picture had no such term.
struct Fields {
  int year = -1;
  int year_width = 0;
  int month = -1;
  int day = -1;
  int day_of_year = -1;
  int era_first_year = -1;
};

class Reader {
 public:
  Reader(std::string_view date, std::size_t pos) : d_(date), pos_(pos) {}

  // Reads items [0, pic.date_items) into *f; returns the first form fault.
  Condition Read(const Picture& pic, Fields* f) {
    for (std::size_t k = 0; k < pic.date_items; ++k) {
      const PictureItem& item = pic.items[k];
      if (pos_ >= d_.size()) return Condition::kInsufficientData;
      const bool era_next =
          k + 1 < pic.count && (pic.items[k + 1].kind == TermKind::kEraJapanese ||
                                pic.items[k + 1].kind == TermKind::kEraRepublic);
      Condition c = Condition::kNone;
      int value = 0;
      switch (item.kind) {
        case TermKind::kDelimiters:
          c = Delimiters(era_next);
          break;
        case TermKind::kYear:
        case TermKind::kYearInEraOpen:
          c = Number(item, &value);
          f->year = value;
          f->year_width = item.width;
          break;
        case TermKind::kMonth:
          c = Number(item, &f->month);
          break;
        case TermKind::kDay:
          c = Number(item, &f->day);
          break;
        case TermKind::kDayOfYear:
          c = Number(item, &f->day_of_year);
          break;
        case TermKind::kMonthName:
          c = MonthName(kMonthNames, Places(item.width), item.width, &f->month);
          break;
        case TermKind::kMonthNameRun:
          c = MonthName(kMonthNames, Letters(), kMaxPictureLength, &f->month);
          break;
        case TermKind::kRoman:
          c = MonthName(kRomanMonths, Places(item.width), item.width, &f->month);
          break;
        case TermKind::kRomanRun:
          c = MonthName(kRomanMonths, Letters(), kMaxPictureLength, &f->month);
          break;
        case TermKind::kEraJapanese:
          c = EraName(kJapaneseEras, &f->era_first_year);
          break;
        case TermKind::kEraRepublic:
          c = EraName(kRepublicEras, &f->era_first_year);
          break;
        case TermKind::kTimeNumeric:
          Placeholder(item);
          break;
        case TermKind::kTimeText:
        case TermKind::kWeekday:
          Places(item.width);
          break;
        case TermKind::kWeekdayRun:
          Letters();
          break;
      }
      if (c != Condition::kNone) return c;
      if (f->era_first_year >= 0 && f->year == 0) return Condition::kEraYearZero;
    }
    return Condition::kNone;
  }

 private:
  // REQUIRES (all): pos_ < d_.size().

  // A delimiter run matches one or more bytes that are not letters or digits,
  // whichever they are. Before an era term it stops where an era name starts.
  Condition Delimiters(bool era_next) {
    if (IsAlnum(Byte())) return Condition::kNonNumeric;
    ++pos_;
    while (pos_ < d_.size() && !IsAlnum(Byte()) && !(era_next && AtEraName())) ++pos_;
    return Condition::kNone;
  }

  // An open field takes one up to its width of digits; a fixed one exactly
  // its width.
  Condition Number(const PictureItem& item, int* value) {
    int v = 0;
    std::size_t n = 0;
    if (item.open) {
      while (n < item.width && pos_ < d_.size() && IsDigit(Byte())) {
        v = v * 10 + (Byte() - '0');
        ++pos_, ++n;
      }
      if (n == 0) return Condition::kNonNumeric;
    } else {
      for (; n < item.width; ++n, ++pos_) {
        if (pos_ >= d_.size()) return Condition::kInsufficientData;
        if (!IsDigit(Byte())) return Condition::kNonNumeric;
        v = v * 10 + (Byte() - '0');
      }
    }
    *value = v;
    return Condition::kNone;
  }

  // The next `width` places (fewer where the date ends: its trailing blanks
  // were taken off).
  std::string_view Places(std::size_t width) {
    const std::string_view s = d_.substr(pos_, width);
    pos_ += s.size();
    return s;
  }

  // The run of letters that starts here (perhaps none).
  std::string_view Letters() {
    const std::size_t start = pos_;
    while (pos_ < d_.size() && IsLetter(Byte())) ++pos_;
    return d_.substr(start, pos_ - start);
  }

  // Time terms take their places unchecked; in a delimited picture a
  // numeric one that a delimiter ends stops at the first delimiter byte.
  void Placeholder(const PictureItem& item) {
    for (std::size_t n = 0; n < item.width && pos_ < d_.size(); ++n, ++pos_) {
      if (item.open && !IsAlnum(Byte())) break;
    }
  }

  template <std::size_t N>
  Condition EraName(const Era (&eras)[N], int* first_year) {
    for (const Era& era : eras) {
      if (d_.substr(pos_).starts_with(era.name)) {
        pos_ += era.name.size();
        *first_year = era.first_year;
        return Condition::kNone;
      }
    }
    return Condition::kBadEra;
  }

  bool AtEraName() const {
    const std::string_view rest = d_.substr(pos_);
    for (const Era& era : kJapaneseEras) {
      if (rest.starts_with(era.name)) return true;
    }
    for (const Era& era : kRepublicEras) {
      if (rest.starts_with(era.name)) return true;
    }
    return false;
  }

  unsigned char Byte() const { return static_cast<unsigned char>(d_[pos_]); }

  std::string_view d_;
  std::size_t pos_;
};

// ---------------------------------------------------------------------------
// Values.

// The year in [now - start, now - start + 99] that ends in `yy`.
int WindowYear(int yy, const DateSettings& settings) {
  const int first = settings.current_year() - settings.century_start;
  return first + ((yy - first) % 100 + 100) % 100;
}

DaysResult Judge(const Fields& f, const DateSettings& settings) {
  const bool has_year = f.year >= 0;
  const bool has_date = (f.month >= 0 && f.day >= 0) || f.day_of_year >= 0;
  if (!has_year || !has_date) return {Condition::kInsufficientData, 0};

  int year = f.year;
  if (f.era_first_year >= 0) {
    year = f.era_first_year + f.year - 1;
  } else if (f.year_width == 2) {
    year = WindowYear(f.year, settings);
  }

  std::int32_t lilian = 0;
  if (f.day_of_year >= 0) {
    if (f.day_of_year < 1 || f.day_of_year > DaysInYear(year)) {
      return {Condition::kBadDateValue, 0};
    }
    lilian = LilianFromOrdinal(year, f.day_of_year);
  } else {
    if (f.month < 1 || f.month > 12) return {Condition::kBadMonth, 0};
    if (f.day < 1 || f.day > DaysInMonth(year, f.month)) return {Condition::kBadDateValue, 0};
    lilian = LilianFromCivil(year, f.month, f.day);
  }
  if (lilian < kFirstLilianDay || lilian > kLastLilianDay) return {Condition::kOutOfRange, 0};
  return {Condition::kNone, lilian};
}

bool IsBlank(std::string_view s) {
  for (char c : s) {
    if (c != ' ') return false;
  }
  return true;
}

}  // namespace

int DateSettings::LocalYearNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

DaysResult DaysFromText(std::string_view date, std::string_view picture,
                        const DateSettings& settings) {
  if (date.size() < 5) return {Condition::kInsufficientData, 0};
  if (IsBlank(picture)) picture = settings.default_picture;
  Picture pic;
  if (!AnalysePicture(picture, &pic)) return {Condition::kBadPicture, 0};

  date = date.substr(0, kMaxDateLength);
  std::size_t end = date.size();
  while (end > 0 && date[end - 1] == ' ') --end;
  date = date.substr(0, end);
  std::size_t start = pic.skip;
  if (start == 0) {
    while (start < date.size() && date[start] == ' ') ++start;
  }

  Fields fields;
  const Condition form = Reader(date, start).Read(pic, &fields);
  if (form != Condition::kNone) return {form, 0};
  return Judge(fields, settings);
}

// ---------------------------------------------------------------------------
// The callable form.

FeedbackCode FeedbackFor(Condition condition) {
  FeedbackCode fc{};
  if (condition == Condition::kNone) return fc;
  const auto msg = static_cast<std::uint16_t>(condition);
  fc.severity[1] = kSeverityNotCompleted;
  fc.msg_no[0] = static_cast<unsigned char>(msg >> 8);
  fc.msg_no[1] = static_cast<unsigned char>(msg & 0xff);
  fc.case_sev_ctl[0] = 0b01'011'001;  // case 1, severity 3, control 1
  fc.facility_id[0] = 0xC3;           // C
  fc.facility_id[1] = 0xC5;           // E
  fc.facility_id[2] = 0xC5;           // E
  return fc;
}

namespace {

// A halfword length-prefixed string; a negative length reads as none.
std::string_view VString(const unsigned char* vstr) {
  const auto len = static_cast<std::int16_t>(static_cast<std::uint16_t>(vstr[0] << 8 | vstr[1]));
  return std::string_view(reinterpret_cast<const char*>(vstr + 2), len < 0 ? 0 : len);
}

// The symbolic name of a condition: CEE and the message number in base 32.
void SymbolicName(Condition condition, char (&out)[7]) {
  constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  const auto msg = static_cast<unsigned>(condition);
  out[0] = 'C', out[1] = 'E', out[2] = 'E';
  out[3] = kDigits[msg / 1024 % 32];
  out[4] = kDigits[msg / 32 % 32];
  out[5] = kDigits[msg % 32];
  out[6] = '\0';
}

// An unhandled severity-3 condition ends the program, as on the host.
[[noreturn]] void SignalCondition(Condition condition) {
  char name[7];
  SymbolicName(condition, name);
  std::fprintf(stderr, "CEEDAYS: condition %s raised and not handled (no feedback code); abend U4038\n",
               name);
  std::abort();
}

}  // namespace

void CEEDAYS(const unsigned char* input_char_date, const unsigned char* picture_string,
             std::int32_t* output_lilian_date, FeedbackCode* fc, const DateSettings& settings) {
  DaysResult r{Condition::kInsufficientData, 0};
  if (input_char_date != nullptr) {
    const std::string_view picture =
        picture_string != nullptr ? VString(picture_string) : std::string_view();
    r = DaysFromText(VString(input_char_date), picture, settings);
  }
  if (output_lilian_date != nullptr) *output_lilian_date = r.lilian;
  if (fc != nullptr) {
    *fc = FeedbackFor(r.condition);
  } else if (r.condition != Condition::kNone) {
    SignalCondition(r.condition);
  }
}

}  // namespace quorvane::dates
