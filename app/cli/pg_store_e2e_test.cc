// End to end on PostgreSQL (needs QUORVANE_TEST_PG, the test command's
// throwaway cluster): two real regions on one store, driven through their
// terminals by s3270 (sign-on, administrators updating users, a region
// killed in the middle of its tasks, a terminal waiting on a row another
// client holds); the generated sign-ons of a first
// start; the sample data moved from keyed files into the store with
// `quorvane file unload` and `load`, after which unloads and listings give
// the same bytes from both; and readiness while a database of the test's
// own goes down and comes back.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/pg_e2e_test.h"
#include "app/cli/sampledata/sample_data.h"
#include "app/platform/filestore/keyed_file.h"
#include "app/platform/filestore/pg_connection.h"
#include "app/platform/filestore/pg_store.h"
#include "app/platform/testing/http_get.h"
#include "app/platform/testing/listening_port.h"
#include "app/platform/testing/pg_own_cluster.h"
#include "app/platform/testing/process.h"
#include "app/platform/testing/region_process.h"
#include "app/platform/testing/s3270_driver.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using pg_e2e::kPassword;
using pg_e2e::kUser;
using pg_e2e::PgStoreE2eTest;
using pg_e2e::Region;
using testing::OwnCluster;
using testing::S3270;

constexpr int kMessageRow = 21;

constexpr const char* kAdmin = "ADMIN01";
constexpr const char* kAdminPassword = "SECRET1";

// An administrator's terminal: signed on, at the administration menu.
// Each step says whether it went through (no assertions, so that a step on
// a region that is gone just ends a loop).
class Admin {
 public:
  explicit Admin(const Region& region) {
    ok_ = t_.Do("Connect(" + region.address() + ")").ok && t_.Do("Wait(10,InputField)").ok &&
          Type(10, 37, kAdmin) && Type(12, 37, kAdminPassword) && Press("Enter()");
    ok_ = ok_ && t_.Row(1).find("KOSUP01R") != std::string::npos;
  }
  bool ok() const { return ok_; }

  bool Type(int row, int col, const std::string& text) {
    return t_.Do("MoveCursor(" + std::to_string(row) + "," + std::to_string(col) + ")").ok &&
           t_.Do("EraseEOF()").ok && t_.Do("String(\"" + text + "\")").ok;
  }
  bool Press(const std::string& key) { return t_.Do(key).ok && t_.Do("Wait(10,Unlock)").ok; }
  // Option 3 of the menu, update user, showing `user`.
  bool ShowUser(const std::string& user) {
    return t_.Do("EraseEOF()").ok && t_.Do("String(\"03\")").ok && Press("Enter()") &&
           Type(6, 23, user) && Press("Enter()") &&
           Message() == " Press PF5 key to save your updates ...";
  }
  // On the shown user: the new password typed and saved with PF5; true
  // once the answer is on the screen (s3270 returns from the key once the
  // region unlocks the keyboard), false when the region went away meanwhile
  // (the screen is the old one then).
  bool Save(const std::string& password) {
    return Type(13, 20, password) && Press("PF(5)") && t_.StatusField(4).starts_with("C");
  }
  std::string Message() { return t_.Row(kMessageRow); }
  std::string Screen() {
    std::string text;
    for (const std::string& row : t_.Screen()) text += row + "\n";
    return text;
  }

 private:
  S3270 t_;
  bool ok_ = false;
};

std::string Updated(const std::string& user) { return " User " + user + " has been updated ..."; }

void SignOn(S3270& t, const std::string& user, const std::string& password) {
  ASSERT_TRUE(t.Do("MoveCursor(10,37)").ok);
  ASSERT_TRUE(t.Do("EraseEOF()").ok);
  ASSERT_TRUE(t.Do("String(\"" + user + "\")").ok);
  ASSERT_TRUE(t.Do("MoveCursor(12,37)").ok);
  ASSERT_TRUE(t.Do("EraseEOF()").ok);
  ASSERT_TRUE(t.Do("String(\"" + password + "\")").ok);
  ASSERT_TRUE(t.Do("Enter()").ok);
  ASSERT_TRUE(t.Do("Wait(10,Unlock)").ok);
}

