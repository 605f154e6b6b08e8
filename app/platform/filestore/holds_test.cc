// The hold table: waiting, time-outs, and hand-over in arrival order. Waiters
// are sequenced through the blocking hook, which runs once a waiter is queued.
#include "app/platform/filestore/holds.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/platform/base/mutex.h"

namespace quorvane::filestore {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Counts waiters that have queued, as told by the blocking hook.
class QueuedWaiters {
 public:
  BlockingHook hook() {
    return [this](bool blocking) {
      if (!blocking) return;
      MutexLock l(mu_);
      ++queued_;
      cv_.NotifyAll();
    };
  }
  void AwaitQueued(int n) {
    MutexLock l(mu_);
    while (queued_ < n) cv_.Wait(mu_);
  }

 private:
  Mutex mu_;
  CondVar cv_;
  int queued_ GUARDED_BY(mu_) = 0;
};

TEST(HoldTableTest, WaitersGetAReleasedRecordInArrivalOrder) {
  HoldTable t;
  const std::string k = HoldTable::HoldKey("DS", "K1");
  ASSERT_EQ(t.Acquire(k, 1, Clock::now(), nullptr), HoldTable::Result::kAcquired);
  QueuedWaiters queued;
  const BlockingHook hook = queued.hook();
  Mutex mu;
  std::vector<HoldTable::Owner> order;  // under mu
  std::vector<std::thread> waiters;
  // Owners 4, 2, 3 queue in that order, each only once the one before waits;
  // each gives the record up as soon as it has it.
  const HoldTable::Owner arrivals[] = {4, 2, 3};
  for (int i = 0; i < 3; ++i) {
    const HoldTable::Owner owner = arrivals[i];
    waiters.emplace_back([&, owner] {
      HoldTable::Result r = t.Acquire(k, owner, Clock::now() + std::chrono::seconds(60), &hook);
      EXPECT_EQ(r, HoldTable::Result::kAcquired) << owner;
      {
        MutexLock l(mu);
        order.push_back(owner);
      }
      t.Release(owner, {k});
    });
    queued.AwaitQueued(i + 1);
  }
  t.Release(1, {k});
  for (std::thread& w : waiters) w.join();
  EXPECT_EQ(order, (std::vector<HoldTable::Owner>{4, 2, 3}));
  EXPECT_EQ(t.Acquire(k, 5, Clock::now(), nullptr), HoldTable::Result::kAcquired);
}

TEST(HoldTableTest, AReleasedHoldGoesToTheWaiterNotToANewcomer) {
  HoldTable t;
  const std::string k = HoldTable::HoldKey("DS", "K1");
  ASSERT_EQ(t.Acquire(k, 1, Clock::now(), nullptr), HoldTable::Result::kAcquired);
  EXPECT_EQ(t.Acquire(k, 1, Clock::now(), nullptr), HoldTable::Result::kAlreadyHeld);
  QueuedWaiters queued;
  const BlockingHook hook = queued.hook();
  HoldTable::Result second{};
  std::thread b([&] { second = t.Acquire(k, 2, Clock::now() + std::chrono::seconds(60), &hook); });
  queued.AwaitQueued(1);
  t.Release(1, {k});
  // Task 3 arrives after the release: the hold is already task 2's.
  EXPECT_EQ(t.Acquire(k, 3, Clock::now(), nullptr), HoldTable::Result::kTimedOut);
  b.join();
  EXPECT_EQ(second, HoldTable::Result::kAcquired);
  t.Release(2, {k});
  EXPECT_EQ(t.Acquire(k, 3, Clock::now(), nullptr), HoldTable::Result::kAcquired);
}

TEST(HoldTableTest, AWaiterThatTimesOutLeavesTheQueue) {
  HoldTable t;
  const std::string k = HoldTable::HoldKey("DS", "K1");
  ASSERT_EQ(t.Acquire(k, 1, Clock::now(), nullptr), HoldTable::Result::kAcquired);
  bool told_blocking = false, told_done = false;
  const BlockingHook hook = [&](bool blocking) { (blocking ? told_blocking : told_done) = true; };
  EXPECT_EQ(t.Acquire(k, 2, Clock::now() + milliseconds(20), &hook), HoldTable::Result::kTimedOut);
  // The pool heard of the wait and of its end.
  EXPECT_TRUE(told_blocking);
  EXPECT_TRUE(told_done);
  t.Release(1, {k});
  // Nobody waits any more: the key is free, not handed to the task that left.
  EXPECT_EQ(t.Acquire(k, 3, Clock::now(), nullptr), HoldTable::Result::kAcquired);
}

// TryAcquire never waits and never queues: a held key is kBusy, also while
// a waiter is queued for it and once it has been handed to that waiter.
TEST(HoldTableTest, TryAcquireAnswersAtOnce) {
  HoldTable t;
  const std::string k = HoldTable::HoldKey("DS", "K1");
  EXPECT_EQ(t.TryAcquire(k, 1), HoldTable::Result::kAcquired);
  EXPECT_EQ(t.TryAcquire(k, 1), HoldTable::Result::kAlreadyHeld);
  EXPECT_EQ(t.TryAcquire(k, 2), HoldTable::Result::kBusy);
  QueuedWaiters queued;
  const BlockingHook hook = queued.hook();
  Mutex mu;
  CondVar cv;
  bool got = false, may_release = false;  // under mu
  std::thread waiter([&] {
    EXPECT_EQ(t.Acquire(k, 3, Clock::now() + std::chrono::seconds(60), &hook),
              HoldTable::Result::kAcquired);
    MutexLock l(mu);
    got = true;
    cv.NotifyAll();
    while (!may_release) cv.Wait(mu);
  });
  queued.AwaitQueued(1);
  EXPECT_EQ(t.TryAcquire(k, 2), HoldTable::Result::kBusy);
  t.Release(1, {k});
  {
    MutexLock l(mu);
    while (!got) cv.Wait(mu);
  }
  EXPECT_EQ(t.TryAcquire(k, 2), HoldTable::Result::kBusy);
  {
    MutexLock l(mu);
    may_release = true;
    cv.NotifyAll();
  }
  waiter.join();
  t.Release(3, {k});
  // Owner 2 was never queued: nothing is handed to it, the key is free.
  EXPECT_EQ(t.Acquire(k, 4, Clock::now(), nullptr), HoldTable::Result::kAcquired);
}

TEST(HoldTableTest, KeysOfDifferentDataSetsAreDifferentHolds) {
  HoldTable t;
  ASSERT_EQ(t.Acquire(HoldTable::HoldKey("A", "K"), 1, Clock::now(), nullptr),
            HoldTable::Result::kAcquired);
  EXPECT_EQ(t.Acquire(HoldTable::HoldKey("B", "K"), 2, Clock::now(), nullptr),
            HoldTable::Result::kAcquired);
  // A data set name cannot run into the key.
  EXPECT_NE(HoldTable::HoldKey("AB", "C"), HoldTable::HoldKey("A", "BC"));
}

// Records held and let go one after another, as READ UPDATE without REWRITE
// does: each released record is free for anyone, each held one for its owner
// alone, however the table keeps the storage of released entries. More keys
// than the table has shards, so that keys share one.
TEST(HoldTableTest, RecordsHeldAndLetGoInTurnStayApart) {
  HoldTable t;
  std::vector<std::string> keys;
  for (int i = 0; i < 200; ++i) keys.push_back(HoldTable::HoldKey("DS", "KEY" + std::to_string(i)));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i].substr(3));
    const HoldTable::Owner owner = 10 + i % 3;
    ASSERT_EQ(t.TryAcquire(keys[i], owner), HoldTable::Result::kAcquired);
    EXPECT_EQ(t.TryAcquire(keys[i], owner), HoldTable::Result::kAlreadyHeld);
    EXPECT_EQ(t.TryAcquire(keys[i], 99), HoldTable::Result::kBusy);
    if (i > 0) EXPECT_EQ(t.TryAcquire(keys[i - 1], 99), HoldTable::Result::kBusy);
    t.Release(owner, {keys[i]});
    EXPECT_EQ(t.Acquire(keys[i], 98, Clock::now(), nullptr), HoldTable::Result::kAcquired);
    t.Release(98, {keys[i]});
    ASSERT_EQ(t.TryAcquire(keys[i], owner), HoldTable::Result::kAcquired);
  }
  // Every record is held by its owner now; a release by anyone else changes
  // nothing, its owner's frees it.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    t.Release(97, {keys[i]});
    EXPECT_EQ(t.TryAcquire(keys[i], 97), HoldTable::Result::kBusy);
    t.Release(10 + i % 3, {keys[i]});
  }
  // Other records taken after those were let go hold only themselves.
  std::vector<std::string> others;
  for (int i = 0; i < 200; ++i) {
    others.push_back(HoldTable::HoldKey("DS", "OTHER" + std::to_string(i)));
    ASSERT_EQ(t.TryAcquire(others.back(), 50), HoldTable::Result::kAcquired);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(others[i].substr(3));
    EXPECT_EQ(t.TryAcquire(others[i], 50), HoldTable::Result::kAlreadyHeld);
    EXPECT_EQ(t.TryAcquire(others[i], 60), HoldTable::Result::kBusy);
    EXPECT_EQ(t.TryAcquire(keys[i], 60), HoldTable::Result::kAcquired);
  }
}

}  // namespace
}  // namespace quorvane::filestore
