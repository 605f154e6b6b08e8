// CEEDAYS: reading a date under a picture, then judging the values.
//
// Contents: names the reader compares against (months, numerals, eras);
// the reader (one item of the compiled picture at a time); pictures compiled
// ahead; the value checks; the callable form.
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

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "app/platform/dates/lilian.h"
#include "app/platform/dates/picture.h"

namespace quorvane::dates {
namespace {

// The shortest and longest pictures compiled ahead (the service's masks are
// 10 bytes).
constexpr std::size_t kMinKnownPicture = 5;
constexpr std::size_t kMaxKnownPicture = 10;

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

// What reading gave; -1 where the picture had no such term.
struct Fields {
  int year = -1;
  int year_width = 0;
  int month = -1;
  int day = -1;
  int day_of_year = -1;
  int era_first_year = -1;
};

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
        const Condition c = Number(width, open, &f->year);
        f->year_width = static_cast<int>(width);
        return c != Condition::kNone ? c : EraYear(*f);
      }
      case TermKind::kMonth:
        return Number(width, open, &f->month);
      case TermKind::kDay:
        return Number(width, open, &f->day);
      case TermKind::kDayOfYear:
        return Number(width, open, &f->day_of_year);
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
  // its width.
  Condition Number(std::size_t width, bool open, int* value) {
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
    pos_ += n;
    if (open ? n == 0 : n < limit) return Condition::kNonNumeric;
    if (!open && n < width) return Condition::kInsufficientData;
    *value = v;
    return Condition::kNone;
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
// Pictures compiled ahead.

// A picture of 5 to 10 bytes as two overlapping little-endian words: bytes
// [0, 8) and [n-8, n), or [0, 4) and [n-4, n) below 8 bytes. Together they
// cover every byte, so for pictures of one length equal keys mean equal
// text. REQUIRES: 5 <= text.size() <= 10.
struct PictureKey {
  std::uint64_t head = 0, tail = 0;
  constexpr bool operator==(const PictureKey&) const = default;
};

// `bytes` (4 or 8) bytes from p as a little-endian word: one load at run
// time, the same value at build time.
constexpr std::uint64_t LittleEndianWord(const char* p, std::size_t bytes) {
  static_assert(std::endian::native == std::endian::little);
  if (!std::is_constant_evaluated()) {
    if (bytes == 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      return w;
    }
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  }
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    w |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  }
  return w;
}

constexpr PictureKey KeyOf(std::string_view text) {
  const std::size_t part = text.size() >= 8 ? 8 : 4;
  return {LittleEndianWord(text.data(), part),
          LittleEndianWord(text.data() + text.size() - part, part)};
}

// Where the fields of a date written out in full lie under a picture made
// only of numeric date fields (YY, YYYY, MM, ZM, DD, ZD, DDD) and delimiter
// runs: every field in all its places, every delimiter run in exactly as
// many places as the picture gives it. For such a date the reader's result
// is fixed by the places alone: each field, open or fixed, takes exactly its
// width of digits, because what follows it is a delimiter place or the
// next field of a picture without delimiters; each delimiter run stops at
// the digit that starts the next field; reading ends with the last field.
struct FixedLayout {
  std::uint8_t places = 0;         // up to the end of the last field; 0: no layout
  std::uint16_t digit_places = 0;  // bit i set: place i is a digit of a field
  // The places as two overlapping words, like PictureKey: bit 7 of each
  // byte set in `digits` where the place is a digit, in `others` where it
  // is a delimiter.
  std::uint8_t word = 0;  // bytes per word, 4 or 8
  // Bit i set: when place i is the first place that differs and holds a
  // letter, the reader ends with kNonNumeric (see ReadFixed).
  std::uint16_t letter_is_non_numeric = 0;
  std::uint64_t head_digits = 0, head_others = 0, tail_digits = 0, tail_others = 0;
  std::int8_t year_at = -1, month_at = -1, day_at = -1, day_of_year_at = -1;
  std::uint8_t year_width = 0;
};

// The layout of a compiled picture, or none (places 0) when it holds any
// other term.
constexpr FixedLayout LayoutOf(const PlanItem* items, std::size_t count) {
  FixedLayout l;
  std::size_t place = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const PlanItem& item = items[k];
    const auto at = static_cast<std::int8_t>(place);
    switch (item.kind) {
      case TermKind::kDelimiters:
        break;
      case TermKind::kYear:
        if (item.width != 2 && item.width != 4) return {};
        l.year_at = at;
        l.year_width = item.width;
        break;
      case TermKind::kMonth:
        l.month_at = at;
        break;
      case TermKind::kDay:
        l.day_at = at;
        break;
      case TermKind::kDayOfYear:
        l.day_of_year_at = at;
        break;
      default:
        return {};
    }
    if (item.kind != TermKind::kDelimiters) {
      for (std::size_t i = 0; i < item.width; ++i) l.digit_places |= 1u << (place + i);
    }
    // A letter after the first place of an open last field ends it short
    // and the reading with it; everywhere else it is a non-digit in a
    // field or an alphanumeric byte where a delimiter run belongs.
    const bool open_last = k + 1 == count && item.open;
    for (std::size_t i = 0; i < (open_last ? 1u : item.width); ++i) {
      l.letter_is_non_numeric |= 1u << (place + i);
    }
    place += item.width;
  }
  const bool whole_date =
      l.year_at >= 0 && (l.day_of_year_at >= 0 || (l.month_at >= 0 && l.day_at >= 0));
  if (place < 4 || place > 16 || !whole_date) return {};
  l.places = static_cast<std::uint8_t>(place);
  l.word = place >= 8 ? 8 : 4;
  for (std::size_t i = 0; i < l.word; ++i) {
    const std::size_t tail_place = place - l.word + i;
    const bool head_digit = (l.digit_places >> i & 1u) != 0;
    const bool tail_digit = (l.digit_places >> tail_place & 1u) != 0;
    (head_digit ? l.head_digits : l.head_others) |= std::uint64_t{0x80} << (8 * i);
    (tail_digit ? l.tail_digits : l.tail_others) |= std::uint64_t{0x80} << (8 * i);
  }
  return l;
}

