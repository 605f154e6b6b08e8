// Account listing speed and memory: generates account files of the given
// sizes, runs KBLDG01R over each with SYSOUT to /dev/null, and the sqlite3
// shell selecting the same records in key order to /dev/null, then prints
// records per second and peak memory (the child's maximum resident set).
//
//   listing_bench [--dir DIR] [--keep] [--runs N] [RECORDS...]
// RECORDS default to 10000 and 1000000; --keep leaves the generated files in
// DIR (default: a temporary folder, removed afterwards).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/common/account_record.h"
#include "app/platform/filestore/keyed_file.h"

namespace {

using quorvane::filestore::KeyedFile;

struct Measure {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

// Runs argv with the given environment additions, standard output to
// /dev/null; wall time and the child's peak resident set.
Measure RunChild(const std::vector<std::string>& args, const std::vector<std::string>& env_add) {
  std::vector<char*> argv;
  std::vector<std::string> a = args;
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = env_add;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execvpe(argv[0], argv.data(), envp.data());
    std::perror(argv[0]);
    ::_exit(127);
  }
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  Measure m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peak_kib = ru.ru_maxrss;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return m;
}

// An account file of n records with distinct, plausible contents.
bool Generate(const std::string& path, long n) {
  std::filesystem::remove(path);
  std::unique_ptr<KeyedFile> f;
  auto s = KeyedFile::Create(
      path, {quorvane::common::kAccountRecordLength, quorvane::common::kAccountKeyLength}, &f);
  if (s.ok()) s = f->Begin();
  char rec[301];
  for (long i = 0; s.ok() && i < n; ++i) {
    long id = 10000000000L + i * 7;
    std::snprintf(rec, sizeof rec,
                  "%011ld%c%+012.2f%+012.2f%+012.2f%s%s%s%+012.2f%+012.2f%-10s%-10s%-178s", id,
                  i % 5 ? 'Y' : 'N', (i % 100000) / 7.0, 5000.0 + i % 20000, 1000.0 + i % 3000,
                  "2014-11-20", "2027-05-31", "2025-05-31", (i % 999) * 1.25, (i % 777) * 2.5, "",
                  i % 3 ? "GOLD" : "PLATINUM", "");
    s = f->Insert(std::string_view(rec, 300));
  }
  if (s.ok()) s = f->Commit();
  if (!s.ok()) std::fprintf(stderr, "cannot generate %s: %s\n", path.c_str(), s.message().c_str());
  return s.ok();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int runs = 3;
  bool keep = false;
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else if (std::strcmp(argv[i], "--keep") == 0) {
      keep = true;
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (argv[i][0] >= '1' && argv[i][0] <= '9') {
      sizes.push_back(std::atol(argv[i]));
    } else {
      std::fprintf(stderr, "usage: %s [--dir DIR] [--keep] [--runs N] [RECORDS...]\n", argv[0]);
      return 1;
    }
  }
  if (sizes.empty()) sizes = {10000, 1000000};
  if (runs < 1) runs = 1;
  bool own_dir = dir.empty();
  if (own_dir) {
    dir = (std::filesystem::temp_directory_path() / ("listing_bench_" + std::to_string(getpid())))
              .string();
  }
  std::filesystem::create_directories(dir);
  std::string listing = QUORVANE_BENCH_KBLDG01R;

  std::printf("%10s  %-9s %9s %12s %10s\n", "records", "run", "seconds", "records/s", "peak MiB");
  int rc = 0;
  for (long n : sizes) {
    std::string path = dir + "/ACCTFILE_" + std::to_string(n) + ".db";
    if (!Generate(path, n)) return 1;
    struct Tool {
      const char* name;
      std::vector<std::string> args, env;
    } tools[] = {
        {"KBLDG01R", {listing}, {"DD_ACCTFILE=" + path}},
        {"sqlite3", {"sqlite3", "-readonly", path, "SELECT rec FROM records ORDER BY k"}, {}},
    };
    for (const Tool& t : tools) {
      Measure best;
      best.seconds = 1e30;
      for (int r = 0; r < runs; ++r) {
        Measure m = RunChild(t.args, t.env);
        if (m.status != 0) {
          std::fprintf(stderr, "%s ended with status %d\n", t.name, m.status);
          rc = 1;
        }
        if (m.seconds < best.seconds) best.seconds = m.seconds;
        if (m.peak_kib > best.peak_kib) best.peak_kib = m.peak_kib;
      }
      std::printf("%10ld  %-9s %9.3f %12.0f %10.1f\n", n, t.name, best.seconds,
                  static_cast<double>(n) / best.seconds, best.peak_kib / 1024.0);
      std::fflush(stdout);
    }
    if (!keep) {
      // A read-only reader leaves the write-ahead log files behind.
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    }
  }
  if (own_dir && !keep) std::filesystem::remove_all(dir);
  return rc;
}
