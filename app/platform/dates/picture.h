// Picture strings of the date services: recognising a term where a picture
// has a letter, a digit or '<', and the rules between the terms of one
// picture. Everything else in a picture is a delimiter. Terms are recognised
// by their letter runs; a run of one letter is exactly one term and is never
// split into two (DDDD is not DD DD and not DDD D), so that a stray letter is
// reported rather than guessed at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvane::dates {

// What one term of a picture stands for on input.
enum class TermKind : std::uint8_t {
  kDelimiters,     // a run of delimiter bytes (width: the run's length)
  kYear,           // YY, YYY or YYYY (width 2, 3, 4)
  kYearInEraOpen,  // ZYY: one to three digits, year within an era
  kMonth,          // MM, ZM
  kMonthName,      // MMM, Mmm, MMMM...M, Mmmm...m: a name in a field of `width` places
  kMonthNameRun,   // MMMMMMMMMZ, Mmmmmmmmmz: a name, trailing blanks suppressed
  kRoman,          // RRRR: month as a Roman numeral, left-aligned in four places
  kRomanRun,       // RRRZ: the same, trailing blanks suppressed
  kDay,            // DD, ZD
  kDayOfYear,      // DDD
  kEraJapanese,    // <JJJJ>
  kEraRepublic,    // <CCCC>, <CCCCCCCC>
  kTimeNumeric,    // HH, ZH, MI, SS, 9, 99, 999: placeholders
  kTimeText,       // AP, ap, A.P., a.p.: placeholders
  kWeekday,        // W, WWW..., Www...: placeholders of `width` places
  kWeekdayRun,     // WWWWWWWWWZ, Wwwwwwwwwz: a run of letters, ignored
};

struct Term {
  TermKind kind;
  std::size_t width;  // places the term takes in the picture; 0: no term
};

// The longest picture accepted, after its leading and trailing blanks are
// taken off; a longer one is not valid.
inline constexpr std::size_t kMaxPictureLength = 255;

// Classes of a byte, one bit each, from one table.
enum ByteClass : std::uint8_t {
  kDigitClass = 1,
  kLetterClass = 2,
  // Stands for itself in a picture: all but ASCII letters, digits and '<'
  // (which must open an era term).
  kPictureDelimiterClass = 4,
};

constexpr std::uint8_t ClassOf(unsigned char c);

constexpr bool IsDigit(unsigned char c) { return (ClassOf(c) & kDigitClass) != 0; }
constexpr bool IsLetter(unsigned char c) { return (ClassOf(c) & kLetterClass) != 0; }
constexpr bool IsAlnum(unsigned char c) { return (ClassOf(c) & (kDigitClass | kLetterClass)) != 0; }
constexpr bool IsPictureDelimiter(unsigned char c) {
  return (ClassOf(c) & kPictureDelimiterClass) != 0;
}

// The term that `rest` (a picture from a byte that is not a delimiter on)
// starts with, given `run`, the number of times its first byte repeats there.
// Width 0 when the letters form none: a lone Y, lower case outside the
// alphabetic terms, a run that is no term (YYYYY, DDDD, 21 Ms; a run of one
// letter is never split into two terms), a '<' that opens no era term, any
// other letter or digit.
constexpr Term RecogniseTerm(std::string_view rest, std::size_t run);

// The rules between the terms of one picture: each component (year, month,
// day, day of year, era) at most once; DDD only without month and day;
// YYY and ZYY only with an era; YYYY never with one.
class TermRules {
 public:
  // Adds a term; false when the picture already has its component.
  constexpr bool Add(const Term& term);
  // Whether the term gives a year, month, day, day of year or era.
  static constexpr bool IsDateTerm(TermKind kind);
  // After the last term: whether the terms agree with one another.
  constexpr bool Agree() const;

 private:
  unsigned seen_ = 0;
  bool three_digit_year_ = false;
  bool four_digit_year_ = false;
};

// How an open field must end when the date has fewer digits there than the
// field's width. A field that another date term follows needs no check of
// its own: the delimiter run after it reads the next byte. The last date
// term is followed by nothing that is read, so it checks the byte itself.
enum class ShortEnd : std::uint8_t {
  kNext,       // the next item reads what follows
  kEndOfDate,  // the field ends the picture: only a blank may follow it
  kDelimiter,  // a delimiter run follows in the picture: no letter or digit
};

// A picture compiled for reading: its items up to and including the last
// date term (what follows is never read), each with what reading needs.
struct PlanItem {
  TermKind kind;
  std::uint8_t width;
  // A numeric field that may be shorter than its width: in a picture with
  // delimiters, one that a delimiter run or the picture's end follows (and
  // ZYY always).
  bool open;
  // A delimiter run that an era term follows.
  bool era_next;
  ShortEnd short_end = ShortEnd::kNext;
};

