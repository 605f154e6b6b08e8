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
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
  // Spares are detached (so that they free their resources when they end);
  // wait until the last one has left Run().
  std::unique_lock<std::mutex> lock(mu_);
  spares_done_.wait(lock, [this] { return spares_ == 0; });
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
    ++spares_;
    std::thread([this] { Run(true); }).detach();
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
  if (spare && --spares_ == 0) spares_done_.notify_all();
}

}  // namespace quorvane::monitor
