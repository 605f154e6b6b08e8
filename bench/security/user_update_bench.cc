// Durable update-user interactions through TN3270; prints its figures.
//
// For each terminal count N (default 1, 16, 100) it loads a user security
// file with the administrator and N users, starts a `quorvane region` (the
// one beside this program) on it, and connects N scripted 3270 terminals.
// Each signs on as the administrator, chooses the update screen on the
// administration menu and then, for a fixed time, updates its own user:
// ENTER looks the user up, PF5 saves a new last name and password (READ
// UPDATE, REWRITE, and the durable commit before the screen comes back).
// Every answer is checked, and at the end every user must hold the last save
// its terminal was told of.
//
// In the same run the sqlite3 shell does the same reads and updates on a
// copy of the same file, one transaction each, with the region's durability
// (WAL, synchronous=FULL): per update a read, then BEGIN, the read, the
// UPDATE of the whole record, COMMIT; half of them just before the region's
// run and half just after, since the disk's sync time varies on a shared
// machine.
//
// It reports updates per second (one update is the ENTER and the PF5), the
// p50 and p99 of one save (PF5 to its answer), and the ratio to the shell.
//
// Usage: user_update_bench [--terminals 1,16,100] [--seconds 5] [--workers N]
//                          [--region PATH] [--shell-updates 2000]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/online/security/admin_terminal_test.h"
#include "app/platform/filestore/keyed_file.h"
#include "bench/common/region_child.h"

