// A console for tests: lines are kept (without timestamps) and can be waited for.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/platform/base/mutex.h"
#include "app/platform/monitor/console.h"

namespace quorvane::testing {

// Tests read the console through lines_: an observer copies each line there under mu_ and wakes
// the waiting threads, while the normal output goes to /dev/null.
class ConsoleLog {
 public:
  ConsoleLog() : null_(std::fopen("/dev/null", "w")), console_(null_) {
    console_.SetObserver([this](std::string_view line) {
      MutexLock lock(mu_);
      lines_.emplace_back(line);
      cv_.NotifyAll();
    });
  }
  ~ConsoleLog() {
    // Comes first because lines_, cv_ and mu_ are destroyed before console_; a line observed after
    // that would use dead members.
    console_.SetObserver(nullptr);
    if (null_) std::fclose(null_);
  }

  monitor::Console& console() { return console_; }

  // True once a line containing `text` has been written.
  bool WaitFor(const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(mu_);
    // Searches all lines kept so far, so a line written before the call counts too.
    while (!FindLocked(text)) {
      // A last look after the timeout, since the line may have come just then.
      if (!cv_.WaitUntil(mu_, deadline)) return FindLocked(text);
    }
    return true;
  }
  bool Has(const std::string& text) {
    MutexLock lock(mu_);
    return FindLocked(text);
  }
  // Lines containing `text` so far.
  std::size_t Count(const std::string& text) {
    MutexLock lock(mu_);
    std::size_t n = 0;
    // Adds 0 or 1: a line that holds the text twice counts once.
    for (const std::string& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }
  std::string All() {
    MutexLock lock(mu_);
    std::string out;
    for (const std::string& l : lines_) out += l + "\n";
    return out;
  }

 private:
  bool FindLocked(const std::string& text) REQUIRES(mu_) {
    for (const std::string& l : lines_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Declared before console_, which is constructed from it.
  std::FILE* null_;
  monitor::Console console_;
  Mutex mu_;
  CondVar cv_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

}  // namespace quorvane::testing
