// Amounts of money on screens. Records hold them as zoned numbers of cents
// (two implied decimals); screens show them as a sign position, the integer
// digits with leading zeros, a point and two decimals, and operators type
// them as an optional sign, digits and at most two decimals. Everything is
// integer cents: no floating point anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/common/fixed.h"

namespace quorvane::common {

// The zoned amount `zoned` (cents) edited into `out`: the sign ('+' for zero
// or positive, '-'), W-4 integer digits, the point and 2 decimals, e.g.
// "-0000001234.56" for W 14. A positive amount with one integer digit more
// than fits shows it in the sign position; one that still does not fit, or a
// negative one that does not, shows "-****...*.**"; a field that is not a
// zoned number shows asterisks.
template <std::size_t W, std::size_t N>
constexpr void EditAmount(char (&out)[W], const char (&zoned)[N]) {
  static_assert(W >= 5 && W <= 20);
  std::optional<std::int64_t> cents = GetZoned(zoned);
  if (!cents) {
    for (char& c : out) c = '*';
    return;
  }
  const bool negative = *cents < 0;
  std::uint64_t v =
      negative ? 0 - static_cast<std::uint64_t>(*cents) : static_cast<std::uint64_t>(*cents);
  for (std::size_t i = W; i-- > 1;) {
    if (i == W - 3) {
      out[i] = '.';
      continue;
    }
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  if (v == 0) {
    out[0] = negative ? '-' : '+';
  } else if (!negative && v < 10) {
    out[0] = static_cast<char>('0' + v);
  } else {
    out[0] = '-';
    for (std::size_t i = 1; i < W; ++i) out[i] = i == W - 3 ? '.' : '*';
  }
}

// A typed amount in cents: optional spaces around an optional sign, digits
// (at most `max_integer_digits` of them before the point) and optionally a
// point with one or two decimals ("1234.5", "-12.34", "+7"). Nothing for
// anything else, an empty field included.
template <std::size_t N>
constexpr std::optional<std::int64_t> ParseAmount(const char (&field)[N],
                                                  std::size_t max_integer_digits) {
  std::string_view t(field, N);
  while (!t.empty() && (t.front() == ' ' || t.front() == '\0')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.remove_suffix(1);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  std::int64_t units = 0;
  std::size_t digits = 0;
  while (!t.empty() && t.front() >= '0' && t.front() <= '9') {
    units = units * 10 + (t.front() - '0');
    ++digits;
    t.remove_prefix(1);
  }
  if (digits == 0 || digits > max_integer_digits || max_integer_digits > 16) return std::nullopt;
  std::int64_t cents = 0;
  if (!t.empty()) {
    if (t.front() != '.' || t.size() < 2 || t.size() > 3) return std::nullopt;
    for (std::size_t i = 1; i < t.size(); ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
    }
    cents = (t[1] - '0') * 10 + (t.size() == 3 ? t[2] - '0' : 0);
  }
  const std::int64_t v = units * 100 + cents;
  return negative ? -v : v;
}

}  // namespace quorvane::common
