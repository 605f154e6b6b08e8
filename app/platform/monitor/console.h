// The region's console: one timestamped line per event, program lines
// verbatim. Never pass a password to it.
//
// Thread-safety: Line may be called from any thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "app/platform/base/mutex.h"

namespace quorvane::monitor {

// The character a console line shows for `c` of text from outside (what an
// operator typed, a record's field): '?' for a control character (C0, DEL,
// C1), so that a line stays one line and no escape sequence reaches the
// terminal of whoever reads the console; `c` itself otherwise.
constexpr char PrintableChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) ? '?' : c;
}
// What text from outside (a program's line, a typed transaction id, a name a
// peer sent) shows as on the console: every control character (C0, DEL and
// the C1 range of Latin-1, ESC and line feeds among them) as '?', so that a
// line stays one line and sends no escape sequence to an operator's
// terminal.
std::string ConsoleText(std::string_view text);

class Console {
 public:
  // Lines go to `out` (not owned; stderr when null). `observer`, when set,
  // also sees each line without its timestamp (tests use it).
  explicit Console(std::FILE* out = nullptr) : out_(out ? out : stderr) {}

  void SetObserver(std::function<void(std::string_view)> observer);
  // Lines from now on go to `out` (not owned; stderr when null); answers the
  // stream they went to before, which the caller may close.
  std::FILE* SwapOutput(std::FILE* out);
  // `source` names who writes (a terminal, a transaction, "region"). Text
  // from outside goes through ConsoleText first; whatever the caller passes,
  // a C0 control character or DEL shows as '?'.
  void Line(std::string_view source, std::string_view text);
  // As Line, but at most once per `every` for each `kind`: a condition that
  // every task meets (a full disk) is said once per interval, with the
  // number of times it was met meanwhile.
  void Occasional(std::string_view kind, std::chrono::seconds every, std::string_view source,
                  std::string_view text);

 private:
  struct Suppressed {
    std::chrono::steady_clock::time_point last;
    long count = 0;
  };
  Mutex occasional_mu_;
  std::map<std::string, Suppressed, std::less<>> occasional_ GUARDED_BY(occasional_mu_);
  Mutex mu_;
  std::FILE* out_ GUARDED_BY(mu_);  // written under mu_, so that lines never interleave
  std::function<void(std::string_view)> observer_ GUARDED_BY(mu_);
};

}  // namespace quorvane::monitor
