// The hold table: waiting, time-outs, and hand-over in arrival order.
#include "app/platform/monitor/holds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quorvane::monitor {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(HoldTableTest, AReleasedHoldGoesToTheWaiterNotToANewcomer) {
  HoldTable t;
  const std::string k = HoldTable::HoldKey("DS", "K1");
  ASSERT_EQ(t.Acquire(k, 1, Clock::now()), HoldTable::Result::kAcquired);
  EXPECT_EQ(t.Acquire(k, 1, Clock::now()), HoldTable::Result::kAlreadyHeld);
  std::atomic<bool> waiting{false};
  HoldTable::Result second{};
  std::thread b([&] {
    waiting = true;
    second = t.Acquire(k, 2, Clock::now() + std::chrono::seconds(10));
  });
  while (!waiting) std::this_thread::yield();
  std::this_thread::sleep_for(milliseconds(50));  // let task 2 queue up
  t.Release(1, {k});
  // Task 3 arrives after the release: the hold is already task 2's.
  EXPECT_EQ(t.Acquire(k, 3, Clock::now() + milliseconds(50)), HoldTable::Result::kTimedOut);
  b.join();
  EXPECT_EQ(second, HoldTable::Result::kAcquired);
  t.Release(2, {k});
  EXPECT_EQ(t.Acquire(k, 3, Clock::now()), HoldTable::Result::kAcquired);
}

TEST(HoldTableTest, AWaiterThatTimesOutLeavesTheQueue) {
  HoldTable t;
  const std::string k = HoldTable::HoldKey("DS", "K1");
  ASSERT_EQ(t.Acquire(k, 1, Clock::now()), HoldTable::Result::kAcquired);
  EXPECT_EQ(t.Acquire(k, 2, Clock::now() + milliseconds(20)), HoldTable::Result::kTimedOut);
  t.Release(1, {k});
  // Nobody waits any more: the key is free, not handed to the task that left.
  EXPECT_EQ(t.Acquire(k, 3, Clock::now()), HoldTable::Result::kAcquired);
}

TEST(HoldTableTest, KeysOfDifferentDataSetsAreDifferentHolds) {
  HoldTable t;
  ASSERT_EQ(t.Acquire(HoldTable::HoldKey("A", "K"), 1, Clock::now()), HoldTable::Result::kAcquired);
  EXPECT_EQ(t.Acquire(HoldTable::HoldKey("B", "K"), 2, Clock::now()), HoldTable::Result::kAcquired);
  // A data set name cannot run into the key.
  EXPECT_NE(HoldTable::HoldKey("AB", "C"), HoldTable::HoldKey("A", "BC"));
}

}  // namespace
}  // namespace quorvane::monitor
