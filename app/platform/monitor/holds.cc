/*
 * Keeps an entry per key in a map under one mutex. A task takes a hold by writing its id as the
 * owner, with 0 meaning free, so a task id must not be 0.
 */
#include "app/platform/monitor/holds.h"

namespace quorvane::monitor {

std::string HoldTable::HoldKey(std::string_view dataset, std::string_view key) {
  std::string k;
  k.reserve(dataset.size() + 1 + key.size());
  // The NUL separates the parts: "AB" with "C" and "A" with "BC" would otherwise both give "ABC".
  k.append(dataset).push_back('\0');
  k.append(key);
  return k;
}

bool HoldTable::Acquire(std::string_view dataset, std::string_view key, TaskId task,
                        std::chrono::steady_clock::time_point deadline) {
  std::string k = HoldKey(dataset, key);
  std::unique_lock<std::mutex> lock(mu_);
  Entry& e = holds_[k];
  if (e.owner == 0 || e.owner == task) {
    e.owner = task;
    return true;
  }
  ++e.waiters;
  if (hook_) hook_(true);
  bool got = e.cv.wait_until(lock, deadline, [&] { return e.owner == 0; });
  if (hook_) hook_(false);
  --e.waiters;
  if (got) {
    e.owner = task;
    return true;
  }
  return false;
}

void HoldTable::ReleaseAll(TaskId task, const std::vector<std::string>& held) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const std::string& k : held) {
    auto it = holds_.find(k);
    if (it == holds_.end() || it->second.owner != task) continue;
    // An entry with waiters must stay: they sleep on its condition variable and keep a reference
    // to it.
    if (it->second.waiters == 0) {
      holds_.erase(it);
    } else {
      it->second.owner = 0;
      it->second.cv.notify_one();
    }
  }
}

}  // namespace quorvane::monitor