TEST_F(PgStoreE2eTest, TwoRegionsShareOneStore) {
  // Both start at once on the empty database: one fills it, the other
  // finds it filled, and neither takes a lock on anything but the store.
  Region a(store_, dir_ / "a.console");
  Region b(store_, dir_ / "b.console");
  ASSERT_NE(a.port(), 0) << a.console();
  ASSERT_NE(b.port(), 0) << b.console();
  EXPECT_NE((a.out() + b.out()).find("with sample data"), std::string::npos);
  EXPECT_EQ((a.out() + b.out()).find("with sample data"),
            (a.out() + b.out()).rfind("with sample data"))
      << "the sample data was created twice";
  for (const Region* r : {&a, &b}) {
    S3270 t;
    ASSERT_TRUE(t.Do("Connect(" + r->address() + ")").ok) << r->console();
    ASSERT_TRUE(t.Do("Wait(10,InputField)").ok);
    SignOn(t, kUser, "WRONG");
    EXPECT_EQ(t.Row(kMessageRow), " Wrong Password. Try again ...");
    // Signed on: the user's menu (KN00), or its abend where the menu
    // program is not built.
    SignOn(t, kUser, kPassword);
    EXPECT_TRUE(t.Row(0).find("KN00") != std::string::npos ||
                t.Row(0).find("AEI0") != std::string::npos)
        << t.Row(0);
  }
  for (const Region* r : {&a, &b}) {
    EXPECT_EQ(r->console().find(kPassword), std::string::npos) << "a password on the console";
  }
}

bool UserProgramsBuilt() {
  for (const char* p : {"KOSUP01R", "KOOPR02R"}) {
    if (!fs::exists(fs::path(QUORVANE_TEST_PROGRAM_DIR) / (std::string(p) + ".so"))) return false;
  }
  return true;
}

std::vector<std::string> AdminEnv() {
  return {std::string("QUORVANE_ADMIN_ID=") + kAdmin,
          std::string("QUORVANE_ADMIN_PASSWORD=") + kAdminPassword,
          std::string("QUORVANE_USER_ID=") + kUser,
          std::string("QUORVANE_USER_PASSWORD=") + kPassword};
}

// Two administrators in two regions update one user: the second task waits
// for the first one's hold on the row until that task ends, then updates
// on top of it; a wait longer than the waiting region's hold wait ends
// that task only, with AKCS.
TEST_F(PgStoreE2eTest, TwoAdministratorsInTwoRegionsSerialiseOnTheUser) {
  if (!UserProgramsBuilt()) GTEST_SKIP() << "the administration programs are not built";
  Region a(store_, dir_ / "a.console", AdminEnv(), {"--applid", "REGIONA", "--hold-wait", "1"});
  ASSERT_NE(a.port(), 0) << a.console();
  Region b(store_, dir_ / "b.console", AdminEnv(), {"--applid", "REGIONB", "--hold-wait", "30"});
  ASSERT_NE(b.port(), 0) << b.console();
  AddUser("SHARED1", "START");
  SlowUserUpdates(3);
  struct Case {
    const char* name;
    Region* first;
    const char* first_applid;
    Region* second;  // sends its update while the first one's task runs
    const char* second_applid;
    bool second_times_out;  // its hold wait runs out before the first ends
  } cases[] = {{"B waits for A", &a, "REGIONA", &b, "REGIONB", false},
               {"A gives up on B", &b, "REGIONB", &a, "REGIONA", true}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first_pw = "FIRST" + std::to_string(++round);
    const std::string second_pw = "SECOND" + std::to_string(round);
    Admin first(*c.first), second(*c.second);
    ASSERT_TRUE(first.ok() && second.ok()) << c.first->console() << c.second->console();
    ASSERT_TRUE(first.ShowUser("SHARED1")) << first.Screen();
    ASSERT_TRUE(second.ShowUser("SHARED1")) << second.Screen();
    std::future<bool> first_saved =
        std::async(std::launch::async, [&] { return first.Save(first_pw); });
    const bool first_in_database =
        testing::WaitUntil([&] { return RegionWaits(c.first_applid, "PgSleep"); });
    std::future<bool> second_saved =
        std::async(std::launch::async, [&] { return second.Save(second_pw); });
    if (first_in_database && !c.second_times_out) {
      // The second task is at the hold while the first one is still running.
      EXPECT_TRUE(testing::WaitUntil([&] { return RegionWaits(c.second_applid, "advisory"); }))
          << "the second update did not wait";
      EXPECT_TRUE(RegionWaits(c.first_applid, "PgSleep"));
    }
    ASSERT_TRUE(first_saved.get());
    ASSERT_TRUE(second_saved.get());
    ASSERT_TRUE(first_in_database) << "the first update never reached the database";
    EXPECT_EQ(first.Message(), Updated("SHARED1")) << first.Screen();
    if (c.second_times_out) {
      EXPECT_NE(second.Screen().find("AKCS"), std::string::npos) << second.Screen();
      EXPECT_EQ(PasswordOf("SHARED1"), first_pw);
      EXPECT_NE(c.second->console().find("abend AKCS"), std::string::npos) << c.second->console();
    } else {
      EXPECT_EQ(second.Message(), Updated("SHARED1")) << second.Screen();
      EXPECT_EQ(PasswordOf("SHARED1"), second_pw);
    }
  }
  EXPECT_EQ(a.console().find("abend AKCS in"), a.console().rfind("abend AKCS in"))
      << "more than the one waiting task ended: " << a.console();
  EXPECT_EQ(b.console().find("abend"), std::string::npos) << b.console();
}

