// Record holds: an exclusive hold per (data set, key) owned by one task until
// that task's unit of work ends. A task that wants a record another task
// holds waits, up to a deadline.
//
// Thread-safety: all methods may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvane::monitor {

using TaskId = std::uint64_t;

class HoldTable {
 public:
  // Called around a wait, so that the worker pool can run other tasks
  // meanwhile (may be empty).
  using BlockingHook = std::function<void(bool blocking)>;
  explicit HoldTable(BlockingHook hook = {}) : hook_(std::move(hook)) {}

  // Takes the hold on (dataset, key) for `task`, waiting while another task
  // has it. True once held (also when `task` already held it); false if the
  // deadline passed first, in which case nothing is held.
  bool Acquire(std::string_view dataset, std::string_view key, TaskId task,
               std::chrono::steady_clock::time_point deadline);
  // Releases every hold of `task` and wakes their waiters.
  void ReleaseAll(TaskId task, const std::vector<std::string>& held);

  // Key under which a hold is kept; callers keep the list of theirs.
  static std::string HoldKey(std::string_view dataset, std::string_view key);

 private:
  struct Entry {
    TaskId owner = 0;
    int waiters = 0;
    std::condition_variable cv;
  };
  BlockingHook hook_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> holds_;  // guarded by mu_
};

}  // namespace quorvane::monitor
