// The network side of the terminal server: the listener, one Connection per
// socket (plain or TLS) moving bytes between the socket and its Session, the
// deadlines, and the hand-over of screens from the host's threads.
//
// Divisions: helpers (addresses, limits, keep-alive); Outlet (screens from other threads);
// Connection (one terminal); Server::Impl (listener, registry, threads).
#include "app/platform/terminal/server.h"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/platform/base/listen_address.h"
#include "app/platform/base/mutex.h"
#include "app/platform/monitor/console.h"
#include "app/platform/monitor/terminal_host.h"
#include "app/platform/terminal/outbound.h"
#include "app/platform/terminal/session.h"
#include "app/platform/terminal/tls_profile.h"

namespace quorvane::terminal {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::io_context::executor_type>;

constexpr std::string_view kSource = "tn3270";
constexpr std::size_t kReadChunk = 4096;
// A plain connection's read buffer: an AID, the cursor and a screen's worth
// of short typed fields. Small, because every connected terminal has one.
constexpr std::size_t kKeyChunk = 256;
// Retry delay after accept fails for want of resources (descriptors, memory).
constexpr std::chrono::milliseconds kAcceptRetry{200};
// TCP keep-alive, so that a terminal whose machine vanished is noticed.
constexpr int kKeepIdleSeconds = 60;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepCount = 6;

// What a refused client reads before the close.
constexpr std::string_view kTooManyTerminals =
    "\r\nToo many terminals are connected. Try again later.\r\n";
constexpr std::string_view kTooManyFromAddress =
    "\r\nToo many terminals are connected from your address. Try again later.\r\n";
// To a client that does not speak TLS on a TLS listener.
std::string TlsRequired(int port) {
  return "This port serves TN3270 over TLS only. Connect with TLS, for example: "
         "c3270 -codepage cp037 L:localhost:" +
         std::to_string(port) + "\r\n";
}
// The first byte of a TLS ClientHello: a handshake record.
constexpr char kTlsHandshakeRecord = 0x16;

// Descriptors kept back from terminals when the limit follows the
// descriptor limit: data sets (a database, its log and its index each),
// program modules, the console, the listener and the I/O machinery.
constexpr rlim_t kReservedDescriptors = 128;

// Terminals the descriptor limit leaves room for.
int TerminalsForDescriptors() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  rlim_t n = lim.rlim_cur == RLIM_INFINITY ? (rlim_t{1} << 20) : lim.rlim_cur;
  n = std::min<rlim_t>(n, rlim_t{1} << 20);
  const rlim_t reserve = kReservedDescriptors + n / 16;
  return n > reserve + 1 ? static_cast<int>(n - reserve) : 1;
}

std::string EndpointText(const tcp::endpoint& ep) {
  return quorvane::EndpointText(ep.address().to_string(), ep.port());
}

std::string Seconds(std::chrono::milliseconds ms) { return SecondsText(ms); }

template <class Socket>
void SetKeepAlive(Socket& s) {
  asio::error_code ignored;
  s.set_option(tcp::no_delay(true), ignored);
  s.set_option(asio::socket_base::keep_alive(true), ignored);
  const int fd = s.native_handle();
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
}

// How a terminal's screens, produced on the host's threads, reach the
// terminal. When nothing else is on its way to the socket (no write of the
// strand's under way, no screen posted to it), the host's thread writes the
// screen itself, without waiting: one send, and no hand-over to the strand.
// Otherwise, and for what that send leaves over, the screen is posted to the
// connection's strand. What a screen sent directly means for the connection
// (the screen the terminal holds, its idle timeout) the strand collects with
// TakeSent. Open until the connection closes; afterwards screens are dropped,
// so nothing is posted to an I/O context that is going away.
class Outlet {
 public:
  using Deliver = std::function<void(std::string framed, TextImage shown, bool in_conversation)>;

  // `fd`: the socket to write to directly, or -1 (TLS: only the strand writes).
  Outlet(Deliver deliver, int fd) : deliver_(std::move(deliver)), fd_(fd) {}

