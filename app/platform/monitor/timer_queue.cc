#include "app/platform/monitor/timer_queue.h"

namespace quorvane::monitor {

TimerQueue::TimerQueue() : thread_([this] { Run(); }) {}

TimerQueue::~TimerQueue() { Stop(); }

void TimerQueue::SetClock(std::function<Clock::time_point()> now) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    clock_ = std::move(now);
  }
  cv_.notify_all();
}

TimerQueue::Clock::time_point TimerQueue::Now() {
  std::lock_guard<std::mutex> lock(mu_);
  return NowLocked();
}

TimerQueue::Clock::time_point TimerQueue::NowLocked() { return clock_ ? clock_() : Clock::now(); }

void TimerQueue::At(Clock::time_point when, std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!stopped_) {
      due_.emplace(when, std::move(fn));
      cv_.notify_all();
      return;
    }
  }
  fn();
}

void TimerQueue::Poke() {
  // Taking the lock first: the thread is either before its look at the clock
  // or waiting, never between the two, when the notice comes.
  { std::lock_guard<std::mutex> lock(mu_); }
  cv_.notify_all();
}

void TimerQueue::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void TimerQueue::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (!due_.empty() && (stopping_ || due_.begin()->first <= NowLocked())) {
      std::function<void()> fn = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      lock.unlock();
      fn();
      lock.lock();
      continue;
    }
    if (stopping_) break;
    if (due_.empty() || clock_) {
      cv_.wait(lock);
    } else {
      cv_.wait_until(lock, due_.begin()->first);
    }
  }
  stopped_ = true;
}

}  // namespace quorvane::monitor