// Compiles `picture` (trimmed of its blanks, at most kMaxPictureLength
// bytes) into items[0, *count). False when the picture is not valid.
// REQUIRES: `capacity` >= picture.size() (no picture has more items than
// bytes).
constexpr bool CompilePicture(std::string_view picture, PlanItem* items, std::size_t capacity,
                              std::size_t* count);

// What reading a date under a compiled picture gave; -1 where the picture
// had no such term.
struct Fields {
  int year = -1;
  int year_width = 0;
  int month = -1;
  int day = -1;
  int day_of_year = -1;
  int era_first_year = -1;
};

// ---------------------------------------------------------------------------
// Implementation details follow (inline: they run for every byte of every
// picture).

namespace internal {

constexpr auto kByteClasses = [] {
  struct Table {
    std::uint8_t c[256];
  } t{};
  for (int i = 0; i < 256; ++i) {
    const bool digit = i >= '0' && i <= '9';
    const bool letter = (i >= 'A' && i <= 'Z') || (i >= 'a' && i <= 'z');
    t.c[i] =
        static_cast<std::uint8_t>((digit ? kDigitClass : 0) | (letter ? kLetterClass : 0) |
                                  (!digit && !letter && i != '<' ? kPictureDelimiterClass : 0));
  }
  return t;
}();

constexpr Term kNoTerm{TermKind::kDelimiters, 0};

// The longest month and weekday names take 20 places.
constexpr std::size_t kMaxName = 20;

// Which part of a date a term gives, as one bit; time and weekday terms
// give none.
enum ComponentBit : unsigned {
  kNoComponent = 0,
  kYearBit = 1,
  kMonthBit = 2,
  kDayBit = 4,
  kDayOfYearBit = 8,
  kEraBit = 16,
};

constexpr unsigned ComponentOf(TermKind kind) {
  switch (kind) {
    case TermKind::kYear:
    case TermKind::kYearInEraOpen:
      return kYearBit;
    case TermKind::kMonth:
    case TermKind::kMonthName:
    case TermKind::kMonthNameRun:
    case TermKind::kRoman:
    case TermKind::kRomanRun:
      return kMonthBit;
    case TermKind::kDay:
      return kDayBit;
    case TermKind::kDayOfYear:
      return kDayOfYearBit;
    case TermKind::kEraJapanese:
    case TermKind::kEraRepublic:
      return kEraBit;
    case TermKind::kDelimiters:
    case TermKind::kTimeNumeric:
    case TermKind::kTimeText:
    case TermKind::kWeekday:
    case TermKind::kWeekdayRun:
      return kNoComponent;
  }
  return kNoComponent;
}

constexpr char ByteAt(std::string_view s, std::size_t i) { return i < s.size() ? s[i] : '\0'; }

constexpr std::size_t RunAt(std::string_view s, std::size_t i, char c) {
  std::size_t j = i;
  while (j < s.size() && s[j] == c) ++j;
  return j - i;
}

// ZYY, ZM, ZD, ZH: Z and then exactly the rest of the term.
constexpr Term ZTerm(std::string_view rest) {
  const char next = ByteAt(rest, 1);
  const std::size_t n = next == '\0' ? 0 : RunAt(rest, 1, next);
  switch (next) {
    case 'Y':
      return n == 2 ? Term{TermKind::kYearInEraOpen, 3} : kNoTerm;
    case 'M':
      return n == 1 ? Term{TermKind::kMonth, 2} : kNoTerm;
    case 'D':
      return n == 1 ? Term{TermKind::kDay, 2} : kNoTerm;
    case 'H':
      return n == 1 ? Term{TermKind::kTimeNumeric, 2} : kNoTerm;
    default:
      return kNoTerm;
  }
}

// Mmm..., Www... (3 to 20 places) and the suppressed forms Mmmmmmmmmz,
// Wwwwwwwwwz.
constexpr Term MixedName(std::string_view rest, char lower, TermKind fixed, TermKind run) {
  const std::size_t n = 1 + RunAt(rest, 1, lower);
  if (n == 9 && ByteAt(rest, n) == 'z') return {run, 10};
  return n >= 3 && n <= kMaxName ? Term{fixed, n} : kNoTerm;
}

constexpr Term EraTerm(std::string_view rest) {
  if (rest.starts_with("<JJJJ>")) return {TermKind::kEraJapanese, 6};
  if (rest.starts_with("<CCCCCCCC>")) return {TermKind::kEraRepublic, 10};
  if (rest.starts_with("<CCCC>")) return {TermKind::kEraRepublic, 6};
  return kNoTerm;
}

}  // namespace internal

constexpr std::uint8_t ClassOf(unsigned char c) { return internal::kByteClasses.c[c]; }

