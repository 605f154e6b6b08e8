// The unit-of-work log: its records read back up to a torn or damaged
// tail, units written again at the store's open, failures on either side of
// the commit point, and units over two data sets that stay whole when the
// process committing them is killed.
#include "app/platform/filestore/unit_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "app/platform/filestore/faulty_file_store.h"
#include "app/platform/filestore/keyed_file.h"
#include "app/platform/filestore/sqlite_store.h"
#include "app/platform/testing/process.h"
#include "app/platform/testing/scratch.h"

namespace quorvane::filestore {
namespace {

namespace fs = std::filesystem;
using ::quorvane::testing::ReadAllRecords;

class UnitLogTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = ::quorvane::testing::FreshTestDir("ul_"); }
  void TearDown() override { fs::remove_all(dir_); }

  std::string LogPath() const { return (dir_ / kUnitLogName).string(); }

  // Data set NAME (16-byte records, 8-byte keys) holding `records`.
  void MakeDataSet(const std::string& name, const std::vector<std::string>& records) {
    std::unique_ptr<KeyedFile> f;
    Status s = KeyedFile::Create((dir_ / (name + ".db")).string(), {16, 8}, &f);
    if (s.ok()) s = f->Begin();
    for (const std::string& r : records) {
      if (s.ok()) s = f->Insert(r);
    }
    if (s.ok()) s = f->Commit();
    ASSERT_TRUE(s.ok()) << s.message();
  }

  // A log holding `units` as a process killed after their commit point
  // leaves it: appended and synced, those in `finished` marked so right
  // after their own, never cut back.
  void LeaveLog(const std::vector<std::vector<DataSetChanges>>& units,
                const std::vector<int>& finished = {}) {
    std::unique_ptr<UnitLog> log;
    ASSERT_TRUE(UnitLog::Open(
                    LogPath(), [] { return Status::Ok(); }, &log)
                    .ok());
    for (std::size_t i = 0; i < units.size(); ++i) {
      std::uint64_t id = 0;
      ASSERT_TRUE(log->Append(units[i], &id).ok());
      if (std::find(finished.begin(), finished.end(), static_cast<int>(i)) != finished.end()) {
        log->Finished(id);
      }
    }
  }