  void Send(std::string_view framed, TextImage shown, bool in_conversation) {
    MutexLock lock(mu_);
    if (!deliver_) return;
    if (fd_ >= 0 && !strand_writing_ && queued_ == 0) {
      const ssize_t n = ::send(fd_, framed.data(), framed.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n == static_cast<ssize_t>(framed.size())) {
        sent_ = Sent{std::move(shown), in_conversation, Clock::now()};
        return;
      }
      // The rest (all of it when the socket took nothing or failed) goes by
      // the strand, which also notices a failed socket.
      if (n > 0) framed.remove_prefix(static_cast<std::size_t>(n));
    }
    ++queued_;
    deliver_(std::string(framed), std::move(shown), in_conversation);
  }

  // The strand took a posted screen.
  void Posted() {
    MutexLock lock(mu_);
    --queued_;
  }
  // The strand begins or ends a write of its own.
  void StrandWriting(bool writing) {
    MutexLock lock(mu_);
    strand_writing_ = writing;
  }

  // What the last screen written directly left, once.
  struct Sent {
    TextImage shown;
    bool in_conversation = false;
    Clock::time_point at;
  };
  std::optional<Sent> TakeSent() {
    MutexLock lock(mu_);
    std::optional<Sent> s = std::move(sent_);
    sent_.reset();
    return s;
  }

  void Shut() {
    MutexLock lock(mu_);
    deliver_ = nullptr;
    fd_ = -1;
  }

 private:
  Mutex mu_;
  Deliver deliver_ GUARDED_BY(mu_);
  int fd_ GUARDED_BY(mu_);
  bool strand_writing_ GUARDED_BY(mu_) = false;
  int queued_ GUARDED_BY(mu_) = 0;  // posted, not yet taken by the strand
  std::optional<Sent> sent_ GUARDED_BY(mu_);
};

class ConnectionBase {
 public:
  virtual ~ConnectionBase() = default;
  // Closes the connection from any thread.
  virtual void Shutdown(std::string reason) = 0;
};

}  // namespace

// Why a connection was refused.
enum class Refusal { kTotal, kAddress };

// ---------------------------------------------------------------------------
// Server::Impl: the listener and the registry of connections.

struct Server::Impl {
  Impl(ServerOptions o, monitor::TerminalHost& h, monitor::Console& c)
      : options(std::move(o)),
        host(h),
        console(c),
        lanes(MakeLanes(options.io_threads > 0 ? options.io_threads : 1)),
        io(lanes.front()->io),
        accept_strand(asio::make_strand(io)),
        acceptor(accept_strand),
        accept_retry(accept_strand),
        refusal_timer(accept_strand) {}

  Status Start(bool serve);
  void Serve();
  void Stop();
  void Accept();
  void OnAccepted(const asio::error_code& ec, tcp::socket socket);
  void Refuse(tcp::socket& socket, Refusal why, const std::string& address);
  void ReportRefusals();
  void Forget(std::uint64_t serial, const std::string& address);

  // One I/O context per I/O thread: a connection stays on the thread it was
  // accepted for, so that its reads, its tasks and its writes do not move
  // between threads (a hand-over costs more than the work of a key). The
  // threads run their terminals' tasks (monitor::TaskThread). While a lane's
  // thread waits in a task (for a record, for the disk), a spare thread
  // serves its connections; a spare lingers a while once not needed, so that
  // a run of commits does not start a thread each.
  struct Lane {
    asio::io_context io;
    std::function<void(bool)> blocking_hook;
    std::thread thread;
    Mutex mu;
    CondVar spares_done;
    int blocked GUARDED_BY(mu) = 0;  // threads inside a task's wait
    int spares GUARDED_BY(mu) = 0;   // spare threads alive
    int Serving() const REQUIRES(mu) { return 1 + spares - blocked; }
  };
  std::vector<std::unique_ptr<Lane>> MakeLanes(int n);
  void Blocking(Lane& lane, bool blocking);
  void RunSpare(Lane& lane);

  ServerOptions options;
  int max_terminals = 0;  // in force: the option, or from the descriptor limit
  monitor::TerminalHost& host;
  monitor::Console& console;
  std::vector<std::unique_ptr<Lane>> lanes;
  asio::io_context& io;  // the first lane's: the listener's
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::size_t next_lane = 0;  // accept strand only
  Strand accept_strand;
  tcp::acceptor acceptor;
  asio::steady_timer accept_retry;
  std::unique_ptr<asio::ssl::context> tls;
  std::atomic<bool> stopping{false};
  bool started = false;
  std::atomic<bool> serving{false};  // accepting connections
  int port = 0;
  bool cleartext_off_loopback = false;
  bool accept_failing = false;  // accept strand only: one console line per failure spell

