// Slows password guessing without locking anybody out: failed sign-ons are
// counted per client address, and once an address has had more than a few
// in a row (each soon after the one before), the answers to it wait, longer
// with each further failure, up to a cap. Other addresses are not affected.
//
// The guard only decides; the region does the waiting, with a timer.
//
// Thread-safety: all methods may be called from any thread.
#pragma once

#include <chrono>
#include <string>
#include <unordered_map>

#include "app/platform/base/mutex.h"
#include "app/platform/monitor/region_options.h"

namespace quorvane::monitor {

class SignonGuard {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SignonGuard(SignonGuardOptions options) : options_(options) {}

  // How long an answer waits after `failures` failed sign-ons in a row: none
  // for the first free_failures, then first_delay, doubling with each one
  // more, up to max_delay.
  static std::chrono::milliseconds DelayAfter(const SignonGuardOptions& options, long failures);

  struct Verdict {
    std::chrono::milliseconds delay{0};  // how long the answer to this failure waits
    std::string summary;                 // a console line to write, or empty
  };
  // A failed sign-on from `address` at `now`. The summary line comes when the
  // address starts to be slowed, then at most once per window while it is.
  Verdict Failed(const std::string& address, Clock::time_point now);

  // How long any other sign-on answer to `address` waits at `now`: as long
  // as the answer to its last failure, while its run of failures lasts. A
  // right password is slowed like a wrong one, so that an answer's time does
  // not tell a guesser which it was.
  std::chrono::milliseconds Delay(const std::string& address, Clock::time_point now);

 private:
  struct Source {
    long failures = 0;  // in a row, each within the window of the one before
    Clock::time_point last;
    Clock::time_point last_summary;
  };
  // Forgets addresses whose run of failures has ended, at most once a window;
  // when that leaves too many, the oldest goes.
  void Prune(Clock::time_point now) REQUIRES(mu_);
  bool Running(const Source& s, Clock::time_point now) const {
    return now - s.last <= options_.window;
  }

  const SignonGuardOptions options_;
  Mutex mu_;
  std::unordered_map<std::string, Source> sources_ GUARDED_BY(mu_);
  Clock::time_point last_prune_ GUARDED_BY(mu_);
};

}  // namespace quorvane::monitor
