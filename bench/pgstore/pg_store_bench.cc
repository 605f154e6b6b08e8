// Benchmarks of the keyed store on PostgreSQL; prints its figures.
//   1. One keyed READ through the monitor (a task reading keys one after
//      another) against a bare libpq prepared point lookup of the same keys,
//      binary in and out, on one connection.
//      And a browse of a 10-record page through the monitor (STARTBR at a
//      key, 10 READNEXT, ENDBR, as a list screen reads one) against that
//      keyed READ (target: within 2 keyed READs).
//   2. Update-user interactions per second (the update-user screen's PF5:
//      the record read for update, rewritten, committed, the answer sent)
//      with N terminals spread over two regions, each region on a pool of
//      its own, against pgbench running the same statements (the rights read,
//      hold, read for update, update, the unit's id with the commit, release)
//      with N clients, in the same run, on as many connections, and the CPU
//      each side spent per unit: its client (the terminals' own work;
//      pgbench), the regions, the server.
//      Each terminal's thread runs its tasks, as a listener's lane runs
//      its connections' (a wait for the database hands a lane to a spare
//      thread); --on-workers runs them on the regions' workers instead, as
//      for a host whose threads do not run tasks. Durable when the server
//      commits durably (fsync and synchronous_commit on; the figures say
//      which).
// The store is a fresh schema of the cluster named by QUORVANE_BENCH_PG (or
// QUORVANE_TEST_PG), dropped at the end; scripts/pg_cluster.sh with
// QUORVANE_PG_DURABLE=1 starts a durable throwaway one.
// Usage: pg_store_bench [--quick] [--workers N] [--connections N] [--terminals N] [--on-workers]
//                       [--pgbench-threads N]
//   --workers: worker threads per region (default 16)
//   --connections: each region's pool in the update comparison (default:
//   as many as its terminals, so that both sides have one connection per
//   client; a region without --store-connections keeps 2 per worker)
//   --terminals: one update comparison with N terminals (2 to 100), the
//   reads left out (default: 16 and 100, after the reads)
//   --pgbench-threads: pgbench's threads (-j; default one per core, each
//   serving several clients; as many as the terminals: a thread per client,
//   as the terminals have)
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/transactions.h"
#include "app/platform/api/aid.h"
#include "app/platform/filestore/pg_data_set.h"
#include "app/platform/filestore/pg_store.h"
#include "app/platform/monitor/console.h"
#include "app/platform/monitor/region.h"
#include "app/platform/monitor/terminal_host.h"
#include "app/platform/testing/test_terminal.h"

namespace {

using namespace quorvane;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU seconds (user and system) of the calling thread, of this process, and
// of the children waited for so far.
double CpuOf(int clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}
double ThreadCpu() { return CpuOf(CLOCK_THREAD_CPUTIME_ID); }
double ProcessCpu() { return CpuOf(CLOCK_PROCESS_CPUTIME_ID); }
// Context switches (voluntary and not) of this process's threads, and of
// the children waited for so far.
double Switches(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_nvcsw + u.ru_nivcsw);
}
double ChildrenCpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

// The fields of /proc/PID/stat after the command, from its state on (the
// parent's pid at 1; utime, stime, cutime and cstime at 11 to 14); empty
// when unreadable.
std::vector<std::string> ProcStat(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  std::getline(stat, line);
  std::vector<std::string> f;
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return f;
  std::size_t at = close + 2;
  while (at < line.size()) {
    std::size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    f.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return f;
}

// The parent's pid in ProcStat's fields; 0 when they lack it.
long ParentIn(const std::vector<std::string>& f) {
  return f.size() > 1 ? std::atol(f[1].c_str()) : 0;
}

// The CPU seconds in ProcStat's fields (user and system, its children's
// that it waited for included); -1 when they lack them.
double CpuIn(const std::vector<std::string>& f, bool with_children) {
  if (f.size() < 15) return -1;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double t = std::atof(f[11].c_str()) + std::atof(f[12].c_str());
  if (with_children) t += std::atof(f[13].c_str()) + std::atof(f[14].c_str());
  return t / tick;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "pg_store_bench: %s\n", what.c_str());
  std::exit(1);
}

void Check(const Status& s, const std::string& what) {
  if (!s.ok()) Fail(what + ": " + s.message());
}

