// A `quorvane region` as a child process of a benchmark, and the small
// helpers the benchmarks share (CPU times, percentiles, count lists).
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/platform/testing/listening_port.h"

namespace quorvane::bench {

// The whole text of a file; empty when it cannot be read.
std::string ReadAll(const std::filesystem::path& p);

// The `quorvane` beside the running program (through /proc/self/exe).
std::string QuorvaneBesideThisProgram();

// This process's user plus system CPU seconds so far.
double OwnCpuSeconds();

// The CPU seconds thread `t` has used so far; 0 when they cannot be read.
double ThreadCpuSeconds(std::thread& t);

// The value at `percent` of the way through `sorted` (ascending, not empty).
inline std::int64_t Percentile(const std::vector<std::int64_t>& sorted, std::size_t percent) {
  return sorted[std::min(sorted.size() - 1, sorted.size() * percent / 100)];
}

// "1,16,100" as counts, each at least 1.
std::vector<int> ParseCounts(const std::string& s);

// Raises the soft limit on open files to the hard one.
void RaiseOpenFileLimit();

// The processors `cpus` as a set for sched_setaffinity.
cpu_set_t CpuSet(const std::vector<int>& cpus);

struct RegionChildOptions {
  std::string binary;  // the `quorvane` to run
  // Non-empty: the region runs on <temp>/<prefix><pid>, wiped first and
  // removed at the end, with data/ and console inside; `data` and `console`
  // are then ignored.
  std::string scratch_prefix;
  // Used when scratch_prefix is empty, and left in place.
  std::filesystem::path data;
  std::filesystem::path console;
  std::string listen = "127.0.0.1:0";                    // always passed as --listen
  std::string web;                                       // --web, only when non-empty
  std::optional<int> workers;                            // --workers, only when set
  std::vector<std::string> extra;                        // appended after the rest
  std::vector<std::pair<std::string, std::string>> env;  // set in the child
  std::vector<int> pin;                                  // processors for the child; empty: any
  // The console text just before the port number the benchmark talks to.
  std::string port_marker{testing::kListeningOnLoopback};
};

// Starts `<binary> region --data D --listen L [--web W] --console C
// [--workers N] <extra...>` with its standard output to /dev/null, and waits
// (up to 30 s) for the port on its console.
class RegionChild {
 public:
  explicit RegionChild(RegionChildOptions options);
  ~RegionChild();
  RegionChild(const RegionChild&) = delete;
  RegionChild& operator=(const RegionChild&) = delete;

  // The port after the marker; 0 when the region did not start.
  int port() const { return port_; }
  // SIGTERM and wait for it; does nothing the second time.
  void Stop();
  // Resident memory in KiB; 0 once stopped.
  long RssKiB() const;
  // User plus system CPU seconds so far; 0 once stopped.
  double CpuSeconds() const;
  // The scratch directory; empty when the caller gave the paths.
  const std::filesystem::path& dir() const { return dir_; }

 private:
  RegionChildOptions options_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// What a timed run of terminal threads against a region measured.
struct TimedRun {
  double seconds = 0;     // from the start signal until every thread has ended
  double region_cpu = 0;  // the region's CPU seconds meanwhile
  double client_cpu = 0;  // this process's
};

// Runs `drive(i, ready, go, stop)` on `threads` threads. Each counts itself
// in `ready` once connected and signed on, waits for `go`, and works until
// `stop`; the clock and the CPU figures run from `go` for `seconds`.
template <typename Drive>
TimedRun RunTerminals(const RegionChild& region, int threads, double seconds, Drive drive) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, stop{false};
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i) {
    running.emplace_back(drive, i, std::ref(ready), std::cref(go), std::cref(stop));
  }
  while (ready < threads) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double cpu_start = region.CpuSeconds();
  const double client_start = OwnCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& t : running) t.join();
  TimedRun r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.region_cpu = region.CpuSeconds() - cpu_start;
  r.client_cpu = OwnCpuSeconds() - client_start;
  return r;
}

}  // namespace quorvane::bench