  // Refusals since the last report (accept strand only).
  asio::steady_timer refusal_timer;
  bool refusal_timer_armed = false;
  std::array<std::uint64_t, 2> refused{};                       // by Refusal
  std::unordered_map<std::string, std::uint64_t> refused_from;  // by address, bounded

  Mutex mu;
  std::uint64_t next_serial GUARDED_BY(mu) = 0;
  std::unordered_map<std::uint64_t, std::weak_ptr<ConnectionBase>> connections GUARDED_BY(mu);
  std::unordered_map<std::string, int> per_address GUARDED_BY(mu);
  // Connections at the last return of free memory to the system, or the most
  // since.
  std::size_t trim_peak GUARDED_BY(mu) = 0;
};

namespace {

// Addresses kept apart in one refusal report; beyond them refusals are only
// counted.
constexpr std::size_t kRefusalAddressesKept = 256;

// Free memory goes back to the system once this many connections or more
// have halved.
constexpr std::size_t kTrimAfter = 64;

using TlsStream = asio::ssl::stream<tcp::socket&>;

// The client address of a connection, without the port; an IPv4 client of an
// IPv6 listener counts as its IPv4 address.
std::string AddressKey(const tcp::endpoint& ep) {
  return ClientAddressText(ep.address().to_string());
}

// ---------------------------------------------------------------------------
// Connection: one terminal. Everything runs on its strand (the socket's and
// the timer's executor). On a TLS listener the TLS stream is made over the
// socket when the client's first bytes arrive, so that a connection that
// sends nothing costs no TLS state or buffers.

class Connection : public ConnectionBase, public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server::Impl& server, tcp::socket socket, std::uint64_t serial, std::string peer,
             std::string address)
      : server_(server),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        session_(SessionLimits{server.options.max_record, SessionLimits{}.max_inputs_ahead}),
        serial_(serial),
        peer_(std::move(peer)),
        address_(std::move(address)),
        accepted_(Clock::now()),
        last_activity_(accepted_) {}

  void Begin() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Open(); });
  }

  void Shutdown(std::string reason) override {
    asio::post(socket_.get_executor(),
               [self = shared_from_this(), reason = std::move(reason)] { self->Close(reason); });
  }

 private:
  bool tls_listener() const { return server_.tls != nullptr; }

  void Open() {
    if (closed_) return;  // stopped before it began
    SetKeepAlive(socket_);
    asio::error_code ignored;
    socket_.non_blocking(true, ignored);  // reads after the peek never wait
    UpdateDeadline();
    if (tls_listener()) {
      WaitForBytes([](Connection& self) { self.StartTls(); });
    } else {
      Negotiate();
    }
  }

  // Calls `then` once bytes are waiting on the socket, without taking them:
  // a TLS listener's first look at what its client sends.
  template <class Then>
  void WaitForBytes(Then then) {
    socket_.async_receive(
        asio::buffer(&peek_, 1), tcp::socket::message_peek,
        [self = shared_from_this(), then](const asio::error_code& ec, std::size_t) {
          if (self->closed_) return;
          if (ec) {
            self->OnRead(ec, {});
            return;
          }
          then(*self);
        });
  }

  // TLS listener: the client's first bytes are here; the TLS state is made now.
  void StartTls() {
    if (peek_ != kTlsHandshakeRecord) {
      NotTls("sent data that is not a TLS handshake");
      return;
    }
    tls_ = std::make_unique<TlsStream>(socket_, *server_.tls);
    tls_buf_ = std::make_unique<std::array<char, kReadChunk>>();
    handshake_since_ = Clock::now();
    UpdateDeadline();
    tls_->async_handshake(asio::ssl::stream_base::server,
                          [self = shared_from_this()](const asio::error_code& e) {
                            if (self->closed_) return;
                            if (e) {
                              self->Close("TLS handshake failed: " + e.message());
                              return;
                            }
                            self->handshake_since_.reset();
                            self->tls_done_ = true;
                            self->Negotiate();
                          });
  }

  void Negotiate() {
    Send(session_.Start());
    Read();
  }

  // Plain connections read into a small buffer of their own, which holds a
  // key with its fields in one read; a longer one comes in several, the
  // reactor reading on at once while the socket has more. TLS ones read
  // through their stream.
  void Read() {
    if (tls_) {
      tls_->async_read_some(asio::buffer(*tls_buf_),
                            [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                              self->OnRead(ec, std::string_view(self->tls_buf_->data(), n));
                            });
      return;
    }
    socket_.async_read_some(asio::buffer(key_buf_),
                            [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                              self->OnRead(ec, std::string_view(self->key_buf_.data(), n));
                            });
  }

  void OnRead(const asio::error_code& ec, std::string_view bytes) {
    if (closed_) return;
    TakeSent();  // the keys answer the screen last written
    if (ec) {
      const bool eof = ec == asio::error::eof || ec == asio::error::connection_reset ||
                       ec == asio::ssl::error::stream_truncated;
      Close(eof ? "closed by the terminal" : "read failed: " + ec.message());
      return;
    }
    Session::Result r = session_.Feed(bytes);
    Send(std::move(r.reply));
    if (r.ready) Attach();
    if (!r.inputs.empty()) last_activity_ = Clock::now();
    for (TerminalInput& in : r.inputs) {
      if (closed_) break;
      server_.host.Input(id_, std::move(in));
    }
    if (closed_) return;
    if (!r.close.empty()) {
      CloseAfterWrite(std::move(r.close));
      return;
    }
    if (session_.partial()) {
      if (!partial_since_) partial_since_ = Clock::now();
    } else {
      partial_since_.reset();
    }
    UpdateDeadline();
    Read();
  }

  // TN3270 is agreed: the terminal joins the region.
  void Attach() {
    const Device device = session_.device();
    std::weak_ptr<Connection> weak = shared_from_this();
    auto executor = socket_.get_executor();
    outlet_ = std::make_shared<Outlet>(
        [weak, executor](std::string framed, TextImage shown, bool in_conversation) {
          asio::post(executor, [weak, framed = std::move(framed), shown = std::move(shown),
                                in_conversation]() mutable {
            if (auto self = weak.lock()) {
              self->OnScreen(std::move(framed), std::move(shown), in_conversation);
            }
          });
        },
        tls_ ? -1 : socket_.native_handle());
    // Writes of the negotiation may still be under way.
    if (writing_) outlet_->StrandWriting(true);
    std::shared_ptr<Outlet> outlet = outlet_;
    // Screens are encoded on the host's thread, into buffers the thread
    // keeps; only bytes cross to the strand, when they do.
    monitor::ScreenSink sink = [outlet, device](const Screen& screen) {
      thread_local std::string record, framed;
      record.clear();
      framed.clear();
      TextImage shown;
      AppendScreen(screen, device, &shown, &record);
      telnet::AppendRecord(record, &framed);
      outlet->Send(framed, std::move(shown), screen.in_conversation);
    };
    id_ = server_.host.Connect(
        peer_ + " as " + device.terminal_type + (tls_listener() ? " over TLS" : ""),
        std::move(sink), address_);
    attached_ = true;
    last_activity_ = Clock::now();
    UpdateDeadline();
  }

  void OnScreen(std::string framed, TextImage shown, bool in_conversation) {
    if (closed_) return;
    TakeSent();  // an earlier screen went out directly
    session_.ScreenSent(std::move(shown));
    in_conversation_ = in_conversation;
    last_activity_ = Clock::now();
    Send(std::move(framed));
    // Only now, with this screen's write under way, may a later one go out
    // directly.
    outlet_->Posted();
    UpdateDeadline();
  }

  void Send(std::string bytes) {
    if (bytes.empty() || closed_) return;
    if (writing_) {
      pending_.append(bytes);
      if (pending_.size() > server_.options.max_output) {
        Close("terminal does not read its screens");
      }
      return;
    }
    out_ = std::move(bytes);
    if (outlet_) outlet_->StrandWriting(true);
    StartWrite();
  }

  // Takes in what the host's thread wrote directly since the last time.
  void TakeSent() {
    if (!outlet_) return;
    std::optional<Outlet::Sent> sent = outlet_->TakeSent();
    if (!sent) return;
    session_.ScreenSent(std::move(sent->shown));
    in_conversation_ = sent->in_conversation;
    last_activity_ = std::max(last_activity_, sent->at);
  }

  void StartWrite() {
    writing_ = true;
    write_since_ = Clock::now();
    UpdateDeadline();
    auto done = [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
      self->OnWrite(ec);
    };
    if (tls_) {
      asio::async_write(*tls_, asio::buffer(out_), std::move(done));
    } else {
      asio::async_write(socket_, asio::buffer(out_), std::move(done));
    }
  }

  void OnWrite(const asio::error_code& ec) {
    if (closed_) return;
    if (ec) {
      Close("write failed: " + ec.message());
      return;
    }
    out_.clear();
    out_.shrink_to_fit();
    if (!pending_.empty()) {
      out_.swap(pending_);
      StartWrite();
      return;
    }
    writing_ = false;
    if (outlet_) outlet_->StrandWriting(false);
    if (!close_reason_.empty()) {
      Close(close_reason_);
      return;
    }
    UpdateDeadline();
  }

  void CloseAfterWrite(std::string reason) {
    close_reason_ = std::move(reason);
    if (!writing_) {
      Close(close_reason_);
      return;
    }
    UpdateDeadline();
  }

  std::chrono::milliseconds IdleTimeout() const {
    return in_conversation_ ? server_.options.conversation_idle_timeout
                            : server_.options.idle_timeout;
  }

  // One timer per connection, set no later than the earliest deadline in force.
  void UpdateDeadline() {
    if (closed_) return;
    Clock::time_point d = Clock::time_point::max();
    const ServerOptions& o = server_.options;
    if (!session_.ready()) {
      d = accepted_ + o.negotiation_timeout;
      if (tls_listener() && !tls_) d = std::min(d, accepted_ + o.tls_hello_timeout);
    } else {
      d = last_activity_ + IdleTimeout();
    }
    if (handshake_since_) d = std::min(d, *handshake_since_ + o.handshake_timeout);
    if (partial_since_) d = std::min(d, *partial_since_ + o.stall_timeout);
    if (writing_) d = std::min(d, write_since_ + o.write_timeout);
    // A timer set for sooner stays: when it fires, OnDeadline looks again and
    // sets it anew. So a key, which moves the idle deadline on, costs no timer
    // work.
    if (d >= deadline_) return;
    deadline_ = d;
    timer_.expires_at(d);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (ec == asio::error::operation_aborted || self->closed_) return;
      self->OnDeadline();
    });
  }

  void OnDeadline() {
    deadline_ = Clock::time_point::max();  // the timer is not set now
    TakeSent();
    const Clock::time_point now = Clock::now();
    const ServerOptions& o = server_.options;
    if (tls_listener() && !tls_ && now >= accepted_ + o.tls_hello_timeout) {
      NotTls("sent nothing within " + Seconds(o.tls_hello_timeout));
    } else if (handshake_since_ && now >= *handshake_since_ + o.handshake_timeout) {
      Close("TLS handshake not finished within " + Seconds(o.handshake_timeout));
    } else if (!session_.ready() && now >= accepted_ + o.negotiation_timeout) {
      // A client without TLS on a TLS listener waits for the host to speak first.
      const bool no_tls = tls_listener() && !tls_done_;
      Close((no_tls ? "no TLS handshake within " : "no TN3270 negotiation within ") +
            Seconds(o.negotiation_timeout) +
            (no_tls ? " (a client without TLS? connect with the L: prefix)" : ""));
    } else if (session_.ready() && now >= last_activity_ + IdleTimeout()) {
      Close("idle for " + Seconds(IdleTimeout()) +
            (in_conversation_ ? " in a conversation" : " outside a conversation"));
    } else if (partial_since_ && now >= *partial_since_ + o.stall_timeout) {
      Close("record left unfinished for " + Seconds(o.stall_timeout));
    } else if (writing_ && now >= write_since_ + o.write_timeout) {
      Close("terminal stopped reading for " + Seconds(o.write_timeout));
    } else {
      UpdateDeadline();
    }
  }

  // A client without TLS on a TLS listener: one plain line says what this
  // port wants, then the connection closes. The line fits any new socket's
  // send buffer, so it goes out without waiting.
  void NotTls(const std::string& what) {
    const int fd = socket_.native_handle();
    const std::string notice = TlsRequired(server_.port);
    (void)::send(fd, notice.data(), notice.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char drain[512];  // unread bytes would turn the close into a reset
    while (::recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
    Close("not a TLS client: " + what + "; this port wants TLS (the L: prefix)");
  }

  void Close(const std::string& reason) {
    if (closed_) return;
    closed_ = true;
    if (outlet_) outlet_->Shut();
    asio::error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    if (attached_) {
      server_.console.Line(kSource, peer_ + " disconnected: " + reason);
      server_.host.Disconnect(id_);
    } else {
      server_.console.Line(kSource, peer_ + " dropped before sign-on: " + reason);
    }
    server_.Forget(serial_, address_);
  }

  Server::Impl& server_;
  tcp::socket socket_;
  std::unique_ptr<TlsStream> tls_;  // TLS listener, once the first bytes arrived
  std::unique_ptr<std::array<char, kReadChunk>> tls_buf_;
  std::array<char, kKeyChunk> key_buf_;  // plain connections' reads
  char peek_ = 0;                        // where the one-byte peek goes
  asio::steady_timer timer_;
  Session session_;
  std::uint64_t serial_;
  std::string peer_;     // host:port of the terminal, its name on the console
  std::string address_;  // the client address, for the per-address count
  Clock::time_point accepted_;
  Clock::time_point last_activity_;  // the last key or screen
  bool in_conversation_ = false;     // as the last screen said
  std::string out_;                  // being written
  std::string pending_;              // queued behind it
  bool writing_ = false;
  Clock::time_point write_since_;
  std::optional<Clock::time_point> partial_since_;
  std::optional<Clock::time_point> handshake_since_;  // TLS handshake under way
  Clock::time_point deadline_ = Clock::time_point::max();
  std::string close_reason_;  // set: close once the output is written
  std::shared_ptr<Outlet> outlet_;
  monitor::TerminalId id_ = 0;
  bool attached_ = false;
  bool closed_ = false;
  bool tls_done_ = false;  // TLS listener: the handshake completed
};

}  // namespace

