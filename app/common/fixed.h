// Helpers for fixed-width fields: padded moves, the empty test, upper-casing,
// zoned and big-endian numbers. Fields are char arrays; nothing allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorvane::common {

// Moves `text` into the field, cut to its width and padded with spaces.
template <std::size_t N>
constexpr void MovePadded(char (&field)[N], std::string_view text) {
  std::size_t n = text.size() < N ? text.size() : N;
  for (std::size_t i = 0; i < n; ++i) field[i] = text[i];
  for (std::size_t i = n; i < N; ++i) field[i] = ' ';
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
