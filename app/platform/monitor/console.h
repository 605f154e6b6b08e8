// The region's console: one timestamped line per event, program lines
// verbatim. Never pass a password to it.
//
// Thread-safety: Line may be called from any thread.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "app/platform/base/mutex.h"

namespace quorvane::monitor {

class Console {
 public:
  // Lines go to `out` (not owned; stderr when null). `observer`, when set,
  // also sees each line without its timestamp (tests use it).
  explicit Console(std::FILE* out = nullptr) : out_(out ? out : stderr) {}

  void SetObserver(std::function<void(std::string_view)> observer);
  // Lines from now on go to `out` (not owned; stderr when null); answers the
  // stream they went to before, which the caller may close.
  std::FILE* SwapOutput(std::FILE* out);
  // `source` names who writes (a terminal, a transaction, "region").
  void Line(std::string_view source, std::string_view text);

 private:
  Mutex mu_;
  std::FILE* out_ GUARDED_BY(mu_);  // written under mu_, so that lines never interleave
  std::function<void(std::string_view)> observer_ GUARDED_BY(mu_);
};

}  // namespace quorvane::monitor