// A terminal whose update waits on a row another client of the database
// holds (SELECT ... FOR UPDATE) stalls no other terminal: on a region of
// one worker, so that every terminal is on its one I/O lane, a second
// administrator is answered key after key while the wait lasts (each key
// in turn would otherwise wait for the hold too); once the row is let go,
// the update goes through. The bystander's answer times are printed.
TEST_F(PgStoreE2eTest, ARowHeldByAnotherClientStallsNoOtherTerminal) {
  if (!UserProgramsBuilt()) GTEST_SKIP() << "the administration programs are not built";
  Region r(store_, dir_ / "r.console", AdminEnv(),
           {"--applid", "REGIONL", "--workers", "1", "--hold-wait", "30"});
  ASSERT_NE(r.port(), 0) << r.console();
  AddUser("HELD1", "START");
  Admin waiter(r), bystander(r);
  ASSERT_TRUE(waiter.ok() && bystander.ok()) << r.console();
  ASSERT_TRUE(waiter.ShowUser("HELD1")) << waiter.Screen();
  ASSERT_TRUE(bystander.ShowUser(kUser)) << bystander.Screen();

  // The spare threads the set-up's waits (its commits) gave the lane end
  // once it has had more than it needs for 2 s: then the lane's own thread
  // is the one to meet the row lock.
  std::this_thread::sleep_for(std::chrono::seconds(3));

  filestore::PgLocation where;
  ASSERT_TRUE(filestore::ParsePgUri(store_, &where).ok());
  std::unique_ptr<filestore::PgConnection> holder;
  ASSERT_TRUE(filestore::PgConnection::Open(where, "row holder", &holder).ok());
  ASSERT_TRUE(holder->Simple("begin", "BEGIN").ok());
  ASSERT_TRUE(holder
                  ->Run("hold the row",
                        "SELECT record FROM " + filestore::DataSetTable(where, "USRSEC") +
                            " WHERE key = $1::bytea FOR UPDATE",
                        {filestore::PgParam::Bytes("HELD1   ")})
                  .ok());
  const auto at_row_lock = [&] {
    return Sql("SELECT count(*)::text FROM pg_stat_activity WHERE application_name = $1 AND "
               "wait_event_type = 'Lock'",
               {"quorvane REGIONL"}) != std::vector<std::string>{"0"};
  };
  std::future<bool> saved = std::async(std::launch::async, [&] { return waiter.Save("AFTER1"); });
  ASSERT_TRUE(testing::WaitUntil(at_row_lock)) << "the update never waited on the row";

  // The bystander looks up a user and one that is not there by turns, so
  // that each answer is a new one.
  std::vector<double> ms;
  for (int i = 0; i < 20; ++i) {
    const bool known = i % 2 == 0;
    ASSERT_TRUE(bystander.Type(6, 23, known ? kUser : "GHOST1"));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(bystander.Press("Enter()")) << "key " << i;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    ASSERT_EQ(bystander.Message(),
              known ? " Press PF5 key to save your updates ..." : " User ID NOT found...")
        << bystander.Screen();
  }
  EXPECT_TRUE(at_row_lock()) << "the wait ended before the bystander was done";
  EXPECT_EQ(saved.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  ASSERT_TRUE(holder->Simple("rollback", "ROLLBACK").ok());
  ASSERT_TRUE(saved.get());
  EXPECT_EQ(waiter.Message(), Updated("HELD1")) << waiter.Screen();
  EXPECT_EQ(PasswordOf("HELD1"), "AFTER1");
  EXPECT_EQ(r.console().find("abend"), std::string::npos) << r.console();

  std::sort(ms.begin(), ms.end());
  std::printf(
      "bystander on the waiting terminal's lane: %zu keys answered while the row was held, "
      "median %.1f ms, slowest %.1f ms (s3270 round trips)\n",
      ms.size(), ms[ms.size() / 2], ms.back());
}

// The count of `text` in `console`.
std::size_t Count(const std::string& console, const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = console.find(text); at != std::string::npos;
       at = console.find(text, at + 1)) {
    ++n;
  }
  return n;
}

