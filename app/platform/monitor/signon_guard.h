// Slows password guessing without locking anybody out: failed sign-ons are
// counted per client source (an IPv4 address, an IPv6 /64), and once a
// source has had more than a few in a row (each soon after the one before),
// its sign-on answers are spaced: one per step of the slow-down, across all
// its connections, the step growing with each further failure up to a cap.
// Guessing on many connections at once is then no faster than on one. Other
// sources are not affected.
//
// The guard only decides; the region does the waiting, with a timer.
//
// Thread-safety: all methods may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <unordered_map>

#include "app/platform/base/mutex.h"
#include "app/platform/monitor/region_options.h"

namespace quorvane::monitor {

class SignonGuard {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SignonGuard(SignonGuardOptions options) : options_(options) {}

  // What a client address counts under: the address itself for IPv4 ("192.0.2.7"),
  // its /64 for IPv6 ("2001:db8:1:2::/64"; one site is usually given a whole
  // /64), as it is for anything else.
  static std::string SourceOf(const std::string& address);

  // How long an answer waits after `failures` failed sign-ons in a row: none
  // for the first free_failures, then first_delay, doubling with each one
  // more, up to max_delay.
  static std::chrono::milliseconds DelayAfter(const SignonGuardOptions& options, long failures);

  struct Verdict {
    std::chrono::milliseconds delay{0};  // how long the answer to this failure waits
    std::string summary;                 // a console line to write, or empty
  };
  // A failed sign-on from `source` at `now`. While the source is slowed its
  // answer waits for the next free slot of the source: at least one step
  // (DelayAfter its failures) from now and one step after the slot given
  // before. The summary line comes when the source starts to be slowed, then
  // at most once per window while it is.
  Verdict Failed(const std::string& source, Clock::time_point now);

  // How long any other sign-on answer to `source` waits at `now` (a right
  // password, the first screen of a new connection): while its run of
  // failures lasts, until its next slot, as the answer to a failure would,
  // without taking the slot. A right password is slowed like a wrong one,
  // so that an answer's time does not tell a guesser which it was.
  std::chrono::milliseconds Delay(const std::string& source, Clock::time_point now);

 private:
  struct Source {
    long failures = 0;  // in a row, each within the window of the one before
    Clock::time_point last;
    Clock::time_point last_summary;
    Clock::time_point last_slot;  // when the last slowed answer goes out
  };
  // The wait until the source's next slot at `now`, for a step of `step`,
  // and the slot taken.
  static std::chrono::milliseconds TakeSlot(Source& s, Clock::time_point now,
                                            std::chrono::milliseconds step);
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
  // No run of any source lasts beyond this (ticks of Clock); written under mu_.
  std::atomic<Clock::rep> runs_until_{std::numeric_limits<Clock::rep>::min()};
};

}  // namespace quorvane::monitor
