// Web terminal load driver; prints its figures.
//
// For each page count N (default 1, 100) it starts a fresh `quorvane region`
// (the one beside this program) with its web page on a loopback port,
// opens N WebSockets the way the page does (its own Origin, binary 3270
// records), waits for each sign-on screen, then has each loop ENTER on the
// sign-on screen with empty fields (the sign-on answers "Please enter User
// ID ...") for a fixed time. It reports interactions per second, p50 and
// p99 latency (key sent to screen received), the region's CPU time per
// interaction (as interactions per core-second) and the driver's own CPU
// while it measured (cores busy, of its client threads), so that a saturated
// client shows. In the same run, the same N pages against a WebSocket echo
// (inside this process, on as many threads as the region has for its
// terminals) that answers each key with a binary message as long as the
// region's screen give the floor: its interactions per core-second of the
// echo's threads, and the region's latencies and CPU per interaction as
// multiples of the echo's. tn3270_load's sign-on flow is the same loop over
// TN3270.
//
// With --idle N it measures the region's resident memory with N idle pages
// instead (see IdleMode).
//
// Usage: web_load [--pages 1,100] [--seconds 5] [--client-threads 2] [--region PATH]
//                 [--idle N]

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/datastream/buffer_address.h"
#include "app/platform/datastream/codes.h"
#include "app/platform/monitor/region_options.h"
#include "bench/common/region_child.h"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// The region as a child process on a fresh data directory, with its web page
// on a loopback port and no TN3270 listener.
quorvane::bench::RegionChildOptions RegionOptions(const std::string& binary) {
  quorvane::bench::RegionChildOptions r;
  r.binary = binary;
  r.scratch_prefix = "qv-web-load-";
  r.listen = "";
  r.web = "127.0.0.1:0";
  r.env = {{"QUORVANE_ADMIN_PASSWORD", "LOADADM1"}, {"QUORVANE_USER_PASSWORD", "LOADUSR1"}};
  r.port_marker = "terminal page at http://127.0.0.1:";
  return r;
}

// ENTER with the cursor on the sign-on's user id field (row 10, column 37),
// nothing modified: what the page sends.
std::string EnterRecord() {
  std::string out(1, static_cast<char>(quorvane::datastream::codes::kAidEnter));
  quorvane::datastream::AppendAddress(10 * 80 + 37, &out);
  return out;
}

struct Shared {
  std::atomic<int> ready{0};
  std::atomic<int> failed{0};
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  std::atomic<long> answer_bytes{0};  // the screens' message payloads, summed
  std::atomic<long> answers{0};
  std::mutex mu;
  std::vector<std::int64_t> latencies_ns;
};

class Page : public std::enable_shared_from_this<Page> {
 public:
  Page(net::io_context& io, Shared& shared, int port)
      : ws_(net::make_strand(io)), shared_(shared), port_(port), enter_(EnterRecord()) {}

  void Start() {
    const tcp::endpoint ep(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_));
    beast::get_lowest_layer(ws_).async_connect(
        ep, [self = shared_from_this()](beast::error_code ec) {
          if (ec) return self->Fail();
          beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true));
          const std::string host = "127.0.0.1:" + std::to_string(self->port_);
          self->ws_.set_option(websocket::stream_base::decorator(
              [host](websocket::request_type& req) { req.set("Origin", "http://" + host); }));
          self->ws_.async_handshake(host, "/ws", [self](beast::error_code ec2) {
            if (ec2) return self->Fail();
            self->ws_.binary(true);
            self->Read();
          });
        });
  }

  void Begin() { Send(); }

  void Flush() {
    std::lock_guard<std::mutex> lock(shared_.mu);
    shared_.latencies_ns.insert(shared_.latencies_ns.end(), latencies_.begin(), latencies_.end());
  }

 private:
  void Fail() { ++shared_.failed; }

  void Read() {
    ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        if (!self->shared_.stop) self->Fail();
        return;
      }
      const bool binary = self->ws_.got_binary();
      if (binary) {
        self->shared_.answer_bytes += static_cast<long>(self->buf_.size());
        ++self->shared_.answers;
      }
      self->buf_.consume(self->buf_.size());
      if (binary) self->OnScreen();
      self->Read();
    });
  }

  void OnScreen() {
    if (!ready_) {
      ready_ = true;
      ++shared_.ready;
      return;
    }
    if (shared_.running) {
      latencies_.push_back(
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - sent_).count());
    }
    if (shared_.running && !shared_.stop) Send();
  }

  void Send() {
    sent_ = Clock::now();
    ws_.async_write(net::buffer(enter_),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec && !self->shared_.stop) self->Fail();
                    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  Shared& shared_;
  int port_;
  std::string enter_;
  beast::flat_buffer buf_;
  bool ready_ = false;
  Clock::time_point sent_;
  std::vector<std::int64_t> latencies_;
};