// An update whose database session is ended before its commit (here in
// the middle of its REWRITE) is run again, unseen: the terminal gets the
// normal answer once, the change is there once, and its audit line comes
// once, with no abend.
TEST_F(PgStoreE2eTest, ASessionLostBeforeTheCommitRunsTheTaskAgain) {
  if (!UserProgramsBuilt()) GTEST_SKIP() << "the administration programs are not built";
  Region r(store_, dir_ / "r.console", AdminEnv(),
           {"--applid", "REGIONR", "--metrics", "127.0.0.1:0"});
  ASSERT_NE(r.port(), 0) << r.console();
  const int metrics = testing::ListeningPort(r.console(), "/readyz on http://127.0.0.1:");
  ASSERT_NE(metrics, 0) << r.console();
  AddUser("AGAIN1", "START");
  Admin admin(r);
  ASSERT_TRUE(admin.ok()) << r.console();
  ASSERT_TRUE(admin.ShowUser("AGAIN1")) << admin.Screen();
  SlowUserUpdates(0.5);
  std::future<bool> saved = std::async(std::launch::async, [&] { return admin.Save("AFTER2"); });
  ASSERT_TRUE(testing::WaitUntil([&] { return RegionWaits("REGIONR", "PgSleep"); }))
      << "the update never reached the database";
  EXPECT_EQ(Sql("SELECT count(pg_terminate_backend(pid))::text FROM pg_stat_activity WHERE "
                "application_name = $1 AND wait_event = 'PgSleep'",
                {"quorvane REGIONR"}),
            std::vector<std::string>{"1"});
  ASSERT_TRUE(saved.get());
  EXPECT_EQ(admin.Message(), Updated("AGAIN1")) << admin.Screen();
  EXPECT_EQ(PasswordOf("AGAIN1"), "AFTER2");
  const std::string console = r.console();
  EXPECT_EQ(console.find("abend"), std::string::npos) << console;
  EXPECT_EQ(Count(console, " audit event=update "), 1u) << console;
  EXPECT_EQ(console.find("outcome="), std::string::npos) << console;
  EXPECT_NE(testing::HttpGet(metrics, "/metrics").second.find("\nquorvane_task_reruns_total 1\n"),
            std::string::npos);
  // The conversation goes on.
  ASSERT_TRUE(admin.Save("AFTER3"));
  EXPECT_EQ(admin.Message(), Updated("AGAIN1")) << admin.Screen();
}

