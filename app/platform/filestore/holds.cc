/*
 * Grants, queues and hands over exclusive holds, with each key's state guarded by its shard's
 * lock. Outside that lock an entry in the map has an owner, so a free key has no entry. Acquire
 * queues a pointer to a waiter on its own stack; Release either passes ownership straight to the
 * first waiter or removes the entry.
 */
#include "app/platform/filestore/holds.h"

#include <algorithm>

namespace quorvane::filestore {
namespace {

// A pause in a spin, easing the core for its sibling thread.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

std::string HoldTable::HoldKey(std::string_view dataset, std::string_view key) {
  std::string k;
  k.reserve(dataset.size() + 1 + key.size());
  // The NUL keeps pairs apart: ("AB", "C") and ("A", "BC") would otherwise both give "ABC".
  k.append(dataset).push_back('\0');
  k.append(key);
  return k;
}

HoldTable::Shard& HoldTable::ShardOf(const std::string& hold_key) {
  return shards_[std::hash<std::string>{}(hold_key) % kShards];
}

HoldTable::Entry& HoldTable::EntryFor(Shard& shard, const std::string& k) {
  auto it = shard.holds.find(k);
  if (it != shard.holds.end()) return it->second;
  if (shard.spare.empty()) return shard.holds.try_emplace(k).first->second;
  shard.spare.key() = k;  // reuses the key's storage
  // The node still carries its last owner; left so, that owner would get kAlreadyHeld and others
  // would queue for a free hold.
  shard.spare.mapped().owner = 0;
  return shard.holds.insert(std::move(shard.spare)).position->second;
}

HoldTable::Result HoldTable::Acquire(const std::string& k, Owner owner,
                                     std::chrono::steady_clock::time_point deadline,
                                     const BlockingHook* hook) {
  if (hook && !*hook) hook = nullptr;
  Shard& shard = ShardOf(k);
  MutexLock lock(shard.mu);
  Entry& e = EntryFor(shard, k);
  if (e.owner == owner) return Result::kAlreadyHeld;
  if (e.owner == 0) {
    e.owner = owner;
    return Result::kAcquired;
  }
  Waiter me(owner);
  e.waiters.push_back(&me);
  // The releasing owner sets `owner` to the first waiter and wakes it. The
  // entry stays while it has waiters.
  lock.Unlock();
  for (const auto spin_until = std::chrono::steady_clock::now() + kSpinWait;
       !me.granted.load(std::memory_order_acquire) &&
       std::chrono::steady_clock::now() < std::min(spin_until, deadline);) {
    CpuRelax();
  }
  // Needed even once granted is seen: Release notifies me.cv under this lock, so `me` must not
  // leave the stack before that is done.
  lock.Lock();
  bool told = false;
  // With 500 microseconds left this is the deadline itself, and the hook is not called.
  const auto quiet_until = std::min(deadline, std::chrono::steady_clock::now() + kQuietWait);
  while (e.owner != owner && me.cv.WaitUntil(shard.mu, quiet_until)) {
  }
  if (e.owner != owner && hook && std::chrono::steady_clock::now() < deadline) {
    lock.Unlock();
    (*hook)(true);
    lock.Lock();
    told = true;
  }
  // The hold may have arrived while the hook ran unlocked, so the owner is tested before sleeping.
  while (e.owner != owner && me.cv.WaitUntil(shard.mu, deadline)) {
  }
  const bool got = e.owner == owner;
  // Ownership decides, not the clock: a grant at the deadline counts. Otherwise the pointer must
  // go before `me` does.
  if (!got) e.waiters.erase(std::find(e.waiters.begin(), e.waiters.end(), &me));
  if (told) {
    lock.Unlock();
    (*hook)(false);
  }
  return got ? Result::kAcquired : Result::kTimedOut;
}

HoldTable::Result HoldTable::TryAcquire(const std::string& k, Owner owner) {
  Shard& shard = ShardOf(k);
  MutexLock lock(shard.mu);
  Entry& e = EntryFor(shard, k);
  if (e.owner == 0) {
    e.owner = owner;
    return Result::kAcquired;
  }
  return e.owner == owner ? Result::kAlreadyHeld : Result::kBusy;
}

void HoldTable::Release(Owner owner, const std::vector<std::string>& held) {
  for (const std::string& k : held) {
    Shard& shard = ShardOf(k);
    MutexLock lock(shard.mu);
    auto it = shard.holds.find(k);
    // Skips keys listed twice or no longer held by this owner.
    if (it == shard.holds.end() || it->second.owner != owner) continue;
    Entry& e = it->second;
    if (e.waiters.empty()) {
      if (shard.spare.empty()) {
        shard.spare = shard.holds.extract(it);
      } else {
        shard.holds.erase(it);
      }
      continue;
    }
    Waiter* next = e.waiters.front();
    e.waiters.erase(e.waiters.begin());
    e.owner = next->owner;
    next->granted.store(true, std::memory_order_release);
    next->cv.NotifyOne();
  }
}

}  // namespace quorvane::filestore
