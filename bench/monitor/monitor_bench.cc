// Monitor benchmarks; prints its figures.
//   1. Sign-on interactions per second in-process (ENTER with an existing user
//      id: the READ of USRSEC, the compare, the screen sent), one worker and
//      one per hardware thread.
//   2. The menu to the transaction view and back, per terminal signed on
//      once: option 7 and ENTER on the main menu (the view comes up), a
//      transaction id and ENTER (one keyed READ for update), PF3 back to the
//      menu; one worker and one per hardware thread.
//   3. One keyed READ through the monitor against a bare SQLite point lookup
//      of the same keys, in the same run; and a browse of a 10-record page
//      (STARTBR at a key, 10 READNEXT, ENDBR, as a list screen reads one)
//      against that keyed READ.
//   4. Tasks per second that each add one record and commit durably, against
//      the sqlite3 shell doing the same inserts one transaction each
//      (WAL, synchronous=FULL), in the same run.
// Usage: monitor_bench [--quick]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/api/aid.h"
#include "app/platform/cli/transactions.h"
#include "app/platform/filestore/keyed_file.h"
#include "app/platform/testing/test_terminal.h"

namespace {

using namespace quorvane;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string UserRecord(const std::string& id, const std::string& pw) {
  std::string r(80, ' ');
  r.replace(0, id.size(), id);
  r.replace(48, pw.size(), pw);
  r[56] = 'U';
  return r;
}

void SignonThroughput(int workers, int terminals, int per_terminal) {
  testing::TestRegionOptions o;
  o.program_dir = QUORVANE_BENCH_PROGRAM_DIR;
  o.workers = workers;
  // Every ENTER here is a failed sign-on: without this the region would
  // delay the answers as it does to a guessing client (signon_guessing
  // measures that).
  o.signon_guard.first_delay = std::chrono::milliseconds(0);
  testing::TestRegion region(o);
  std::vector<std::string> users;
  for (int i = 0; i < 1000; ++i) users.push_back(UserRecord("U" + std::to_string(10000 + i), "PW"));
  region.CreateFile("USRSEC", 80, 8, users);
  std::vector<std::unique_ptr<testing::TestTerminal>> ts;
  for (int i = 0; i < terminals; ++i) ts.push_back(std::make_unique<testing::TestTerminal>(region));
  std::atomic<long> done{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < terminals; ++i) {
    threads.emplace_back([&, i] {
      testing::TestTerminal& t = *ts[i];
      for (int n = 0; n < per_terminal; ++n) {
        t.Type("SGN-USER-ID", "U" + std::to_string(10000 + (i * 37 + n) % 1000));
        t.Type("SGN-PASSWORD", "WRONG");
        if (!t.Press(api::aid::kEnter)) std::abort();
        ++done;
      }
    });
  }
  for (auto& th : threads) th.join();
  double s = Seconds(Clock::now() - start);
  std::printf("sign-on ENTER, %2d worker(s), %3d terminals: %8.0f interactions/s (%ld in %.2f s)\n",
              workers, terminals, done / s, done.load(), s);
}

// A TRANSACT record with the key `id` and a plain positive amount.
std::string TransactionRecord(int id) {
  char key[17];
  std::snprintf(key, sizeof key, "%016d", id);
  std::string r(350, ' ');
  r.replace(0, 16, key);
  r.replace(16, 6, "015411");
  r.replace(32, 9, "Groceries");
  r.replace(132, 11, "00000012345");
  r.replace(262, 16, "9900010000000017");
  r.replace(278, 26, "2024-03-01 17:20:55.000000");
  r.replace(304, 26, "2024-03-02 04:30:00.000000");
  return r;
}

void MenuViewThroughput(int workers, int terminals, int per_terminal) {
  testing::TestRegionOptions o;
  o.program_dir = QUORVANE_BENCH_PROGRAM_DIR;
  o.workers = workers;
  testing::TestRegion region(o);
  cli::InstallTransactions(region.region());  // the product's: KN00 and KV01 among them
  region.CreateFile("USRSEC", 80, 8, {UserRecord("U10000", "PW")});
  constexpr int kRecords = 1000;
  std::vector<std::string> txns;
  for (int i = 0; i < kRecords; ++i) txns.push_back(TransactionRecord(i));
  region.CreateFile("TRANSACT", 350, 16, txns);
  std::vector<std::unique_ptr<testing::TestTerminal>> ts;
  for (int i = 0; i < terminals; ++i) {
    ts.push_back(std::make_unique<testing::TestTerminal>(region));
    testing::TestTerminal& t = *ts.back();
    t.Type("SGN-USER-ID", "U10000");
    t.Type("SGN-PASSWORD", "PW");
    if (!t.Press(api::aid::kEnter) || t.RawField("HDR-TRANID") != "KN00") std::abort();
  }
  std::atomic<long> loops{0}, wrong{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < terminals; ++i) {
    threads.emplace_back([&, i] {
      testing::TestTerminal& t = *ts[i];
      char id[17];
      for (int n = 0; n < per_terminal; ++n) {
        t.Type("MNU-OPTION", "7");
        if (!t.Press(api::aid::kEnter)) std::abort();
        std::snprintf(id, sizeof id, "%016d", (i * 37 + n) % kRecords);
        t.Type("TV-ID-INPUT", id);
        if (!t.Press(api::aid::kEnter)) std::abort();
        if (t.Field("TV-ID") != id) ++wrong;
        if (!t.Press(api::aid::kPf3)) std::abort();
        if (t.RawField("HDR-TRANID") != "KN00") ++wrong;
        ++loops;
      }
    });
  }
  for (auto& th : threads) th.join();
  double s = Seconds(Clock::now() - start);
  std::printf(
      "menu to view and back, %2d worker(s), %3d terminals: %8.0f loops/s, %8.0f "
      "interactions/s (%ld loops in %.2f s)%s\n",
      workers, terminals, loops / s, 3 * loops / s, loops.load(), s,
      wrong ? " (WRONG SCREENS!)" : "");
}

// Reads through the monitor from inside one task.
struct ReadBench {
  std::vector<std::string> keys;
  double seconds = 0;
  long misses = 0;
} g_read;

void ReadProgram(api::CommandInterface& cics) {
  char rec[100];
  auto start = Clock::now();
  for (const std::string& k : g_read.keys) {
    api::Response r = cics.Read("BENCHF", rec, sizeof rec, k.data(), 10, api::Update::kNo);
    if (r.resp != api::kNormal) ++g_read.misses;
  }
  g_read.seconds = Seconds(Clock::now() - start);
  cics.SendText("done", 4);
  cics.Return();
}

// Pages browsed through the monitor from inside one task.
struct BrowseBench {
  std::vector<std::string> keys;  // where each page starts
  double seconds = 0;
  long misses = 0;
} g_browse;

void BrowseProgram(api::CommandInterface& cics) {
  char rec[100];
  char ridfld[10];
  auto start = Clock::now();
  for (const std::string& k : g_browse.keys) {
    std::memcpy(ridfld, k.data(), sizeof ridfld);
    if (cics.StartBr("BENCHF", ridfld, 10).resp != api::kNormal) ++g_browse.misses;
    for (int i = 0; i < 10; ++i) {
      if (cics.ReadNext("BENCHF", rec, sizeof rec, ridfld, 10).resp != api::kNormal) {
        ++g_browse.misses;
      }
    }
    cics.EndBr("BENCHF");
  }
  g_browse.seconds = Seconds(Clock::now() - start);
  cics.SendText("done", 4);
  cics.Return();
}

void ReadRatio(int records, int reads) {
  testing::TestRegionOptions o;
  o.program_dir = QUORVANE_BENCH_PROGRAM_DIR;
  testing::TestRegion region(o);
  std::vector<std::string> recs;
  for (int i = 0; i < records; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "%010d", i * 7);
    std::string r(key, 10);
    r.resize(100, 'r');
    recs.push_back(r);
  }
  region.CreateFile("BENCHF", 100, 10, recs);
  std::mt19937 rng(42);
  for (int i = 0; i < reads; ++i) g_read.keys.push_back(recs[rng() % recs.size()].substr(0, 10));
  region.region().programs().Install("QBREAD", ReadProgram);
  region.region().InstallTransaction("QB01", "QBREAD");
  const int pages = reads / 10;
  // Pages that end before the last record.
  for (int i = 0; i < pages; ++i) {
    g_browse.keys.push_back(recs[rng() % (recs.size() - 10)].substr(0, 10));
  }
  region.region().programs().Install("QBBROWSE", BrowseProgram);
  region.region().InstallTransaction("QB03", "QBBROWSE");