// The database restarts (a crash, then a start): a save typed meanwhile
// waits for it and is answered normally once it is back; the console says
// once that the store became unavailable and once that it is back, with
// the time it took, never the URI's password.
TEST(PgRestartTest, ASaveWaitsForTheDatabaseToComeBack) {
  if (!UserProgramsBuilt()) GTEST_SKIP() << "the administration programs are not built";
  const fs::path bin = testing::TestPgBin();
  if (bin.empty()) GTEST_SKIP() << "QUORVANE_TEST_PG_CTL is not set: no PostgreSQL binaries";
  OwnCluster pg(bin);
  ASSERT_TRUE(pg.InitAndStart());
  // The server trusts every client: the password is there to be hidden.
  constexpr const char* kStorePassword = "Ride9Through";
  Region region(pg.uri() + "&password=" + kStorePassword, pg.dir() / "console", AdminEnv(),
                {"--store-wait", "60"});
  ASSERT_NE(region.port(), 0) << region.console();
  Admin admin(region);
  ASSERT_TRUE(admin.ok()) << region.console();
  ASSERT_TRUE(admin.ShowUser(kUser)) << admin.Screen();
  ASSERT_TRUE(admin.Save("FIRST1"));
  ASSERT_EQ(admin.Message(), Updated(kUser)) << admin.Screen();

  const testing::ProcessResult crash = pg.Crash();
  ASSERT_EQ(crash.exit_code, 0) << crash.Describe();
  std::future<bool> saved = std::async(std::launch::async, [&] { return admin.Save("SECOND"); });
  ASSERT_TRUE(testing::WaitUntil([&] {
    return region.console().find("store unavailable: ") != std::string::npos;
  })) << region.console();
  const testing::ProcessResult back = pg.Start();
  ASSERT_EQ(back.exit_code, 0) << back.Describe() << pg.Log();
  ASSERT_TRUE(saved.get());
  EXPECT_EQ(admin.Message(), Updated(kUser)) << admin.Screen();
  // And the pool's stale connections after a restart are no one's failure.
  const testing::ProcessResult restart = pg.Restart();
  ASSERT_EQ(restart.exit_code, 0) << restart.Describe() << pg.Log();
  ASSERT_TRUE(admin.Save("THIRD1"));
  EXPECT_EQ(admin.Message(), Updated(kUser)) << admin.Screen();

  const std::string console = region.console();
  EXPECT_EQ(console.find("abend"), std::string::npos) << console;
  EXPECT_EQ(Count(console, "store unavailable: "), 1u) << console;
  EXPECT_EQ(Count(console, "store available again after "), 1u) << console;
  EXPECT_NE(console.find(" answered; 1 tasks waited for it, 0 gave up"), std::string::npos)
      << console;
  EXPECT_EQ(console.find(kStorePassword), std::string::npos) << "a password on the console";
}

// A region killed with SIGKILL while its terminals update users (each one
// caught inside its transaction) loses no change a terminal was told of,
// and leaves no hold: the other region updates every user at once.
TEST_F(PgStoreE2eTest, KilledRegionLosesNoAcknowledgedChangeAndLeavesNoLock) {
  if (!UserProgramsBuilt()) GTEST_SKIP() << "the administration programs are not built";
  auto a = std::make_unique<Region>(store_, dir_ / "a.console", AdminEnv(),
                                    std::vector<std::string>{"--applid", "REGIONA"});
  ASSERT_NE(a->port(), 0) << a->console();
  Region b(store_, dir_ / "b.console", AdminEnv(), {"--applid", "REGIONB", "--hold-wait", "2"});
  ASSERT_NE(b.port(), 0) << b.console();
  const std::vector<std::string> users = {"KILL1", "KILL2", "KILL3"};
  for (const std::string& u : users) AddUser(u, "START");
  SlowUserUpdates(0.2);

  struct Progress {
    std::string acknowledged = "START", in_flight;  // read once the loop ended
    std::atomic<int> updates{0};
  };
  std::vector<Progress> progress(users.size());
  std::vector<std::unique_ptr<Admin>> terminals;
  for (std::size_t i = 0; i < users.size(); ++i) {
    terminals.push_back(std::make_unique<Admin>(*a));
    ASSERT_TRUE(terminals.back()->ok()) << a->console();
    ASSERT_TRUE(terminals.back()->ShowUser(users[i])) << terminals.back()->Screen();
  }
  std::atomic<bool> killed{false};
  std::vector<std::thread> loops;
  for (std::size_t i = 0; i < users.size(); ++i) {
    loops.emplace_back([&, i] {
      Admin& t = *terminals[i];
      Progress& p = progress[i];
      for (int n = 1; !killed; ++n) {
        p.in_flight = "P" + std::to_string(i) + std::to_string(100000 + n);
        if (!t.Save(p.in_flight) || t.Message() != Updated(users[i])) return;
        p.acknowledged = p.in_flight;
        ++p.updates;
      }
    });
  }
  // Killed once every terminal has had an update acknowledged and a task of
  // the region is inside its transaction.
  const bool busy = testing::WaitUntil(
      [&] {
        for (const Progress& p : progress) {
          if (p.updates == 0) return false;
        }
        return RegionWaits("REGIONA", "PgSleep");
      },
      std::chrono::seconds(30));
  killed = true;
  a->Kill();
  for (std::thread& t : loops) t.join();
  ASSERT_TRUE(busy) << "the terminals did not get going";

  Admin other(b);
  ASSERT_TRUE(other.ok()) << b.console();
  for (std::size_t i = 0; i < users.size(); ++i) {
    SCOPED_TRACE(users[i]);
    // The last acknowledged change is there, or the one in flight, which
    // may have committed before its answer was lost.
    const std::string stored = PasswordOf(users[i]);
    EXPECT_TRUE(stored == progress[i].acknowledged || stored == progress[i].in_flight)
        << "stored " << stored << ", acknowledged " << progress[i].acknowledged;
    ASSERT_TRUE(other.ShowUser(users[i])) << other.Screen();
    ASSERT_TRUE(other.Save("AFTER" + std::to_string(i)));
    EXPECT_EQ(other.Message(), Updated(users[i])) << other.Screen();
    EXPECT_EQ(PasswordOf(users[i]), "AFTER" + std::to_string(i));
    ASSERT_TRUE(other.Press("PF(3)"));
  }
  EXPECT_EQ(b.console().find("abend"), std::string::npos) << b.console();
  // The killed region's sessions end, and their holds with them.
  EXPECT_TRUE(testing::WaitUntil([&] {
    return Sql("SELECT count(*)::text FROM pg_locks WHERE locktype = 'advisory'") ==
           std::vector<std::string>{"0"};
  }));
}

