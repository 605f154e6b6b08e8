// Pictures that callers commonly pass, compiled when the date service is
// built (by the same CompilePicture the service uses at a call), so that a
// call with one of them only reads; and, for those made only of numeric date
// fields and delimiters, the fixed places of a date written out in full,
// checked a word at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/platform/dates/picture.h"

namespace quorvane::dates {

// The shortest and longest pictures compiled ahead (the service's masks are
// 10 bytes).
inline constexpr std::size_t kMinKnownPicture = 5;
inline constexpr std::size_t kMaxKnownPicture = 10;

// A picture of 5 to 10 bytes as two overlapping little-endian words: bytes
// [0, 8) and [n-8, n), or [0, 4) and [n-4, n) below 8 bytes. Together they
// cover every byte, so for pictures of one length equal keys mean equal
// text. REQUIRES: 5 <= text.size() <= 10.
struct PictureKey {
  std::uint64_t head = 0, tail = 0;
  constexpr bool operator==(const PictureKey&) const = default;
};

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
  std::uint64_t head_digits = 0, head_others = 0, tail_digits = 0, tail_others = 0;
  std::int8_t year_at = -1, month_at = -1, day_at = -1, day_of_year_at = -1;
  std::uint8_t year_width = 0;
};

// One picture compiled ahead: its items, and its fixed layout (places 0
// when it has none).
struct KnownPicture {
  std::string_view text;
  PictureKey key;
  PlanItem items[kMaxKnownPicture];
  std::size_t count;
  FixedLayout layout;
};

// The compiled form of `picture` when it is a known one, else null.
// A lookup that misses leaves the picture to be compiled at the call.
const KnownPicture* LookUpKnownPicture(std::string_view picture);

enum class FixedRead {
  kRead,        // the date is written out in full; *f holds its fields
  kNonNumeric,  // the reader would end with kNonNumeric
  kUndecided,   // the reader decides
};

// Reads a date under `layout` (see FixedLayout). kRead with *f filled when
// every digit place holds a digit and every other place a byte that is
// neither letter nor digit. Otherwise the first place that differs tells:
// every place before it reads as in full, so a letter there ends the
// reader with kNonNumeric (a non-digit in a fixed field, a byte that ends an
// open field short where only a delimiter run or the end of the date may,
// or an alphanumeric byte where a delimiter run belongs); anything else is
// left to the reader. REQUIRES: layout.places > 0 and at
// least that many bytes at p.
FixedRead ReadFixed(const char* p, const FixedLayout& layout, Fields* f);

}  // namespace quorvane::dates