constexpr const char* kAdmin = "BADMIN";
constexpr const char* kAdminPassword = "BENCHPW";

std::string UserRecord(const std::string& id, const std::string& pw, char type) {
  std::string r(80, ' ');
  r.replace(0, id.size(), id);
  r.replace(8, 5, "Bench");
  r.replace(28, 4, "User");
  r.replace(48, pw.size(), pw);
  r[56] = type;
  return r;
}

std::string UserId(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "B%07d", i);
  return id;
}

// The bench's own schema of the cluster, with its data sets.
struct Store {
  filestore::PgLocation where;
  std::string uri;

  Store(const std::string& cluster, int records, int users) {
    const std::string schema = "bench_" + std::to_string(::getpid());
    uri = cluster + (cluster.find('?') == std::string::npos ? "?" : "&") + "schema=" + schema;
    Check(filestore::ParsePgUri(uri, &where), "the store's URI");
    std::unique_ptr<filestore::PgLoader> loader;
    Check(filestore::PgLoader::Begin(where, &loader), "connect");
    Check(loader->Create("BENCHF", {100, 10}), "create BENCHF");
    for (int i = 0; i < records; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "%010d", i * 7);
      std::string r(key, 10);
      r.resize(100, 'r');
      Check(loader->Insert("BENCHF", r), "load BENCHF");
    }
    Check(loader->Create("USRSEC", {80, 8}), "create USRSEC");
    Check(loader->Insert("USRSEC", UserRecord(kAdmin, kAdminPassword, 'A')), "load USRSEC");
    for (int i = 0; i < users; ++i) {
      Check(loader->Insert("USRSEC", UserRecord(UserId(i), "START", 'U')), "load USRSEC");
    }
    Check(loader->Commit(), "commit the data sets");
  }
  ~Store() {
    std::unique_ptr<filestore::PgConnection> c;
    if (filestore::PgConnection::Open(where, "pg_store_bench", &c).ok()) {
      c->Simple("drop", "DROP SCHEMA " + filestore::QuoteIdent(where.schema) + " CASCADE");
    }
  }
  std::string Setting(const std::string& name) {
    std::unique_ptr<filestore::PgConnection> c;
    filestore::PgResult r;
    if (!filestore::PgConnection::Open(where, "pg_store_bench", &c).ok() ||
        !c->Run("setting", "SELECT current_setting($1)", {filestore::PgParam::Text(name)}, &r)
             .ok() ||
        r.rows() != 1) {
      return "?";
    }
    return std::string(r.value(0, 0));
  }
  // The server's process (the parent of a backend), when it runs on this
  // machine; 0 otherwise.
  long ServerPid() {
    std::unique_ptr<filestore::PgConnection> c;
    filestore::PgResult r;
    if (!filestore::PgConnection::Open(where, "pg_store_bench", &c).ok() ||
        !c->Run("pid", "SELECT pg_backend_pid()::text", {}, &r).ok() || r.rows() != 1) {
      return 0;
    }
    return ParentIn(ProcStat(std::string(r.value(0, 0))));
  }
};

// The server's CPU seconds so far: the postmaster, the backends it reaped
// and those alive; -1 when the server is not a process of this machine.
double ServerCpu(long postmaster) {
  if (postmaster <= 0) return -1;
  double total = CpuIn(ProcStat(std::to_string(postmaster)), true);
  if (total < 0) return -1;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::vector<std::string> f = ProcStat(name);
    if (ParentIn(f) != postmaster) continue;
    const double t = CpuIn(f, false);
    if (t > 0) total += t;
  }
  return total;
}

// A region of its own on the store, as `quorvane region --store` makes it;
// its pool holds `connections` (0: 2 per worker, as without
// --store-connections).
struct Region {
  std::unique_ptr<filestore::PgFileStore> store;
  monitor::Console console;
  std::unique_ptr<monitor::Region> region;

  Region(const Store& s, int workers, int connections, const std::string& applid, std::FILE* log)
      : console(log) {
    monitor::RegionOptions o;
    o.program_dir = QUORVANE_BENCH_PROGRAM_DIR;
    o.workers = workers;
    o.applid = applid;
    filestore::PgStoreOptions po;
    po.connections = connections > 0 ? connections : 2 * workers;
    po.application_name = "quorvane " + applid;
    store = std::make_unique<filestore::PgFileStore>(s.where, po);
    region = std::make_unique<monitor::Region>(o, *store, console);
  }
};

