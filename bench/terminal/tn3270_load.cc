// TN3270 load driver; prints its figures.
//
// For each terminal count N (default 1, 100, 1000) it starts a fresh
// `quorvane region` (the one beside this program) on a temporary data
// directory, connects N terminals that negotiate TN3270 like an emulator, and
// has each loop one flow for a fixed time:
//   signon     ENTER on the sign-on screen (empty fields: the sign-on answers
//              "Please enter User ID ...")
//   menu-view  signed on as the sample regular user once, then: option 7 and
//              ENTER on the main menu (the transaction view comes up), a sample
//              transaction id and ENTER (one keyed READ), PF3 back to the menu
// Every answer of the menu-view flow is checked for the screen it should be.
// It reports interactions per
// second, p50 and p99 latency, the region's CPU time per interaction (as
// interactions per core-second), its resident memory per connected terminal,
// and the driver's own CPU while it measured (cores busy, of its client
// threads), so that a saturated client shows. In the same run, the same N
// clients against a loopback TCP echo (inside this process, on as many threads
// as the region has for its terminals, on the same processors) that answers each
// request with as many bytes as the region's screen give the floor: its
// interactions per core-second of the echo's threads, and the region's
// latencies and CPU per interaction as multiples of the echo's.
//
// With --active M only M of the N terminals loop; the others stay connected
// at the sign-on screen (--terminals 10000 --active 1000: ten thousand
// terminals, a thousand of them typing). With --think MS each key follows the
// answer to the last after a pause of 0.5 to 1.5 times MS, as an operator's
// would (without it a terminal sends its next key at once, which measures
// saturation: latency is then mostly queueing). --pin CPUS runs the region on
// those processors only ("2,3" or "2-3").
//
// With --idle N it measures the region's memory under floods of idle
// connections instead (see IdleMode).
//
// Usage: tn3270_load [--terminals 1,100,1000] [--active M] [--think MS] [--seconds 5]
//                    [--client-threads 2] [--region PATH] [--workers N] [--pin CPUS]
//                    [--flow signon|menu-view] [--idle N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/online/menu/KONAV01.h"
#include "app/online/signon/KOLGN00.h"
#include "app/online/transaction/KOPST01.h"
#include "app/platform/datastream/buffer_address.h"
#include "app/platform/datastream/codepage.h"
#include "app/platform/datastream/codes.h"
#include "app/platform/monitor/region_options.h"
#include "app/platform/monitor/screen.h"
#include "app/platform/terminal/telnet.h"
#include "bench/common/region_child.h"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace telnet = quorvane::terminal::telnet;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

enum class Flow { kSignon, kMenuView };

struct Options {
  std::vector<int> terminals = {1, 100, 1000};
  int active = 0;                      // terminals that loop; 0: all
  std::chrono::milliseconds think{0};  // pause between an answer and the next key
  double seconds = 5;
  int client_threads = 2;
  int workers = 0;
  std::string region;
  std::vector<int> pin;  // processors for the region; empty: any
  Flow flow = Flow::kSignon;
};

// The sample users of the region the driver starts.
constexpr const char* kUserId = "USER01";
constexpr const char* kUserPassword = "LOADPW01";
constexpr int kSampleTransactions = 25;  // ids 0000000000000001 to ...025

using quorvane::bench::CpuSet;
using quorvane::bench::OwnCpuSeconds;
using quorvane::bench::RegionChild;
using quorvane::bench::RegionChildOptions;

// ---------------------------------------------------------------------------
// The region under test, as a child process on a fresh temporary directory,
// with the sample users' passwords.

RegionChildOptions RegionOptions(const Options& o, std::vector<std::string> extra) {
  RegionChildOptions r;
  r.binary = o.region;
  r.scratch_prefix = "qv-load-";
  r.workers = o.workers;
  r.extra = std::move(extra);
  r.env = {{"QUORVANE_USER_ID", kUserId},
           {"QUORVANE_USER_PASSWORD", kUserPassword},
           {"QUORVANE_ADMIN_PASSWORD", "LOADADM1"}};
  r.pin = o.pin;
  return r;
}

