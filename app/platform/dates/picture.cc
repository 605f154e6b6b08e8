// Picture analysis: terms are recognised by their letter runs. A run of one
// letter is exactly one term and is never split into two (DDDD is not DD DD
// and not DDD D), which is what lets a stray letter be reported rather than
// guessed at.
#include "app/platform/dates/picture.h"

#include <cstddef>

namespace quorvane::dates {
namespace {

constexpr bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Bytes that stand for themselves in a picture: everything but letters,
// digits and '<' (which must open an era term).
constexpr bool IsPictureDelimiter(unsigned char c) { return !IsAsciiAlnum(c) && c != '<'; }

// Which part of a date a term gives; time and weekday terms give none.
enum class Component : std::uint8_t { kNone, kYear, kMonth, kDay, kDayOfYear, kEra };

constexpr Component ComponentOf(TermKind kind) {
  switch (kind) {
    case TermKind::kYear:
    case TermKind::kYearInEraOpen:
      return Component::kYear;
    case TermKind::kMonth:
    case TermKind::kMonthName:
    case TermKind::kMonthNameRun:
    case TermKind::kRoman:
    case TermKind::kRomanRun:
      return Component::kMonth;
    case TermKind::kDay:
      return Component::kDay;
    case TermKind::kDayOfYear:
      return Component::kDayOfYear;
    case TermKind::kEraJapanese:
    case TermKind::kEraRepublic:
      return Component::kEra;
    case TermKind::kDelimiters:
    case TermKind::kTimeNumeric:
    case TermKind::kTimeText:
    case TermKind::kWeekday:
    case TermKind::kWeekdayRun:
      return Component::kNone;
  }
  return Component::kNone;
}

constexpr bool IsNumericDateTerm(TermKind kind) {
  return kind == TermKind::kYear || kind == TermKind::kMonth || kind == TermKind::kDay ||
         kind == TermKind::kDayOfYear;
}

// Splits the picture's text into terms; the longest month and weekday names
// are 20 places.
class Splitter {
 public:
  explicit Splitter(std::string_view p) : p_(p) {}

  // Recognises the term that starts at `i`; false when the letters there
  // form none. Sets *kind and *width (places taken).
  bool Term(std::size_t i, TermKind* kind, std::size_t* width) const {
    const char c = p_[i];
    const std::size_t n = Run(i, c);
    const char next = At(i + n);
    switch (c) {
      case 'Y':
        if (n < 2 || n > 4) return false;
        return Set(TermKind::kYear, n, kind, width);
      case 'Z':
        return ZTerm(i, kind, width);
      case 'M':
        if (n == 1 && next == 'I') return Set(TermKind::kTimeNumeric, 2, kind, width);
        if (n == 1 && next == 'm') return MixedName(i, 'm', TermKind::kMonthName, kind, width);
        if (n == 2) return Set(TermKind::kMonth, 2, kind, width);
        if (n == 9 && next == 'Z') return Set(TermKind::kMonthNameRun, 10, kind, width);
        if (n < 3 || n > kMaxName) return false;
        return Set(TermKind::kMonthName, n, kind, width);
      case 'D':
        if (n == 2) return Set(TermKind::kDay, 2, kind, width);
        if (n == 3) return Set(TermKind::kDayOfYear, 3, kind, width);
        return false;
      case 'R':
        if (n == 4) return Set(TermKind::kRoman, 4, kind, width);
        if (n == 3 && next == 'Z') return Set(TermKind::kRomanRun, 4, kind, width);
        return false;
      case 'H':
      case 'S':
        return n == 2 && Set(TermKind::kTimeNumeric, 2, kind, width);
      case '9':
        return n <= 3 && Set(TermKind::kTimeNumeric, n, kind, width);
      case 'A':
      case 'a': {
        const char p = c == 'A' ? 'P' : 'p';
        if (n == 1 && next == p) return Set(TermKind::kTimeText, 2, kind, width);
        if (n == 1 && next == '.' && At(i + 2) == p && At(i + 3) == '.') {
          return Set(TermKind::kTimeText, 4, kind, width);
        }
        return false;
      }
      case 'W':
        if (n == 1 && next == 'w') return MixedName(i, 'w', TermKind::kWeekday, kind, width);
        if (n == 1) return Set(TermKind::kWeekday, 1, kind, width);
        if (n == 9 && next == 'Z') return Set(TermKind::kWeekdayRun, 10, kind, width);
        if (n < 3 || n > kMaxName) return false;
        return Set(TermKind::kWeekday, n, kind, width);
      case '<':
        return EraTerm(i, kind, width);
      default:
        return false;  // any other letter or digit
    }
  }

 private:
  static constexpr std::size_t kMaxName = 20;

  char At(std::size_t i) const { return i < p_.size() ? p_[i] : '\0'; }

  std::size_t Run(std::size_t i, char c) const {
    std::size_t j = i;
    while (j < p_.size() && p_[j] == c) ++j;
    return j - i;
  }

  static bool Set(TermKind k, std::size_t w, TermKind* kind, std::size_t* width) {
    *kind = k;
    *width = w;
    return true;
  }

