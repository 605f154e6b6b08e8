// The guessing guard's arithmetic: which failure is slowed by how much, when
// a run of failures ends, and when the console gets a summary.
#include "app/platform/monitor/signon_guard.h"

#include <gtest/gtest.h>

namespace quorvane::monitor {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

SignonGuardOptions Options() {
  SignonGuardOptions o;
  o.free_failures = 3;
  o.window = seconds(60);
  o.first_delay = milliseconds(250);
  o.max_delay = milliseconds(3000);
  return o;
}

TEST(SignonGuardTest, DelayGrowsByDoublingToTheCap) {
  const struct {
    long failures;
    long delay_ms;
  } cases[] = {{0, 0},    {1, 0},    {3, 0},    {4, 250},   {5, 500},
               {6, 1000}, {7, 2000}, {8, 3000}, {50, 3000}, {1L << 40, 3000}};
  for (const auto& c : cases) {
    EXPECT_EQ(SignonGuard::DelayAfter(Options(), c.failures), milliseconds(c.delay_ms))
        << c.failures << " failures";
  }
  SignonGuardOptions off = Options();
  off.first_delay = milliseconds(0);
  EXPECT_EQ(SignonGuard::DelayAfter(off, 100), milliseconds(0));
}

TEST(SignonGuardTest, AddressesCountApartAndARunEndsAfterTheWindow) {
  SignonGuard guard(Options());
  SignonGuard::Clock::time_point t{seconds(1000)};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(guard.Failed("192.0.2.1", t).delay, milliseconds(0));
  EXPECT_EQ(guard.Delay("192.0.2.1", t), milliseconds(0));
  EXPECT_EQ(guard.Failed("192.0.2.1", t + seconds(59)).delay, milliseconds(250));
  // Every other sign-on answer to that address waits as long, others not.
  EXPECT_EQ(guard.Delay("192.0.2.1", t + seconds(60)), milliseconds(250));
  EXPECT_EQ(guard.Delay("192.0.2.2", t + seconds(60)), milliseconds(0));
  EXPECT_EQ(guard.Failed("192.0.2.2", t + seconds(60)).delay, milliseconds(0));
  // A failure within the window of the last one goes on with the run ...
  EXPECT_EQ(guard.Failed("192.0.2.1", t + seconds(118)).delay, milliseconds(500));
  // ... and a quiet window ends it: the next failure is a first one again.
  EXPECT_EQ(guard.Delay("192.0.2.1", t + seconds(179)), milliseconds(0));
  EXPECT_EQ(guard.Failed("192.0.2.1", t + seconds(179)).delay, milliseconds(0));
}

// Guessing on many connections at once: once the source is slowed, its
// answers go out one per step, whichever connection they are for, and the
// other answers to it (a right password, a first screen) take their turn
// too; another source is not held up.
TEST(SignonGuardTest, ParallelAnswersToASlowedSourceGoOutOnePerStep) {
  SignonGuard guard(Options());  // 3 free, then 250 ms, doubling
  const SignonGuard::Clock::time_point t{seconds(1000)};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(guard.Failed("192.0.2.1", t).delay, milliseconds(0));
  // Five connections fail at the same moment: steps 250, 500, 1000, 2000
  // and 3000 ms, one after the other.
  const long expected_ms[] = {250, 250 + 500, 750 + 1000, 1750 + 2000, 3750 + 3000};
  for (long want : expected_ms) {
    EXPECT_EQ(guard.Failed("192.0.2.1", t).delay, milliseconds(want));
  }
  EXPECT_EQ(guard.Delay("192.0.2.1", t), milliseconds(6750 + 3000)) << "a right password waits";
  EXPECT_EQ(guard.Delay("192.0.2.1", t), milliseconds(6750 + 3000)) << "and takes no slot";
  EXPECT_EQ(guard.Delay("192.0.2.2", t), milliseconds(0));
  // Once the slots have passed, an answer waits one step again.
  EXPECT_EQ(guard.Failed("192.0.2.1", t + seconds(20)).delay, milliseconds(3000));
  // A quiet window ends the run with its slots: slowed again, the source
  // starts from its first step.
  for (int i = 0; i < 30; ++i) guard.Failed("192.0.2.1", t + seconds(30));  // slots far ahead
  const SignonGuard::Clock::time_point later = t + seconds(30 + 61);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(guard.Failed("192.0.2.1", later).delay, milliseconds(0));
  EXPECT_EQ(guard.Failed("192.0.2.1", later).delay, milliseconds(250));
  // Answers that arrive one at a time, each after the one before went out,
  // wait one step each, as on a single connection.
  SignonGuard one(Options());
  SignonGuard::Clock::time_point now = t;
  for (long want : {0L, 0L, 0L, 250L, 500L, 1000L}) {
    const milliseconds d = one.Failed("192.0.2.3", now).delay;
    EXPECT_EQ(d, milliseconds(want));
    now += d + milliseconds(10);
  }
}

TEST(SignonGuardTest, IPv6ClientsCountByTheirSlash64) {
  const struct {
    const char* address;
    const char* source;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"fe80::1", "fe80::/64"},
      {"T0001", "T0001"},
      {"not:an:address", "not:an:address"},
  };
  for (const auto& c : cases) EXPECT_EQ(SignonGuard::SourceOf(c.address), c.source) << c.address;
}

TEST(SignonGuardTest, SummaryWhenSlowingStartsThenOncePerWindow) {
  SignonGuard guard(Options());
  SignonGuard::Clock::time_point t{seconds(1000)};
  std::vector<std::string> summaries;
  for (int i = 0; i < 40; ++i) {
    // One failure every 5 s: the run never ends.
    SignonGuard::Verdict v = guard.Failed("192.0.2.9", t + seconds(5 * i));
    if (!v.summary.empty()) summaries.push_back(v.summary);
  }
  ASSERT_EQ(summaries.size(), 4u);  // at failure 4, then 16, 28 and 40
  EXPECT_EQ(summaries[0], "192.0.2.9: 4 failed sign-ons in a row; its sign-on answers wait 250 ms");
  EXPECT_EQ(summaries[1], "192.0.2.9: 16 failed sign-ons in a row; its sign-on answers wait 3 s");
  EXPECT_EQ(summaries[3], "192.0.2.9: 40 failed sign-ons in a row; its sign-on answers wait 3 s");
}

}  // namespace
}  // namespace quorvane::monitor