// ---------------------------------------------------------------------------
// What the terminals send: inbound 3270 records (AID, cursor address, then
// each modified field as SBA, its address and its text in code page 037),
// addressed by the fields of the screen definitions.

namespace codes = quorvane::datastream::codes;

int FieldAddress(const quorvane::api::MapDef& map, std::string_view name) {
  for (const quorvane::api::FieldDef& f : map.fields) {
    if (f.name == name) return f.row * quorvane::monitor::kCols + f.col;
  }
  std::fprintf(stderr, "tn3270_load: no field %.*s\n", static_cast<int>(name.size()), name.data());
  std::abort();
}

std::string Ebcdic(std::string_view text) {
  std::string out;
  for (char c : text) {
    out.push_back(
        static_cast<char>(quorvane::datastream::cp037::FromLatin1(static_cast<unsigned char>(c))));
  }
  return out;
}

struct Typed {
  std::string_view field;
  std::string text;
};

// `aid` with the cursor in the field `cursor` and the fields `typed` modified.
std::string Inbound(unsigned char aid, const quorvane::api::MapDef& map, std::string_view cursor,
                    const std::vector<Typed>& typed) {
  std::string out(1, static_cast<char>(aid));
  quorvane::datastream::AppendAddress(FieldAddress(map, cursor), &out);
  for (const Typed& t : typed) {
    out.push_back(static_cast<char>(codes::kSetBufferAddress));
    quorvane::datastream::AppendAddress(FieldAddress(map, t.field), &out);
    out += Ebcdic(t.text);
  }
  return out + "\xFF\xEF";
}

// ENTER with the cursor on the sign-on's user id field, nothing modified.
const std::string kEnter =
    Inbound(codes::kAidEnter, quorvane::online::signon::kKolgn0a, "SGN-USER-ID", {});

// The menu-view flow: the sign-on, then a loop of three steps; each answer
// must hold the text of the screen that step leads to (code page 037).
struct MenuViewFlow {
  std::string signon = Inbound(codes::kAidEnter, quorvane::online::signon::kKolgn0a, "SGN-PASSWORD",
                               {{"SGN-USER-ID", kUserId}, {"SGN-PASSWORD", kUserPassword}});
  std::string menu_option = Inbound(codes::kAidEnter, quorvane::online::menu::kKonav1a,
                                    "MNU-OPTION", {{"MNU-OPTION", "7"}});
  std::vector<std::string> lookups;  // one per sample transaction
  std::string pf3 =
      Inbound(codes::kAidPf[2], quorvane::online::transaction::kKopst1a, "TV-ID-INPUT", {});
  std::string menu_shown = Ebcdic("KONAV01R");
  std::string view_shown = Ebcdic("KOPST01R");
  std::string record_shown = Ebcdic("2024-03-");  // a sample record's dates

  MenuViewFlow() {
    for (int i = 1; i <= kSampleTransactions; ++i) {
      char id[17];
      std::snprintf(id, sizeof id, "%016d", i);
      lookups.push_back(Inbound(codes::kAidEnter, quorvane::online::transaction::kKopst1a,
                                "TV-ID-INPUT", {{"TV-ID-INPUT", id}}));
    }
  }
  static constexpr int kSteps = 3;
  const std::string& Request(int step, int n) const {
    return step == 0 ? menu_option : step == 1 ? lookups[n % lookups.size()] : pf3;
  }
  const std::string& Expected(int step) const {
    return step == 0 ? view_shown : step == 1 ? record_shown : menu_shown;
  }
};
const MenuViewFlow kMenuView;

