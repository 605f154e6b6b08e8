#include "app/platform/monitor/timer_queue.h"

namespace quorvane::monitor {

TimerQueue::TimerQueue() : thread_([this] { Run(); }) {}

TimerQueue::~TimerQueue() { Stop(); }

void TimerQueue::SetClock(std::function<Clock::time_point()> now) {
  {
    MutexLock lock(mu_);
    clock_ = std::move(now);
    has_clock_.store(static_cast<bool>(clock_), std::memory_order_release);
  }
  cv_.NotifyAll();
}

TimerQueue::Clock::time_point TimerQueue::Now() {
  // The machine's clock needs no lock: every task asks.
  if (!has_clock_.load(std::memory_order_acquire)) return Clock::now();
  MutexLock lock(mu_);
  return NowLocked();
}

TimerQueue::Clock::time_point TimerQueue::NowLocked() { return clock_ ? clock_() : Clock::now(); }

void TimerQueue::At(Clock::time_point when, std::function<void()> fn) {
  {
    MutexLock lock(mu_);
    if (!stopped_) {
      due_.emplace(when, std::move(fn));
      cv_.NotifyAll();
      return;
    }
  }
  fn();
}

void TimerQueue::Poke() {
  // Taking the lock first: the thread is either before its look at the clock
  // or waiting, never between the two, when the notice comes.
  { MutexLock lock(mu_); }
  cv_.NotifyAll();
}

void TimerQueue::Stop() {
  {
    MutexLock lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  cv_.NotifyAll();
  thread_.join();
}

void TimerQueue::Run() {
  MutexLock lock(mu_);
  for (;;) {
    if (!due_.empty() && (stopping_ || due_.begin()->first <= NowLocked())) {
      std::function<void()> fn = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      // Released so that fn can itself call At() or Now() without deadlock.
      lock.Unlock();
      fn();
      lock.Lock();
      continue;
    }
    if (stopping_) break;
    if (due_.empty() || clock_) {
      // A replaced clock need not follow real time, so no timeout is derived from it.
      cv_.Wait(mu_);
    } else {
      cv_.WaitUntil(mu_, due_.begin()->first);
    }
  }
  // Set under the lock that saw due_ empty, so At() cannot add a function nobody runs.
  stopped_ = true;
}

}  // namespace quorvane::monitor