// 1. Reads through the monitor from inside one task.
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

void ReadRatio(Store& s, std::FILE* log, int records, int reads) {
  std::mt19937 rng(42);
  g_read.keys.clear();
  for (int i = 0; i < reads; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "%010d", static_cast<int>(rng() % records) * 7);
    g_read.keys.emplace_back(key, 10);
  }
  const int pages = reads / 10;
  g_browse.keys.clear();
  // Pages that end before the last record.
  for (int i = 0; i < pages; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "%010d", static_cast<int>(rng() % (records - 10)) * 7);
    g_browse.keys.emplace_back(key, 10);
  }
  Region r(s, 4, 0, "BENCHR", log);
  r.region->programs().Install("QBREAD", ReadProgram);
  r.region->InstallTransaction("QB01", "QBREAD");
  r.region->programs().Install("QBBROWSE", BrowseProgram);
  r.region->InstallTransaction("QB03", "QBBROWSE");

  // Bare: one connection, the statement prepared once, key and record binary.
  PGconn* conn = PQconnectdb(s.where.conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) Fail(std::string("connect: ") + PQerrorMessage(conn));
  const std::string sql =
      "SELECT record FROM " + filestore::DataSetTable(s.where, "BENCHF") + " WHERE key = $1::bytea";
  PQclear(PQprepare(conn, "point", sql.c_str(), 1, nullptr));
  long bare_misses = 0;
  auto bare = [&] {
    char rec[100];
    auto start = Clock::now();
    for (const std::string& k : g_read.keys) {
      const char* values[] = {k.data()};
      const int lengths[] = {10}, formats[] = {1};
      PGresult* res = PQexecPrepared(conn, "point", 1, values, lengths, formats, 1);
      if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1) {
        std::memcpy(rec, PQgetvalue(res, 0, 0), std::min<int>(sizeof rec, PQgetlength(res, 0, 0)));
      } else {
        ++bare_misses;
      }
      PQclear(res);
    }
    return Seconds(Clock::now() - start);
  };
  auto through_monitor = [&](const char* transid, const double& seconds) {
    testing::TestTerminal t(*r.region);
    t.TypeText(transid);
    if (!t.Press(api::aid::kEnter, std::chrono::minutes(5))) Fail("the read task did not end");
    return seconds;
  };
  double best_bare = 1e9, best_mon = 1e9, best_browse = 1e9;
  for (int round = 0; round < 5; ++round) {
    best_bare = std::min(best_bare, bare());
    best_mon = std::min(best_mon, through_monitor("QB01", g_read.seconds));
    best_browse = std::min(best_browse, through_monitor("QB03", g_browse.seconds));
  }
  PQfinish(conn);
  std::printf(
      "keyed READ (%d records): monitor %.1f us, bare libpq prepared %.1f us, ratio %.2f "
      "(target at most 1.3)%s\n",
      records, best_mon / reads * 1e6, best_bare / reads * 1e6, best_mon / best_bare,
      g_read.misses || bare_misses ? " (MISSES!)" : "");
  const double read_us = best_mon / reads * 1e6, page_us = best_browse / pages * 1e6;
  std::printf(
      "browse of a 10-record page (%d records): %.1f us, %.2f keyed READs (target at most 2)%s\n",
      records, page_us, page_us / read_us, g_browse.misses ? " (MISSES!)" : "");
}

// 2. Update-user interactions: each terminal signs on as the administrator,
// goes to update user for a user of its own and saves a new password with
// PF5 again and again.
struct Terminal {
  std::unique_ptr<testing::TestTerminal> t;
  std::string user;
};

bool UpdateScreenFor(testing::TestTerminal& t, const std::string& user) {
  t.Type("SGN-USER-ID", kAdmin);
  t.Type("SGN-PASSWORD", kAdminPassword);
  if (!t.Press(api::aid::kEnter)) return false;
  t.Type("MNU-OPTION", "03");
  if (!t.Press(api::aid::kEnter)) return false;
  t.Type("UA-USER-ID", user);
  return t.Press(api::aid::kEnter) && t.Field("UA-FIRST-NAME") == "Bench";
}

