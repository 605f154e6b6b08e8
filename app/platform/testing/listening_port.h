// Where a started region says it listens: the port in its console line
// "... listening on 127.0.0.1:PORT ...". Header-only, so that benchmarks
// built without the test kits parse it the same way.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

namespace quorvane::testing {

// What the console line says just before the TN3270 listener's port.
inline constexpr std::string_view kListeningOnLoopback = "listening on 127.0.0.1:";

// The number right after `marker` in `console`, once a character other than
// a digit follows it (the line is complete); 0 before that.
inline int ListeningPort(std::string_view console, std::string_view marker = kListeningOnLoopback) {
  const std::size_t at = console.find(marker);
  if (at == std::string_view::npos) return 0;
  const std::size_t first = at + marker.size();
  std::size_t end = first;
  while (end < console.size() && console[end] >= '0' && console[end] <= '9') ++end;
  if (end == first || end == console.size()) return 0;
  return std::atoi(std::string(console.substr(first, end - first)).c_str());
}

}  // namespace quorvane::testing
