#include "app/platform/monitor/worker_pool.h"

#include <chrono>

namespace quorvane::monitor {

WorkerPool::WorkerPool(int threads) : core_(threads < 1 ? 1 : threads) {
  std::lock_guard<std::mutex> lock(mu_);
  for (int i = 0; i < core_; ++i) {
    ++running_;
    threads_.emplace_back([this] { Run(false); });
  }
}

WorkerPool::~WorkerPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Spares may still be added while we join; take the list until it is empty.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      threads.swap(threads_);
    }
    if (threads.empty()) break;
    for (std::thread& t : threads) t.join();
    threads.clear();
  }
}

void WorkerPool::Post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(work));
  }
  cv_.notify_one();
}

void WorkerPool::Blocking(bool blocking) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!blocking) {
    --blocked_;
    return;
  }
  ++blocked_;
  // Every thread either blocked or busy: add a spare so queued work runs.
  if (idle_ == 0 && !stopping_) {
    ++running_;
    threads_.emplace_back([this] { Run(true); });
  }
}

void WorkerPool::Run(bool spare) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = true;
      if (spare) {
        woke = cv_.wait_for(lock, std::chrono::seconds(2),
                            [this] { return stopping_ || !queue_.empty(); });
      } else {
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      }
      --idle_;
      // A spare ends once idle, as long as enough threads remain for the
      // tasks that are not blocked.
      if (!woke && running_ - blocked_ > core_) break;
      continue;
    }
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    work();
    lock.lock();
  }
  --running_;
}

}  // namespace quorvane::monitor