// Pictures that callers commonly pass, compiled when the service is built
// (by the same CompilePicture), so that a call with one of them only reads.
// A lookup that misses compiles the picture at the call.
struct KnownPicture {
  std::string_view text;
  PictureKey key;
  PlanItem items[kMaxKnownPicture];
  std::size_t count;
  FixedLayout layout;
};

constexpr KnownPicture Known(std::string_view text) {
  if (text.size() < kMinKnownPicture || text.size() > kMaxKnownPicture) throw "length";
  KnownPicture k{text, KeyOf(text), {}, 0, {}};
  if (!CompilePicture(text, k.items, kMaxKnownPicture, &k.count)) throw "not a valid picture";
  k.layout = LayoutOf(k.items, k.count);
  return k;
}

constexpr KnownPicture kKnownPictures[] = {
    Known("YYYY-MM-DD"), Known("YYYYMMDD"),   Known("YYYY/MM/DD"), Known("YYYY.MM.DD"),
    Known("MM/DD/YYYY"), Known("MM-DD-YYYY"), Known("MMDDYYYY"),   Known("DD.MM.YYYY"),
    Known("DD/MM/YYYY"), Known("DD-MM-YYYY"), Known("DDMMYYYY"),   Known("YYMMDD"),
    Known("YY/MM/DD"),   Known("YY-MM-DD"),   Known("MM/DD/YY"),   Known("MMDDYY"),
    Known("DD.MM.YY"),   Known("DD/MM/YY"),   Known("ZM/ZD/YY"),   Known("ZM/ZD/YYYY"),
    Known("YYYYDDD"),    Known("YYYY-DDD"),   Known("YYYY/DDD"),   Known("YYDDD"),
    Known("YY.DDD"),     Known("YYMMDDHHMI"), Known("DDMMMYYYY"),  Known("DD-MMM-YY"),
};