namespace {

namespace fs = std::filesystem;
using quorvane::security_testing::AdminTerminal;
using Clock = std::chrono::steady_clock;
using quorvane::bench::ReadAll;
using quorvane::bench::RegionChild;
using quorvane::bench::RegionChildOptions;
using quorvane::bench::RunTerminals;
using quorvane::bench::TimedRun;

constexpr const char* kAdmin = "ADMIN01";
constexpr const char* kAdminPassword = "BENCHPW1";

struct Options {
  std::vector<int> terminals = {1, 16, 100};
  double seconds = 5;
  int workers = 0;
  int shell_updates = 2000;
  std::string region;
};

std::string UserId(int i) {
  char id[9];
  std::snprintf(id, sizeof id, "B%05d", i);
  return id;
}

// A field padded with spaces to `width`.
std::string Pad(const std::string& s, std::size_t width) {
  std::string r = s.substr(0, width);
  r.resize(width, ' ');
  return r;
}

// The 80-byte record of a benchmark user with `last` and `password`.
std::string Record(int i, const std::string& last, const std::string& password) {
  std::string r = Pad(UserId(i), 8) + Pad("Bench", 20) + Pad(last, 20) + Pad(password, 8) + "U";
  r.resize(80, ' ');
  return r;
}

// Runs a command line; true when it exits with 0.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

struct Figures {
  double per_second = 0;
  double p50_ms = 0, p99_ms = 0;
  double cpu_us = 0;         // the region's CPU time per update
  double client_cpu_us = 0;  // this program's (the terminals'), likewise
  long updates = 0;
  int failed = 0;  // terminals that stopped on an unexpected answer
  int lost = 0;    // users whose record is not their last told save
  std::string first_failure;
};

// One terminal: its own user, updated until `stop`.
struct Terminal {
  int user = 0;
  long saves = 0;
  std::string last_told;  // the last name of the last save it was told of
  std::string failure;
  std::vector<std::int64_t> save_ns;
};

void Drive(Terminal& t, int port, std::atomic<int>& ready, const std::atomic<bool>& go,
           const std::atomic<bool>& stop) {
  AdminTerminal a;
  if (!a.Connect(port) || !a.SignOn(kAdmin, kAdminPassword) || !a.Choose("3", "KOOPR02R")) {
    t.failure = "setting up: " + a.error();
    ++ready;
    return;
  }
  ++ready;
  while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string id = UserId(t.user);
  while (!stop) {
    if (!a.Lookup(id) || a.Message() != "Press PF5 key to save your updates ...") {
      t.failure = "ENTER: " + a.error();
      return;
    }
    const std::string last = "Last" + std::to_string(t.saves);
    const auto start = Clock::now();
    const bool answered = a.Save(last, "PW" + std::to_string(t.saves % 1000));
    const auto took = Clock::now() - start;
    if (!answered || a.Message() != "User " + id + " has been updated ...") {
      t.failure = "PF5: " + a.error();
      return;
    }
    t.save_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
    t.last_told = last;
    ++t.saves;
  }
}

Figures RunRegion(const Options& o, const fs::path& dir, int n) {
  Figures f;
  // The region under test, as a child process on `dir`'s data.
  RegionChildOptions options;
  options.binary = o.region;
  options.data = dir / "data";
  options.console = dir / "console";
  options.workers = o.workers;
  RegionChild region(std::move(options));
  if (region.port() == 0) {
    f.first_failure = "the region did not start: " + ReadAll(dir / "console");
    f.failed = n;
    return f;
  }
  std::vector<Terminal> ts(n);
  const TimedRun run = RunTerminals(region, n, o.seconds,
                                    [&](int i, std::atomic<int>& ready, const std::atomic<bool>& go,
                                        const std::atomic<bool>& stop) {
                                      ts[i].user = i;
                                      Drive(ts[i], region.port(), ready, go, stop);
                                    });
  const double elapsed = run.seconds;
  const double cpu = run.region_cpu;
  const double client_cpu = run.client_cpu;
  region.Stop();

  std::vector<std::int64_t> all;
  for (const Terminal& t : ts) {
    f.updates += t.saves;
    all.insert(all.end(), t.save_ns.begin(), t.save_ns.end());
    if (!t.failure.empty()) {
      ++f.failed;
      if (f.first_failure.empty()) f.first_failure = t.failure;
    }
  }
  f.per_second = static_cast<double>(f.updates) / elapsed;
  if (f.updates > 0) {
    f.cpu_us = cpu * 1e6 / static_cast<double>(f.updates);
    f.client_cpu_us = client_cpu * 1e6 / static_cast<double>(f.updates);
  }
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    f.p50_ms = static_cast<double>(quorvane::bench::Percentile(all, 50)) / 1e6;
    f.p99_ms = static_cast<double>(quorvane::bench::Percentile(all, 99)) / 1e6;
  }
  // Every user holds its terminal's last told save.
  std::unique_ptr<quorvane::filestore::KeyedFile> file;
  quorvane::Status s =
      quorvane::filestore::KeyedFile::Open((dir / "data" / "USRSEC.db").string(),
                                           quorvane::filestore::KeyedFile::Mode::kReadOnly, &file);
  for (const Terminal& t : ts) {
    if (t.saves == 0) continue;
    std::string rec;
    bool found = false;
    if (s.ok()) s = file->Get(Pad(UserId(t.user), 8), &rec, &found);
    if (!s.ok() || !found || rec.substr(28, 20) != Pad(t.last_told, 20)) ++f.lost;
  }
  return f;
}