struct Shared {
  std::atomic<int> ready{0};
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  std::atomic<long> answer_bytes{0};  // answers' sizes on the wire, summed
  std::atomic<long> answers{0};
  std::mutex mu;
  std::vector<std::int64_t> latencies_ns;
  std::atomic<int> failed{0};
  std::atomic<int> wrong_screens{0};  // menu-view: an answer that was not the step's screen
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(asio::io_context& io, Shared& shared, bool tn3270, std::size_t reply_size, Flow flow,
         int index, std::chrono::milliseconds think)
      : socket_(io),
        timer_(io),
        think_(think),
        random_(static_cast<std::uint32_t>(index) * 2654435761u + 1),
        shared_(shared),
        tn3270_(tn3270),
        reply_size_(reply_size),
        flow_(tn3270 ? flow : Flow::kSignon),
        n_(index),
        decoder_(1 << 16) {}

  void Start(const tcp::endpoint& ep) {
    socket_.async_connect(ep, [self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec) return self->Fail();
      self->socket_.set_option(tcp::no_delay(true));
      if (!self->tn3270_) {
        self->Ready();
      }
      self->Read();
    });
  }

  void Flush() {
    std::lock_guard<std::mutex> lock(shared_.mu);
    shared_.latencies_ns.insert(shared_.latencies_ns.end(), latencies_.begin(), latencies_.end());
    latencies_.clear();
  }

  void Begin() { Think(); }

 private:
  void Fail() { ++shared_.failed; }

  void Ready() {
    ready_ = true;
    ++shared_.ready;
  }

  void Read() {
    socket_.async_read_some(
        asio::buffer(buf_),
        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
          if (ec) {
            if (!self->shared_.stop) self->Fail();
            return;
          }
          self->OnBytes(std::string_view(self->buf_.data(), n));
          self->Read();
        });
  }

  void OnBytes(std::string_view bytes) {
    if (!tn3270_) {
      got_ += bytes.size();
      if (got_ >= reply_size_) {
        got_ -= reply_size_;
        Answered();
      }
      return;
    }
    std::vector<telnet::Event> events;
    decoder_.Feed(bytes, &events);
    std::string out;
    for (const telnet::Event& e : events) {
      switch (e.kind) {
        case telnet::Event::Kind::kOption:
          if (e.command == telnet::kDo) {
            telnet::AppendOption(telnet::kWill, e.option, &out);
          } else if (e.command == telnet::kWill) {
            telnet::AppendOption(telnet::kDo, e.option, &out);
          }
          break;
        case telnet::Event::Kind::kSubnegotiation:
          out += std::string("\xFF\xFA\x18\x00", 4) + "IBM-3279-2-E" + "\xFF\xF0";
          break;
        case telnet::Event::Kind::kRecord:
          shared_.answer_bytes += static_cast<long>(e.data.size() + 2);
          ++shared_.answers;
          if (ready_) {
            Check(e.data);
            Answered();
          } else if (flow_ == Flow::kMenuView && !signed_on_) {
            // The sign-on screen: sign on, and be ready once the menu shows.
            signed_on_ = true;
            Write(kMenuView.signon);
          } else if (flow_ == Flow::kMenuView && !Holds(e.data, kMenuView.menu_shown)) {
            Fail();
          } else {
            Ready();
          }
          break;
        case telnet::Event::Kind::kCommand:
          break;
      }
    }
    if (!out.empty()) Write(std::move(out));
  }

  static bool Holds(std::string_view screen, std::string_view text) {
    return screen.find(text) != std::string_view::npos;
  }

  void Check(std::string_view screen) {
    if (flow_ == Flow::kMenuView && !Holds(screen, kMenuView.Expected(step_))) {
      ++shared_.wrong_screens;
    }
  }

  void Answered() {
    if (shared_.running) {
      latencies_.push_back(
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - sent_).count());
    }
    if (flow_ == Flow::kMenuView) {
      if (step_ == 1) ++n_;  // the next loop looks up the next transaction
      step_ = (step_ + 1) % MenuViewFlow::kSteps;
    }
    // The menu-view loop always finishes back on the menu.
    if ((shared_.running && !shared_.stop) || step_ != 0) Think();
  }

  // The operator's pause before the next key: none, or between half and one
  // and a half times --think, so that the terminals do not keep in step.
  void Think() {
    if (think_.count() == 0) return Send();
    random_ = random_ * 1103515245u + 12345u;
    const auto pause = think_ / 2 + think_ * static_cast<long>(random_ >> 16 & 1023) / 1024;
    timer_.expires_after(pause);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->Send();
    });
  }

  void Send() {
    sent_ = Clock::now();
    Write(flow_ == Flow::kMenuView ? kMenuView.Request(step_, n_) : kEnter);
  }

  void Write(std::string bytes) {
    auto data = std::make_shared<std::string>(std::move(bytes));
    asio::async_write(
        socket_, asio::buffer(*data),
        [self = shared_from_this(), data](const boost::system::error_code& ec, std::size_t) {
          if (ec && !self->shared_.stop) self->Fail();
        });
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  std::chrono::milliseconds think_;
  std::uint32_t random_;
  Shared& shared_;
  bool tn3270_;
  std::size_t reply_size_;
  Flow flow_;
  int n_;         // which sample transaction the next lookup asks for
  int step_ = 0;  // menu-view: 0 menu option, 1 lookup, 2 PF3
  bool signed_on_ = false;
  telnet::Decoder decoder_;
  std::array<char, 8192> buf_;
  bool ready_ = false;
  std::size_t got_ = 0;
  Clock::time_point sent_;
  std::vector<std::int64_t> latencies_;
};

