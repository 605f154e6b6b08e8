// The network side of the terminal server: the listener, one Connection per
// socket (plain or TLS) moving bytes between the socket and its Session, the
// deadlines, and the hand-over of screens from the host's threads.
//
// Divisions: helpers (addresses, mutex); Outlet (screens from other threads);
// Connection (one terminal); Server::Impl (listener, registry, threads).
#include "app/platform/terminal/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/platform/base/listen_address.h"
#include "app/platform/monitor/console.h"
#include "app/platform/monitor/terminal_host.h"
#include "app/platform/terminal/outbound.h"
#include "app/platform/terminal/session.h"

namespace quorvane::terminal {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::io_context::executor_type>;

constexpr std::string_view kSource = "tn3270";
constexpr std::size_t kReadChunk = 4096;
// Retry delay after accept fails for want of resources (descriptors, memory).
constexpr std::chrono::milliseconds kAcceptRetry{200};
// TCP keep-alive, so that a terminal whose machine vanished is noticed.
constexpr int kKeepIdleSeconds = 60;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepCount = 6;

// A std::mutex that clang's thread-safety analysis understands.
class __attribute__((capability("mutex"))) Mutex {
 public:
  void Lock() __attribute__((acquire_capability())) { mu_.lock(); }
  void Unlock() __attribute__((release_capability())) { mu_.unlock(); }

 private:
  std::mutex mu_;
};

class __attribute__((scoped_lockable)) MutexLock {
 public:
  explicit MutexLock(Mutex& mu) __attribute__((acquire_capability(mu))) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() __attribute__((release_capability())) { mu_.Unlock(); }

 private:
  Mutex& mu_;
};

std::string EndpointText(const tcp::endpoint& ep) {
  const asio::ip::address a = ep.address();
  std::string host = a.is_v6() && !a.to_v6().is_v4_mapped() ? "[" + a.to_string() + "]"
                     : a.is_v6()
                         ? asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string()
                         : a.to_string();
  return host + ":" + std::to_string(ep.port());
}

std::string Seconds(std::chrono::milliseconds ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g s", static_cast<double>(ms.count()) / 1000.0);
  return buf;
}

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

// How a terminal's screens, produced on the host's threads, reach its
// connection's strand. Open until the connection closes; afterwards screens
// are dropped, so nothing is posted to an I/O context that is going away.
class Outlet {
 public:
  using Deliver = std::function<void(std::string framed, TextImage shown)>;

  explicit Outlet(Deliver deliver) : deliver_(std::move(deliver)) {}

  void Send(std::string framed, TextImage shown) {
    MutexLock lock(mu_);
    if (deliver_) deliver_(std::move(framed), std::move(shown));
  }
  void Shut() {
    MutexLock lock(mu_);
    deliver_ = nullptr;
  }

 private:
  Mutex mu_;
  Deliver deliver_ __attribute__((guarded_by(mu_)));
};

class ConnectionBase {
 public:
  virtual ~ConnectionBase() = default;
  // Closes the connection from any thread.
  virtual void Shutdown(std::string reason) = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Server::Impl: the listener and the registry of connections.

struct Server::Impl {
  Impl(ServerOptions o, monitor::TerminalHost& h, monitor::Console& c)
      : options(std::move(o)),
        host(h),
        console(c),
        accept_strand(asio::make_strand(io)),
        acceptor(accept_strand),
        accept_retry(accept_strand) {}

  Status Start();
  void Stop();
  void Accept();
  void OnAccepted(const asio::error_code& ec, tcp::socket socket);
  void Forget(std::uint64_t serial);

  ServerOptions options;
  monitor::TerminalHost& host;
  monitor::Console& console;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  Strand accept_strand;
  tcp::acceptor acceptor;
  asio::steady_timer accept_retry;
  std::unique_ptr<asio::ssl::context> tls;
  std::vector<std::thread> threads;
  std::atomic<bool> stopping{false};
  bool started = false;
  int port = 0;
  bool cleartext_off_loopback = false;
  bool accept_failing = false;  // accept strand only: one console line per failure spell

