// Terminals saving user updates through TN3270 against regions that are
// already running (behind a load balancer, or straight on their listeners),
// recording every save each terminal was told of; for the failover proofs
// and the figures through haproxy.
//
// Each terminal signs on as the administrator, chooses the update screen on
// the administration menu and then updates its own user (ENTER looks it up,
// PF5 saves a new last name) until the stop file appears or the time runs
// out. A terminal shown an abend line signs on again on its connection; one
// whose connection ends, or whose key gets no answer, connects again
// (through the same address) and signs on again.
//
// The event log, one line per event, times in milliseconds since the epoch
// (so that a shell's `date +%s%3N` compares with them):
//   save T USER VALUE START END      the terminal was told the save is done
//   abend T START END TEXT           a key answered with an abend line
//   lost T START END WHAT            no answer (the connection ended, ...)
//   unknown T USER VALUE             a save sent but never answered: the
//                                    store may hold VALUE or the save before
//   signon T START END               signed on (again), on the update screen
//   refused T AT WHAT                a connect or sign-on that failed
// and on standard output one line of figures at the end: saves, saves per
// second, p50 and p99 of one save.
//
// Usage: user_update_load --ports P[,P...] --terminals N --password PW
//          [--admin ADMIN01] [--users PREFIX] [--seconds S] [--stop-file F]
//          [--log FILE] [--warmup S]
// Terminal i uses port i mod the number of ports and user PREFIX%05d (i);
// the users must exist (quorvane user add).
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/online/security/admin_terminal_test.h"
#include "bench/common/region_child.h"