Status Server::Impl::Start(bool serve) {
  const std::optional<ListenAddress> address = ParseListenAddress(options.listen);
  if (!address) {
    return Status(Code::kInvalid, "listen address '" + options.listen + "' is not HOST:PORT");
  }
  asio::error_code ec;
  if (!options.tls_cert.empty() || !options.tls_key.empty()) {
    tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    if (Status st = LoadServerTls(tls->native_handle(), options.tls_cert, options.tls_key);
        !st.ok()) {
      return st;
    }
  }

  tcp::resolver resolver(io);
  auto results = resolver.resolve(address->host, std::to_string(address->port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    return Status(Code::kInvalid, "cannot resolve listen address '" + options.listen +
                                      "': " + (ec ? ec.message() : "no address"));
  }
  const tcp::endpoint endpoint = results.begin()->endpoint();
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    asio::error_code ignored;
    acceptor.close(ignored);
    return Status(Code::kIoError, "cannot listen on " + options.listen + ": " + ec.message());
  }
  const tcp::endpoint bound = acceptor.local_endpoint(ec);
  max_terminals = options.max_terminals > 0 ? options.max_terminals : TerminalsForDescriptors();
  port = bound.port();
  const bool loopback = bound.address().is_loopback();

  for (auto& lane : lanes) work.push_back(asio::make_work_guard(lane->io));
  if (serve) {
    serving = true;
    Serve();
  }
  for (auto& lane : lanes) {
    lane->thread = std::thread([l = lane.get()] {
      monitor::TaskThread task_thread(&l->blocking_hook);
      l->io.run();
    });
  }
  started = true;

  console.Line(kSource, "listening on " + EndpointText(bound) + (tls ? " with TLS" : "") +
                            ": at most " + std::to_string(max_terminals) + " terminals" +
                            (options.max_per_address > 0
                                 ? ", " + std::to_string(options.max_per_address) + " per address"
                                 : std::string()));
  cleartext_off_loopback = !loopback && !tls;
  if (cleartext_off_loopback) {
    console.Line(kSource, "warning: listening on " + EndpointText(bound) +
                              " without TLS: sign-on passwords cross the network in the clear;"
                              " use --tls-cert and --tls-key");
  }
  return Status::Ok();
}