  // Bare: the same keys on one connection, prepared statement, copy out.
  std::unique_ptr<filestore::KeyedFile> f;
  filestore::KeyedFile::Open(region.data_dir() + "/BENCHF.db",
                             filestore::KeyedFile::Mode::kReadOnly, &f);
  auto bare = [&] {
    char rec[100];
    bool found;
    auto start = Clock::now();
    for (const std::string& k : g_read.keys) f->GetInto(k, rec, &found);
    return Seconds(Clock::now() - start);
  };
  auto run = [&](const char* transid, const double& seconds) {
    testing::TestTerminal t(region);
    t.Press(api::aid::kPf3);
    t.TypeText(transid);
    t.Press(api::aid::kEnter);
    return seconds;
  };
  double best_bare = 1e9, best_mon = 1e9, best_browse = 1e9;
  for (int round = 0; round < 3; ++round) {
    best_bare = std::min(best_bare, bare());
    best_mon = std::min(best_mon, run("QB01", g_read.seconds));
    best_browse = std::min(best_browse, run("QB03", g_browse.seconds));
  }
  const double read_ns = best_mon / reads * 1e9, page_ns = best_browse / pages * 1e9;
  std::printf("keyed READ (%d records): monitor %.0f ns, bare SQLite %.0f ns, ratio %.2f%s\n",
              records, read_ns, best_bare / reads * 1e9, best_mon / best_bare,
              g_read.misses ? " (MISSES!)" : "");
  std::printf("browse of a 10-record page (%d records): %.0f ns, %.2f keyed READs%s\n", records,
              page_ns, page_ns / read_ns, g_browse.misses ? " (MISSES!)" : "");
}

