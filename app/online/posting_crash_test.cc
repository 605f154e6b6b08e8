// A real `quorvane region` on the embedded store killed with SIGKILL at a
// random moment while several terminals add transactions and pay bills
// through its TN3270 listener, two of them on one account. After each kill
// the region is started again on the same data directory (it finishes or
// undoes the units of work of its log before it listens); then every
// acknowledged transaction is in TRANSACT, nothing is half done, and every
// account's amounts are its starting ones moved by its transactions added
// since (posting_crash_test.h). The kill moments come from a seed that is
// printed; QUORVANE_CRASH_SEED=N runs them again.
#include "app/online/posting_crash_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/testing/region_process.h"
#include "app/platform/testing/scratch.h"

namespace quorvane::posting_testing {
namespace {

namespace fs = std::filesystem;

constexpr int kTerminals = 4;
constexpr int kRounds = 3;
constexpr const char* kUser = "USER01";
constexpr const char* kPassword = "CRASH02";
// Sample accounts with cards and room under their credit limits; terminals
// 0 and 3 share the first.
const char* const kAccounts[] = {"00000010001", "00000010003", "00000010004"};

testing::RegionProcessOptions RegionAt(const fs::path& dir, int start) {
  return {
      .binary = std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane",
      .data = dir / "data",
      .console = dir / ("console" + std::to_string(start)),
      .extra = {"--programs", QUORVANE_TEST_PROGRAM_DIR, "--library-dir", QUORVANE_TEST_LIB_DIR},
      .env = {"QUORVANE_ADMIN_PASSWORD=CRASH01", std::string("QUORVANE_USER_ID=") + kUser,
              std::string("QUORVANE_USER_PASSWORD=") + kPassword},
      // Up once the start line is out: after a first start's sample data.
      .ready_text = " started: data "};
}

// How many units of work a start found unfinished in its log, from its
// console line ("... written again, 1 of them unfinished").
long UnfinishedUnits(const std::string& console) {
  const std::string::size_type end = console.find(" of them unfinished");
  if (end == std::string::npos) return 0;
  const std::string::size_type start = console.rfind(' ', end - 1);
  return std::strtol(console.c_str() + start + 1, nullptr, 10);
}

class PostingCrashTest : public ::testing::Test {
 protected:
  PostingCrashTest()
      : dir_(testing::FreshTestDir("qv-post-crash-")), ledger_([this](const std::string& name) {
          return (dir_ / "data" / (name + ".db")).string();
        }) {}
  ~PostingCrashTest() override { fs::remove_all(dir_); }

  fs::path dir_;
  Ledger ledger_;
};

TEST_F(PostingCrashTest, EveryAcknowledgedPostingSurvivesAKillAndNoneIsHalfDone) {
  const unsigned seed = CrashSeed();
  std::printf("crash test seed %u (QUORVANE_CRASH_SEED=%u repeats its kill moments)\n", seed, seed);
  std::fflush(stdout);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<PostingLog> logs;
  long unfinished = 0;  // units a kill cut short, finished by the next start
  for (int round = 0; round <= kRounds; ++round) {
    SCOPED_TRACE("start " + std::to_string(round));
    testing::RegionProcess region(RegionAt(dir_, round));
    ASSERT_NE(region.port(), 0) << region.console();
    if (round == 0) {
      ASSERT_NO_FATAL_FAILURE(ledger_.Start());
    } else {
      // The region has made its log's units whole before it listened.
      ledger_.Check(logs);
      unfinished += UnfinishedUnits(region.console());
    }
    if (HasFailure()) return;
    if (round == kRounds) {
      testing::ProcessResult stopped = region.Stop();
      EXPECT_EQ(stopped.exit_code, 0) << stopped.Describe();
      break;
    }
    logs.assign(kTerminals, PostingLog{});
    std::atomic<int> told{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> terminals;
    for (int t = 0; t < kTerminals; ++t) {
      terminals.emplace_back(PostUntilGone, region.port(), kUser, kPassword,
                             "R" + std::to_string(round) + "T" + std::to_string(t),
                             kAccounts[t % std::size(kAccounts)], rng(), std::ref(logs[t]),
                             std::ref(told), std::cref(stop));
    }
    // The kill comes once the terminals are at work, after a random while.
    EXPECT_TRUE(testing::WaitUntil([&] { return told > 0; }, std::chrono::seconds(30)))
        << region.console();
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 600)(rng)));
    testing::ProcessResult killed = region.Kill();
    for (std::thread& t : terminals) t.join();
    EXPECT_EQ(killed.signal, SIGKILL) << killed.Describe();
  }
  EXPECT_GT(ledger_.told(), 0u);
  std::printf("%zu transactions added over %d kills; %ld units of work cut short by a kill\n",
              ledger_.told(), kRounds, unfinished);
}

}  // namespace
}  // namespace quorvane::posting_testing
