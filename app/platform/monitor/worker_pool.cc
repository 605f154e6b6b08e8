#include "app/platform/monitor/worker_pool.h"

#include <chrono>

namespace quorvane::monitor {

WorkerPool::WorkerPool(int threads) : core_(threads < 1 ? 1 : threads) {
  MutexLock lock(mu_);
  for (int i = 0; i < core_; ++i) {
    ++running_;
    threads_.emplace_back([this] { Run(false); });
  }
}

WorkerPool::~WorkerPool() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  cv_.NotifyAll();
  for (std::thread& t : threads_) t.join();
  // Spares are detached (so that they free their resources when they end);
  // wait until the last one has left Run().
  MutexLock lock(mu_);
  while (spares_ != 0) spares_done_.Wait(mu_);
}

void WorkerPool::Post(std::function<void()> work) {
  bool wake = false;
  {
    MutexLock lock(mu_);
    queue_.push_back(std::move(work));
    // A busy thread takes the work when it is done; so does one already woken.
    if (idle_ > waking_) {
      ++waking_;
      wake = true;
    }
  }
  if (wake) cv_.NotifyOne();
}

void WorkerPool::Blocking(bool blocking) {
  MutexLock lock(mu_);
  if (!blocking) {
    --blocked_;
    return;
  }
  ++blocked_;
  // Every thread either blocked or busy: add a spare so queued work runs.
  if (idle_ == 0 && !stopping_) {
    ++running_;
    ++spares_;
    std::thread([this] { Run(true); }).detach();
  }
}

void WorkerPool::Run(bool spare) {
  MutexLock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = true;
      if (spare) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!stopping_ && queue_.empty() && woke) {
          woke = cv_.WaitUntil(mu_, deadline);
          if (waking_ > 0) --waking_;
        }
        woke = stopping_ || !queue_.empty();
      } else {
        while (!stopping_ && queue_.empty()) {
          cv_.Wait(mu_);
          if (waking_ > 0) --waking_;
        }
      }
      --idle_;
      // A spare ends once idle, as long as enough threads remain for the
      // tasks that are not blocked.
      if (!woke && running_ - blocked_ > core_) break;
      continue;
    }
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    lock.Unlock();
    work();
    lock.Lock();
  }
  --running_;
  if (spare && --spares_ == 0) spares_done_.NotifyAll();
}

}  // namespace quorvane::monitor