// Generated passwords on a store with no data directory: printed once, kept
// in an owner-only table in the transaction that makes the users, named by
// every start until they no longer sign on, then dropped.
TEST_F(PgStoreE2eTest, GeneratedSignOnsAreKeptInTheStoreUntilChanged) {
  std::string admin_password, user_password;
  {
    Region a(store_, dir_ / "a.console", {});
    ASSERT_NE(a.port(), 0) << a.console();
    const std::string out = a.out();
    // "  administrator ADMIN01  password XXXXXXXX (generated; ...)"
    for (auto [id, password] :
         {std::pair{"ADMIN01 ", &admin_password}, std::pair{"USER01 ", &user_password}}) {
      const std::size_t at = out.find(id);
      ASSERT_NE(at, std::string::npos) << out;
      const std::size_t word = out.find("password ", at);
      ASSERT_NE(word, std::string::npos) << out;
      *password = out.substr(word + 9, 8);
    }
    EXPECT_NE(out.find("generated_sign_ons"), std::string::npos) << out;
    EXPECT_EQ(a.console().find(admin_password), std::string::npos) << "a password on the console";
  }
  const std::string table = schema_ + ".generated_sign_ons";
  EXPECT_EQ(Sql("SELECT user_id, password, role FROM " + table + " ORDER BY user_id"),
            (std::vector<std::string>{"ADMIN01|" + admin_password + "|administrator",
                                      "USER01|" + user_password + "|user"}));
  // Nobody but the owner has any right on it.
  EXPECT_EQ(
      Sql("SELECT count(*)::text FROM information_schema.role_table_grants WHERE table_schema = "
          "$1 AND table_name = 'generated_sign_ons' AND grantee <> (SELECT tableowner "
          "FROM pg_tables WHERE schemaname = $1 AND tablename = 'generated_sign_ons')",
          {schema_}),
      std::vector<std::string>{"0"});

  // Each change of a password drops its row; the last one the table.
  const std::string set_password = "UPDATE " + schema_ +
                                   ".\"USRSEC\" SET record = overlay(record placing "
                                   "convert_to($2, 'UTF8') from 49) WHERE key = "
                                   "convert_to(rpad($1, 8), 'UTF8')";
  struct Step {
    const char* user;
    const char* said;
    std::size_t rows_left;
  } steps[] = {{nullptr, "Generated sign-ons: table", 2},
               {"ADMIN01", "Generated sign-ons: table", 1},
               {"USER01", "Removed table", 0}};
  int start = 0;
  for (const Step& step : steps) {
    if (step.user) Sql(set_password, {step.user, "CHANGED1"});
    Region again(store_, dir_ / ("again" + std::to_string(++start) + ".console"), {});
    ASSERT_NE(again.port(), 0) << again.console();
    EXPECT_NE(again.out().find(step.said), std::string::npos) << again.out();
    EXPECT_EQ(again.out().find("with sample data"), std::string::npos) << again.out();
    again.Stop();
    const std::vector<std::string> exists =
        Sql("SELECT (to_regclass($1) IS NOT NULL)::text", {table});
    if (step.rows_left == 0) {
      EXPECT_EQ(exists, std::vector<std::string>{"false"}) << step.said;
    } else {
      EXPECT_EQ(Sql("SELECT user_id FROM " + table).size(), step.rows_left) << step.user;
    }
  }
}

