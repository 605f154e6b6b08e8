// A real `quorvane region` killed with SIGKILL at a random moment while
// several terminals add and update users through its TN3270 listener. After
// each kill the region is started again on the same data directory (over the
// lock file the dead one left) and must come up cleanly; then every change
// whose success message reached a terminal is in USRSEC, and every record is
// whole: the state a terminal was told of, or the one change it had in
// flight when the region died. The kill moments come from a seed that is
// printed; QUORVANE_CRASH_SEED=N runs them again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/online/security/admin_terminal_test.h"
#include "app/platform/testing/region_process.h"
#include "app/platform/testing/scratch.h"

namespace quorvane::security_testing {
namespace {

namespace fs = std::filesystem;
namespace aid = api::aid;

constexpr int kTerminals = 8;
constexpr int kRounds = 3;
constexpr int kUsersPerVisit = 3;  // added on one visit of the add screen, then updated
constexpr const char* kAdmin = "ADMIN01";
constexpr const char* kAdminPassword = "CRASH01";
constexpr const char* kUser = "USER01";

unsigned Seed() {
  if (const char* s = std::getenv("QUORVANE_CRASH_SEED"); s && *s) {
    return static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  }
  return std::random_device{}();
}

// One start of the region on `dir`/data.
testing::RegionProcessOptions RegionAt(const fs::path& dir, int start) {
  return {.binary = std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane",
          .data = dir / "data",
          .console = dir / ("console" + std::to_string(start)),
          .extra = {"--programs", QUORVANE_TEST_PROGRAM_DIR},
          .env = {std::string("QUORVANE_ADMIN_ID=") + kAdmin,
                  std::string("QUORVANE_ADMIN_PASSWORD=") + kAdminPassword,
                  std::string("QUORVANE_USER_ID=") + kUser, "QUORVANE_USER_PASSWORD=CRASH02"}};
}

// A change one terminal asked for: the user and the whole record it makes.
struct Change {
  std::string id;
  std::string record;
};

// What one terminal did in a round.
struct Log {
  std::vector<Change> told;         // success messages that reached it, in order
  std::optional<Change> in_flight;  // sent when the region died, no answer
  std::vector<std::string> wrong;   // answers that were neither success nor expected
};

std::string Id(int round, int terminal, int n) {
  char id[9];
  std::snprintf(id, sizeof id, "R%d%d%05d", round, terminal, n);
  return id;
}

// One terminal's work until the region goes: visits of the add screen, each
// adding a few users, then of the update screen changing each of them.
void Work(int port, int round, int terminal, Log& log, std::atomic<int>& told) {
  AdminTerminal a;
  if (!a.Connect(port) || !a.SignOn(kAdmin, kAdminPassword)) return;
  std::map<std::string, std::string> now;  // records this terminal was told of
  for (int n = 0;;) {
    if (!a.Choose("2", "KOOPR01R")) return;
    std::vector<std::string> added;
    for (int k = 0; k < kUsersPerVisit; ++k, ++n) {
      const TypedUser u{Id(round, terminal, n), "First" + std::to_string(n),
                        "Last" + std::to_string(n), "PW" + std::to_string(n), "U"};
      log.in_flight = Change{u.id, AddedRecord(u)};
      if (!a.Add(u)) return;
      if (a.Message() == "User " + u.id + " has been added ...") {
        log.told.push_back(*log.in_flight);
        now[u.id] = log.in_flight->record;
        added.push_back(u.id);
        ++told;
      } else {
        log.wrong.push_back("add " + u.id + ": " + a.Message());
      }
      log.in_flight.reset();
    }
    if (!a.BackToMenu(aid::kPf3) || !a.Choose("3", "KOOPR02R")) return;
    for (const std::string& id : added) {
      if (!a.Lookup(id)) return;
      if (a.Message() != "Press PF5 key to save your updates ...") {
        log.wrong.push_back("lookup " + id + ": " + a.Message());
        continue;
      }
      const std::string last = "Changed" + std::to_string(n);
      const std::string password = "NEW" + std::to_string(n);
      std::string record = now[id];
      record.replace(28, 20, (last + std::string(20, ' ')).substr(0, 20));
      record.replace(48, 8, (password + std::string(8, ' ')).substr(0, 8));
      log.in_flight = Change{id, record};
      if (!a.Save(last, password)) return;
      if (a.Message() == "User " + id + " has been updated ...") {
        log.told.push_back(*log.in_flight);
        now[id] = record;
        ++told;
      } else {
        log.wrong.push_back("update " + id + ": " + a.Message());
      }
      log.in_flight.reset();
    }
    if (!a.BackToMenu(aid::kPf12)) return;
  }
}

// A record for a failure message: its binary zeros as dots.
std::string Printable(std::string r) {
  for (char& c : r) {
    if (c == '\0') c = '.';
  }
  return "'" + r + "'";
}

// SQLite's own check of the whole file.
std::string IntegrityCheck(const fs::path& db) {
  sqlite3* h = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return result;
}

class CrashTest : public ::testing::Test {
 protected:
  CrashTest() : dir_(testing::FreshTestDir("qv-crash-")) {}
  ~CrashTest() override { fs::remove_all(dir_); }