// Open addressing over 128 slots.
constexpr std::size_t kKnownSlots = 128;
constexpr int kMaxProbes = 4;

// A hash of the length and the key (every byte of the picture).
// REQUIRES: 5 <= text.size() <= 10.
constexpr std::size_t PictureHash(std::string_view text, const PictureKey& key) {
  const std::uint64_t h = (key.head * 0x9E3779B97F4A7C15u) ^ (key.tail + text.size());
  return static_cast<std::size_t>((h * 0xFF51AFD7ED558CCDu) >> 57);
}

struct KnownSlots {
  std::int8_t entry[kKnownSlots];  // index into kKnownPictures, -1 when empty
};

constexpr KnownSlots kKnownSlotTable = [] {
  KnownSlots t{};
  for (auto& e : t.entry) e = -1;
  for (std::size_t k = 0; k < std::size(kKnownPictures); ++k) {
    std::size_t slot = PictureHash(kKnownPictures[k].text, kKnownPictures[k].key);
    while (t.entry[slot] >= 0) slot = (slot + 1) % kKnownSlots;
    t.entry[slot] = static_cast<std::int8_t>(k);
  }
  return t;
}();

// The compiled form of `picture` when it is a known one, else null.
constexpr const KnownPicture* LookUpKnownPicture(std::string_view picture) {
  if (picture.size() < kMinKnownPicture || picture.size() > kMaxKnownPicture) return nullptr;
  const PictureKey key = KeyOf(picture);
  std::size_t slot = PictureHash(picture, key);
  for (int probe = 0; probe < kMaxProbes; ++probe, slot = (slot + 1) % kKnownSlots) {
    const int k = kKnownSlotTable.entry[slot];
    if (k < 0) return nullptr;
    if (kKnownPictures[k].text.size() == picture.size() && kKnownPictures[k].key == key) {
      return &kKnownPictures[k];
    }
  }
  return nullptr;
}

static_assert(
    [] {
      for (const KnownPicture& k : kKnownPictures) {
        if (LookUpKnownPicture(k.text) != &k) return false;
      }
      return true;
    }(),
    "every known picture is found within kMaxProbes probes");

static_assert(LookUpKnownPicture("YYYY-MM-DD")->layout.places == 10 &&
                  LookUpKnownPicture("YYYYMMDD")->layout.digit_places == 0xFF &&
                  LookUpKnownPicture("MM/DD/YY")->layout.year_at == 6 &&
                  LookUpKnownPicture("YYMMDDHHMI")->layout.places == 6 &&
                  LookUpKnownPicture("DD-MMM-YY")->layout.places == 0,
              "numeric pictures have a fixed layout, others none");

// Byte-wise tests on a word of 8 bytes: bit 7 of each byte of the answer
// is set where that byte passes, every other bit is clear.
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHigh = 0x80 * kOnes;
constexpr std::uint64_t kLow7 = 0x7F * kOnes;

// Bit 7 set where x >= n (n <= 128); the additions cannot carry across bytes.
constexpr std::uint64_t AtLeast(std::uint64_t x, unsigned n) {
  return (((x & kLow7) + (128 - n) * kOnes) | x) & kHigh;
}

// Not '0' to '9': a digit is exactly a byte whose xor with '0' is below 10.
constexpr std::uint64_t NotDigitBytes(std::uint64_t w) { return AtLeast(w ^ ('0' * kOnes), 10); }

// A digit or an ASCII letter (folded to lower case: 'a' to 'z').
constexpr std::uint64_t AlnumBytes(std::uint64_t w) {
  const std::uint64_t lower = w | (0x20 * kOnes);
  const std::uint64_t letter = AtLeast(lower, 'a') & ~AtLeast(lower, 'z' + 1);
  return (~NotDigitBytes(w) | letter) & kHigh;
}