  // ZYY, ZM, ZD, ZH: Z and then exactly the rest of the term.
  bool ZTerm(std::size_t i, TermKind* kind, std::size_t* width) const {
    const char next = At(i + 1);
    const std::size_t n = next == '\0' ? 0 : Run(i + 1, next);
    switch (next) {
      case 'Y':
        return n == 2 && Set(TermKind::kYearInEraOpen, 3, kind, width);
      case 'M':
        return n == 1 && Set(TermKind::kMonth, 2, kind, width);
      case 'D':
        return n == 1 && Set(TermKind::kDay, 2, kind, width);
      case 'H':
        return n == 1 && Set(TermKind::kTimeNumeric, 2, kind, width);
      default:
        return false;
    }
  }

  // Mmm..., Www... (3 to 20 places) and the suppressed forms Mmmmmmmmmz,
  // Wwwwwwwwwz.
  bool MixedName(std::size_t i, char lower, TermKind fixed, TermKind* kind,
                 std::size_t* width) const {
    const std::size_t n = 1 + Run(i + 1, lower);
    if (n == 9 && At(i + n) == 'z') {
      const TermKind run = fixed == TermKind::kMonthName ? TermKind::kMonthNameRun
                                                         : TermKind::kWeekdayRun;
      return Set(run, 10, kind, width);
    }
    return n >= 3 && n <= kMaxName && Set(fixed, n, kind, width);
  }

  bool EraTerm(std::size_t i, TermKind* kind, std::size_t* width) const {
    const std::string_view rest = p_.substr(i);
    if (rest.starts_with("<JJJJ>")) return Set(TermKind::kEraJapanese, 6, kind, width);
    if (rest.starts_with("<CCCCCCCC>")) return Set(TermKind::kEraRepublic, 10, kind, width);
    if (rest.starts_with("<CCCC>")) return Set(TermKind::kEraRepublic, 6, kind, width);
    return false;
  }

  std::string_view p_;
};

// The rules between terms: each component once, DDD alone with the year,
// the three-digit era years only with an era, YYYY never with one.
bool TermsAgree(const Picture& pic) {
  int seen[6] = {};
  bool three_digit_year = false, four_digit_year = false;
  for (std::size_t i = 0; i < pic.count; ++i) {
    const PictureItem& item = pic.items[i];
    const Component c = ComponentOf(item.kind);
    if (c == Component::kNone) continue;
    if (++seen[static_cast<int>(c)] > 1) return false;
    if (item.kind == TermKind::kYearInEraOpen || (item.kind == TermKind::kYear && item.width == 3)) {
      three_digit_year = true;
    }
    if (item.kind == TermKind::kYear && item.width == 4) four_digit_year = true;
  }
  const bool era = seen[static_cast<int>(Component::kEra)] != 0;
  if (seen[static_cast<int>(Component::kDayOfYear)] != 0 &&
      (seen[static_cast<int>(Component::kMonth)] != 0 ||
       seen[static_cast<int>(Component::kDay)] != 0)) {
    return false;
  }
  if (three_digit_year && !era) return false;
  if (four_digit_year && era) return false;
  return true;
}

}  // namespace

bool AnalysePicture(std::string_view picture, Picture* out) {
  std::size_t begin = 0, end = picture.size();
  while (end > 0 && picture[end - 1] == ' ') --end;
  while (begin < end && picture[begin] == ' ') ++begin;
  const std::string_view p = picture.substr(begin, end - begin);
  if (p.size() > kMaxPictureLength) return false;

  out->count = 0;
  out->date_items = 0;
  out->skip = static_cast<std::uint16_t>(begin);
  out->has_era = false;
  bool delimited = false;

  const Splitter splitter(p);
  std::size_t i = 0;
  while (i < p.size()) {
    PictureItem& item = out->items[out->count++];
    std::size_t width = 0;
    if (IsPictureDelimiter(static_cast<unsigned char>(p[i]))) {
      while (i + width < p.size() && IsPictureDelimiter(static_cast<unsigned char>(p[i + width]))) {
        ++width;
      }
      item.kind = TermKind::kDelimiters;
      delimited = true;
    } else if (!splitter.Term(i, &item.kind, &width)) {
      return false;
    }
    item.width = static_cast<std::uint8_t>(width);
    item.open = item.kind == TermKind::kYearInEraOpen;
    if (ComponentOf(item.kind) != Component::kNone) out->date_items = out->count;
    if (ComponentOf(item.kind) == Component::kEra) out->has_era = true;
    i += width;
  }
  if (!TermsAgree(*out)) return false;

  // Leading zeros may be left out of a numeric field that a delimiter ends.
  if (delimited) {
    for (std::size_t k = 0; k < out->count; ++k) {
      PictureItem& item = out->items[k];
      const bool ends_field =
          k + 1 == out->count || out->items[k + 1].kind == TermKind::kDelimiters;
      if ((IsNumericDateTerm(item.kind) || item.kind == TermKind::kTimeNumeric) && ends_field) {
        item.open = true;
      }
    }
  }
  return true;
}

}  // namespace quorvane::dates
