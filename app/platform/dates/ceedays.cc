// CEEDAYS: reading a date under a picture, then judging the values.
//
// Contents: names the reader compares against (months, numerals, eras);
// the reader (one item of the compiled picture at a time); the value checks;
// the callable form. Pictures compiled ahead, and the fast read of a date
// written out in full under one of them, are in known_pictures.cc.
//
// The steps, each of which may end the call:
//   1. date length below 5                         -> 2507
//   2. picture (blank: the default picture)        -> 2518
//   3. start: skip the picture's leading blanks' worth of places, else the
//      date's own leading blanks
//   4. read the terms up to the last date term     -> 2507 2509 2521 2517 2520
//   5. the picture gave a year and month+day or day of year, else 2507
//   6. resolve the year (century window, era)
//   7. month 1-12 (2517), day in month or day in year (2508)
//   8. 15 October 1582 to 31 December 9999         -> 2513
#include "app/platform/dates/ceedays.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/platform/dates/known_pictures.h"
#include "app/platform/dates/lilian.h"
#include "app/platform/dates/picture.h"

namespace quorvane::dates {
namespace {

// ---------------------------------------------------------------------------
// Names.

constexpr std::string_view kMonthNames[12] = {"JANUARY",   "FEBRUARY", "MARCH",    "APRIL",
                                              "MAY",       "JUNE",     "JULY",     "AUGUST",
                                              "SEPTEMBER", "OCTOBER",  "NOVEMBER", "DECEMBER"};
constexpr std::string_view kRomanMonths[12] = {"I",   "II",   "III", "IV", "V",  "VI",
                                               "VII", "VIII", "IX",  "X",  "XI", "XII"};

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
    {"\x0E\x49\xC3\x45\x7A\x0F", 2019}, {"\x0E\x45\x8D\x45\xBA\x0F", 1989},
    {"\x0E\x45\xB3\x45\x7A\x0F", 1926}, {"\x0E\x45\x5B\x45\x77\x0F", 1912},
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
[[gnu::noinline]] Condition MonthName(const std::string_view (&names)[12], std::string_view field,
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
// The pass.

// Reads a date under a compiled picture, term by term. The first form fault
// ends the reading. The readers of the rarer terms (names, eras,
// placeholders) are kept out of line so that the numeric and delimiter path,
// which nearly every call takes, keeps its registers.
class Reader {
 public:
  // Reading starts at date[pos].
  Reader(std::string_view date, std::size_t pos) : d_(date), pos_(pos) {}

  // Returns the first form fault, or kNone with *f filled.
  Condition Read(const PlanItem* items, std::size_t count, Fields* f) {
    for (std::size_t k = 0; k < count; ++k) {
      const Condition c = Term(items[k], f);
      if (c != Condition::kNone) return c;
    }
    return Condition::kNone;
  }

 private:
  // Reads the date for one item of the picture.
  Condition Term(const PlanItem& item, Fields* f) {
    if (pos_ >= d_.size()) return Condition::kInsufficientData;
    const std::size_t width = item.width;
    const bool open = item.open;
    switch (item.kind) {
      case TermKind::kDelimiters:
        return Delimiters(item.era_next);
      case TermKind::kYear:
      case TermKind::kYearInEraOpen: {
        const Condition c = Number(item, &f->year);
        f->year_width = static_cast<int>(width);
        return c != Condition::kNone ? c : EraYear(*f);
      }
      case TermKind::kMonth:
        return Number(item, &f->month);
      case TermKind::kDay:
        return Number(item, &f->day);
      case TermKind::kDayOfYear:
        return Number(item, &f->day_of_year);
      case TermKind::kMonthName:
        return MonthName(kMonthNames, Places(width), width, &f->month);
      case TermKind::kMonthNameRun:
        return MonthName(kMonthNames, Letters(), kMaxPictureLength, &f->month);
      case TermKind::kRoman:
        return MonthName(kRomanMonths, Places(width), width, &f->month);
      case TermKind::kRomanRun:
        return MonthName(kRomanMonths, Letters(), kMaxPictureLength, &f->month);
      case TermKind::kEraJapanese: {
        const Condition c = EraName(kJapaneseEras, &f->era_first_year);
        return c != Condition::kNone ? c : EraYear(*f);
      }
      case TermKind::kEraRepublic: {
        const Condition c = EraName(kRepublicEras, &f->era_first_year);
        return c != Condition::kNone ? c : EraYear(*f);
      }
      case TermKind::kTimeNumeric:
        Placeholder(width, open);
        return Condition::kNone;
      case TermKind::kTimeText:
      case TermKind::kWeekday:
        Places(width);
        return Condition::kNone;
      case TermKind::kWeekdayRun:
        Letters();
        return Condition::kNone;
    }
    return Condition::kNone;
  }

  // REQUIRES (all below): pos_ < d_.size().

  // A delimiter run matches one or more bytes that are not letters or digits,
  // whichever they are. Before an era term it stops where an era name starts.
  Condition Delimiters(bool era_next) {
    if (IsAlnum(Byte())) return Condition::kNonNumeric;
    ++pos_;
    while (pos_ < d_.size() && !IsAlnum(Byte()) && !(era_next && AtEraName())) ++pos_;
    return Condition::kNone;
  }

  // An open field takes one up to its width of digits; a fixed one exactly
  // its width. An open last field cut short must end as its ShortEnd says,
  // so that "2024-02-2x" is not day 2.
  Condition Number(const PlanItem& item, int* value) {
    const std::size_t width = item.width;
    const bool open = item.open;
    const std::size_t available = d_.size() - pos_;
    const std::size_t limit = width < available ? width : available;
    const char* p = d_.data() + pos_;
    int v = 0;
    std::size_t n = 0;
    for (; n < limit; ++n) {
      const unsigned digit = static_cast<unsigned char>(p[n]) - unsigned{'0'};
      if (digit > 9) break;
      v = v * 10 + static_cast<int>(digit);
    }
    if (open ? n == 0 : n < limit) return Condition::kNonNumeric;
    if (n < limit && item.short_end != ShortEnd::kNext && !ShortEndsWell(item.short_end, p[n])) {
      return Condition::kNonNumeric;
    }
    pos_ += n;
    if (!open && n < width) return Condition::kInsufficientData;
    *value = v;
    return Condition::kNone;
  }

  [[gnu::noinline]] static bool ShortEndsWell(ShortEnd end, char next) {
    return end == ShortEnd::kEndOfDate ? next == ' ' : !IsAlnum(static_cast<unsigned char>(next));
  }

  // An era year of 0 is reported as soon as both the era and its year are
  // known.
  static Condition EraYear(const Fields& f) {
    return f.era_first_year >= 0 && f.year == 0 ? Condition::kEraYearZero : Condition::kNone;
  }

  // The next `width` places (fewer where the date ends: its trailing blanks
  // were taken off).
  [[gnu::noinline]] std::string_view Places(std::size_t width) {
    const std::string_view s = d_.substr(pos_, width);
    pos_ += s.size();
    return s;
  }

  // The run of letters that starts here (perhaps none).
  [[gnu::noinline]] std::string_view Letters() {
    const std::size_t start = pos_;
    while (pos_ < d_.size() && IsLetter(Byte())) ++pos_;
    return d_.substr(start, pos_ - start);
  }

  // Time terms take their places unchecked; an open one stops at the first
  // delimiter byte.
  [[gnu::noinline]] void Placeholder(std::size_t width, bool open) {
    for (std::size_t n = 0; n < width && pos_ < d_.size(); ++n, ++pos_) {
      if (open && !IsAlnum(Byte())) break;
    }
  }

  template <std::size_t N>
  [[gnu::noinline]] Condition EraName(const Era (&eras)[N], int* first_year) {
    for (const Era& era : eras) {
      if (d_.substr(pos_).starts_with(era.name)) {
        pos_ += era.name.size();
        *first_year = era.first_year;
        return Condition::kNone;
      }
    }
    return Condition::kBadEra;
  }

  [[gnu::noinline]] bool AtEraName() const {
    const std::string_view rest = d_.substr(pos_);
    for (const Era& era : kJapaneseEras) {
      if (rest.starts_with(era.name)) return true;
    }
    for (const Era& era : kRepublicEras) {
      if (rest.starts_with(era.name)) return true;
    }
    return false;
  }

  unsigned char Byte(std::size_t ahead = 0) const {
    return static_cast<unsigned char>(d_[pos_ + ahead]);
  }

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

}  // namespace

int DateSettings::LocalYearNow() { return LocalYearAt(std::time(nullptr)); }

// Local time is less than a day from UTC, so away from New Year the UTC
// date, which needs no time zone, gives the local year.
int DateSettings::LocalYearAt(std::time_t now) {
  const std::int64_t days = now >= 0 ? now / 86400 : (now - 86399) / 86400;
  const CivilDate utc = CivilFromLilian(static_cast<std::int32_t>(days + kLilianOfUnixEpoch));
  if ((utc.month == 12 && utc.day >= 30) || (utc.month == 1 && utc.day <= 2)) {
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
  }
  return utc.year;
}

namespace {

// Reads `date` from `start` under a compiled picture, then judges the values.
DaysResult ReadAndJudge(std::string_view date, std::size_t start, const PlanItem* plan,
                        std::size_t plan_items, const DateSettings& settings) {
  Fields fields;
  const Condition form = Reader(date, start).Read(plan, plan_items, &fields);
  if (form != Condition::kNone) return {form, 0};
  return Judge(fields, settings);
}

// The same for a picture that is not known ahead: compiled here first.
[[gnu::noinline]] DaysResult CompileReadAndJudge(std::string_view date, std::size_t start,
                                                 std::string_view picture,
                                                 const DateSettings& settings) {
  PlanItem compiled[kMaxPictureLength];
  std::size_t plan_items = 0;
  if (!CompilePicture(picture, compiled, kMaxPictureLength, &plan_items)) {
    return {Condition::kBadPicture, 0};
  }
  return ReadAndJudge(date, start, compiled, plan_items, settings);
}

}  // namespace

DaysResult DaysFromText(std::string_view date, std::string_view picture,
                        const DateSettings& settings) {
  if (date.size() < 5) return {Condition::kInsufficientData, 0};

  // The picture's trailing blanks are padding; its leading blanks are the
  // number of places of the date to skip.
  std::size_t begin = 0, end = picture.size();
  while (end > 0 && picture[end - 1] == ' ') --end;
  if (end == 0) {
    picture = settings.default_picture;
    end = picture.size();
    while (end > 0 && picture[end - 1] == ' ') --end;
  }
  while (begin < end && picture[begin] == ' ') ++begin;
  picture = std::string_view(picture.data() + begin, end - begin);
  if (picture.size() > kMaxPictureLength) return {Condition::kBadPicture, 0};

  date = date.substr(0, kMaxDateLength);
  std::size_t date_end = date.size();
  while (date_end > 0 && date[date_end - 1] == ' ') --date_end;
  date = date.substr(0, date_end);
  std::size_t start = begin;
  if (start == 0) {
    while (start < date.size() && date[start] == ' ') ++start;
  }

  const KnownPicture* known = LookUpKnownPicture(picture);
  if (known == nullptr) return CompileReadAndJudge(date, start, picture, settings);
  const FixedLayout& layout = known->layout;
  if (layout.places != 0 && start <= date.size() && date.size() - start >= layout.places) {
    Fields fields;
    switch (ReadFixed(date.data() + start, layout, &fields)) {
      case FixedRead::kRead:
        return Judge(fields, settings);
      case FixedRead::kNonNumeric:
        return {Condition::kNonNumeric, 0};
      case FixedRead::kUndecided:
        break;
    }
  }
  return ReadAndJudge(date, start, known->items, known->count, settings);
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
  std::fprintf(stderr,
               "CEEDAYS: condition %s raised and not handled (no feedback code); abend U4038\n",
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
