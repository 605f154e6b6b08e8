// Password guessing against a `quorvane region` it starts (the one beside
// this program); prints its figures.
//
// 1. One client guesses on one connection: the answer time of each of its
//    first eleven wrong passwords (the eleventh is the answer after ten
//    failures).
// 2. Flood: --guessers connections from 127.0.0.1 guess as fast as their
//    answers come, and as many again connect over and over, while one
//    terminal from 127.0.0.2 connects and signs on with the right password in
//    a loop: its wait for the first screen and for the sign-on's answer.
//
// Usage: signon_guessing [--guessers 100] [--seconds 10] [--region PATH]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/datastream/buffer_address.h"
#include "app/platform/datastream/codepage.h"
#include "bench/common/region_child.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

constexpr int kUserField = 10 * 80 + 37;
constexpr int kPasswordField = 12 * 80 + 37;
const char* const kPassword = "RIGHT01";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The region as a child process on a fresh data directory, with the
// administrator's password.
quorvane::bench::RegionChildOptions RegionOptions(const std::string& binary) {
  quorvane::bench::RegionChildOptions r;
  r.binary = binary;
  r.scratch_prefix = "qv-guess-";
  r.env = {{"QUORVANE_ADMIN_PASSWORD", kPassword}};
  return r;
}

// A blocking TN3270 client from a chosen loopback address.
class Client {
 public:
  Client(int port, const char* from) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Close();
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Close();
    int one = 1;
    if (fd_ >= 0) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // The negotiation up to the end of the first screen.
  bool Negotiate() {
    if (!ReadUntil("\xFF\xFD\x18"s)) return false;
    Send("\xFF\xFB\x18"s);
    if (!ReadUntil("\xFF\xFA\x18\x01\xFF\xF0"s)) return false;
    Send("\xFF\xFA\x18\x00"s + "IBM-3278-2" + "\xFF\xF0"s);
    if (!ReadUntil("\xFF\xFB\x00"s)) return false;
    Send("\xFF\xFB\x19\xFF\xFD\x19\xFF\xFB\x00\xFF\xFD\x00"s);
    return ReadUntil("\xFF\xEF"s);
  }
  // ENTER with both sign-on fields typed; true when the answer came.
  bool SignOn(const std::string& user, const std::string& password) {
    std::string r = "\x7D"s;
    quorvane::datastream::AppendAddress(kPasswordField, &r);
    r += "\x11"s;
    quorvane::datastream::AppendAddress(kUserField, &r);
    for (char c : user) r.push_back(static_cast<char>(quorvane::datastream::cp037::FromLatin1(c)));
    r += "\x11"s;
    quorvane::datastream::AppendAddress(kPasswordField, &r);
    for (char c : password) {
      r.push_back(static_cast<char>(quorvane::datastream::cp037::FromLatin1(c)));
    }
    return Send(r + "\xFF\xEF"s) && ReadUntil("\xFF\xEF"s);
  }

 private:
  bool Send(const std::string& b) {
    return fd_ >= 0 && ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size());
  }
  bool ReadUntil(const std::string& needle) {
    while (fd_ >= 0) {
      const std::size_t at = buf_.find(needle);
      if (at != std::string::npos) {
        buf_.erase(0, at + needle.size());
        return true;
      }
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
    return false;
  }

  int fd_ = -1;
  std::string buf_;
};

std::string Summary(std::vector<double> v) {
  if (v.empty()) return "none";
  std::sort(v.begin(), v.end());
  char b[128];
  std::snprintf(b, sizeof b, "n=%zu p50 %.1f ms, p99 %.1f ms, max %.1f ms", v.size(),
                v[v.size() / 2], v[v.size() * 99 / 100], v.back());
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  int guessers = 100;
  double seconds = 10;
  std::string binary = (fs::path(argv[0]).parent_path() / "quorvane").string();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string f = argv[i];
    if (f == "--guessers") guessers = std::atoi(argv[i + 1]);
    if (f == "--seconds") seconds = std::atof(argv[i + 1]);
    if (f == "--region") binary = argv[i + 1];
  }

  {
    quorvane::bench::RegionChild region(RegionOptions(binary));
    if (region.port() == 0) return std::fprintf(stderr, "the region did not start\n"), 1;
    Client c(region.port(), "127.0.0.1");
    if (!c.Negotiate()) return std::fprintf(stderr, "no first screen\n"), 1;
    std::printf("one guessing connection, answer time of each wrong password:\n");
    for (int i = 1; i <= 11; ++i) {
      const Clock::time_point t0 = Clock::now();
      if (!c.SignOn("ADMIN01", "WRONG" + std::to_string(i))) return 1;
      std::printf("  failure %2d: %8.1f ms\n", i, Ms(Clock::now() - t0));
      std::fflush(stdout);
    }
  }

  quorvane::bench::RegionChild region(RegionOptions(binary));
  if (region.port() == 0) return std::fprintf(stderr, "the region did not start\n"), 1;
  std::atomic<bool> running{true};
  std::atomic<long> guesses{0}, reconnects{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < guessers; ++i) {
    threads.emplace_back([&] {
      Client c(region.port(), "127.0.0.1");
      if (!c.Negotiate()) return;
      for (long n = 0; running && c.SignOn("ADMIN01", "WRONG" + std::to_string(n % 1000)); ++n) {
        ++guesses;
      }
    });
    threads.emplace_back([&] {
      while (running) {
        Client c(region.port(), "127.0.0.1");
        if (c.Negotiate() && c.SignOn("ADMIN01", "GUESS")) ++guesses;
        ++reconnects;
      }
    });
  }
  std::vector<double> first_screen, signon;
  const Clock::time_point end =
      Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the flood is under way
  while (Clock::now() < end) {
    const Clock::time_point t0 = Clock::now();
    Client c(region.port(), "127.0.0.2");
    if (!c.Negotiate()) break;
    const Clock::time_point t1 = Clock::now();
    if (!c.SignOn("ADMIN01", kPassword)) break;
    first_screen.push_back(Ms(t1 - t0));
    signon.push_back(Ms(Clock::now() - t1));
  }
  running = false;
  std::printf(
      "flood: %d connections guessing and %d reconnecting from 127.0.0.1 for %.0f s "
      "(%ld answers, %ld reconnects)\n"
      "  guesses answered from 127.0.0.1: %.2f per second\n",
      guessers, guessers, seconds, guesses.load(), reconnects.load(),
      static_cast<double>(guesses.load()) / seconds);
  std::printf("  127.0.0.2 connect to first screen: %s\n", Summary(first_screen).c_str());
  std::printf("  127.0.0.2 right password to answer: %s\n", Summary(signon).c_str());
  std::fflush(stdout);
  for (std::thread& t : threads) t.join();
  return 0;
}
