// The shape of a keyed file: fixed record length, and the key as the first
// key_length bytes of each record; and a key as messages show it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quorvane::filestore {

struct FileAttributes {
  std::uint32_t record_length = 0;  // 1..32767
  std::uint32_t key_length = 0;     // 1..255, at most record_length
};

// Limits on a file's shape, checked when a file is created.
inline constexpr std::uint32_t kMaxRecordLength = 32767;
inline constexpr std::uint32_t kMaxKeyLength = 255;

// A key as it can be shown on one line: printable ASCII as it is, other
// bytes as \xNN, inside double quotes (so trailing spaces stay visible).
inline std::string ShowKey(std::string_view key) {
  std::string out = "\"";
  for (unsigned char c : key) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace quorvane::filestore
