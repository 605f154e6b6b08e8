// Runs functions at a later time on one thread of its own, so that nothing
// that waits holds a worker. The region delays answers with it.
//
// Thread-safety: all methods may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "app/platform/base/mutex.h"

namespace quorvane::monitor {

class TimerQueue {
 public:
  using Clock = std::chrono::steady_clock;

  TimerQueue();
  ~TimerQueue();  // Stop()
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Replaces the steady clock (tests). With one set, due times are looked at
  // again only when Poke() is called after the clock has moved.
  void SetClock(std::function<Clock::time_point()> now) EXCLUDES(mu_);
  Clock::time_point Now() EXCLUDES(mu_);

  // Runs `fn` on the queue's thread once Now() has reached `when`; functions
  // due at the same time run in the order they were given. After Stop(),
  // runs it at once on the caller's thread.
  void At(Clock::time_point when, std::function<void()> fn) EXCLUDES(mu_);
  void Poke() EXCLUDES(mu_);

  // Runs everything still pending at once, in due order, and ends the thread.
  void Stop() EXCLUDES(mu_);

 private:
  void Run() EXCLUDES(mu_);
  Clock::time_point NowLocked() REQUIRES(mu_);

  Mutex mu_;
  CondVar cv_;
  std::function<Clock::time_point()> clock_ GUARDED_BY(mu_);
  std::atomic<bool> has_clock_{false};  // clock_ is set
  std::multimap<Clock::time_point, std::function<void()>> due_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  bool stopped_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace quorvane::monitor