// Answers a page's WebSocket as the region does, with a binary message of
// `reply_size` bytes once it is open and one for every message it gets, on
// `threads` threads with a context each (connections dealt round-robin): the
// floor is what the same threads do when they only move WebSocket messages.
class WebSocketEcho {
 public:
  WebSocketEcho(std::size_t reply_size, int threads)
      : acceptor_(accept_io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)),
        reply_(reply_size, '\x40') {
    for (int i = 0; i < std::max(1, threads); ++i) {
      ios_.push_back(std::make_unique<net::io_context>());
      guards_.emplace_back(net::make_work_guard(*ios_.back()));
    }
    Accept();
    for (auto& io : ios_) threads_.emplace_back([&io = *io] { io.run(); });
    accept_thread_ = std::thread([this] { accept_io_.run(); });
  }
  ~WebSocketEcho() {
    accept_io_.stop();
    accept_thread_.join();
    for (auto& io : ios_) io->stop();
    for (auto& t : threads_) t.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  // CPU seconds of the echo's threads so far (its accepting thread too).
  double CpuSeconds() {
    double total = 0;
    for (std::thread& t : threads_) total += quorvane::bench::ThreadCpuSeconds(t);
    return total + quorvane::bench::ThreadCpuSeconds(accept_thread_);
  }

 private:
  struct Conn : std::enable_shared_from_this<Conn> {
    Conn(tcp::socket s, const std::string& reply) : ws(std::move(s)), reply(reply) {}
    void Start() {
      ws.async_accept([self = shared_from_this()](beast::error_code ec) {
        if (ec) return;
        self->ws.binary(true);
        self->Write();  // the first screen
      });
    }
    void Read() {
      ws.async_read(buf, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return;
        self->buf.consume(self->buf.size());
        self->Write();
      });
    }
    void Write() {
      ws.async_write(net::buffer(reply),
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (!ec) self->Read();
                     });
    }
    websocket::stream<beast::tcp_stream> ws;
    const std::string& reply;
    beast::flat_buffer buf;
  };

  void Accept() {
    net::io_context& io = *ios_[next_++ % ios_.size()];
    acceptor_.async_accept(io, [this](beast::error_code ec, tcp::socket s) {
      if (ec) return;
      s.set_option(tcp::no_delay(true));
      std::make_shared<Conn>(std::move(s), reply_)->Start();
      Accept();
    });
  }

  net::io_context accept_io_;
  tcp::acceptor acceptor_;
  std::string reply_;
  std::vector<std::unique_ptr<net::io_context>> ios_;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
  std::thread accept_thread_;
  std::size_t next_ = 0;
};

struct Figures {
  double per_second = 0, p50_us = 0, p99_us = 0;
  long interactions = 0;
  int failed = 0;
  long screen_bytes = 0;    // one screen's message payload, on average
  double client_cores = 0;  // the driver's CPU while measuring, in cores
  double seconds = 0;       // how long it measured
};