// What one side of the update comparison did: units per second, and CPU
// microseconds per unit of its client (the terminals' threads, pgbench), of
// the regions (the rest of this process) and of the server (-1: unknown).
struct Side {
  double rate = 0;
  double client_us = -1, region_us = -1, server_us = -1;
  double switches = -1;  // context switches of this process, or of pgbench, per unit
};

// The figures of the round with the median rate.
Side Median(std::vector<Side> rounds) {
  std::sort(rounds.begin(), rounds.end(),
            [](const Side& a, const Side& b) { return a.rate < b.rate; });
  return rounds[rounds.size() / 2];
}

// With `on_terminal_threads` each terminal's thread runs its tasks itself,
// as a listener's lane runs its connections' tasks (nothing else to serve
// while one waits); otherwise the region's workers run them.
Side MonitorUpdates(Store& s, long postmaster, std::FILE* log, int terminals, int workers,
                    int connections, bool on_terminal_threads, double seconds, long* failed) {
  // Terminal i is on region i % 2.
  auto pool = [&](int region) {
    return connections > 0 ? connections : (terminals + 1 - region) / 2;
  };
  Region a(s, workers, pool(0), "BENCHA", log), b(s, workers, pool(1), "BENCHB", log);
  for (Region* r : {&a, &b}) cli::InstallTransactions(*r->region);
  std::vector<Terminal> ts(terminals);
  for (int i = 0; i < terminals; ++i) {
    ts[i].t = std::make_unique<testing::TestTerminal>(i % 2 ? *b.region : *a.region);
    ts[i].user = UserId(i);
    if (!UpdateScreenFor(*ts[i].t, ts[i].user)) Fail("no update-user screen for " + ts[i].user);
  }
  std::atomic<long> done{0}, bad{0};
  std::atomic<bool> stop{false};
  std::atomic<double> driver_cpu{0};
  std::vector<std::thread> threads;
  const double process_before = ProcessCpu(), server_before = ServerCpu(postmaster),
               switches_before = Switches(RUSAGE_SELF);
  const auto start = Clock::now();
  for (int i = 0; i < terminals; ++i) {
    threads.emplace_back([&, i] {
      static const std::function<void(bool)> kNothingToServe;
      std::optional<monitor::TaskThread> task_thread;
      if (on_terminal_threads) task_thread.emplace(&kNothingToServe);
      testing::TestTerminal& t = *ts[i].t;
      const std::string updated = "User " + ts[i].user + " has been updated ...";
      // The terminal's own work (typing, reading the screen), without the
      // time its key waits for the answer.
      double own = 0;
      for (long n = 0; !stop; ++n) {
        double at = ThreadCpu();
        t.Type("UA-PASSWORD", n % 2 ? "ODDPW" : "EVENPW");
        own += ThreadCpu() - at;
        if (!t.Press(api::aid::kPf5)) Fail("an update did not answer");
        at = ThreadCpu();
        const bool ok = t.Find("SCR-MESSAGE") && t.Field("SCR-MESSAGE") == updated;
        own += ThreadCpu() - at;
        if (ok) {
          ++done;
          continue;
        }
        // Another answer is a failed update (the first one is shown); one
        // that left the update screen (an abend's) ends this terminal.
        if (bad++ == 0) {
          const std::string text = t.Text();
          std::fprintf(stderr, "pg_store_bench: an update answered:\n%s\n", text.c_str());
        }
        if (!t.Find("UA-PASSWORD")) break;
      }
      driver_cpu.fetch_add(own);
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& th : threads) th.join();
  const double elapsed = Seconds(Clock::now() - start);
  const double process = ProcessCpu() - process_before, server_after = ServerCpu(postmaster),
               switches = Switches(RUSAGE_SELF) - switches_before;
  *failed = bad;
  Side side;
  side.rate = done / elapsed;
  if (done > 0) {
    side.client_us = driver_cpu / done * 1e6;
    side.region_us = (process - driver_cpu) / done * 1e6;
    side.switches = switches / static_cast<double>(done);
    if (server_before >= 0 && server_after >= 0) {
      side.server_us = (server_after - server_before) / done * 1e6;
    }
  }
  return side;
}

// pgbench: QUORVANE_PGBENCH, else on the PATH, else the newest server's.
std::string Pgbench() {
  if (const char* p = std::getenv("QUORVANE_PGBENCH"); p && *p) return p;
  if (std::system("command -v pgbench > /dev/null 2>&1") == 0) return "pgbench";
  std::string found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::filesystem::path p = e.path() / "bin" / "pgbench";
    if (std::filesystem::exists(p, ec) && p.string() > found) found = p.string();
  }
  return found.empty() ? "pgbench" : found;
}

// pgbench's threads (-j) for `clients`: --pgbench-threads when given (0:
// one per core), never more than the clients.
int g_pgbench_threads = 0;
int PgbenchThreads(int clients) {
  const int most = g_pgbench_threads > 0 ? g_pgbench_threads
                                         : static_cast<int>(std::thread::hardware_concurrency());
  return std::max(1, std::min(clients, most));
}

// pgbench with the statements a unit of the update runs, one user per
// client, one connection each; its "tps" figure (-1 when it failed) and CPU.
// The statements are the unit's own: the administrator's rights read at the
// top of the interaction, the hold, the read for update, the update, and
// the commit with the unit's id (16 bytes, milliseconds first, as the store
// makes them) sent with it, then the release.
Side PgbenchUpdates(Store& s, long postmaster, int clients, double seconds) {
  const std::string table = filestore::DataSetTable(s.where, "USRSEC");
  const std::filesystem::path script =
      std::filesystem::temp_directory_path() / ("pg_store_bench." + std::to_string(::getpid()));
  {
    std::ofstream f(script);
    const std::string key = "convert_to('B' || lpad(:client_id::text, 7, '0'), 'UTF8')";
    f << "\\set pw random(10000000, 99999999)\n"
      << "\\set unit random(0, 9223372036854775806)\n"
      << "SELECT record FROM " << table << " WHERE key = convert_to(rpad('" << kAdmin
      << "', 8), 'UTF8');\n"
      << "BEGIN;\n"
      << "SELECT pg_try_advisory_lock(:client_id + 1000000);\n"
      << "SELECT record FROM " << table << " WHERE key = " << key << " FOR UPDATE;\n"
      << "UPDATE " << table
      << " SET record = overlay(record placing convert_to(:pw::text, 'UTF8') from 49) WHERE key = "
      << key << ";\n"
      << "\\startpipeline\n"
      << "INSERT INTO " << filestore::UnitTable(s.where)
      << " (unit) VALUES (int8send((extract(epoch FROM clock_timestamp()) * 1000)::int8) || "
         "int8send(:unit));\n"
      << "COMMIT;\n"
      << "\\endpipeline\n"
      << "SELECT pg_advisory_unlock_all();\n";
  }
  const std::string out = script.string() + ".out";
  const int threads = PgbenchThreads(clients);
  const std::string cmd = Pgbench() + " -n -M prepared -f " + script.string() + " -c " +
                          std::to_string(clients) + " -j " + std::to_string(threads) + " -T " +
                          std::to_string(static_cast<int>(seconds)) + " '" + s.where.conninfo +
                          "' > " + out + " 2>&1";
  const double children_before = ChildrenCpu(), server_before = ServerCpu(postmaster),
               switches_before = Switches(RUSAGE_CHILDREN);
  const int rc = std::system(cmd.c_str());
  const double client = ChildrenCpu() - children_before, server_after = ServerCpu(postmaster),
               switches = Switches(RUSAGE_CHILDREN) - switches_before;
  std::ifstream in(out);
  std::string line;
  double tps = -1, units = 0;
  while (std::getline(in, line)) {
    if (line.rfind("tps = ", 0) == 0) tps = std::atof(line.c_str() + 6);
    const std::string processed = "number of transactions actually processed: ";
    if (line.rfind(processed, 0) == 0) units = std::atof(line.c_str() + processed.size());
  }
  if (rc != 0 || tps < 0) {
    std::ifstream again(out);
    std::fprintf(stderr, "pgbench failed:\n%s\n",
                 std::string(std::istreambuf_iterator<char>(again), {}).c_str());
  }
  std::filesystem::remove(script);
  std::filesystem::remove(out);
  Side side;
  side.rate = tps;
  if (units > 0) {
    side.client_us = client / units * 1e6;
    side.switches = switches / units;
    if (server_before >= 0 && server_after >= 0) {
      side.server_us = (server_after - server_before) / units * 1e6;
    }
  }
  return side;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int workers = 16;
  int connections = 0;  // per region; 0: as many as its terminals
  std::vector<int> sizes = {16, 100};
  bool on_terminal_threads = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--workers") == 0 && i + 1 < argc) {
      workers = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--connections") == 0 && i + 1 < argc) {
      connections = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--terminals") == 0 && i + 1 < argc) {
      sizes = {std::clamp(std::atoi(argv[++i]), 2, 100)};
    } else if (std::strcmp(argv[i], "--pgbench-threads") == 0 && i + 1 < argc) {
      g_pgbench_threads = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--on-workers") == 0) {
      on_terminal_threads = false;
    } else {
      Fail(
          "usage: pg_store_bench [--quick] [--workers N] [--connections N] [--terminals N] "
          "[--on-workers] [--pgbench-threads N]");
    }
  }
  const char* cluster = std::getenv("QUORVANE_BENCH_PG");
  if (!cluster || !*cluster) cluster = std::getenv("QUORVANE_TEST_PG");
  if (!cluster || !*cluster) {
    Fail("set QUORVANE_BENCH_PG to a PostgreSQL URI (scripts/pg_cluster.sh starts one)");
  }
  const int records = quick ? 2000 : 100000;
  Store s(cluster, records, 100);
  const long postmaster = s.ServerPid();
  // The regions' console lines (sign-ons) go nowhere.
  std::FILE* log = std::fopen("/dev/null", "w");
  std::printf("server: fsync %s, synchronous_commit %s\n", s.Setting("fsync").c_str(),
              s.Setting("synchronous_commit").c_str());
  if (sizes.size() > 1) ReadRatio(s, log, records, quick ? 5000 : 20000);
  // Medians of rounds that take turns, the ratio the median of the rounds'
  // own, so that a machine busy with other work for a while weighs on both
  // sides alike.
  const double seconds = quick ? 2 : 5;
  auto us = [](double v) { return v < 0 ? std::string("?") : std::to_string(std::lround(v)); };
  std::printf(
      "update user: a thread per terminal, its tasks run on %s (%d workers per region); both "
      "sides read the administrator's rights, hold, read for update, update, commit with the "
      "unit's id and release\n",
      on_terminal_threads ? "that thread" : "the regions' workers", workers);
  for (int terminals : sizes) {
    long failed = 0;
    std::vector<Side> mons, benches;
    std::vector<double> ratios;
    for (int round = 0; round < 3; ++round) {
      long f = 0;
      mons.push_back(MonitorUpdates(s, postmaster, log, terminals, workers, connections,
                                    on_terminal_threads, seconds, &f));
      failed += f;
      benches.push_back(PgbenchUpdates(s, postmaster, terminals, seconds));
      ratios.push_back(benches.back().rate > 0 ? mons.back().rate / benches.back().rate : 0.0);
    }
    const Side mon = Median(mons), bench = Median(benches);
    std::sort(ratios.begin(), ratios.end());
    // A unit holds its connection from its first request to its end: with
    // fewer connections than terminals, units wait for one, where pgbench
    // runs one connection per client.
    const int pools = connections > 0 ? 2 * connections : terminals;
    std::printf(
        "update user, %3d terminals over 2 regions: monitor %7.0f interactions/s on %d "
        "connections at most, pgbench %7.0f tps with %d clients on %d connections and %d "
        "threads, ratio %.2f (target at least 1.0)%s\n",
        terminals, mon.rate, pools, bench.rate, terminals, terminals, PgbenchThreads(terminals),
        ratios[ratios.size() / 2], failed ? " (FAILED UPDATES!)" : "");
    std::printf(
        "  per unit: monitor CPU terminals %s us, regions %s us, server %s us, %.1f context "
        "switches; pgbench CPU client %s us, server %s us, %.1f context switches\n",
        us(mon.client_us).c_str(), us(mon.region_us).c_str(), us(mon.server_us).c_str(),
        mon.switches, us(bench.client_us).c_str(), us(bench.server_us).c_str(), bench.switches);
  }
  std::fclose(log);
  return 0;
}