void Server::Impl::Serve() {
  asio::post(accept_strand, [this] { Accept(); });
}

void Server::Impl::Accept() {
  asio::io_context& lane = lanes[next_lane++ % lanes.size()]->io;
  acceptor.async_accept(asio::make_strand(lane),
                        [this](const asio::error_code& ec, tcp::socket socket) {
                          OnAccepted(ec, std::move(socket));
                        });
}

void Server::Impl::OnAccepted(const asio::error_code& ec, tcp::socket socket) {
  if (stopping || ec == asio::error::operation_aborted) return;
  if (ec) {
    // Out of descriptors or memory: say so once, wait a little, try again.
    if (!accept_failing) console.Line(kSource, "cannot accept a terminal: " + ec.message());
    accept_failing = true;
    accept_retry.expires_after(kAcceptRetry);
    accept_retry.async_wait([this](const asio::error_code& wait_ec) {
      if (!wait_ec && !stopping) Accept();
    });
    return;
  }
  accept_failing = false;
  asio::error_code peer_ec;
  const tcp::endpoint remote = socket.remote_endpoint(peer_ec);
  const std::string peer = peer_ec ? std::string("unknown peer") : EndpointText(remote);
  const std::string address = peer_ec ? std::string("unknown") : AddressKey(remote);

  // Registered under the lock that Stop takes, so that Stop either sees the
  // connection or this sees Stop.
  std::shared_ptr<Connection> conn;
  std::optional<Refusal> refusal;
  {
    MutexLock lock(mu);
    if (stopping) {
      asio::error_code ignored;
      socket.close(ignored);
      return;
    }
    int& from_address = per_address[address];
    if (connections.size() >= static_cast<std::size_t>(max_terminals)) {
      refusal = Refusal::kTotal;
    } else if (options.max_per_address > 0 && from_address >= options.max_per_address) {
      refusal = Refusal::kAddress;
    } else {
      const std::uint64_t serial = ++next_serial;
      conn = std::make_shared<Connection>(*this, std::move(socket), serial, peer, address);
      connections[serial] = conn;
      trim_peak = std::max(trim_peak, connections.size());
      ++from_address;
    }
    if (from_address == 0) per_address.erase(address);
  }
  if (refusal) {
    Refuse(socket, *refusal, address);
  } else {
    conn->Begin();
  }
  Accept();
}