// XREFACCT is an expression index of XREFFILE's table: built by the first
// start, and by a start over a store filled before it was declared.
TEST_F(PgStoreE2eTest, ARegionBuildsTheAccountPathOfTheCrossReferences) {
  const std::string index_of =
      "SELECT tablename || ' ' || indexdef FROM pg_indexes WHERE schemaname = $1 AND indexname = "
      "'path_XREFACCT'";
  const std::vector<std::string> want{"XREFFILE CREATE INDEX \"path_XREFACCT\" ON " + schema_ +
                                      ".\"XREFFILE\" USING btree (substr(record, 26, 11))"};
  {
    Region a(store_, dir_ / "a.console", {});
    ASSERT_NE(a.port(), 0) << a.console();
  }
  EXPECT_EQ(Sql(index_of, {schema_}), want);
  Sql("DROP INDEX " + schema_ + ".\"path_XREFACCT\"");
  {
    Region b(store_, dir_ / "b.console", {});
    ASSERT_NE(b.port(), 0) << b.console();
  }
  EXPECT_EQ(Sql(index_of, {schema_}), want);
}

// The sample data as keyed files, moved into the store data set by data set.
TEST_F(PgStoreE2eTest, UnloadAndListingsGiveTheSameBytesFromBothStores) {
  const fs::path files = dir_ / "files";
  ASSERT_TRUE(sampledata::CreateSampleData(files.string(), {"ADMIN01", "PW1", "A", "B", 'A'},
                                           {kUser, kPassword, "C", "D", 'U'})
                  .ok());
  for (const char* name : sampledata::kDataSets) {
    const std::string file = (files / (std::string(name) + ".db")).string();
    const std::string ds = store_ + "&dataset=" + name;
    std::unique_ptr<filestore::KeyedFile> f;
    ASSERT_TRUE(filestore::KeyedFile::Open(file, filestore::KeyedFile::Mode::kReadOnly, &f).ok());
    const std::string flat = (dir_ / (std::string(name) + ".flat")).string();
    testing::ProcessResult r = Quorvane({"file", "unload", file, "--to", flat});
    ASSERT_EQ(r.exit_code, 0) << r.Describe();
    r = Quorvane({"file", "load", ds, "--from", flat, "--lrecl",
                  std::to_string(f->attributes().record_length), "--keylen",
                  std::to_string(f->attributes().key_length)});
    ASSERT_EQ(r.exit_code, 0) << r.Describe();
    // A second load of the same records refuses the first duplicate key.
    testing::ProcessResult again = Quorvane({"file", "load", ds, "--from", flat});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.err.find("already in the file"), std::string::npos) << again.err;
    for (std::vector<std::string> args :
         {std::vector<std::string>{"unload"}, {"unload", "--lines"}, {"info"}}) {
      std::vector<std::string> from_file = {"file"}, from_store = {"file"};
      from_file.insert(from_file.end(), args.begin(), args.begin() + 1);
      from_store.insert(from_store.end(), args.begin(), args.begin() + 1);
      from_file.push_back(file);
      from_store.push_back(ds);
      from_file.insert(from_file.end(), args.begin() + 1, args.end());
      from_store.insert(from_store.end(), args.begin() + 1, args.end());
      testing::ProcessResult x = Quorvane(from_file), y = Quorvane(from_store);
      EXPECT_EQ(x.exit_code, y.exit_code) << name << " " << args[0] << ": " << y.Describe();
      EXPECT_EQ(x.out, y.out) << name << " " << args.size();
    }
  }
  struct Listing {
    const char* program;
    const char* dataset;
  } listings[] = {{"KBLDG01R", "ACCTFILE"},
                  {"KBPLS01R", "CARDFILE"},
                  {"KBLNK01R", "XREFFILE"},
                  {"KBCLT01R", "CUSTFILE"}};
  for (const Listing& l : listings) {
    const std::string exe = std::string(QUORVANE_TEST_BIN_DIR) + "/" + l.program;
    const std::string var = std::string("DD_") + l.dataset + "=";
    testing::ProcessResult x = testing::RunProcess(
        {.argv = {exe}, .env = {var + (files / (std::string(l.dataset) + ".db")).string()}});
    testing::ProcessResult y =
        testing::RunProcess({.argv = {exe}, .env = {var + store_ + "&dataset=" + l.dataset}});
    EXPECT_EQ(x.exit_code, 0) << l.program << ": " << x.Describe();
    EXPECT_EQ(y.exit_code, 0) << l.program << ": " << y.Describe();
    EXPECT_FALSE(x.out.empty()) << l.program;
    EXPECT_EQ(x.out, y.out) << l.program;
  }
}

