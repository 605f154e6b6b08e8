// Transaction add and bill payment on PostgreSQL (needs QUORVANE_TEST_PG,
// the test command's throwaway cluster), two real regions on one store with
// TN3270 terminals on both: one region killed with SIGKILL at a random
// moment, several times, while the terminals of both post to accounts they
// share, after which every acknowledged transaction is there and nothing is
// half done (posting_crash_test.h); two payments of one account from the
// two regions at once, of which one pays and the other finds nothing to
// pay; and two transactions added from the two regions at once, which get
// two ids.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/pg_e2e_test.h"
#include "app/online/posting_crash_test.h"
#include "app/online/posting_terminal_test.h"

namespace quorvane {
namespace {

using pg_e2e::kPassword;
using pg_e2e::kUser;
using pg_e2e::Region;
using posting_testing::PostingLog;
using posting_testing::PostingTerminal;

constexpr const char* kAccount1 = "00000010001";  // a balance to pay, three cards
constexpr const char* kAccount3 = "00000010003";

class PgPostingE2eTest : public pg_e2e::PgStoreE2eTest {
 protected:
  // Where a data set of the test's store is, for ReadDataSet.
  std::string DataSet(const std::string& name) const { return store_ + "&dataset=" + name; }

  // Region `applid` on the test's store, its console beside the test's files.
  std::unique_ptr<Region> Start(const std::string& applid, int start = 0) {
    return std::make_unique<Region>(
        store_, dir_ / (applid + "-" + std::to_string(start) + ".console"),
        std::vector<std::string>{std::string("QUORVANE_USER_ID=") + kUser,
                                 std::string("QUORVANE_USER_PASSWORD=") + kPassword},
        std::vector<std::string>{"--applid", applid, "--hold-wait", "20"});
  }

  // Every change of a record of `dataset` (an UPDATE, or an INSERT) takes
  // `seconds` inside its transaction, so that the task making it is caught
  // there holding its keys.
  void Slow(const std::string& dataset, const std::string& event, double seconds) {
    Sql("CREATE OR REPLACE FUNCTION " + schema_ +
        ".slow() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN PERFORM pg_sleep(" +
        std::to_string(seconds) + "); RETURN NEW; END$$");
    Sql("CREATE OR REPLACE TRIGGER slow BEFORE " + event + " ON " + schema_ + ".\"" + dataset +
        "\" FOR EACH ROW EXECUTE FUNCTION " + schema_ + ".slow()");
  }

  // A terminal of `region` signed on at the main menu, at `option`.
  std::unique_ptr<PostingTerminal> At(const Region& region, const char* option,
                                      const char* program) {
    auto t = std::make_unique<PostingTerminal>();
    EXPECT_TRUE(t->Connect(region.port()) && t->SignOn(kUser, kPassword) &&
                t->Choose(option, program))
        << t->error();
    return t;
  }

  std::size_t Transactions() { return posting_testing::ReadDataSet(DataSet("TRANSACT")).size(); }
};

// Region A is killed at a random moment while two terminals of each region
// post (a terminal of each on one account); B's terminals then stop, the
// store is checked, and A starts again for the next round.
TEST_F(PgPostingE2eTest, AKilledRegionLosesNoAcknowledgedPostingAndLeavesNoneHalfDone) {
  constexpr int kRounds = 3;
  const char* const accounts[] = {kAccount1, kAccount3};
  const unsigned seed = posting_testing::CrashSeed();
  std::printf("crash test seed %u (QUORVANE_CRASH_SEED=%u repeats its kill moments)\n", seed, seed);
  std::fflush(stdout);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);

  std::unique_ptr<Region> a = Start("REGIONA");
  ASSERT_NE(a->port(), 0) << a->console();
  std::unique_ptr<Region> b = Start("REGIONB");
  ASSERT_NE(b->port(), 0) << b->console();
  posting_testing::Ledger ledger([this](const std::string& name) { return DataSet(name); });
  ASSERT_NO_FATAL_FAILURE(ledger.Start());
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) {
      a = Start("REGIONA", round);
      ASSERT_NE(a->port(), 0) << a->console();
    }
    std::vector<PostingLog> logs(4);
    std::atomic<int> told{0};
    std::atomic<bool> stop_a{false}, stop_b{false};
    std::vector<std::thread> terminals;
    for (int t = 0; t < 4; ++t) {
      const bool on_a = t < 2;
      terminals.emplace_back(
          posting_testing::PostUntilGone, on_a ? a->port() : b->port(), kUser, kPassword,
          "R" + std::to_string(round) + (on_a ? "A" : "B") + std::to_string(t), accounts[t % 2],
          rng(), std::ref(logs[t]), std::ref(told), std::cref(on_a ? stop_a : stop_b));
    }
    EXPECT_TRUE(testing::WaitUntil([&] { return told > 0; }, std::chrono::seconds(30)))
        << a->console() << b->console();
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 600)(rng)));
    const testing::ProcessResult killed = a->Kill();
    EXPECT_EQ(killed.signal, SIGKILL) << killed.Describe();
    // B goes on meanwhile; its terminals stop after their interaction.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop_b = true;
    for (std::thread& t : terminals) t.join();
    ledger.Check(logs);
    if (HasFailure()) return;
  }
  EXPECT_GT(ledger.told(), 0u);
  EXPECT_EQ(b->console().find("abend"), std::string::npos) << b->console();
  std::printf("%zu transactions added over %d kills of one of two regions\n", ledger.told(),
              kRounds);
}