namespace {

using quorvane::security_testing::AdminTerminal;
using Clock = std::chrono::steady_clock;

// Longer than a failover: an answer the region holds back while it waits
// for a primary is an answer, not a loss.
constexpr std::chrono::seconds kAnswerTimeout{40};

struct Options {
  std::vector<int> ports;
  int terminals = 6;
  std::string admin = "ADMIN01";
  std::string password;
  std::string users = "F";
  double seconds = 3600;
  double warmup = 0;  // seconds not counted in the figures
  std::string stop_file;
  std::string log;
};

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class EventLog {
 public:
  explicit EventLog(const std::string& path)
      : f_(path.empty() ? nullptr : std::fopen(path.c_str(), "w")) {}
  ~EventLog() {
    if (f_) std::fclose(f_);
  }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  bool ok(const std::string& path) const { return path.empty() || f_ != nullptr; }
  void Line(const std::string& text) {
    if (!f_) return;
    std::lock_guard<std::mutex> lock(mu_);
    std::fputs((text + "\n").c_str(), f_);
    std::fflush(f_);
  }

 private:
  std::FILE* f_;
  std::mutex mu_;
};

// A screen's text on one line: its first two rows, trailing spaces dropped.
std::string ScreenText(AdminTerminal& a) {
  std::string s = a.client().Row(0);
  const std::string second = a.client().Row(1);
  if (!second.empty()) s += " | " + second;
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

bool IsAbend(AdminTerminal& a) { return a.client().Row(0).find(" abend ") != std::string::npos; }

struct Terminal {
  int index = 0;
  std::string user;
  std::vector<std::int64_t> save_us;  // the saves after the warm-up
};

class Driver {
 public:
  Driver(const Options& o, EventLog& log) : o_(o), log_(log) {}

  bool Stopping() const {
    if (stop_) return true;
    struct stat st {};
    return !o_.stop_file.empty() && ::stat(o_.stop_file.c_str(), &st) == 0;
  }
  void Stop() { stop_ = true; }

  void Run(Terminal& t, Clock::time_point count_from) {
    const std::string tn = "T" + std::to_string(t.index);
    const int port = o_.ports[static_cast<std::size_t>(t.index) % o_.ports.size()];
    long value = 0;
    std::unique_ptr<AdminTerminal> a;
    // After an abend line the terminal signs on again on the same
    // connection, as an operator does (ENTER starts the sign-on again);
    // after a lost connection it connects again.
    bool on_abend_line = false;
    while (!Stopping()) {
      const long long start = NowMs();
      bool ready = false;
      if (on_abend_line) {
        ready = a->client().Press(quorvane::api::aid::kEnter, kAnswerTimeout) &&
                a->SignOn(o_.admin, o_.password) && a->Choose("3", "KOOPR02R");
      } else {
        a = std::make_unique<AdminTerminal>();
        a->set_answer_timeout(kAnswerTimeout);
        ready = a->client().Connect(port, std::chrono::seconds(5)) &&
                a->SignOn(o_.admin, o_.password) && a->Choose("3", "KOOPR02R");
      }
      on_abend_line = !ready && IsAbend(*a);
      if (!ready) {
        log_.Line("refused " + tn + " " + std::to_string(NowMs()) + " " +
                  (on_abend_line ? ScreenText(*a) : a->error()));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      log_.Line("signon " + tn + " " + std::to_string(start) + " " + std::to_string(NowMs()));
      while (!Stopping()) {
        long long key_start = NowMs();
        if (!a->Lookup(t.user)) {
          Lost(tn, key_start, a->client().error());
          break;
        }
        if (IsAbend(*a)) {
          Abend(tn, key_start, *a);
          on_abend_line = true;
          break;
        }
        if (a->Message() != "Press PF5 key to save your updates ...") {
          Lost(tn, key_start, "ENTER: " + ScreenText(*a) + " / " + a->Message());
          break;
        }
        const std::string last = "V" + std::to_string(++value);
        key_start = NowMs();
        const auto started = Clock::now();
        const bool answered = a->Save(last, "PW" + std::to_string(value % 1000));
        const auto took = Clock::now() - started;
        if (!answered) {
          log_.Line("unknown " + tn + " " + t.user + " " + last);
          Lost(tn, key_start, a->client().error());
          break;
        }
        if (IsAbend(*a)) {
          // An abend before its commit backs the save out; one after it
          // leaves the outcome to the store.
          log_.Line("unknown " + tn + " " + t.user + " " + last);
          Abend(tn, key_start, *a);
          on_abend_line = true;
          break;
        }
        if (a->Message() != "User " + t.user + " has been updated ...") {
          log_.Line("unknown " + tn + " " + t.user + " " + last);
          Lost(tn, key_start, "PF5: " + ScreenText(*a) + " / " + a->Message());
          break;
        }
        log_.Line("save " + tn + " " + t.user + " " + last + " " + std::to_string(key_start) + " " +
                  std::to_string(NowMs()));
        if (started >= count_from) {
          t.save_us.push_back(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
        }
      }
    }
  }

 private:
  void Lost(const std::string& tn, long long start, const std::string& what) {
    log_.Line("lost " + tn + " " + std::to_string(start) + " " + std::to_string(NowMs()) + " " +
              what);
  }
  void Abend(const std::string& tn, long long start, AdminTerminal& a) {
    log_.Line("abend " + tn + " " + std::to_string(start) + " " + std::to_string(NowMs()) + " " +
              ScreenText(a));
  }

  const Options& o_;
  EventLog& log_;
  std::atomic<bool> stop_{false};
};

std::vector<int> ParsePorts(const std::string& s) {
  std::vector<int> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) {
    const int p = std::atoi(item.c_str());
    if (p > 0 && p < 65536) out.push_back(p);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--ports") {
      o.ports = ParsePorts(v), ++i;
    } else if (a == "--terminals") {
      o.terminals = std::max(1, std::atoi(v)), ++i;
    } else if (a == "--admin") {
      o.admin = v, ++i;
    } else if (a == "--password") {
      o.password = v, ++i;
    } else if (a == "--users") {
      o.users = v, ++i;
    } else if (a == "--seconds") {
      o.seconds = std::atof(v), ++i;
    } else if (a == "--warmup") {
      o.warmup = std::atof(v), ++i;
    } else if (a == "--stop-file") {
      o.stop_file = v, ++i;
    } else if (a == "--log") {
      o.log = v, ++i;
    } else {
      std::fprintf(stderr,
                   "usage: user_update_load --ports P[,P...] --terminals N --password PW "
                   "[--admin ID] [--users PREFIX] [--seconds S] [--warmup S] [--stop-file F] "
                   "[--log FILE]\n");
      return a == "--help" ? 0 : 1;
    }
  }
  if (o.ports.empty() || o.password.empty()) {
    std::fprintf(stderr, "user_update_load: --ports and --password are needed\n");
    return 1;
  }
  EventLog log(o.log);
  if (!log.ok(o.log)) {
    std::fprintf(stderr, "user_update_load: cannot write %s\n", o.log.c_str());
    return 1;
  }
  Driver driver(o, log);
  std::vector<Terminal> ts(static_cast<std::size_t>(o.terminals));
  const auto begin = Clock::now();
  const auto count_from = begin + std::chrono::milliseconds(static_cast<long>(o.warmup * 1000));
  std::vector<std::thread> threads;
  for (int i = 0; i < o.terminals; ++i) {
    Terminal& t = ts[static_cast<std::size_t>(i)];
    t.index = i;
    char id[9];
    std::snprintf(id, sizeof id, "%s%05d", o.users.substr(0, 3).c_str(), i);
    t.user = id;
    threads.emplace_back([&driver, &t, count_from] { driver.Run(t, count_from); });
  }
  const auto deadline = begin + std::chrono::milliseconds(static_cast<long>(o.seconds * 1000));
  while (!driver.Stopping() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto end = Clock::now();
  driver.Stop();
  for (std::thread& th : threads) th.join();

  std::vector<std::int64_t> all;
  for (const Terminal& t : ts) all.insert(all.end(), t.save_us.begin(), t.save_us.end());
  const long saves = static_cast<long>(all.size());
  std::sort(all.begin(), all.end());
  const double counted = std::chrono::duration<double>(end - count_from).count();
  const auto pct = [&](std::size_t p) {
    return all.empty() ? 0.0 : static_cast<double>(quorvane::bench::Percentile(all, p)) / 1000;
  };
  std::printf("terminals %d saves %ld per_second %.0f p50_ms %.2f p99_ms %.2f\n", o.terminals,
              saves, counted > 0 ? static_cast<double>(saves) / counted : 0.0, pct(50), pct(99));
  return 0;
}