// The seconds the sqlite3 shell takes on `db` for `count` updates over the
// `n` users in turn, numbered from `first`; a negative value when it fails.
double RunShell(const fs::path& db, const fs::path& script, int n, int first, int count) {
  {
    std::ofstream sql(script);
    sql << "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=FULL;\n";
    for (int i = first; i < first + count; ++i) {
      const int u = i % n;
      const std::string key = "CAST('" + Pad(UserId(u), 8) + "' AS BLOB)";
      const std::string select = "SELECT rec FROM records WHERE k=" + key + ";";
      sql << select << "\nBEGIN; " << select << " UPDATE records SET rec=CAST('"
          << Record(u, "Shell" + std::to_string(i), "PW" + std::to_string(i % 1000))
          << "' AS BLOB) WHERE k=" << key << "; COMMIT;\n";
    }
  }
  const auto start = Clock::now();
  if (!Shell("sqlite3 " + db.string() + " < " + script.string() + " > /dev/null")) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  o.region = quorvane::bench::QuorvaneBesideThisProgram();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--terminals") {
      o.terminals = quorvane::bench::ParseCounts(v), ++i;
    } else if (a == "--seconds") {
      o.seconds = std::atof(v), ++i;
    } else if (a == "--workers") {
      o.workers = std::atoi(v), ++i;
    } else if (a == "--region") {
      o.region = v, ++i;
    } else if (a == "--shell-updates") {
      o.shell_updates = std::max(1, std::atoi(v)), ++i;
    } else {
      std::fprintf(stderr,
                   "usage: user_update_bench [--terminals 1,16,100] [--seconds 5] [--workers N] "
                   "[--region PATH] [--shell-updates 2000]\n");
      return a == "--help" ? 0 : 1;
    }
  }

  std::printf("Update user through TN3270 (ENTER lookup, PF5 save) against %s, %gs each;\n",
              o.region.c_str(), o.seconds);
  std::printf(
      "the sqlite3 shell: %d updates (half before, half after), each a read and a transaction of "
      "read and update\n",
      o.shell_updates);
  std::printf("%-9s %10s %9s %9s %10s %10s %11s %6s %6s %4s\n", "terminals", "updates/s",
              "save p50", "save p99", "region cpu", "client cpu", "shell upd/s", "ratio", "failed",
              "lost");
  std::printf(
      "(cpu: the region's and the terminals' CPU time per update; ratio: updates/s over the "
      "shell's)\n");
  int status = 0;
  for (int n : o.terminals) {
    const fs::path dir =
        fs::temp_directory_path() / ("qv-update-bench-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    fs::permissions(dir / "data", fs::perms::owner_all);
    {
      std::ofstream users(dir / "users.txt");
      users << Pad(kAdmin, 8) << Pad("Bench", 20) << Pad("Admin", 20) << Pad(kAdminPassword, 8)
            << "A\n";
      for (int i = 0; i < n; ++i) users << Record(i, "Start", "START").substr(0, 57) << "\n";
    }
    const fs::path quorvane = o.region;
    if (!Shell(quorvane.string() + " file load " + (dir / "data" / "USRSEC.db").string() +
               " --from " + (dir / "users.txt").string() +
               " --lines --lrecl 80 --keylen 8 > /dev/null")) {
      std::fprintf(stderr, "user_update_bench: cannot load the user security file\n");
      return 1;
    }
    fs::copy_file(dir / "data" / "USRSEC.db", dir / "shell.db");

    // The shell runs half its updates before the region and half after, so
    // that both meet the disk as it is during the run.
    const int before = o.shell_updates / 2, after = o.shell_updates - before;
    const double t1 = RunShell(dir / "shell.db", dir / "shell.sql", n, 0, before);
    const Figures f = RunRegion(o, dir, n);
    const double t2 = RunShell(dir / "shell.db", dir / "shell.sql", n, before, after);
    const double shell = t1 >= 0 && t2 >= 0 && t1 + t2 > 0 ? o.shell_updates / (t1 + t2) : 0;
    std::printf("%-9d %10.0f %7.2fms %7.2fms %8.0fus %8.0fus %11.0f %5.1fx %6d %4d\n", n,
                f.per_second, f.p50_ms, f.p99_ms, f.cpu_us, f.client_cpu_us, shell,
                shell > 0 ? f.per_second / shell : 0, f.failed, f.lost);
    if (!f.first_failure.empty()) std::printf("  first failure: %s\n", f.first_failure.c_str());
    std::fflush(stdout);
    if (f.failed || f.lost || shell == 0) status = 1;
    fs::remove_all(dir);
  }
  return status;
}
