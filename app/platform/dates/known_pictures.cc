// The pictures compiled ahead: their table and lookup, and the read of a
// date written out in full under a fixed layout.
#include "app/platform/dates/known_pictures.h"

#include <bit>
#include <cstring>
#include <type_traits>

namespace quorvane::dates {
namespace {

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

// LookUpKnownPicture, also at build time for the checks below.
constexpr const KnownPicture* LookUpKnown(std::string_view picture) {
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
        if (LookUpKnown(k.text) != &k) return false;
      }
      return true;
    }(),
    "every known picture is found within kMaxProbes probes");

static_assert(LookUpKnown("YYYY-MM-DD")->layout.places == 10 &&
                  LookUpKnown("YYYYMMDD")->layout.digit_places == 0xFF &&
                  LookUpKnown("MM/DD/YY")->layout.year_at == 6 &&
                  LookUpKnown("YYMMDDHHMI")->layout.places == 6 &&
                  LookUpKnown("DD-MMM-YY")->layout.places == 0,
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

}  // namespace

const KnownPicture* LookUpKnownPicture(std::string_view picture) { return LookUpKnown(picture); }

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
    return IsLetter(static_cast<unsigned char>(p[first])) ? FixedRead::kNonNumeric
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

}  // namespace quorvane::dates
