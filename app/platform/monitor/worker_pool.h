// The threads that run tasks. When a task blocks on a record hold, the pool
// starts a spare thread if nothing else would be free to run queued work, so
// a waiting task never stalls other terminals; spares end when idle.
//
// Thread-safety: all methods may be called from any thread.
#pragma once

#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "app/platform/base/mutex.h"

namespace quorvane::monitor {

class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  ~WorkerPool();  // finishes queued work, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(std::function<void()> work) EXCLUDES(mu_);
  // Called by a worker around a blocking wait.
  void Blocking(bool blocking) EXCLUDES(mu_);

 private:
  void Run(bool spare) EXCLUDES(mu_);

  const int core_;
  Mutex mu_;
  CondVar cv_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  std::vector<std::thread> threads_;  // the core threads; only the constructor and destructor
  CondVar spares_done_;               // a spare thread ended
  int idle_ GUARDED_BY(mu_) = 0;
  // Idle threads told to wake that have not woken yet: a post wakes a thread
  // only when some idle one has not been told already.
  int waking_ GUARDED_BY(mu_) = 0;
  int blocked_ GUARDED_BY(mu_) = 0;
  int running_ GUARDED_BY(mu_) = 0;  // threads alive
  int spares_ GUARDED_BY(mu_) = 0;   // spare threads alive
  bool stopping_ GUARDED_BY(mu_) = false;
};

}  // namespace quorvane::monitor
