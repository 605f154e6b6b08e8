// Record holds: an exclusive hold per (data set, key) owned by one task until
// that task's unit of work ends. A task that wants a record another task
// holds waits, up to a deadline; waiters get the hold in the order they
// asked, handed over by the releasing task, so nobody can jump the queue.
//
// Thread-safety: all methods may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
  // Called around a wait (outside the table's lock), so that the worker pool
  // can run other tasks meanwhile (may be empty).
  using BlockingHook = std::function<void(bool blocking)>;
  explicit HoldTable(BlockingHook hook = {}) : hook_(std::move(hook)) {}

  enum class Result { kAcquired, kAlreadyHeld, kTimedOut };
  // Takes the hold on the key (see HoldKey) for `task`, waiting while another
  // task has it. kTimedOut if the deadline passed first; nothing is held then.
  Result Acquire(const std::string& hold_key, TaskId task,
                 std::chrono::steady_clock::time_point deadline);
  // Releases the listed holds of `task`, each to its first waiter.
  void Release(TaskId task, const std::vector<std::string>& held);

  // The key under which a hold is kept; callers keep the list of theirs.
  static std::string HoldKey(std::string_view dataset, std::string_view key);

 private:
  struct Entry {
    TaskId owner = 0;
    std::deque<TaskId> waiters;  // in arrival order
    std::condition_variable cv;
  };
  BlockingHook hook_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> holds_;  // guarded by mu_
};

}  // namespace quorvane::monitor