  Mutex mu;
  std::uint64_t next_serial __attribute__((guarded_by(mu))) = 0;
  std::unordered_map<std::uint64_t, std::weak_ptr<ConnectionBase>> connections
      __attribute__((guarded_by(mu)));
};

namespace {

// ---------------------------------------------------------------------------
// Connection: one terminal. Everything runs on its strand (the socket's and
// the timer's executor).

template <class Stream>
class Connection : public ConnectionBase, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  Connection(Server::Impl& server, Stream stream, std::uint64_t serial, std::string peer)
      : server_(server),
        stream_(std::move(stream)),
        timer_(stream_.get_executor()),
        session_(SessionLimits{server.options.max_record, SessionLimits{}.max_inputs_ahead}),
        serial_(serial),
        peer_(std::move(peer)),
        accepted_(Clock::now()) {}

  void Begin() {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->Open(); });
  }

  void Shutdown(std::string reason) override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this(),
                                        reason = std::move(reason)] { self->Close(reason); });
  }

 private:
  auto& Socket() { return stream_.lowest_layer(); }

  void Open() {
    if (closed_) return;  // stopped before it began
    SetKeepAlive(Socket());
    UpdateDeadline();
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      Negotiate();
    } else {
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](const asio::error_code& ec) {
                                if (self->closed_) return;
                                if (ec) {
                                  self->Close("TLS handshake failed: " + ec.message());
                                  return;
                                }
                                self->tls_done_ = true;
                                self->Negotiate();
                              });
    }
  }

  void Negotiate() {
    Send(session_.Start());
    Read();
  }

  void Read() {
    stream_.async_read_some(asio::buffer(buf_), [self = this->shared_from_this()](
                                                    const asio::error_code& ec, std::size_t n) {
      self->OnRead(ec, n);
    });
  }

  void OnRead(const asio::error_code& ec, std::size_t n) {
    if (closed_) return;
    if (ec) {
      const bool eof = ec == asio::error::eof || ec == asio::error::connection_reset ||
                       ec == asio::ssl::error::stream_truncated;
      Close(eof ? "closed by the terminal" : "read failed: " + ec.message());
      return;
    }
    Session::Result r = session_.Feed(std::string_view(buf_.data(), n));
    Send(std::move(r.reply));
    if (r.ready) Attach();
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
    std::weak_ptr<Connection> weak = this->shared_from_this();
    auto executor = stream_.get_executor();
    outlet_ = std::make_shared<Outlet>([weak, executor](std::string framed, TextImage shown) {
      asio::post(executor, [weak, framed = std::move(framed), shown = std::move(shown)]() mutable {
        if (auto self = weak.lock()) self->OnScreen(std::move(framed), std::move(shown));
      });
    });
    std::shared_ptr<Outlet> outlet = outlet_;
    // Screens are encoded on the host's thread; only bytes cross to the strand.
    monitor::ScreenSink sink = [outlet, device](const Screen& screen) {
      TextImage shown;
      const std::string record = BuildScreen(screen, device, &shown);
      std::string framed;
      telnet::AppendRecord(record, &framed);
      outlet->Send(std::move(framed), std::move(shown));
    };
    const bool tls = !std::is_same_v<Stream, tcp::socket>;
    id_ = server_.host.Connect(peer_ + " as " + device.terminal_type + (tls ? " over TLS" : ""),
                               std::move(sink));
    attached_ = true;
  }

  void OnScreen(std::string framed, TextImage shown) {
    if (closed_) return;
    session_.ScreenSent(std::move(shown));
    Send(std::move(framed));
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
    StartWrite();
  }

  void StartWrite() {
    writing_ = true;
    write_since_ = Clock::now();
    UpdateDeadline();
    asio::async_write(stream_, asio::buffer(out_),
                      [self = this->shared_from_this()](const asio::error_code& ec, std::size_t) {
                        self->OnWrite(ec);
                      });
  }

  void OnWrite(const asio::error_code& ec) {
    if (closed_) return;
    if (ec) {
      Close("write failed: " + ec.message());
      return;
    }
    out_.clear();
    if (!pending_.empty()) {
      out_.swap(pending_);
      StartWrite();
      return;
    }
    writing_ = false;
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

  // One timer per connection, set to the earliest deadline in force.
  void UpdateDeadline() {
    if (closed_) return;
    Clock::time_point d = Clock::time_point::max();
    const ServerOptions& o = server_.options;
    if (!session_.ready()) d = accepted_ + o.negotiation_timeout;
    if (partial_since_) d = std::min(d, *partial_since_ + o.stall_timeout);
    if (writing_) d = std::min(d, write_since_ + o.write_timeout);
    if (d == deadline_) return;
    deadline_ = d;
    if (d == Clock::time_point::max()) {
      timer_.cancel();
      return;
    }
    timer_.expires_at(d);
    timer_.async_wait([self = this->shared_from_this()](const asio::error_code& ec) {
      if (ec == asio::error::operation_aborted || self->closed_) return;
      self->OnDeadline();
    });
  }

  void OnDeadline() {
    const Clock::time_point now = Clock::now();
    const ServerOptions& o = server_.options;
    if (!session_.ready() && now >= accepted_ + o.negotiation_timeout) {
      // A client without TLS on a TLS listener waits for the host to speak first.
      const bool no_tls = !std::is_same_v<Stream, tcp::socket> && !tls_done_;
      Close((no_tls ? "no TLS handshake within " : "no TN3270 negotiation within ") +
            Seconds(o.negotiation_timeout) +
            (no_tls ? " (a client without TLS? connect with the L: prefix)" : ""));
    } else if (partial_since_ && now >= *partial_since_ + o.stall_timeout) {
      Close("record left unfinished for " + Seconds(o.stall_timeout));
    } else if (writing_ && now >= write_since_ + o.write_timeout) {
      Close("terminal stopped reading for " + Seconds(o.write_timeout));
    } else {
      deadline_ = Clock::time_point::max();
      UpdateDeadline();
    }
  }

  void Close(const std::string& reason) {
    if (closed_) return;
    closed_ = true;
    if (outlet_) outlet_->Shut();
    asio::error_code ignored;
    timer_.cancel();
    Socket().shutdown(tcp::socket::shutdown_both, ignored);
    Socket().close(ignored);
    if (attached_) {
      server_.console.Line(kSource, peer_ + " disconnected: " + reason);
      server_.host.Disconnect(id_);
    } else {
      server_.console.Line(kSource, peer_ + " dropped before sign-on: " + reason);
    }
    server_.Forget(serial_);
  }

  Server::Impl& server_;
  Stream stream_;
  asio::steady_timer timer_;
  Session session_;
  std::uint64_t serial_;
  std::string peer_;  // host:port of the terminal, its name on the console
  Clock::time_point accepted_;
  std::array<char, kReadChunk> buf_;
  std::string out_;      // being written
  std::string pending_;  // queued behind it
  bool writing_ = false;
  Clock::time_point write_since_;
  std::optional<Clock::time_point> partial_since_;
  Clock::time_point deadline_ = Clock::time_point::max();
  std::string close_reason_;  // set: close once the output is written
  std::shared_ptr<Outlet> outlet_;
  monitor::TerminalId id_ = 0;
  bool attached_ = false;
  bool closed_ = false;
  bool tls_done_ = false;  // TLS listener: the handshake completed
};

}  // namespace