  // Writes `bytes` over the log at `at`.
  void Overwrite(std::uintmax_t at, const std::string& bytes) {
    std::FILE* f = std::fopen(LogPath().c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(at), SEEK_SET);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  std::vector<std::string> Records(const std::string& name) {
    return ReadAllRecords(dir_ / (name + ".db"));
  }

  fs::path dir_;
};

DataSetChanges Part(const std::string& name, std::vector<Change> changes) {
  return {name, nullptr, std::move(changes)};
}
Change Add(const std::string& r) { return {Change::Kind::kInsert, r}; }
Change Put(const std::string& r) { return {Change::Kind::kReplace, r}; }
Change Del(const std::string& k) { return {Change::Kind::kErase, k}; }

TEST_F(UnitLogTest, ReadsWholeRecordsUpToATornOrDamagedTail) {
  LeaveLog({{Part("A", {Add("K0000001new.....")}), Part("B", {Del("K0000002")})},
            {Part("A", {Put("K0000001upd.....")})}},
           {0});
  // Where the records end: the header, then each record's length and
  // checksum and its payload (type, id, parts; per part its name, count and
  // changes: kind, length, bytes).
  constexpr std::uintmax_t kHeader = 8 + 8, kFrame = 4 + 4, kUnit = 1 + 8 + 2;
  constexpr std::uintmax_t kFirstUnit =
      kFrame + kUnit + (1 + 1 + 4 + 1 + 4 + 16) + (1 + 1 + 4 + 1 + 4 + 8);
  constexpr std::uintmax_t kFinished = kFrame + 1 + 8;
  const std::uintmax_t second_record = kHeader + kFirstUnit + kFinished;
  const std::uintmax_t whole = second_record + kFrame + kUnit + (1 + 1 + 4 + 1 + 4 + 16);
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::size_t units;
  } cases[] = {
      {"whole", [] {}, 2},
      {"the last record cut short", [&] { Overwrite(whole - 3, std::string(3, '\0')); }, 1},
      {"cut inside the last record's length",
       [&] { Overwrite(second_record + 2, std::string(whole - second_record - 2, '\0')); }, 1},
      {"a byte of the last record changed", [&] { Overwrite(whole - 5, "X"); }, 1},
      {"cut inside the header", [&] { fs::resize_file(LogPath(), 4); }, 0},
  };
  const std::string saved = LogPath() + ".saved";
  fs::copy_file(LogPath(), saved);
  for (const Case& c : cases) {
    fs::copy_file(saved, LogPath(), fs::copy_options::overwrite_existing);
    c.damage();
    std::vector<LoggedUnit> units;
    ASSERT_TRUE(ReadUnitLog(LogPath(), &units).ok()) << c.what;
    ASSERT_EQ(units.size(), c.units) << c.what;
    if (c.units == 0) continue;
    EXPECT_TRUE(units[0].finished) << c.what;
    ASSERT_EQ(units[0].parts.size(), 2u) << c.what;
    EXPECT_EQ(units[0].parts[1].dataset, "B") << c.what;
    EXPECT_EQ(units[0].parts[1].changes[0].kind, Change::Kind::kErase) << c.what;
    EXPECT_EQ(units[0].parts[1].changes[0].bytes, "K0000002") << c.what;
    if (c.units == 2) EXPECT_FALSE(units[1].finished) << c.what;
  }
  // A log opened afresh (after the units were written again) or cut back is
  // a new generation: the records left of the last one are never read again.
  fs::copy_file(saved, LogPath(), fs::copy_options::overwrite_existing);
  {
    std::unique_ptr<UnitLog> log;
    ASSERT_TRUE(UnitLog::Open(
                    LogPath(), [] { return Status::Ok(); }, &log)
                    .ok());
    std::vector<LoggedUnit> units;
    ASSERT_TRUE(ReadUnitLog(LogPath(), &units).ok());
    EXPECT_TRUE(units.empty());
    std::uint64_t id = 0;
    ASSERT_TRUE(log->Append({Part("C", {Del("K0000009")})}, &id).ok());
    log->Finished(id);
    ASSERT_TRUE(log->Append({Part("C", {Del("K0000008")})}, &id).ok());
    ASSERT_TRUE(ReadUnitLog(LogPath(), &units).ok());
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[1].parts[0].changes[0].bytes, "K0000008");
    log->Finished(id);
    log->Close();  // nothing in flight: cut back
    ASSERT_TRUE(ReadUnitLog(LogPath(), &units).ok());
    EXPECT_TRUE(units.empty());
  }
  // Not a log at all: said, not taken for an empty one.
  std::FILE* f = std::fopen(LogPath().c_str(), "wb");
  std::fputs("something else entirely", f);
  std::fclose(f);
  std::vector<LoggedUnit> units;
  EXPECT_EQ(ReadUnitLog(LogPath(), &units).code(), Code::kNotKeyed);
}

// What a killed process left at any point after the commit point: the open
// writes every unit again, whatever part of it had reached its data sets.
TEST_F(UnitLogTest, TheStoresOpenMakesEveryLoggedUnitWhole) {
  struct Case {
    const char* what;
    std::vector<std::string> a_before, b_before;  // as the kill left them
  } cases[] = {
      {"nothing written", {"K0000001old.....", "K0000002old....."}, {"K0000003old....."}},
      {"A written, B not", {"K0000001new.....", "K0000002upd....."}, {"K0000003old....."}},
      {"both written", {"K0000001new.....", "K0000002upd....."}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    MakeDataSet("A", c.a_before);
    MakeDataSet("B", c.b_before);
    // Unit 1: A's K1 replaced and K2 rewritten, B's K3 deleted; unit 2
    // (later, so it wins): A's K2 rewritten again.
    LeaveLog({{Part("A", {Put("K0000001new....."), Put("K0000002mid.....")}),
               Part("B", {Del("K0000003")})},
              {Part("A", {Put("K0000002upd.....")})}},
             {0});
    {
      SqliteFileStore store(dir_.string());
      Recovery r;
      ASSERT_TRUE(store.Open(&r).ok());
      EXPECT_EQ(r.units, 2u);
      EXPECT_EQ(r.unfinished, 1u);
    }
    EXPECT_EQ(Records("A"), (std::vector<std::string>{"K0000001new.....", "K0000002upd....."}));
    EXPECT_EQ(Records("B"), std::vector<std::string>{});
    std::vector<LoggedUnit> left;
    ASSERT_TRUE(ReadUnitLog(LogPath(), &left).ok());
    EXPECT_TRUE(left.empty()) << "the open starts the log afresh";
  }
}

TEST_F(UnitLogTest, AStartThatCannotFinishAUnitSaysWhichDataSet) {
  MakeDataSet("A", {});
  LeaveLog({{Part("A", {Add("K0000001new.....")}), Part("GONE", {Add("K0000001new.....")})}});
  SqliteFileStore store(dir_.string());
  Status s = store.Open();
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("data set GONE"), std::string::npos) << s.message();
  // Nothing commits past it.
  auto unit = store.Begin({});
  ASSERT_TRUE(unit->Write("A", "K0000009new.....").ok());
  std::vector<std::string> committed;
  EXPECT_FALSE(unit->Commit(&committed).ok());
}

