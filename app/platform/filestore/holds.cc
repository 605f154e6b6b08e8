#include "app/platform/filestore/holds.h"

#include <algorithm>

namespace quorvane::filestore {

std::string HoldTable::HoldKey(std::string_view dataset, std::string_view key) {
  std::string k;
  k.reserve(dataset.size() + 1 + key.size());
  k.append(dataset).push_back('\0');
  k.append(key);
  return k;
}

HoldTable::Result HoldTable::Acquire(const std::string& k, Owner owner,
                                     std::chrono::steady_clock::time_point deadline,
                                     const BlockingHook* hook) {
  if (hook && !*hook) hook = nullptr;
  MutexLock lock(mu_);
  Entry& e = holds_[k];
  if (e.owner == owner) return Result::kAlreadyHeld;
  if (e.owner == 0) {
    e.owner = owner;
    return Result::kAcquired;
  }
  Waiter me{owner, {}};
  e.waiters.push_back(&me);
  // The releasing owner sets `owner` to the first waiter and wakes it.
  bool told = false;
  const auto quiet_until = std::min(deadline, std::chrono::steady_clock::now() + kQuietWait);
  while (e.owner != owner && me.cv.WaitUntil(mu_, quiet_until)) {
  }
  if (e.owner != owner && hook && std::chrono::steady_clock::now() < deadline) {
    lock.Unlock();
    (*hook)(true);
    lock.Lock();
    told = true;
  }
  while (e.owner != owner && me.cv.WaitUntil(mu_, deadline)) {
  }
  const bool got = e.owner == owner;
  if (!got) e.waiters.erase(std::find(e.waiters.begin(), e.waiters.end(), &me));
  if (told) {
    lock.Unlock();
    (*hook)(false);
  }
  return got ? Result::kAcquired : Result::kTimedOut;
}

HoldTable::Result HoldTable::TryAcquire(const std::string& k, Owner owner) {
  MutexLock lock(mu_);
  auto [it, fresh] = holds_.try_emplace(k);
  Entry& e = it->second;
  if (fresh || e.owner == 0) {
    e.owner = owner;
    return Result::kAcquired;
  }
  return e.owner == owner ? Result::kAlreadyHeld : Result::kBusy;
}

void HoldTable::Release(Owner owner, const std::vector<std::string>& held) {
  MutexLock lock(mu_);
  for (const std::string& k : held) {
    auto it = holds_.find(k);
    if (it == holds_.end() || it->second.owner != owner) continue;
    Entry& e = it->second;
    if (e.waiters.empty()) {
      holds_.erase(it);
      continue;
    }
    Waiter* next = e.waiters.front();
    e.waiters.pop_front();
    e.owner = next->owner;
    next->cv.NotifyOne();
  }
}

}  // namespace quorvane::filestore
