// Byte strings written as hex for tests: Hex("7D 40 C6") and back.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace quorvane::testing {

// Pairs of hex digits; spaces ignored; 'text' in single quotes is taken as
// EBCDIC-free raw ASCII (for terminal-type names).
inline std::string Hex(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == ' ') {
      ++i;
    } else if (s[i] == '\'') {
      const std::size_t end = s.find('\'', i + 1);
      out.append(s.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

inline std::string ToHex(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(c));
    if (!out.empty()) out.push_back(' ');
    out.append(buf);
  }
  return out;
}

}  // namespace quorvane::testing