// Each task adds one record.
std::atomic<int> g_next_key{0};
void WriteProgram(api::CommandInterface& cics) {
  char rec[100];
  std::memset(rec, 'w', sizeof rec);
  std::snprintf(rec, 11, "%010d", g_next_key++);
  rec[10] = 'w';
  cics.Write("WBENCH", rec, sizeof rec, rec, 10);
  cics.SendText("ok", 2);
  cics.Return();
}

void WriteRatio(int terminals, int per_terminal) {
  testing::TestRegionOptions o;
  o.program_dir = QUORVANE_BENCH_PROGRAM_DIR;
  o.workers = 0;  // the region's default
  testing::TestRegion region(o);
  region.CreateFile("WBENCH", 100, 10, {});
  region.region().programs().Install("QBWRITE", WriteProgram);
  region.region().InstallTransaction("QB02", "QBWRITE");
  std::vector<std::unique_ptr<testing::TestTerminal>> ts;
  for (int i = 0; i < terminals; ++i) {
    ts.push_back(std::make_unique<testing::TestTerminal>(region));
    ts.back()->Press(api::aid::kPf3);
  }
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < terminals; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < per_terminal; ++n) {
        ts[i]->TypeText("QB02");
        if (!ts[i]->Press(api::aid::kEnter)) std::abort();
      }
    });
  }
  for (auto& th : threads) th.join();
  double mon = Seconds(Clock::now() - start);
  int total = terminals * per_terminal;
  if (region.Count("WBENCH") != static_cast<std::uint64_t>(total)) std::printf("LOST RECORDS!\n");

  // The sqlite3 shell: the same number of inserts, one transaction each.
  std::string dir = region.data_dir();
  std::string script = dir + "/inserts.sql";
  {
    std::ofstream sql(script);
    sql << "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=FULL;\n"
           "CREATE TABLE records(k BLOB NOT NULL PRIMARY KEY, rec BLOB NOT NULL) STRICT, "
           "WITHOUT ROWID;\n";
    for (int i = 0; i < total; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "%010d", i);
      sql << "BEGIN; INSERT INTO records VALUES(CAST('" << key << "' AS BLOB), CAST('" << key
          << std::string(90, 'w') << "' AS BLOB)); COMMIT;\n";
    }
  }
  std::string cmd = "sqlite3 " + dir + "/shell.db < " + script + " > /dev/null";
  auto s0 = Clock::now();
  int rc = std::system(cmd.c_str());
  double shell = Seconds(Clock::now() - s0);
  std::printf(
      "durable add, %3d terminals: monitor %7.0f tasks/s, sqlite3 shell %7.0f inserts/s, "
      "ratio %.2f%s\n",
      terminals, total / mon, total / shell, shell / mon, rc ? " (sqlite3 failed)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  int hw = static_cast<int>(std::thread::hardware_concurrency());
  int per = quick ? 200 : 5000;
  SignonThroughput(1, 4, per);
  SignonThroughput(hw, 4 * hw, per);
  MenuViewThroughput(1, 4, per / 3);
  MenuViewThroughput(hw, 4 * hw, per / 3);
  ReadRatio(quick ? 2000 : 100000, quick ? 20000 : 200000);
  WriteRatio(1, quick ? 50 : 500);
  WriteRatio(16, quick ? 20 : 200);
  WriteRatio(64, quick ? 10 : 60);
  return 0;
}
