// Symbolic screen buffer parts: the 12-byte prefix and, per field, the
// 7-byte header followed by the data.
//   offset  size  part
//        0     2  length     big-endian signed; in: characters sent, out: -1 asks for the cursor
//        2     1  attribute  input flag / output attribute
//        3     1  colour     '0'..'7' ('4' green, '2' red, '7' neutral), binary zero: the map's
//        4     1  ps         programmed symbols, not set
//        5     1  hilight    not set
//        6     1  validn     not set
//        7     N  data
#pragma once

#include <cstddef>
#include <initializer_list>
#include <type_traits>

#include "app/common/fixed.h"
#include "app/platform/api/bms.h"

namespace quorvane::common {

template <std::size_t N>
struct MapField {
  unsigned char length[2];
  unsigned char attribute;
  unsigned char color;
  unsigned char ps;
  unsigned char hilight;
  unsigned char validn;
  char data[N];
};
static_assert(sizeof(MapField<8>) == 7 + 8);
static_assert(std::is_standard_layout_v<MapField<8>> && std::is_trivially_copyable_v<MapField<8>>);

struct BufferPrefix {
  char filler[12];
};

// True when `data_offsets` lists, in screen order, the data offset of every
// named field of the map and nothing more. A screen's buffer struct pins its
// layout with
//   static_assert(MatchesMap(kMap, {offsetof(Buffer, first.data), ...}));
consteval bool MatchesMap(const api::MapDef& map, std::initializer_list<std::size_t> data_offsets) {
  const std::size_t* next = data_offsets.begin();
  std::size_t at = api::kBufferPrefix;
  for (const api::FieldDef& f : map.fields) {
    if (f.name.empty()) continue;
    if (next == data_offsets.end() || *next != at + api::kFieldHeader) return false;
    ++next;
    at += api::kFieldHeader + f.width;
  }
  return next == data_offsets.end();
}

// Colour bytes a program may set. kColorDefault (binary zero) leaves the
// field in its colour of the map: on the message line, red.
inline constexpr unsigned char kColorDefault = 0;
inline constexpr unsigned char kColorGreen = '4';
inline constexpr unsigned char kColorRed = '2';
inline constexpr unsigned char kColorNeutral = '7';

// Asks SEND MAP ... CURSOR to put the cursor on this field.
template <std::size_t N>
void MarkCursor(MapField<N>& f) {
  PutHalfword(f.length, -1);
}

}  // namespace quorvane::common
