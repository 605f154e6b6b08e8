// Helpers for fixed-width fields: padded moves, the empty test, upper-casing,
// zoned and big-endian numbers. Fields are char arrays; nothing allocates.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace quorvane::common {

// Moves `text` into the field, cut to its width and padded with spaces.
template <std::size_t N>
constexpr void MovePadded(char (&field)[N], std::string_view text) {
  std::size_t n = text.size() < N ? text.size() : N;
  for (std::size_t i = 0; i < n; ++i) field[i] = text[i];
  for (std::size_t i = n; i < N; ++i) field[i] = ' ';
}

// MOVE of one text field to another: left-aligned, cut to the receiving
// width or padded with spaces. With equal widths it is an exact copy.
template <std::size_t N, std::size_t M>
constexpr void Move(char (&to)[N], const char (&from)[M]) {
  std::size_t n = std::min(M, N);
  for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  for (std::size_t i = n; i < N; ++i) to[i] = ' ';
}

template <std::size_t N>
constexpr void FillSpaces(char (&field)[N]) {
  for (char& c : field) c = ' ';
}

template <std::size_t N>
constexpr void FillZeros(char (&field)[N]) {
  for (char& c : field) c = '\0';
}

// A field is empty when it holds only spaces or only binary zeros.
template <std::size_t N>
constexpr bool IsEmpty(const char (&field)[N]) {
  bool spaces = true, zeros = true;
  for (char c : field) {
    spaces = spaces && c == ' ';
    zeros = zeros && c == '\0';
  }
  return spaces || zeros;
}

// True when every byte is a decimal digit '0'..'9' (no sign, no space).
template <std::size_t N>
constexpr bool IsDigits(const char (&field)[N]) {
  for (char c : field) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The letters a to z become A to Z; every other byte stays as it is.
constexpr char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

template <std::size_t N>
constexpr void CopyUpper(char (&to)[N], const char (&from)[N]) {
  for (std::size_t i = 0; i < N; ++i) to[i] = UpperAscii(from[i]);
}

template <std::size_t N>
constexpr std::string_view View(const char (&field)[N]) {
  return std::string_view(field, N);
}

template <std::size_t N, std::size_t M>
constexpr bool SameBytes(const char (&a)[N], const char (&b)[M]) {
  static_assert(N == M);
  for (std::size_t i = 0; i < N; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Zoned decimal: one digit per byte, the sign carried in the zone of the
// last digit. Read in either of two conventions:
//   last byte '0'..'9'            zero or positive (the one this system writes)
//   last byte 'p'..'y'            negative: zone 0x70 with the digit
//   last byte '{', 'A'..'I'       positive 0, 1..9
//   last byte '}', 'J'..'R'       negative 0, 1..9
// Every other byte is '0'..'9'. Implied decimals are the caller's.
namespace zoned_detail {
// The digit of a last byte and whether it is negative; digit -1: not zoned.
struct LastDigit {
  int digit;
  bool negative;
};
constexpr LastDigit ReadLast(char c) {
  if (c >= '0' && c <= '9') return {c - '0', false};
  if (c >= 'p' && c <= 'y') return {c - 'p', true};
  if (c == '{') return {0, false};
  if (c >= 'A' && c <= 'I') return {c - 'A' + 1, false};
  if (c == '}') return {0, true};
  if (c >= 'J' && c <= 'R') return {c - 'J' + 1, true};
  return {-1, false};
}
}  // namespace zoned_detail

// The field's value, or nothing when it is not a zoned number (a space, a
// sign zone before the last digit, any other byte), so that a caller can show
// a mark instead of a wrong number.
template <std::size_t N>
constexpr std::optional<std::int64_t> GetZoned(const char (&field)[N]) {
  static_assert(N >= 1 && N <= 18, "an int64 holds 18 digits");
  std::int64_t v = 0;
  for (std::size_t i = 0; i + 1 < N; ++i) {
    if (field[i] < '0' || field[i] > '9') return std::nullopt;
    v = v * 10 + (field[i] - '0');
  }
  zoned_detail::LastDigit last = zoned_detail::ReadLast(field[N - 1]);
  if (last.digit < 0) return std::nullopt;
  v = v * 10 + last.digit;
  return last.negative ? -v : v;
}

// Writes `value` as N digits with leading zeros; a negative value gets zone
// 0x70 on its last digit ('p'..'y'). Like a MOVE to a shorter number, only the
// N low-order digits are kept.
template <std::size_t N>
constexpr void PutZoned(char (&field)[N], std::int64_t value) {
  static_assert(N >= 1 && N <= 19);
  std::uint64_t v =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  for (std::size_t i = N; i-- > 0;) {
    field[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  if (value < 0) field[N - 1] = static_cast<char>('p' + (field[N - 1] - '0'));
}

// 2-byte big-endian signed binary (COMP halfword).
inline std::int16_t GetHalfword(const unsigned char (&b)[2]) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] << 8 | b[1]));
}
inline void PutHalfword(unsigned char (&b)[2], std::int16_t v) {
  auto u = static_cast<std::uint16_t>(v);
  b[0] = static_cast<unsigned char>(u >> 8);
  b[1] = static_cast<unsigned char>(u & 0xff);
}

}  // namespace quorvane::common