// Opens n pages on `port`, waits until each has its screen, and has them all
// loop for `seconds`; `on_start` and `on_end` are called around the loop.
Figures Drive(
    int port, int n, double seconds, int client_threads,
    const std::function<void()>& on_start = [] {}, const std::function<void()>& on_end = [] {}) {
  Shared shared;
  std::vector<std::unique_ptr<net::io_context>> ios;
  for (int i = 0; i < client_threads; ++i) ios.push_back(std::make_unique<net::io_context>());
  std::vector<std::shared_ptr<Page>> pages;
  for (int i = 0; i < n; ++i) {
    pages.push_back(std::make_shared<Page>(*ios[i % ios.size()], shared, port));
  }
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
  for (auto& io : ios) guards.emplace_back(io->get_executor());
  std::vector<std::thread> threads;
  for (auto& io : ios) threads.emplace_back([&io] { io->run(); });
  for (auto& p : pages) p->Start();
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (shared.ready + shared.failed < n && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  shared.running = true;
  on_start();
  const double own_start = quorvane::bench::OwnCpuSeconds();
  const auto start = Clock::now();
  for (auto& p : pages) net::post(*ios[0], [p] { p->Begin(); });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  shared.running = false;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double own = quorvane::bench::OwnCpuSeconds() - own_start;
  on_end();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  shared.stop = true;
  for (auto& io : ios) io->stop();
  for (auto& t : threads) t.join();
  for (auto& p : pages) p->Flush();
  Figures f;
  f.failed = shared.failed;
  f.client_cores = own / elapsed;
  f.seconds = elapsed;
  f.screen_bytes = shared.answers ? shared.answer_bytes / shared.answers : 0;
  std::vector<std::int64_t>& l = shared.latencies_ns;
  f.interactions = static_cast<long>(l.size());
  f.per_second = static_cast<double>(l.size()) / elapsed;
  if (!l.empty()) {
    std::sort(l.begin(), l.end());
    f.p50_us = static_cast<double>(quorvane::bench::Percentile(l, 50)) / 1000.0;
    f.p99_us = static_cast<double>(quorvane::bench::Percentile(l, 99)) / 1000.0;
  }
  return f;
}

// ---------------------------------------------------------------------------
// Idle pages (--idle N): the region's memory with N pages that sit at the
// sign-on screen, and again after they closed, over three rounds. Pages come
// from 16 loopback addresses (127.0.0.2 and on), within the per-address limit.

// A page's WebSocket from `source`, once its sign-on screen has arrived; null
// when a step fails.
std::unique_ptr<websocket::stream<tcp::socket>> IdlePage(net::io_context& io,
                                                         const std::string& source, int port) {
  tcp::socket s(io);
  beast::error_code ec;
  s.open(tcp::v4(), ec);
  if (!ec) s.bind(tcp::endpoint(net::ip::make_address(source), 0), ec);
  if (!ec) {
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
              ec);
  }
  if (ec) return nullptr;
  auto ws = std::make_unique<websocket::stream<tcp::socket>>(std::move(s));
  const std::string host = "127.0.0.1:" + std::to_string(port);
  ws->set_option(websocket::stream_base::decorator(
      [host](websocket::request_type& req) { req.set("Origin", "http://" + host); }));
  ws->handshake(host, "/ws", ec);
  beast::flat_buffer buf;
  while (!ec && !ws->got_binary()) {  // the greeting (text), then the screen
    buf.consume(buf.size());
    ws->read(buf, ec);
  }
  if (ec) return nullptr;
  return ws;
}