// Readiness follows the store: ready while the database answers; not ready
// while it is down, when the region still runs and a sign-on that waited
// out its store wait is answered with an abend (not taken for a wrong
// password), and the figures say that the store is unavailable; ready again
// once it is back, when a sign-on goes through although the restart left
// the region's pooled connections stale.
TEST(PgReadinessTest, ReadyzFollowsTheStoreGoingAndComingBack) {
  const fs::path bin = testing::TestPgBin();
  if (bin.empty()) GTEST_SKIP() << "QUORVANE_TEST_PG_CTL is not set: no PostgreSQL binaries";
  OwnCluster pg(bin);
  ASSERT_TRUE(pg.InitAndStart());
  Region region(pg.uri(), pg.dir() / "console",
                {std::string("QUORVANE_USER_ID=") + kUser,
                 std::string("QUORVANE_USER_PASSWORD=") + kPassword},
                {"--metrics", "127.0.0.1:0", "--store-wait", "1"});
  ASSERT_NE(region.port(), 0) << region.console();
  const int port = testing::ListeningPort(region.console(), "/readyz on http://127.0.0.1:");
  const auto store_available = [port] {
    const std::string text = testing::HttpGet(port, "/metrics").second;
    const std::string series = "\nquorvane_store_available ";
    const std::size_t at = text.find(series);
    return at == std::string::npos ? std::string("missing") : text.substr(at + series.size(), 1);
  };
  ASSERT_NE(port, 0) << region.console();
  const auto ready = [port] { return testing::HttpGet(port, "/readyz"); };
  const auto sign_on = [&](S3270& t) {
    ASSERT_TRUE(t.Do("Connect(" + region.address() + ")").ok) << region.console();
    ASSERT_TRUE(t.Do("Wait(10,InputField)").ok) << region.console();
    SignOn(t, kUser, kPassword);
  };
  EXPECT_TRUE(testing::WaitUntil([&] { return ready().first == 200; })) << ready().second;

  const testing::ProcessResult crash = pg.Crash();
  ASSERT_EQ(crash.exit_code, 0) << crash.Describe();
  const auto [status, why] = ready();
  EXPECT_EQ(status, 503);
  EXPECT_TRUE(why.starts_with("not ready: the store does not answer: ")) << why;
  {
    S3270 t;
    sign_on(t);
    EXPECT_NE(t.Row(0).find("abend AFCU"), std::string::npos) << t.Row(0);
  }
  EXPECT_TRUE(region.running()) << region.console();
  EXPECT_EQ(store_available(), "0");

  const testing::ProcessResult back = pg.Start();
  ASSERT_EQ(back.exit_code, 0) << back.Describe() << pg.Log();
  EXPECT_TRUE(testing::WaitUntil([&] { return ready().first == 200; })) << ready().second;
  S3270 t;
  sign_on(t);
  // The user's menu (KN00), or its abend where the menu program is not built.
  EXPECT_TRUE(t.Row(0).find("KN00") != std::string::npos ||
              t.Row(0).find("AEI0") != std::string::npos)
      << t.Row(0) << "\n"
      << region.console();
  EXPECT_EQ(store_available(), "1");
}

}  // namespace
}  // namespace quorvane
