// Record holds for a store whose files have no row locks: an exclusive hold
// per (data set, key) owned by one unit of work until it ends. A unit that
// wants a record another one holds waits, up to a deadline; waiters get the
// hold in the order they asked, handed over by the releasing unit, so nobody
// can jump the queue.
//
// Thread-safety: all methods may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/platform/base/mutex.h"

namespace quorvane::filestore {

// Called around a wait with true before and false after, so that the
// caller's thread pool can run other work meanwhile.
using BlockingHook = std::function<void(bool blocking)>;

// Calls `hook` (null or empty: nothing) with true now and false when it goes,
// around a wait of the caller's.
class BlockingScope {
 public:
  explicit BlockingScope(const BlockingHook* hook) : hook_(hook && *hook ? hook : nullptr) {
    if (hook_) (*hook_)(true);
  }
  ~BlockingScope() {
    if (hook_) (*hook_)(false);
  }
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;

 private:
  const BlockingHook* hook_;
};

class HoldTable {
 public:
  using Owner = std::uint64_t;  // a unit of work; never 0

  enum class Result { kAcquired, kAlreadyHeld, kTimedOut, kBusy };
  // Most waits for a hold are shorter (the holder is running), and a thread
  // that stands in for the waiting one meanwhile would cost more than it
  // saves: the blocking hook hears only of waits that last this long.
  static constexpr std::chrono::microseconds kQuietWait{1000};
  // A holder is mostly about to end its task: a waiter spins this long
  // before it sleeps, sparing both threads a sleep and a wake-up.
  static constexpr std::chrono::microseconds kSpinWait{20};
  // Takes the hold on the key (see HoldKey) for `owner`, waiting while
  // another owner has it. kTimedOut if the deadline passed first; nothing is
  // held then. `hook` (may be null or empty) is called around the wait,
  // outside the table's lock, once `owner` has been queued for kQuietWait.
  Result Acquire(const std::string& hold_key, Owner owner,
                 std::chrono::steady_clock::time_point deadline, const BlockingHook* hook);
  // Takes the hold on the key for `owner` only if nobody else has it, never
  // waiting: kBusy (nothing held, nobody queued) when another owner has it.
  Result TryAcquire(const std::string& hold_key, Owner owner);
  // Releases the listed holds of `owner`, each to its first waiter.
  void Release(Owner owner, const std::vector<std::string>& held);

  // The key under which a hold is kept; callers keep the list of theirs.
  static std::string HoldKey(std::string_view dataset, std::string_view key);

 private:
  // A unit waiting for a hold, on its own thread's stack: a release wakes
  // only the waiter it hands the hold to, however many wait.
  struct Waiter {
    explicit Waiter(Owner o) : owner(o) {}
    Owner owner;
    CondVar cv;
    std::atomic<bool> granted{false};  // set with owner, for a waiter that spins
  };
  // Reached only through its shard's holds, so under the shard's lock.
  struct Entry {
    Owner owner = 0;
    std::vector<Waiter*> waiters;  // in arrival order; empty for most
  };
  // The holds are spread by key over shards with a lock each, so that units
  // holding different records do not queue for one lock; a record's hold
  // and its waiters live in one shard.
  using Holds = std::unordered_map<std::string, Entry>;
  struct alignas(64) Shard {
    Mutex mu;
    Holds holds GUARDED_BY(mu);
    // The entry of the last hold released without waiters, kept for the next
    // hold taken: a unit that holds a record and lets it go (READ UPDATE
    // without REWRITE) then allocates nothing for it.
    Holds::node_type spare GUARDED_BY(mu);
  };
  static constexpr std::size_t kShards = 64;
  Shard& ShardOf(const std::string& hold_key);
  // The key's entry, made (from the shard's spare when it has one, owned by
  // no one) if new.
  static Entry& EntryFor(Shard& shard, const std::string& hold_key) REQUIRES(shard.mu);

  std::array<Shard, kShards> shards_;
};

}  // namespace quorvane::filestore