// Failures on either side of the commit point, injected beneath a store
// over A and B. Only a failed log write reaches the task; a failed data set
// write is finished by the next commit, or by the next start.
TEST_F(UnitLogTest, AFailedCommitIsNeverHalfMade) {
  using Op = FaultyFileStore::Op;
  struct Case {
    const char* what;
    Op op;
    const char* dataset;
    int failures;         // how many times the operation fails (-1: always)
    bool told_ok;         // the task's commit succeeds
    bool next_commit_ok;  // a later unit's commit (of another key)
    bool whole_at_once;   // after that later commit: in A and B
  } cases[] = {
      {"the log write fails", Op::kCommit, "A", -1, false, false, false},
      {"the log write fails once", Op::kCommit, "B", 1, false, true, false},
      {"the first data set's write fails once", Op::kWrite, "A", 1, true, true, true},
      {"the second data set's write fails once", Op::kWrite, "B", 1, true, true, true},
      {"the second data set's write keeps failing", Op::kWrite, "B", -1, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    MakeDataSet("A", {});
    MakeDataSet("B", {});
    std::atomic<int> left{c.failures};
    {
      SqliteFileStore base(dir_.string());
      ASSERT_TRUE(base.Open().ok());
      FaultyFileStore store(base.data_sets(), [&](Op op, std::string_view ds, std::string_view) {
        return op == c.op && ds == c.dataset && (c.failures < 0 || left.fetch_sub(1) > 0);
      });
      auto commit = [&](const std::string& key) {
        auto unit = store.Begin({.hold_wait = std::chrono::milliseconds(50)});
        for (const char* ds : {"A", "B"}) EXPECT_TRUE(unit->Write(ds, key + "new.....").ok());
        std::vector<std::string> committed;
        Status s = unit->Commit(&committed);
        EXPECT_EQ(committed,
                  s.ok() ? (std::vector<std::string>{"A", "B"}) : std::vector<std::string>{});
        return s;
      };
      Status s = commit("K0000001");
      EXPECT_EQ(s.ok(), c.told_ok) << s.message();
      if (!s.ok()) EXPECT_EQ(s.code(), Code::kIoError);
      s = commit("K0000002");
      EXPECT_EQ(s.ok(), c.next_commit_ok) << s.message();
      const std::vector<std::string> one{"K0000001new....."};
      const std::vector<std::string> both{"K0000001new.....", "K0000002new....."};
      const std::vector<std::string> second_only{"K0000002new....."};
      for (const char* ds : {"A", "B"}) {
        std::vector<std::string> got = Records(ds);
        if (c.whole_at_once) {
          EXPECT_EQ(got, both) << ds;
        } else if (!c.told_ok) {
          EXPECT_EQ(got, c.next_commit_ok ? second_only : std::vector<std::string>{}) << ds;
        }
      }
      if (c.told_ok && !c.whole_at_once) {
        // Committed but not yet written to B: its key stays held meanwhile.
        EXPECT_EQ(Records("A"), one);
        char rec[16];
        EXPECT_EQ(store.Begin({.hold_wait = std::chrono::milliseconds(20)})
                      ->Read("B", "K0000001", rec, true)
                      .code(),
                  Code::kTimedOut);
      }
    }
    // A restart (without the failures) finishes whatever was committed.
    {
      SqliteFileStore again(dir_.string());
      ASSERT_TRUE(again.Open().ok());
    }
    const std::vector<std::string> a = Records("A");
    EXPECT_EQ(Records("B"), a) << "a unit is in both data sets or in neither";
    EXPECT_EQ(!a.empty() && a[0] == "K0000001new.....", c.told_ok);
  }
}

// A child commits units over A and B from several threads and is killed with
// SIGKILL at a moment drawn from a printed seed (QUORVANE_CRASH_SEED=N
// repeats it), several rounds on one directory. After each, the store's open
// must leave every acknowledged unit whole, and none half.
TEST_F(UnitLogTest, UnitsOverTwoDataSetsStayWholeWhenTheProcessIsKilled) {
  constexpr int kRounds = 5, kThreads = 4;
  unsigned seed = std::random_device{}();
  if (const char* s = std::getenv("QUORVANE_CRASH_SEED"); s && *s) seed = std::stoul(s);
  std::printf("crash test seed %u (QUORVANE_CRASH_SEED=%u repeats its kill moments)\n", seed, seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  MakeDataSet("A", {});
  MakeDataSet("B", {});
  // The last unit each thread was told of, by round (-1: none).
  std::vector<std::array<int, kThreads>> acked;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ::quorvane::testing::BackgroundProcess child(
        {.argv = {std::string(QUORVANE_TEST_BIN_DIR) + "/unit_loop_child", dir_.string(),
                  std::to_string(round)}});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(::quorvane::testing::WaitUntil(
        [&] { return child.Out().size() > 40 || !child.Running(); }, std::chrono::seconds(60)));
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 200));
    const ::quorvane::testing::ProcessResult ended = child.Kill();
    ASSERT_TRUE(ended.timed_out) << "the child ended before it was killed: " << ended.Describe();
    std::array<int, kThreads> last;
    last.fill(-1);
    std::istringstream lines(child.Out());
    for (int t, i; lines >> t >> i;) last[static_cast<std::size_t>(t)] = i;
    acked.push_back(last);
    {
      SqliteFileStore store(dir_.string());
      Recovery r;
      ASSERT_TRUE(store.Open(&r).ok());
      std::printf("round %d: %llu units in the log, %llu of them unfinished\n", round,
                  static_cast<unsigned long long>(r.units),
                  static_cast<unsigned long long>(r.unfinished));
    }
    const std::vector<std::string> a = Records("A"), b = Records("B");
    ASSERT_EQ(a, b) << "a unit is in one data set and not the other";
    // Each thread's keys of each round so far: unit j's state, j the last
    // unit told of or the one after it (committed as the kill came).
    std::map<std::string, std::vector<std::string>> by_thread;
    for (const std::string& rec : a) by_thread[rec.substr(0, 2)].push_back(rec);
    for (int r = 0; r <= round; ++r) {
      for (int t = 0; t < kThreads; ++t) {
        const std::string prefix = std::to_string(r) + std::to_string(t);
        const std::vector<std::string>& got = by_thread[prefix];
        const int told = acked[static_cast<std::size_t>(r)][static_cast<std::size_t>(t)];
        if (got.empty()) {
          EXPECT_EQ(told, -1) << prefix << ": unit " << told << " was acknowledged but is lost";
          continue;
        }
        const int j = std::stoi(got.back().substr(2, 6));
        EXPECT_GE(j, told) << prefix << ": unit " << told << " was acknowledged but is lost";
        EXPECT_LE(j, told + 1) << prefix;
        char key[16];
        std::snprintf(key, sizeof key, "%s%06d", prefix.c_str(), j);
        std::vector<std::string> want;
        if (j >= 1) {
          char prev[16];
          std::snprintf(prev, sizeof prev, "%s%06d", prefix.c_str(), j - 1);
          want.push_back(std::string(prev) + "upd.....");
        }
        want.push_back(std::string(key) + "new.....");
        EXPECT_EQ(got, want) << prefix << ": not the state after one whole unit";
      }
    }
  }
}

}  // namespace
}  // namespace quorvane::filestore
