// The threads that run tasks. When a task blocks on a record hold, the pool
// starts a spare thread if nothing else would be free to run queued work, so
// a waiting task never stalls other terminals; spares end when idle.
//
// Thread-safety: all methods may be called from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane::monitor {

class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  ~WorkerPool();  // finishes queued work, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(std::function<void()> work);
  // Called by a worker around a blocking wait.
  void Blocking(bool blocking);

 private:
  void Run(bool spare);

  const int core_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  std::vector<std::thread> threads_;         // the core threads
  std::condition_variable spares_done_;      // a spare thread ended
  int idle_ = 0;                             // guarded by mu_
  int blocked_ = 0;                          // guarded by mu_
  int running_ = 0;                          // threads alive, guarded by mu_
  int spares_ = 0;                           // spare threads alive, guarded by mu_
  bool stopping_ = false;                    // guarded by mu_
};

}  // namespace quorvane::monitor