// One account paid from both regions at the same moment: the payment that
// gets the account's hold first pays the balance; the other waits for it
// and then finds nothing to pay.
TEST_F(PgPostingE2eTest, TwoPaymentsOfOneAccountFromTwoRegionsPayOnce) {
  std::unique_ptr<Region> a = Start("REGIONA");
  ASSERT_NE(a->port(), 0) << a->console();
  std::unique_ptr<Region> b = Start("REGIONB");
  ASSERT_NE(b->port(), 0) << b->console();
  const std::size_t before = Transactions();
  std::unique_ptr<PostingTerminal> pay[] = {At(*a, "10", "KOPAY00R"), At(*b, "10", "KOPAY00R")};
  for (auto& t : pay) {
    ASSERT_TRUE(t->Offer(kAccount1)) << t->error();
    ASSERT_EQ(t->Message(), posting_testing::kPayPrompt);
  }
  // The payment that gets there first sits in its rewrite of the account.
  Slow("ACCTFILE", "UPDATE", 0.5);
  std::vector<std::future<bool>> confirmed;
  for (auto& t : pay) {
    confirmed.push_back(std::async(std::launch::async, [&t] { return t->Confirm(); }));
  }
  std::multiset<std::string> answers;
  std::optional<posting_testing::Paid> paid;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(confirmed[i].get()) << pay[i]->error();
    const std::string m = pay[i]->Message();
    if (std::optional<posting_testing::Paid> p = posting_testing::PaidOf(m)) {
      paid = p;
      answers.insert("paid");
    } else {
      answers.insert(m);
    }
  }
  EXPECT_EQ(answers,
            (std::multiset<std::string>{"paid", std::string(posting_testing::kNothingToPay)}));
  ASSERT_TRUE(paid.has_value());
  EXPECT_GT(paid->cents, 0);
  EXPECT_EQ(Transactions(), before + 1);
  const std::vector<std::string> balance =
      Sql("SELECT convert_from(substr(record, 13, 12), 'UTF8') FROM " + schema_ +
              ".\"ACCTFILE\" WHERE key = convert_to($1, 'UTF8')",
          {kAccount1});
  EXPECT_EQ(balance, std::vector<std::string>{"000000000000"});
}

// Two transactions added from the two regions at the same moment, to two
// accounts: both choose the same next id; the one that writes it first
// keeps it, the other's WRITE waits for that task, meets DUPREC and takes
// the id after. Neither operator sees it.
TEST_F(PgPostingE2eTest, TwoAdditionsFromTwoRegionsAtOnceGetTwoIds) {
  std::unique_ptr<Region> a = Start("REGIONA");
  ASSERT_NE(a->port(), 0) << a->console();
  std::unique_ptr<Region> b = Start("REGIONB");
  ASSERT_NE(b->port(), 0) << b->console();
  const std::size_t before = Transactions();
  std::unique_ptr<PostingTerminal> add[] = {At(*a, "8", "KOPST02R"), At(*b, "8", "KOPST02R")};
  const char* const accounts[] = {kAccount1, kAccount3};
  // The first WRITE sits in its insert, holding its id.
  Slow("TRANSACT", "INSERT", 0.5);
  std::vector<std::future<bool>> added;
  for (int i = 0; i < 2; ++i) {
    added.push_back(std::async(std::launch::async, [&, i] {
      return add[i]->Add(accounts[i], 1000 + i, "AT ONCE " + std::to_string(i));
    }));
  }
  std::set<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(added[i].get()) << add[i]->error();
    std::optional<std::string> id = posting_testing::AddedId(add[i]->Message());
    ASSERT_TRUE(id.has_value()) << add[i]->Message();
    ids.insert(*id);
  }
  EXPECT_EQ(ids, (std::set<std::string>{"0000000000000026", "0000000000000027"}));
  EXPECT_EQ(Transactions(), before + 2);
  EXPECT_EQ(a->console().find("abend"), std::string::npos) << a->console();
  EXPECT_EQ(b->console().find("abend"), std::string::npos) << b->console();
}

}  // namespace
}  // namespace quorvane