// Answers every kEnter-sized request with `reply_size` bytes, on `threads`
// threads with a context each (connections dealt round-robin, as the region
// deals its terminals to its I/O threads), on the region's processors when
// it is pinned: the floor is then what the same threads and cores do when
// they only move bytes.
class EchoServer {
 public:
  EchoServer(std::size_t reply_size, int threads, const std::vector<int>& pin)
      : acceptor_(accept_io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        reply_(reply_size, '\x40') {
    for (int i = 0; i < std::max(1, threads); ++i) {
      ios_.push_back(std::make_unique<asio::io_context>());
      guards_.emplace_back(asio::make_work_guard(*ios_.back()));
    }
    Accept();
    for (auto& io : ios_) {
      threads_.emplace_back([&io = *io] { io.run(); });
      if (!pin.empty()) {
        const cpu_set_t set = CpuSet(pin);
        pthread_setaffinity_np(threads_.back().native_handle(), sizeof set, &set);
      }
    }
    accept_thread_ = std::thread([this] { accept_io_.run(); });
  }
  ~EchoServer() {
    accept_io_.stop();
    accept_thread_.join();
    for (auto& io : ios_) io->stop();
    for (auto& t : threads_) t.join();
  }
  tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
  // CPU seconds of the echo's threads so far (its accepting thread too).
  double CpuSeconds() {
    double total = 0;
    for (std::thread& t : threads_) total += quorvane::bench::ThreadCpuSeconds(t);
    return total + quorvane::bench::ThreadCpuSeconds(accept_thread_);
  }

 private:
  struct Conn : std::enable_shared_from_this<Conn> {
    explicit Conn(tcp::socket s, const std::string& reply) : socket(std::move(s)), reply(reply) {}
    void Read() {
      socket.async_read_some(
          asio::buffer(buf),
          [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
            if (ec) return;
            self->got += n;
            while (self->got >= kEnter.size()) {
              self->got -= kEnter.size();
              asio::async_write(self->socket, asio::buffer(self->reply),
                                [self](const boost::system::error_code&, std::size_t) {});
            }
            self->Read();
          });
    }
    tcp::socket socket;
    const std::string& reply;
    std::array<char, 4096> buf;
    std::size_t got = 0;
  };

  void Accept() {
    asio::io_context& io = *ios_[next_++ % ios_.size()];
    acceptor_.async_accept(io, [this](const boost::system::error_code& ec, tcp::socket s) {
      if (ec) return;
      s.set_option(tcp::no_delay(true));
      std::make_shared<Conn>(std::move(s), reply_)->Read();
      Accept();
    });
  }

  asio::io_context accept_io_;
  tcp::acceptor acceptor_;
  std::string reply_;
  std::vector<std::unique_ptr<asio::io_context>> ios_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
  std::thread accept_thread_;
  std::size_t next_ = 0;
};

struct Figures {
  double per_second = 0;
  double p50_us = 0;
  double p99_us = 0;
  long interactions = 0;
  int failed = 0;
  int wrong_screens = 0;
  long screen_bytes = 0;    // one answer on the wire, on average
  double client_cores = 0;  // the driver's CPU while measuring, in cores
  double seconds = 0;       // how long it measured
};

// Connects n clients to `ep`, waits until all are ready, calls `on_ready`,
// runs the first `active` of them for `seconds` (the rest stay idle), and
// returns the figures.
Figures Drive(const tcp::endpoint& ep, int n, int active, bool tn3270, std::size_t reply_size,
              const Options& o, const std::function<void()>& on_ready,
              const std::function<void()>& on_start, const std::function<void()>& on_end) {
  Shared shared;
  std::vector<std::unique_ptr<asio::io_context>> ios;
  for (int i = 0; i < o.client_threads; ++i) ios.push_back(std::make_unique<asio::io_context>());
  std::vector<std::shared_ptr<Client>> clients;
  for (int i = 0; i < n; ++i) {
    auto c = std::make_shared<Client>(*ios[i % ios.size()], shared, tn3270, reply_size, o.flow, i,
                                      o.think);
    clients.push_back(c);
  }
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& io : ios) guards.emplace_back(io->get_executor());
  std::vector<std::thread> threads;
  for (auto& io : ios) threads.emplace_back([&io] { io->run(); });
  // Connect in batches so that the listen backlog does not overflow.
  for (int i = 0; i < n; ++i) {
    asio::post(*ios[i % ios.size()], [c = clients[i], ep] { c->Start(ep); });
    if (i % 100 == 99) {
      while (shared.ready + shared.failed < i + 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const auto connect_deadline = Clock::now() + std::chrono::seconds(60);
  while (shared.ready + shared.failed < n && Clock::now() < connect_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the region settle
  on_ready();
  shared.running = true;
  on_start();
  const double own_start = OwnCpuSeconds();
  const auto start = Clock::now();
  for (int i = 0; i < active; ++i) {
    asio::post(*ios[i % ios.size()], [c = clients[i]] { c->Begin(); });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
  shared.running = false;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double own = OwnCpuSeconds() - own_start;
  on_end();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // last answers
  shared.stop = true;
  for (auto& io : ios) io->stop();
  for (auto& t : threads) t.join();
  for (auto& c : clients) c->Flush();

  Figures f;
  f.client_cores = own / elapsed;
  f.seconds = elapsed;
  f.failed = shared.failed;
  f.wrong_screens = shared.wrong_screens;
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
// Idle floods (--idle N): the region's memory with N connections that sit at
// the sign-on screen (plain), N that open the TLS port and send nothing, and N
// that stop in the middle of a TLS hello; and again after they closed, over a
// few rounds. Connections come from 16 loopback addresses (127.0.0.2 and on),
// within the per-address limit. With the plain flood up, one address keeps
// opening connections over its limit while a terminal from 127.0.0.1 times
// its negotiation and first screen.

// A blocking loopback socket from `source`, with reads bounded by 5 s; -1 on failure.
int ConnectFrom(const std::string& source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval five{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool ReadUntil(int fd, std::string* got, const std::string& needle) {
  char buf[4096];
  while (got->find(needle) == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got->append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

void SendAll(int fd, const std::string& bytes) {
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Plays a terminal through the negotiation up to its first screen.
bool Negotiate(int fd) {
  std::string got;
  if (!ReadUntil(fd, &got, std::string("\xFF\xFD\x18", 3))) return false;
  SendAll(fd, std::string("\xFF\xFB\x18", 3));
  if (!ReadUntil(fd, &got, std::string("\xFF\xFA\x18\x01\xFF\xF0", 6))) return false;
  SendAll(fd, std::string("\xFF\xFA\x18\x00", 4) + "IBM-3278-2" + "\xFF\xF0");
  if (!ReadUntil(fd, &got, std::string("\xFF\xFB\x00", 3))) return false;
  SendAll(fd, std::string("\xFF\xFB\x19\xFF\xFD\x19\xFF\xFB\x00\xFF\xFD\x00", 12));
  return ReadUntil(fd, &got, std::string("\xFF\xEF", 2));
}

std::string FloodSource(int i) { return "127.0.0." + std::to_string(2 + i % 16); }

enum class Flood { kPlain, kTlsSilent, kTlsStalled };

// Opens n connections of the kind; returns their descriptors.
std::vector<int> OpenFlood(int port, int n, Flood kind) {
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    const int fd = ConnectFrom(FloodSource(i), port);
    if (fd < 0) continue;
    if (kind == Flood::kPlain && !Negotiate(fd)) {
      ::close(fd);
      continue;
    }
    // A TLS record header and the start of a hello: the handshake begins and stops.
    if (kind == Flood::kTlsStalled) SendAll(fd, std::string("\x16\x03\x01\x02\x00\x01\x00", 7));
    fds.push_back(fd);
  }
  return fds;
}

// Milliseconds from connect to the first screen for a terminal from 127.0.0.1.
double TimeToScreenMs(int port) {
  const Clock::time_point start = Clock::now();
  const int fd = ConnectFrom("127.0.0.1", port);
  const bool ok = fd >= 0 && Negotiate(fd);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (fd >= 0) ::close(fd);
  return ok ? ms : -1;
}

int IdleMode(const Options& o, int n) {
  const fs::path certs = fs::temp_directory_path() / ("qv-load-tls-" + std::to_string(getpid()));
  fs::create_directories(certs);
  const std::string cert = (certs / "cert.pem").string(), key = (certs / "key.pem").string();
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " +
                           cert + " -days 2 -subj /CN=localhost >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "tn3270_load: openssl could not make a test certificate\n");
    return 1;
  }
  std::printf("idle floods of %d connections from 16 loopback addresses (region %s)\n", n,
              o.region.c_str());
  std::printf("%-28s %5s %12s %12s %12s %8s\n", "flood", "round", "RSS before", "RSS flooded",
              "RSS after", "opened");
  struct Kind {
    const char* name;
    Flood flood;
    bool tls;
  };
  for (const Kind& k : {Kind{"plain, at the sign-on", Flood::kPlain, false},
                        Kind{"TLS, nothing sent", Flood::kTlsSilent, true},
                        Kind{"TLS, hello begun, stalled", Flood::kTlsStalled, true}}) {
    std::vector<std::string> extra;
    if (k.tls) extra = {"--tls-cert", cert, "--tls-key", key};
    RegionChild region(RegionOptions(o, extra));
    if (region.port() == 0) {
      std::fprintf(stderr, "tn3270_load: the region did not start (%s)\n", o.region.c_str());
      return 1;
    }
    if (!k.tls) TimeToScreenMs(region.port());  // loads the sign-on program
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int round = 1; round <= 3; ++round) {
      const long before = region.RssKiB();
      std::vector<int> fds = OpenFlood(region.port(), n, k.flood);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const long flooded = region.RssKiB();
      if (k.flood == Flood::kPlain && round == 1) {
        // One address over its limit, refused again and again, while another is served.
        std::atomic<bool> stop{false};
        std::thread flooder([&] {
          while (!stop) {
            const int fd = ConnectFrom("127.0.0.2", region.port());
            if (fd >= 0) {
              char buf[256];
              (void)::recv(fd, buf, sizeof buf, 0);
              ::close(fd);
            }
          }
        });
        std::vector<double> waits;
        for (int i = 0; i < 20; ++i) waits.push_back(TimeToScreenMs(region.port()));
        stop = true;
        flooder.join();
        std::sort(waits.begin(), waits.end());
        std::printf(
            "  (a terminal from 127.0.0.1 while 127.0.0.2 floods over its limit: first "
            "screen after %.2f ms median, %.2f ms at most, of 20)\n",
            waits[waits.size() / 2], waits.back());
      }
      for (int fd : fds) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(2000));
      std::printf("%-28s %5d %9ld KiB %9ld KiB %9ld KiB %8zu\n", k.name, round, before, flooded,
                  region.RssKiB(), fds.size());
      std::fflush(stdout);
    }
  }
  fs::remove_all(certs);
  return 0;
}

// "1,100,1000", or for processors also ranges: "2-3,6".
std::vector<int> ParseList(const std::string& s) {
  std::vector<int> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) {
    const std::size_t dash = item.find('-');
    const int first = std::atoi(item.c_str());
    const int last = dash == std::string::npos ? first : std::atoi(item.c_str() + dash + 1);
    for (int i = first; i <= last; ++i) out.push_back(i);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int idle = 0;
  o.region = quorvane::bench::QuorvaneBesideThisProgram();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--terminals")
      o.terminals = ParseList(v), ++i;
    else if (a == "--active")
      o.active = std::max(0, std::atoi(v)), ++i;
    else if (a == "--think")
      o.think = std::chrono::milliseconds(std::max(0, std::atoi(v))), ++i;
    else if (a == "--pin")
      o.pin = ParseList(v), ++i;
    else if (a == "--seconds")
      o.seconds = std::atof(v), ++i;
    else if (a == "--client-threads")
      o.client_threads = std::max(1, std::atoi(v)), ++i;
    else if (a == "--region")
      o.region = v, ++i;
    else if (a == "--workers")
      o.workers = std::atoi(v), ++i;
    else if (a == "--flow" && (std::strcmp(v, "signon") == 0 || std::strcmp(v, "menu-view") == 0))
      o.flow = std::strcmp(v, "signon") == 0 ? Flow::kSignon : Flow::kMenuView, ++i;
    else if (a == "--idle")
      idle = std::atoi(v), ++i;
    else {
      std::fprintf(stderr,
                   "usage: tn3270_load [--terminals 1,100,1000] [--active M] [--think MS] "
                   "[--seconds 5] [--client-threads 2] [--region PATH] [--workers N] [--pin CPUS] "
                   "[--flow signon|menu-view] [--idle N]\n");
      return a == "--help" ? 0 : 1;
    }
  }
  quorvane::bench::RaiseOpenFileLimit();
  if (idle > 0) return IdleMode(o, idle);

  std::string pinned;
  for (int cpu : o.pin) pinned += (pinned.empty() ? "" : ",") + std::to_string(cpu);
  std::printf(
      "TN3270 %s loop against %s (%u hardware threads, %d client threads, %gs each, think %lld "
      "ms%s%s)\n",
      o.flow == Flow::kSignon
          ? "sign-on ENTER"
          : "menu option 7 ENTER, view lookup ENTER (one READ), PF3 back to the menu",
      o.region.c_str(), std::thread::hardware_concurrency(), o.client_threads, o.seconds,
      static_cast<long long>(o.think.count()), pinned.empty() ? "" : ", region on processors ",
      pinned.c_str());
  std::printf("%-9s %-6s %-7s %12s %10s %10s %14s %12s %7s %6s\n", "terminals", "active", "target",
              "interact/s", "p50 us", "p99 us", "per core-sec", "KiB/terminal", "client", "failed");
  std::printf(
      "(per core-sec: interactions per second of the region's CPU time, on the echo's line\n"
      " of the echo server's threads; KiB/terminal: the region's resident memory with the\n"
      " terminals connected, less before; client: this driver's CPU while measuring, in\n"
      " cores, its client threads only on the echo's line)\n");
  for (int n : o.terminals) {
    const int active = o.active > 0 ? std::min(o.active, n) : n;
    Figures region_figures, echo_figures;
    long rss_before = 0, rss_after = 0;
    double cpu_start = 0, cpu_end = 0;
    {
      // Every terminal comes from 127.0.0.1 here.
      RegionChild region(RegionOptions(o, {"--max-per-address", "0"}));
      if (region.port() == 0) {
        std::fprintf(stderr, "tn3270_load: the region did not start (%s)\n", o.region.c_str());
        return 1;
      }
      const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), region.port());
      // One warm-up terminal loads the sign-on program before the baseline.
      Options warm = o;
      warm.seconds = 0.2;
      Drive(
          ep, 1, 1, true, 0, warm, [] {}, [] {}, [] {});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      rss_before = region.RssKiB();
      region_figures = Drive(
          ep, n, active, true, 0, o, [&] { rss_after = region.RssKiB(); },
          [&] { cpu_start = region.CpuSeconds(); }, [&] { cpu_end = region.CpuSeconds(); });
    }
    // The floor: the same clients and request bytes; each answer as long as
    // the region's screen.
    const std::size_t reply = static_cast<std::size_t>(std::max(1L, region_figures.screen_bytes));
    EchoServer echo(reply, o.workers > 0 ? o.workers : quorvane::monitor::kDefaultWorkers, o.pin);
    double echo_cpu_start = 0, echo_cpu_end = 0;
    echo_figures = Drive(
        echo.endpoint(), n, active, false, reply, o, [] {},
        [&] { echo_cpu_start = echo.CpuSeconds(); }, [&] { echo_cpu_end = echo.CpuSeconds(); });

    const double cpu = cpu_end - cpu_start;
    const double per_core = cpu > 0 ? static_cast<double>(region_figures.interactions) / cpu : 0;
    const double echo_cpu = echo_cpu_end - echo_cpu_start;
    const double echo_per_core =
        echo_cpu > 0 ? static_cast<double>(echo_figures.interactions) / echo_cpu : 0;
    // The echo runs inside the driver: its line shows the clients alone.
    if (echo_figures.seconds > 0) echo_figures.client_cores -= echo_cpu / echo_figures.seconds;
    const double kib = n > 0 ? static_cast<double>(rss_after - rss_before) / n : 0;
    std::printf("%-9d %-6d %-7s %12.0f %10.1f %10.1f %14.0f %12.1f %7.2f %6d\n", n, active,
                "region", region_figures.per_second, region_figures.p50_us, region_figures.p99_us,
                per_core, kib, region_figures.client_cores, region_figures.failed);
    std::printf("%-9d %-6d %-7s %12.0f %10.1f %10.1f %14.0f %12s %7.2f %6d\n", n, active, "echo",
                echo_figures.per_second, echo_figures.p50_us, echo_figures.p99_us, echo_per_core,
                "", echo_figures.client_cores, echo_figures.failed);
    if (echo_figures.p50_us > 0 && echo_figures.p99_us > 0) {
      std::printf("%-9d %-6d %-7s p50 %.2fx, p99 %.2fx the echo's", n, active, "ratio",
                  region_figures.p50_us / echo_figures.p50_us,
                  region_figures.p99_us / echo_figures.p99_us);
      // CPU per interaction, the region's over the echo's.
      if (per_core > 0 && echo_per_core > 0) {
        std::printf("; CPU per interaction %.2fx the echo's", echo_per_core / per_core);
      }
      std::printf("\n");
    }
    if (o.flow == Flow::kMenuView) {
      std::printf("%-9d %-6d %-7s %12.0f loops/s (3 interactions each), %d wrong screens\n", n,
                  active, "region", region_figures.per_second / MenuViewFlow::kSteps,
                  region_figures.wrong_screens);
    }
    std::fflush(stdout);
  }
  return 0;
}