  // After a start: the region is up, a terminal signs on (which also opens
  // USRSEC in the region, recovering it), and the file holds what the
  // terminals were told plus at most their changes in flight.
  void Check(testing::RegionProcess& region, const std::vector<Log>& logs) {
    ASSERT_NE(region.port(), 0) << region.console();
    ASSERT_TRUE(region.running()) << region.console();
    AdminTerminal probe;
    ASSERT_TRUE(probe.Connect(region.port())) << probe.error();
    ASSERT_TRUE(probe.SignOn(kAdmin, kAdminPassword)) << probe.error();

    const fs::path db = dir_ / "data" / "USRSEC.db";
    EXPECT_EQ(IntegrityCheck(db), "ok");
    std::map<std::string, std::string> stored;
    for (std::string& r : testing::ReadAllRecords(db)) {
      std::string id = r.substr(0, 8);
      while (!id.empty() && id.back() == ' ') id.pop_back();
      stored[id] = std::move(r);
    }
    // What may be there now, by user: what it was, what a terminal was told,
    // or a change in flight.
    std::map<std::string, std::vector<std::optional<std::string>>> allowed;
    std::map<std::string, std::optional<std::string>> told;
    for (const auto& [id, record] : known_) told[id] = record;
    for (const Log& log : logs) {
      for (const Change& c : log.told) told[c.id] = c.record;
    }
    for (const auto& [id, record] : told) allowed[id].push_back(record);
    for (const Log& log : logs) {
      if (log.in_flight) {
        auto& a = allowed[log.in_flight->id];
        if (a.empty()) a.push_back(std::nullopt);  // a new user: absent, or added
        a.push_back(log.in_flight->record);
      }
      for (const std::string& w : log.wrong) ADD_FAILURE() << w;
    }
    for (const auto& [id, states] : allowed) {
      std::optional<std::string> is;
      if (auto it = stored.find(id); it != stored.end()) is = it->second;
      bool ok = false;
      for (const std::optional<std::string>& s : states) ok = ok || s == is;
      EXPECT_TRUE(ok) << "user " << id << " is " << (is ? Printable(*is) : std::string("missing"))
                      << "; "
                      << (told[id] ? "a terminal was told " + Printable(*told[id])
                                   : std::string("no terminal was told of it"));
      known_[id] = is;
    }
    for (const auto& [id, record] : stored) {
      if (id == kAdmin || id == kUser) continue;
      EXPECT_TRUE(allowed.count(id)) << "a record no terminal wrote: " << Printable(record);
    }
  }

  fs::path dir_;
  std::map<std::string, std::optional<std::string>> known_;  // after the last check
};

TEST_F(CrashTest, WhatATerminalWasToldSurvivesAKill) {
  const unsigned seed = Seed();
  std::printf("crash test seed %u (QUORVANE_CRASH_SEED=%u repeats its kill moments)\n", seed, seed);
  std::fflush(stdout);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  int told_in_all = 0;
  std::vector<Log> logs;
  for (int round = 0; round <= kRounds; ++round) {
    SCOPED_TRACE("start " + std::to_string(round));
    testing::RegionProcess region(RegionAt(dir_, round));
    Check(region, logs);
    if (HasFatalFailure()) return;
    if (round == kRounds) {
      testing::ProcessResult stopped = region.Stop();
      EXPECT_EQ(stopped.exit_code, 0) << stopped.Describe();
      break;
    }
    logs.assign(kTerminals, Log{});
    std::atomic<int> told{0};
    std::vector<std::thread> terminals;
    for (int t = 0; t < kTerminals; ++t) {
      terminals.emplace_back(Work, region.port(), round, t, std::ref(logs[t]), std::ref(told));
    }
    // The kill comes once the terminals are at work, after a random while.
    EXPECT_TRUE(testing::WaitUntil([&] { return told > 0; }, std::chrono::seconds(30)))
        << region.console();
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(rng)));
    testing::ProcessResult killed = region.Kill();
    for (std::thread& t : terminals) t.join();
    EXPECT_EQ(killed.signal, SIGKILL) << killed.Describe();
    told_in_all += told;
  }
  EXPECT_GT(told_in_all, 0);
  std::printf("%d changes told to terminals over %d kills\n", told_in_all, kRounds);
}

}  // namespace
}  // namespace quorvane::security_testing