Status Server::Impl::Start() {
  const std::optional<ListenAddress> address = ParseListenAddress(options.listen);
  if (!address) {
    return Status(Code::kInvalid, "listen address '" + options.listen + "' is not HOST:PORT");
  }
  if (options.tls_cert.empty() != options.tls_key.empty()) {
    return Status(Code::kInvalid, "TLS needs both a certificate and a key file");
  }
  asio::error_code ec;
  if (!options.tls_cert.empty()) {
    tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1 | asio::ssl::context::no_compression |
                         asio::ssl::context::single_dh_use,
                     ec);
    tls->use_certificate_chain_file(options.tls_cert, ec);
    if (ec) {
      return Status(Code::kNoAccess,
                    "cannot load TLS certificate " + options.tls_cert + ": " + ec.message());
    }
    tls->use_private_key_file(options.tls_key, asio::ssl::context::pem, ec);
    if (ec)
      return Status(Code::kNoAccess,
                    "cannot load TLS key " + options.tls_key + ": " + ec.message());
    if (SSL_CTX_check_private_key(tls->native_handle()) != 1) {
      return Status(Code::kInvalid,
                    "TLS key " + options.tls_key + " does not match the certificate");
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
  port = bound.port();
  const bool loopback = bound.address().is_loopback();

  work.emplace(io.get_executor());
  asio::post(accept_strand, [this] { Accept(); });
  const int n = options.io_threads > 0 ? options.io_threads : 1;
  for (int i = 0; i < n; ++i) threads.emplace_back([this] { io.run(); });
  started = true;

  console.Line(kSource, "listening on " + EndpointText(bound) + (tls ? " with TLS" : ""));
  cleartext_off_loopback = !loopback && !tls;
  if (cleartext_off_loopback) {
    console.Line(kSource, "warning: listening on " + EndpointText(bound) +
                              " without TLS: sign-on passwords cross the network in the clear;"
                              " use --tls-cert and --tls-key");
  }
  return Status::Ok();
}

void Server::Impl::Accept() {
  acceptor.async_accept(asio::make_strand(io),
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

  // Registered under the lock that Stop takes, so that Stop either sees the
  // connection or this sees Stop.
  std::shared_ptr<ConnectionBase> conn;
  std::function<void()> begin;
  bool full = false;
  {
    MutexLock lock(mu);
    if (stopping) {
      asio::error_code ignored;
      socket.close(ignored);
      return;
    }
    if (connections.size() >= static_cast<std::size_t>(options.max_terminals)) {
      full = true;
    } else {
      const std::uint64_t serial = ++next_serial;
      if (tls) {
        using TlsStream = asio::ssl::stream<tcp::socket>;
        auto c = std::make_shared<Connection<TlsStream>>(*this, TlsStream(std::move(socket), *tls),
                                                         serial, peer);
        begin = [c] { c->Begin(); };
        conn = c;
      } else {
        auto c = std::make_shared<Connection<tcp::socket>>(*this, std::move(socket), serial, peer);
        begin = [c] { c->Begin(); };
        conn = c;
      }
      connections[serial] = conn;
    }
  }
  if (full) {
    console.Line(kSource, "refused " + peer + ": " + std::to_string(options.max_terminals) +
                              " terminals already connected");
    asio::error_code ignored;
    socket.close(ignored);
  } else {
    begin();
  }
  Accept();
}

void Server::Impl::Forget(std::uint64_t serial) {
  MutexLock lock(mu);
  connections.erase(serial);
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
  work.reset();
  for (std::thread& t : threads) t.join();
  threads.clear();
}

Server::Server(ServerOptions options, monitor::TerminalHost& host, monitor::Console& console)
    : impl_(std::make_unique<Impl>(std::move(options), host, console)) {}

Server::~Server() { Stop(); }

Status Server::Start() {
  if (impl_->started || impl_->stopping) return Status(Code::kInvalid, "server already started");
  return impl_->Start();
}

void Server::Stop() { impl_->Stop(); }

int Server::port() const { return impl_->port; }

bool Server::cleartext_off_loopback() const { return impl_->cleartext_off_loopback; }

}  // namespace quorvane::terminal
