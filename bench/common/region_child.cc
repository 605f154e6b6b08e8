/*
 * Starts a region process, finds its port by polling the console text, and reads its memory and
 * CPU use from /proc. The constructor does the launch and the wait, so the object is ready, or has
 * port 0, once built. The process id is the shared state: it turns to -1 when the child has been
 * reaped, and from then on the figures read 0. Take them before stopping the child.
 */
#include "bench/common/region_child.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "app/platform/testing/listening_port.h"

namespace quorvane::bench {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// If the link cannot be read, the path is empty and the result is plain "quorvane", relative to
// the current directory.
std::string QuorvaneBesideThisProgram() {
  std::error_code ec;
  return (fs::read_symlink("/proc/self/exe", ec).parent_path() / "quorvane").string();
}

double OwnCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Text that is not a number counts as 1, so "8,x,0" gives 8, 1, 1; an empty string gives an empty
// list.
std::vector<int> ParseCounts(const std::string& s) {
  std::vector<int> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) out.push_back(std::max(1, std::atoi(item.c_str())));
  return out;
}

double ThreadCpuSeconds(std::thread& t) {
  clockid_t clock;
  timespec ts{};
  if (pthread_getcpuclockid(t.native_handle(), &clock) != 0 || clock_gettime(clock, &ts) != 0) {
    return 0;
  }
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void RaiseOpenFileLimit() {
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

cpu_set_t CpuSet(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  return set;
}

RegionChild::RegionChild(RegionChildOptions options) : options_(std::move(options)) {
  fs::path data = options_.data, console = options_.console;
  if (!options_.scratch_prefix.empty()) {
    dir_ = fs::temp_directory_path() / (options_.scratch_prefix + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    data = dir_ / "data";
    console = dir_ / "console";
  }
  std::vector<std::string> args = {options_.binary, "region",   "--data",
                                   data.string(),   "--listen", options_.listen};
  if (!options_.web.empty()) args.insert(args.end(), {"--web", options_.web});
  args.insert(args.end(), {"--console", console.string()});
  if (options_.workers) args.insert(args.end(), {"--workers", std::to_string(*options_.workers)});
  args.insert(args.end(), options_.extra.begin(), options_.extra.end());
  // These pointers lead into the strings of `args`, which must stay unchanged until the exec.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::fflush(nullptr);  // nothing buffered is written twice
  pid_ = fork();
  if (pid_ == 0) {
    if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
    // Pinned before the exec, so that every thread the region starts inherits the set.
    if (!options_.pin.empty()) {
      const cpu_set_t set = CpuSet(options_.pin);
      if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(125);
    }
    for (const auto& [name, value] : options_.env) setenv(name.c_str(), value.c_str(), 1);
    execv(options_.binary.c_str(), argv.data());
    _exit(127);
  }
  // 1500 polls of 20 ms make the 30 s limit. Running out leaves the port 0 but keeps the process
  // id, so Stop() still ends the child.
  for (int i = 0; i < 1500 && port_ == 0; ++i) {
    port_ = testing::ListeningPort(ReadAll(console), options_.port_marker);
    if (port_ != 0) break;
    // A region that has exited will not write its port.
    if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // waitpid has already reaped it, and its id may be reused; -1 keeps Stop() from signalling
      // another process.
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

RegionChild::~RegionChild() {
  // The child must be gone before its data and console are deleted.
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

void RegionChild::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Waits without a time limit until the child has ended.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

long RegionChild::RssKiB() const {
  if (pid_ <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

double RegionChild::CpuSeconds() const {
  if (pid_ <= 0) return 0;
  const std::string stat = ReadAll("/proc/" + std::to_string(pid_) + "/stat");
  // The command name, in parentheses, may itself hold spaces or parentheses, so fields are counted
  // from the last one.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return 0;
  std::istringstream in(stat.substr(close + 2));
  std::string f;
  long ticks = 0;
  // The text now starts at field 3; fields 14 and 15 are user and system time in clock ticks. At
  // 100 ticks a second, 200 + 50 give 2.5 s.
  for (int i = 3; i <= 15 && in >> f; ++i) {
    if (i == 14 || i == 15) ticks += std::atol(f.c_str());
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace quorvane::bench