static_assert(
    [] {
      for (unsigned c = 0; c < 256; ++c) {
        const std::uint64_t w = c * kOnes;
        if ((NotDigitBytes(w) == 0) != IsDigit(static_cast<unsigned char>(c))) return false;
        if ((AlnumBytes(w) == kHigh) != IsAlnum(static_cast<unsigned char>(c))) return false;
        if (AlnumBytes(w) != 0 && AlnumBytes(w) != kHigh) return false;
        // Every other byte different: no influence between neighbours.
        const std::uint64_t mixed =
            (w & 0x00FF00FF00FF00FFu) | (0x4B * kOnes & 0xFF00FF00FF00FF00u);
        if ((AlnumBytes(mixed) & 0xFF00FF00FF00FF00u) != (0x80 * kOnes & 0xFF00FF00FF00FF00u)) {
          return false;
        }
        if ((NotDigitBytes(mixed) & 0xFF00FF00FF00FF00u) != (0x80 * kOnes & 0xFF00FF00FF00FF00u)) {
          return false;
        }
      }
      return true;
    }(),
    "the byte-wise tests agree with the byte classes for every byte");

// Places 0-7 of a word of byte tests, one bit each.
constexpr unsigned PlaceBits(std::uint64_t high_bits) {
  return static_cast<unsigned>(((high_bits >> 7) * 0x0102040810204080u) >> 56);
}
static_assert(PlaceBits(0x80) == 1 && PlaceBits(0x8000000000000000u) == 0x80 &&
              PlaceBits(kHigh) == 0xFF && PlaceBits(0x0000800000800080u) == 0x25);

enum class FixedRead {
  kRead,        // the date is written out in full; *f holds its fields
  kNonNumeric,  // the reader would end with kNonNumeric
  kUndecided,   // the reader decides
};

// Reads a date under `layout` (see FixedLayout). kRead with *f filled when
// every digit place holds a digit and every other place a byte that is
// neither letter nor digit. Otherwise the first place that differs tells:
// every place before it reads as in full, so a letter there ends the
// reader with kNonNumeric wherever layout.letter_is_non_numeric says so;
// anything else is left to the reader. REQUIRES: layout.places > 0 and at
// least that many bytes at p.
FixedRead ReadFixed(const char* p, const FixedLayout& layout, Fields* f) {
  const std::uint64_t head = LittleEndianWord(p, layout.word);
  const std::uint64_t tail = LittleEndianWord(p + layout.places - layout.word, layout.word);
  const std::uint64_t head_wrong =
      (NotDigitBytes(head) & layout.head_digits) | (AlnumBytes(head) & layout.head_others);
  const std::uint64_t tail_wrong =
      (NotDigitBytes(tail) & layout.tail_digits) | (AlnumBytes(tail) & layout.tail_others);
  if ((head_wrong | tail_wrong) != 0) {
    const unsigned wrong = PlaceBits(head_wrong) | PlaceBits(tail_wrong)
                                                       << (layout.places - layout.word);
    const int first = std::countr_zero(wrong);
    return IsLetter(static_cast<unsigned char>(p[first])) &&
                   (layout.letter_is_non_numeric >> first & 1u) != 0
               ? FixedRead::kNonNumeric
               : FixedRead::kUndecided;
  }
  const auto two = [p](int at) { return (p[at] - '0') * 10 + (p[at + 1] - '0'); };
  f->year = layout.year_width == 4 ? two(layout.year_at) * 100 + two(layout.year_at + 2)
                                   : two(layout.year_at);
  f->year_width = layout.year_width;
  if (layout.day_of_year_at >= 0) {
    f->day_of_year = two(layout.day_of_year_at) * 10 + (p[layout.day_of_year_at + 2] - '0');
  } else {
    f->month = two(layout.month_at);
    f->day = two(layout.day_at);
  }
  return FixedRead::kRead;
}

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