int IdleMode(const std::string& binary, int n) {
  std::printf("%d idle pages from 16 loopback addresses (region %s)\n", n, binary.c_str());
  std::printf("%5s %12s %12s %12s %8s %10s\n", "round", "RSS before", "RSS idle", "RSS after",
              "opened", "KiB/page");
  quorvane::bench::RegionChild region(RegionOptions(binary));
  if (region.port() == 0) {
    std::fprintf(stderr, "web_load: the region did not start (%s)\n", binary.c_str());
    return 1;
  }
  net::io_context io;
  IdlePage(io, "127.0.0.1", region.port());  // loads the sign-on program
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int round = 1; round <= 3; ++round) {
    const long before = region.RssKiB();
    std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> pages;
    for (int i = 0; i < n; ++i) {
      auto page = IdlePage(io, "127.0.0." + std::to_string(2 + i % 16), region.port());
      if (page) pages.push_back(std::move(page));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long idle = region.RssKiB();
    const std::size_t opened = pages.size();
    pages.clear();  // each socket closes without a close frame, as a vanished browser's
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    std::printf("%5d %9ld KiB %9ld KiB %9ld KiB %8zu %10.1f\n", round, before, idle,
                region.RssKiB(), opened,
                opened > 0 ? static_cast<double>(idle - before) / static_cast<double>(opened) : 0);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts = {1, 100};
  double seconds = 5;
  int client_threads = 2;
  int idle = 0;
  std::string region = quorvane::bench::QuorvaneBesideThisProgram();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const std::string v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--pages") {
      counts.clear();
      std::stringstream ss(v);
      std::string item;
      while (std::getline(ss, item, ',')) counts.push_back(std::atoi(item.c_str()));
      ++i;
    } else if (a == "--seconds") {
      seconds = std::atof(v.c_str()), ++i;
    } else if (a == "--client-threads") {
      client_threads = std::max(1, std::atoi(v.c_str())), ++i;
    } else if (a == "--region") {
      region = v, ++i;
    } else if (a == "--idle") {
      idle = std::atoi(v.c_str()), ++i;
    } else {
      std::fprintf(stderr,
                   "usage: web_load [--pages 1,100] [--seconds 5] [--client-threads 2] "
                   "[--region PATH] [--idle N]\n");
      return a == "--help" ? 0 : 1;
    }
  }
  quorvane::bench::RaiseOpenFileLimit();
  if (idle > 0) return IdleMode(region, idle);
  std::printf("Web page sign-on ENTER loop over the WebSocket against %s (%gs each)\n",
              region.c_str(), seconds);
  std::printf("%-6s %-7s %12s %10s %10s %14s %7s %6s\n", "pages", "target", "interact/s", "p50 us",
              "p99 us", "per core-sec", "client", "failed");
  std::printf(
      "(per core-sec: interactions per second of the region's CPU time, on the echo's line\n"
      " of the echo's threads; client: this driver's CPU while measuring, in cores, its\n"
      " client threads only on the echo's line)\n");
  for (int n : counts) {
    Figures f;
    double cpu_start = 0, cpu_end = 0;
    {
      quorvane::bench::RegionChild r(RegionOptions(region));
      if (r.port() == 0) {
        std::fprintf(stderr, "web_load: the region did not start (%s)\n", region.c_str());
        return 1;
      }
      Drive(r.port(), 1, 0.2, 1);  // warm-up: loads the sign-on program
      f = Drive(
          r.port(), n, seconds, client_threads, [&] { cpu_start = r.CpuSeconds(); },
          [&] { cpu_end = r.CpuSeconds(); });
    }
    // The floor: the same pages and keys; each answer as long as the
    // region's screen.
    WebSocketEcho echo(static_cast<std::size_t>(std::max(1L, f.screen_bytes)),
                       quorvane::monitor::kDefaultWorkers);
    double echo_start = 0, echo_end = 0;
    Figures e = Drive(
        echo.port(), n, seconds, client_threads, [&] { echo_start = echo.CpuSeconds(); },
        [&] { echo_end = echo.CpuSeconds(); });
    const double cpu = cpu_end - cpu_start, echo_cpu = echo_end - echo_start;
    const double per_core = cpu > 0 ? static_cast<double>(f.interactions) / cpu : 0;
    const double echo_per_core = echo_cpu > 0 ? static_cast<double>(e.interactions) / echo_cpu : 0;
    // The echo runs inside the driver: its line shows the clients alone.
    if (e.seconds > 0) e.client_cores -= echo_cpu / e.seconds;
    std::printf("%-6d %-7s %12.0f %10.1f %10.1f %14.0f %7.2f %6d\n", n, "region", f.per_second,
                f.p50_us, f.p99_us, per_core, f.client_cores, f.failed);
    std::printf("%-6d %-7s %12.0f %10.1f %10.1f %14.0f %7.2f %6d\n", n, "echo", e.per_second,
                e.p50_us, e.p99_us, echo_per_core, e.client_cores, e.failed);
    if (e.p50_us > 0 && e.p99_us > 0) {
      std::printf("%-6d %-7s p50 %.2fx, p99 %.2fx the echo's", n, "ratio", f.p50_us / e.p50_us,
                  f.p99_us / e.p99_us);
      // CPU per interaction, the region's over the echo's.
      if (per_core > 0 && echo_per_core > 0) {
        std::printf("; CPU per interaction %.2fx the echo's", echo_per_core / per_core);
      }
      std::printf("\n");
    }
    std::fflush(stdout);
  }
  return 0;
}