constexpr Term RecogniseTerm(std::string_view rest, std::size_t n) {
  using internal::kMaxName;
  using internal::kNoTerm;
  const char c = rest[0];
  const char next = internal::ByteAt(rest, n);
  switch (c) {
    case 'Y':
      return n >= 2 && n <= 4 ? Term{TermKind::kYear, n} : kNoTerm;
    case 'Z':
      return internal::ZTerm(rest);
    case 'M':
      if (n == 1 && next == 'I') return {TermKind::kTimeNumeric, 2};
      if (n == 1 && next == 'm') {
        return internal::MixedName(rest, 'm', TermKind::kMonthName, TermKind::kMonthNameRun);
      }
      if (n == 2) return {TermKind::kMonth, 2};
      if (n == 9 && next == 'Z') return {TermKind::kMonthNameRun, 10};
      return n >= 3 && n <= kMaxName ? Term{TermKind::kMonthName, n} : kNoTerm;
    case 'D':
      if (n == 2) return {TermKind::kDay, 2};
      return n == 3 ? Term{TermKind::kDayOfYear, 3} : kNoTerm;
    case 'R':
      if (n == 4) return {TermKind::kRoman, 4};
      return n == 3 && next == 'Z' ? Term{TermKind::kRomanRun, 4} : kNoTerm;
    case 'H':
    case 'S':
      return n == 2 ? Term{TermKind::kTimeNumeric, 2} : kNoTerm;
    case '9':
      return n <= 3 ? Term{TermKind::kTimeNumeric, n} : kNoTerm;
    case 'A':
    case 'a': {
      const char p = c == 'A' ? 'P' : 'p';
      if (n == 1 && next == p) return {TermKind::kTimeText, 2};
      if (n == 1 && next == '.' && internal::ByteAt(rest, 2) == p &&
          internal::ByteAt(rest, 3) == '.') {
        return {TermKind::kTimeText, 4};
      }
      return kNoTerm;
    }
    case 'W':
      if (n == 1 && next == 'w') {
        return internal::MixedName(rest, 'w', TermKind::kWeekday, TermKind::kWeekdayRun);
      }
      if (n == 1) return {TermKind::kWeekday, 1};
      if (n == 9 && next == 'Z') return {TermKind::kWeekdayRun, 10};
      return n >= 3 && n <= kMaxName ? Term{TermKind::kWeekday, n} : kNoTerm;
    case '<':
      return internal::EraTerm(rest);
    default:
      return kNoTerm;  // any other letter or digit
  }
}

constexpr bool TermRules::IsDateTerm(TermKind kind) {
  return internal::ComponentOf(kind) != internal::kNoComponent;
}

constexpr bool TermRules::Add(const Term& term) {
  const unsigned component = internal::ComponentOf(term.kind);
  if ((seen_ & component) != 0) return false;
  seen_ |= component;
  if (term.kind == TermKind::kYearInEraOpen || (term.kind == TermKind::kYear && term.width == 3)) {
    three_digit_year_ = true;
  }
  if (term.kind == TermKind::kYear && term.width == 4) four_digit_year_ = true;
  return true;
}

constexpr bool TermRules::Agree() const {
  const bool era = (seen_ & internal::kEraBit) != 0;
  if ((seen_ & internal::kDayOfYearBit) != 0 &&
      (seen_ & (internal::kMonthBit | internal::kDayBit)) != 0)
    return false;
  if (three_digit_year_ && !era) return false;
  if (four_digit_year_ && era) return false;
  return true;
}

constexpr bool CompilePicture(std::string_view picture, PlanItem* items, std::size_t capacity,
                              std::size_t* count) {
  TermRules rules;
  bool delimiter_seen = false;
  std::size_t n = 0, date_items = 0;
  const std::size_t size = picture.size();
  for (std::size_t i = 0; i < size && n < capacity;) {
    const auto c = static_cast<unsigned char>(picture[i]);
    std::size_t run = 1;
    PlanItem& item = items[n++];
    if (IsPictureDelimiter(c)) {
      while (i + run < size && IsPictureDelimiter(static_cast<unsigned char>(picture[i + run]))) {
        ++run;
      }
      i += run;
      delimiter_seen = true;
      item = {TermKind::kDelimiters, static_cast<std::uint8_t>(run), false,
              i < size && picture[i] == '<'};
      continue;
    }
    while (i + run < size && static_cast<unsigned char>(picture[i + run]) == c) ++run;
    const Term term = RecogniseTerm(picture.substr(i), run);
    if (term.width == 0 || !rules.Add(term)) return false;
    i += term.width;
    // Leading zeros may be left out of a numeric field that a delimiter
    // ends, or that ends a picture with delimiters.
    const bool ends_field =
        i == size ? delimiter_seen : IsPictureDelimiter(static_cast<unsigned char>(picture[i]));
    item = {term.kind, static_cast<std::uint8_t>(term.width),
            ends_field || term.kind == TermKind::kYearInEraOpen, false};
    if (TermRules::IsDateTerm(term.kind)) date_items = n;
  }
  if (!rules.Agree()) return false;
  if (date_items > 0) {
    items[date_items - 1].short_end = date_items == n ? ShortEnd::kEndOfDate : ShortEnd::kDelimiter;
  }
  *count = date_items;
  return true;
}

}  // namespace quorvane::dates
