// The fingerprint an update program keeps of a record it showed: a 64-bit
// FNV-1a hash of the whole record, as 16 upper-case hex characters. At save
// the program reads the record for update and compares; a record changed by
// another terminal meanwhile gives another fingerprint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace quorvane::common {

inline constexpr std::size_t kFingerprintLength = 16;

// The fingerprint of `record` (a record struct of char arrays) into `out`.
template <typename Record>
void Fingerprint(const Record& record, char (&out)[kFingerprintLength]) {
  static_assert(std::is_trivially_copyable_v<Record>);
  const auto* p = reinterpret_cast<const unsigned char*>(&record);
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a 64 offset basis
  for (std::size_t i = 0; i < sizeof record; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;  // FNV-1a 64 prime
  }
  constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = kFingerprintLength; i-- > 0;) {
    out[i] = kHex[h & 0xF];
    h >>= 4;
  }
}

}  // namespace quorvane::common
