// Console lines: "YYYY-MM-DD HH:MM:SS.mmm source text".
#include "app/platform/monitor/console.h"

#include <chrono>
#include <ctime>

namespace quorvane::monitor {
namespace {

bool C0OrDel(unsigned char u) { return u < 0x20 || u == 0x7f; }

// Bytes 0x80 to 0x9F pass unchanged here, where PrintableChar would show '?'.
void AppendShown(std::string_view text, std::string* line) {
  for (char c : text) line->push_back(C0OrDel(static_cast<unsigned char>(c)) ? '?' : c);
}

}  // namespace

std::string ConsoleText(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) c = PrintableChar(c);
  return shown;
}

void Console::SetObserver(std::function<void(std::string_view)> observer) {
  MutexLock lock(mu_);
  observer_ = std::move(observer);
}

// Waiting for the lock lets a Line in progress finish its write and flush, so no write to the old
// stream is pending when it is handed back.
std::FILE* Console::SwapOutput(std::FILE* out) {
  MutexLock lock(mu_);
  std::FILE* before = out_;
  out_ = out ? out : stderr;
  return before;
}

void Console::Line(std::string_view source, std::string_view text) {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm tm;
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string line;
  line.reserve(32 + source.size() + text.size());
  line.append(stamp).append(".");
  char msbuf[4];
  std::snprintf(msbuf, sizeof msbuf, "%03d", static_cast<int>(ms.count()));
  line.append(msbuf).append(" ");
  AppendShown(source, &line);
  line.append(" ");
  // Marks where the shown text starts, so that the observer's copy can reuse it without the
  // timestamp or the line feed.
  const std::size_t text_at = line.size();
  AppendShown(text, &line);
  line.append("\n");
  MutexLock lock(mu_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
  if (observer_) {
    std::string plain;
    AppendShown(source, &plain);
    plain.append(" ").append(line, text_at, line.size() - text_at - 1);
    // mu_ is still held here: an observer that called Line on this console would ask for a lock
    // its own thread has.
    observer_(plain);
  }
}

void Console::Occasional(std::string_view kind, std::chrono::seconds every, std::string_view source,
                         std::string_view text) {
  auto now = std::chrono::steady_clock::now();
  long missed = 0;
  {
    MutexLock lock(occasional_mu_);
    auto it = occasional_.find(kind);
    if (it == occasional_.end()) {
      occasional_.emplace(std::string(kind), Suppressed{now, 0});
    } else if (now - it->second.last < every) {
      // A suppressed call leaves `last` alone, so the interval runs from the last line written.
      // With 60 seconds and calls at 0, 20, 40 and 60, the call at 60 writes and reports 2 more.
      ++it->second.count;
      return;
    } else {
      missed = it->second.count;
      it->second = Suppressed{now, 0};
    }
  }
  std::string line(text);
  if (missed > 0) line += " (" + std::to_string(missed) + " more since the last such line)";
  // occasional_mu_ is released by now, so slow output does not hold up callers that are only being
  // counted.
  Line(source, line);
}

}  // namespace quorvane::monitor