// Tells the client in one plain line why, and closes. The line goes out
// without waiting: it fits any new socket's send buffer.
void Server::Impl::Refuse(tcp::socket& socket, Refusal why, const std::string& address) {
  const std::string_view notice = why == Refusal::kTotal ? kTooManyTerminals : kTooManyFromAddress;
  const int fd = socket.native_handle();
  (void)::send(fd, notice.data(), notice.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // What the client sent already (a TLS hello) would turn the close into a
  // reset, which can overtake the notice.
  char drain[512];
  while (::recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
  }
  asio::error_code ignored;
  socket.close(ignored);

  ++refused[static_cast<std::size_t>(why)];
  auto it = refused_from.find(address);
  if (it != refused_from.end()) {
    ++it->second;
  } else if (refused_from.size() < kRefusalAddressesKept) {
    refused_from.emplace(address, 1);
  }
  if (refusal_timer_armed) return;
  refusal_timer_armed = true;
  refusal_timer.expires_after(options.refusal_report_interval);
  refusal_timer.async_wait([this](const asio::error_code& ec) {
    if (ec == asio::error::operation_aborted) return;
    ReportRefusals();
  });
}

// One console line for the refusals since the last one.
void Server::Impl::ReportRefusals() {
  refusal_timer_armed = false;
  const std::uint64_t total = refused[0] + refused[1];
  if (total == 0) return;
  std::string line = "refused " + std::to_string(total) +
                     (total == 1 ? " terminal" : " terminals") + " in " +
                     Seconds(options.refusal_report_interval) + ":";
  const char* sep = " ";
  if (const std::uint64_t n = refused[static_cast<std::size_t>(Refusal::kAddress)]; n > 0) {
    line += sep + std::to_string(n) + " over the limit of " +
            std::to_string(options.max_per_address) + " per address";
    sep = ", ";
  }
  if (const std::uint64_t n = refused[static_cast<std::size_t>(Refusal::kTotal)]; n > 0) {
    line += sep + std::to_string(n) + " over the limit of " + std::to_string(max_terminals) +
            " terminals";
  }
  const std::string* most = nullptr;
  std::uint64_t most_count = 0;
  for (const auto& [address, count] : refused_from) {
    if (count > most_count) {
      most = &address;
      most_count = count;
    }
  }
  if (most) {
    line += "; most from " + *most + " (" + std::to_string(most_count) + ")";
    if (refused_from.size() > 1) {
      line += " of " + std::to_string(refused_from.size()) +
              (refused_from.size() >= kRefusalAddressesKept ? " or more" : "") + " addresses";
    }
  }
  console.Line(kSource, line);
  refused = {};
  refused_from.clear();
}

void Server::Impl::Forget(std::uint64_t serial, const std::string& address) {
  bool trim = false;
  {
    MutexLock lock(mu);
    connections.erase(serial);
    auto it = per_address.find(address);
    if (it != per_address.end() && --it->second <= 0) per_address.erase(it);
    if (trim_peak >= kTrimAfter && connections.size() * 2 <= trim_peak) {
      trim_peak = connections.size();
      trim = true;
    }
  }
  // After a flood the allocator keeps what the connections (TLS ones above
  // all) used; give it back each time the count has halved.
#if defined(__GLIBC__)
  if (trim) malloc_trim(0);
#else
  (void)trim;
#endif
}

std::vector<std::unique_ptr<Server::Impl::Lane>> Server::Impl::MakeLanes(int n) {
  std::vector<std::unique_ptr<Lane>> made;
  for (int i = 0; i < n; ++i) {
    auto lane = std::make_unique<Lane>();
    lane->blocking_hook = [this, l = lane.get()](bool blocking) { Blocking(*l, blocking); };
    made.push_back(std::move(lane));
  }
  return made;
}

void Server::Impl::Blocking(Lane& lane, bool blocking) {
  MutexLock lock(lane.mu);
  if (!blocking) {
    --lane.blocked;
    return;
  }
  ++lane.blocked;
  if (lane.Serving() < 1) {
    ++lane.spares;
    std::thread([this, &lane] { RunSpare(lane); }).detach();
  }
}

void Server::Impl::RunSpare(Lane& lane) {
  constexpr auto kLinger = std::chrono::seconds(2);
  monitor::TaskThread task_thread(&lane.blocking_hook);
  std::optional<std::chrono::steady_clock::time_point> surplus_since;
  for (;;) {
    lane.io.run_one_for(std::chrono::milliseconds(500));
    MutexLock lock(lane.mu);
    if (!lane.io.stopped() && lane.Serving() <= 1) {
      surplus_since.reset();
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!surplus_since) surplus_since = now;
    if (lane.io.stopped() || now - *surplus_since >= kLinger) {
      if (--lane.spares == 0) lane.spares_done.NotifyAll();
      return;
    }
  }
}

void Server::Impl::Stop() {
  if (!started) return;
  started = false;
  {
    MutexLock lock(mu);
    stopping = true;
  }
  asio::post(accept_strand, [this] {
    asio::error_code ignored;
    acceptor.close(ignored);
    accept_retry.cancel();
    refusal_timer.cancel();
    ReportRefusals();  // what the last interval counted is not lost
  });
  std::vector<std::shared_ptr<ConnectionBase>> open;
  {
    MutexLock lock(mu);
    for (auto& [serial, weak] : connections) {
      if (auto c = weak.lock()) open.push_back(std::move(c));
    }
  }
  for (auto& c : open) c->Shutdown("region stopping");
  open.clear();
  work.clear();
  for (auto& lane : lanes) {
    if (lane->thread.joinable()) lane->thread.join();
    // Spares are detached (so that they free their resources when they
    // end); they leave once the lane's context has run out of work.
    MutexLock lock(lane->mu);
    while (lane->spares != 0) lane->spares_done.Wait(lane->mu);
  }
}

Server::Server(ServerOptions options, monitor::TerminalHost& host, monitor::Console& console)
    : impl_(std::make_unique<Impl>(std::move(options), host, console)) {}

// Stop failing to join the I/O threads leaves nothing safe to do but terminate.
// NOLINTNEXTLINE(bugprone-exception-escape)
Server::~Server() { Stop(); }

Status Server::Start() {
  if (impl_->started || impl_->stopping) return Status(Code::kInvalid, "server already started");
  return impl_->Start(/*serve=*/true);
}

Status Server::Listen() {
  if (impl_->started || impl_->stopping) return Status(Code::kInvalid, "server already started");
  return impl_->Start(/*serve=*/false);
}

void Server::Serve() {
  if (impl_->started && !impl_->serving.exchange(true)) impl_->Serve();
}

void Server::Stop() { impl_->Stop(); }

int Server::port() const { return impl_->port; }

int Server::max_terminals() const { return impl_->max_terminals; }

bool Server::cleartext_off_loopback() const { return impl_->cleartext_off_loopback; }

}  // namespace quorvane::terminal
