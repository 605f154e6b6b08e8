// The shape of a keyed file: fixed record length, and the key as the first
// key_length bytes of each record.
#pragma once

#include <cstdint>

namespace quorvane::filestore {

struct FileAttributes {
  std::uint32_t record_length = 0;  // 1..32767
  std::uint32_t key_length = 0;     // 1..255, at most record_length
};

// Limits on a file's shape, checked when a file is created.
inline constexpr std::uint32_t kMaxRecordLength = 32767;
inline constexpr std::uint32_t kMaxKeyLength = 255;

}  // namespace quorvane::filestore
