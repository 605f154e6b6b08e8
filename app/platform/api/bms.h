// Screen definitions: a map set holds maps, a map holds fields. One constexpr
// definition per screen is the single source of both the physical screen the
// terminal shows and the symbolic buffer the program exchanges (12-byte
// prefix, then per named field a 7-byte header and its data, in field order).
//
// A program module exports its map sets with
//   extern "C" const quorvane::api::MapSetDef* const* quorvane_mapsets();
// returning a null-terminated array; the monitor installs them when it loads
// the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane::api {

// 3270 extended colours; the value is also the colour byte a program puts in
// a field's header as a character ('4' is green). Never change a value.
enum class Color : unsigned char {
  kDefault = 0,
  kBlue = 1,
  kRed = 2,
  kPink = 3,
  kGreen = 4,
  kTurquoise = 5,
  kYellow = 6,
  kNeutral = 7,
};

enum class Protection : unsigned char { kProtected, kInput };
enum class Intensity : unsigned char { kNormal, kBright, kDark };  // kDark: non-display

// One field. Rows are 0..23 and columns 0..79 on the 24 x 80 screen; `col` is
// the first data column, the attribute byte sits in the position before it
// (so col >= 1). An unnamed field (a label, a key legend) is shown but takes
// no space in the symbolic buffer.
struct FieldDef {
  std::string_view name;  // empty for labels
  std::uint8_t row = 0;
  std::uint8_t col = 1;
  std::uint16_t width = 0;
  Protection protection = Protection::kProtected;
  Intensity intensity = Intensity::kNormal;
  Color color = Color::kDefault;
  std::string_view initial = {};  // shown when the program leaves the data as binary zeros
  bool numeric = false;
  bool initial_cursor = false;  // where the cursor goes when no field is marked
};

struct MapDef {
  std::string_view name;
  std::span<const FieldDef> fields;
};

struct MapSetDef {
  std::string_view name;
  std::span<const MapDef> maps;
};

inline constexpr std::size_t kBufferPrefix = 12;  // unused by programs, binary zeros
inline constexpr std::size_t kFieldHeader = 7;    // length(2) attr(1) colour ps hilight validn

// Size of a map's symbolic buffer.
constexpr std::size_t BufferLength(const MapDef& map) {
  std::size_t n = kBufferPrefix;
  for (const FieldDef& f : map.fields) {
    if (!f.name.empty()) n += kFieldHeader + f.width;
  }
  return n;
}

// Offset of the named field's data in the symbolic buffer, or 0 if absent.
constexpr std::size_t DataOffset(const MapDef& map, std::string_view name) {
  std::size_t n = kBufferPrefix;
  for (const FieldDef& f : map.fields) {
    if (f.name.empty()) continue;
    if (f.name == name) return n + kFieldHeader;
    n += kFieldHeader + f.width;
  }
  return 0;
}

}  // namespace quorvane::api
