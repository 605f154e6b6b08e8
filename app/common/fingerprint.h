// Fingerprints of records shown between interactions: a 64-bit FNV-1a hash
// of the record's bytes, written as 16 upper-case hexadecimal characters. An
// update program keeps the fingerprint of what it showed in its area and
// compares it with the record it reads for update at the save: a different
// one means another task changed the record meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::common {

inline constexpr std::size_t kFingerprintLength = 16;

// The fingerprint of `length` bytes at `data`.
inline void Fingerprint(char (&out)[kFingerprintLength], const void* data, std::size_t length) {
  constexpr std::uint64_t kOffsetBasis = 14695981039346656037ull;
  constexpr std::uint64_t kPrime = 1099511628211ull;
  std::uint64_t h = kOffsetBasis;
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < length; ++i) {
    h ^= p[i];
    h *= kPrime;
  }
  constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = kFingerprintLength; i-- > 0;) {
    out[i] = kHex[h & 0xf];
    h >>= 4;
  }
}

// The fingerprint of a whole record (a struct of char arrays).
template <typename Record>
void FingerprintOf(char (&out)[kFingerprintLength], const Record& record) {
  Fingerprint(out, &record, sizeof record);
}

}  // namespace quorvane::common
