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
