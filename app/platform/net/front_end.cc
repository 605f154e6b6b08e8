// The front end's network side: the I/O lanes and their spare threads, the
// listeners with their accept loops, the admission of each connection under
// the shared budget (or its refusal), the PROXY header of a trusted proxy's
// connections, the registry that Stop closes, and the return of freed memory
// after a flood.
//
// Divisions: helpers; FrontEnd::Impl (lanes, listeners, budget, registry);
// ProxyReader; Slot; FrontEnd.
#include "app/platform/net/front_end.h"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <functional>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/platform/base/listen_address.h"
#include "app/platform/base/mutex.h"
#include "app/platform/monitor/console.h"
#include "app/platform/monitor/terminal_host.h"
#include "app/platform/net/budget.h"
#include "app/platform/net/listener.h"
#include "app/platform/net/tls_profile.h"

namespace quorvane::net {
namespace {

namespace asio = boost::asio;
using error_code = boost::system::error_code;

// Retry delay after accept fails for want of resources (descriptors, memory).
constexpr std::chrono::milliseconds kAcceptRetry{200};
// TCP keep-alive, so that a client whose machine vanished is noticed.
constexpr int kKeepIdleSeconds = 60;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepCount = 6;
// How long a spare thread stays once its lane no longer needs it, so that a
// run of commits does not start a thread each.
constexpr std::chrono::seconds kSpareLinger{2};

// Descriptors kept back from connections when the budget follows the
// descriptor limit: data sets (a database, its log and its index each),
// program modules, the console, the listeners and the I/O machinery.
constexpr rlim_t kReservedDescriptors = 128;

// Connections the descriptor limit leaves room for.
int ConnectionsForDescriptors() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  rlim_t n = lim.rlim_cur == RLIM_INFINITY ? (rlim_t{1} << 20) : lim.rlim_cur;
  n = std::min<rlim_t>(n, rlim_t{1} << 20);
  const rlim_t reserve = kReservedDescriptors + n / 16;
  return n > reserve + 1 ? static_cast<int>(n - reserve) : 1;
}

std::string Text(const tcp::endpoint& ep) {
  return EndpointText(ep.address().to_string(), ep.port());
}

void SetKeepAlive(Socket& s) {
  error_code ignored;
  s.set_option(tcp::no_delay(true), ignored);
  s.set_option(asio::socket_base::keep_alive(true), ignored);
  const int fd = s.native_handle();
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
}

}  // namespace

void SayBeforeClose(Socket& socket, std::string_view line) {
  const int fd = socket.native_handle();
  (void)::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char drain[512];
  while (::recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
  }
}

// ---------------------------------------------------------------------------
// ListenerEndings: one listener's connections that ended before their first
// key, counted from their lanes and reported from the accept strand.

struct ListenerEndings {
  ListenerEndings(const ListenerTerms& t, const Strand& strand) : terms(t), timer(strand) {}
  const ListenerTerms& terms;
  Timer timer;  // accept strand
  Mutex mu;
  bool timer_armed GUARDED_BY(mu) = false;
  EndingTally tally GUARDED_BY(mu);
};

// ---------------------------------------------------------------------------
// FrontEnd::Impl

struct FrontEnd::Impl {
  // One I/O context per lane thread: a connection stays on the lane it was
  // accepted for, so that its reads, its tasks and its writes do not move
  // between threads (a hand-over costs more than the work of a key). The
  // lane's thread runs its connections' tasks (monitor::TaskThread). While
  // it waits in a task (for a record, for the disk), a spare thread serves
  // the lane's other connections; a spare lingers a while once not needed,
  // parked outside the lane's context (two threads taking turns at one
  // context would wake each other for every event), until a wait needs it
  // again.
  struct Lane {
    asio::io_context io;
    std::function<void(bool)> blocking_hook;
    std::thread thread;
    Mutex mu;
    CondVar spares_done;
    CondVar unpark;
    int blocked GUARDED_BY(mu) = 0;  // threads inside a task's wait
    int spares GUARDED_BY(mu) = 0;   // spare threads alive
    int parked GUARDED_BY(mu) = 0;   // of them, lingering unneeded
    int calls GUARDED_BY(mu) = 0;    // parked spares called back, not yet up
    bool stopping GUARDED_BY(mu) = false;
    int Serving() const REQUIRES(mu) { return 1 + spares - parked - blocked; }
  };

  // One listener: its socket, its protocol and its refusals since the last
  // report. Everything but the protocol's calls runs on the accept strand.
  struct Listener {
    Listener(std::shared_ptr<Protocol> p, const Strand& strand)
        : protocol(std::move(p)),
          terms(protocol->terms()),
          acceptor(strand),
          retry(strand),
          refusal_timer(strand),
          endings(terms, strand) {}
    std::shared_ptr<Protocol> protocol;
    const ListenerTerms& terms;
    asio::basic_socket_acceptor<tcp, Strand> acceptor;
    Timer retry;
    bool failing = false;  // one console line per spell of failing accepts
    Timer refusal_timer;
    bool refusal_timer_armed = false;
    RefusalTally refused;
    ListenerEndings endings;
  };

  Impl(FrontEndOptions o, monitor::Console& c)
      : options(std::move(o)),
        console(c),
        budget(options.max_connections > 0 ? options.max_connections : ConnectionsForDescriptors(),
               std::max(0, options.max_per_address)),
        lanes(MakeLanes(options.io_threads > 0 ? options.io_threads : 1)),
        accept_strand(asio::make_strand(lanes.front()->io)) {}

  Status Listen(const std::string& address, std::shared_ptr<Protocol> protocol, Bound* bound);
  Status LoadTls();
  void StartLanes();
  void Accept(Listener& l);
  void OnAccepted(Listener& l, const error_code& ec, Socket socket);
  void ReadProxyHeader(Listener& l, Socket socket, Slot slot);
  void Refuse(Listener& l, Socket& socket, Refusal why, const std::string& address);
  void CountRefusal(Listener& l, Refusal why, const std::string& address);
  // The client a trusted proxy's header names takes over the connection's
  // place (`slot`), or is refused for its address's share (kTotal once
  // stopping).
  std::optional<Refusal> NameClient(Slot& slot, std::string peer, const std::string& address);
  static void MarkProxysOwn(Slot& slot) { slot.proxys_own_ = true; }
  void ReportRefusals(Listener& l);
  void EndedBeforeFirstKey(ListenerEndings& e, const std::string& address, const std::string& line,
                           std::string_view reason);
  void ReportEndings(ListenerEndings& e);
  bool Register(std::uint64_t serial, std::weak_ptr<Connection> connection);
  void Release(std::uint64_t serial, const std::string& address);
  void Stop();

  std::vector<std::unique_ptr<Lane>> MakeLanes(int n);
  void Blocking(Lane& lane, bool blocking);
  void RunSpare(Lane& lane);

  const FrontEndOptions options;
  monitor::Console& console;

  Mutex mu;
  std::atomic<bool> stopping{false};  // set under mu
  std::atomic<bool> draining{false};
  Budget budget GUARDED_BY(mu);
  std::uint64_t next_serial GUARDED_BY(mu) = 0;
  // Admitted connections; an empty pointer until the connection registers.
  std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> registry GUARDED_BY(mu);

  // Before the listeners, so that their sockets and timers go first.
  std::vector<std::unique_ptr<Lane>> lanes;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  bool lanes_started = false;
  Strand accept_strand;       // the first lane's
  std::size_t next_lane = 0;  // accept strand only

  bool tls_tried = false;
  Status tls_status;
  std::unique_ptr<asio::ssl::context> tls;

  std::vector<std::unique_ptr<Listener>> listeners;
  bool serving = false;
  bool stopped = false;
};

Status FrontEnd::Impl::LoadTls() {
  if (tls_tried) return tls_status;
  tls_tried = true;
  if (options.tls_cert.empty() && options.tls_key.empty()) return tls_status;
  tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  tls_status = LoadServerTls(tls->native_handle(), options.tls_cert, options.tls_key);
  if (!tls_status.ok()) tls.reset();
  return tls_status;
}

Status FrontEnd::Impl::Listen(const std::string& address, std::shared_ptr<Protocol> protocol,
                              Bound* bound) {
  const ListenerTerms& terms = protocol->terms();
  if (stopped) return Status(Code::kInvalid, "the front end has stopped");
  const std::optional<ListenAddress> parsed = ParseListenAddress(address);
  if (!parsed) {
    return Status(Code::kInvalid,
                  std::string(terms.address_name) + " '" + address + "' is not HOST:PORT");
  }
  if (Status st = LoadTls(); !st.ok()) return st;

  error_code ec;
  tcp::resolver resolver(lanes.front()->io);
  auto results = resolver.resolve(parsed->host, std::to_string(parsed->port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    return Status(Code::kInvalid, "cannot resolve " + std::string(terms.address_name) + " '" +
                                      address + "': " + (ec ? ec.message() : "no address"));
  }
  auto l = std::make_unique<Listener>(std::move(protocol), accept_strand);
  const tcp::endpoint endpoint = results.begin()->endpoint();
  l->acceptor.open(endpoint.protocol(), ec);
  if (!ec) l->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) l->acceptor.bind(endpoint, ec);
  if (!ec) l->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Status(Code::kIoError, "cannot listen on " + address + ": " + ec.message());
  const tcp::endpoint at = l->acceptor.local_endpoint(ec);

  int max_total = 0;
  int max_per_address = 0;
  {
    MutexLock lock(mu);
    max_total = budget.max_total();
    max_per_address = budget.max_per_address();
  }
  l->protocol->Listening(Listening{parsed->host, at, tls.get(), max_total, max_per_address});
  bound->port = at.port();
  bound->cleartext_off_loopback = !at.address().is_loopback() && !tls;
  if (bound->cleartext_off_loopback) {
    console.Line(terms.source, "warning: listening on " + Text(at) +
                                   " without TLS: sign-on passwords cross the network in the "
                                   "clear; use --tls-cert and --tls-key");
  }
  StartLanes();
  Listener& added = *l;
  listeners.push_back(std::move(l));
  if (serving) asio::post(accept_strand, [this, &added] { Accept(added); });
  return Status::Ok();
}

void FrontEnd::Impl::StartLanes() {
  if (lanes_started) return;
  lanes_started = true;
  for (auto& lane : lanes) work.push_back(asio::make_work_guard(lane->io));
  for (auto& lane : lanes) {
    lane->thread = std::thread([l = lane.get()] {
      monitor::TaskThread task_thread(&l->blocking_hook);
      l->io.run();
    });
  }
}

void FrontEnd::Impl::Accept(Listener& l) {
  if (stopping) return;
  asio::io_context& lane = lanes[next_lane++ % lanes.size()]->io;
  l.acceptor.async_accept(
      Strand(lane.get_executor()),
      [this, &l](const error_code& ec, Socket socket) { OnAccepted(l, ec, std::move(socket)); });
}

void FrontEnd::Impl::OnAccepted(Listener& l, const error_code& ec, Socket socket) {
  if (stopping || ec == asio::error::operation_aborted) return;
  if (ec) {
    // Out of descriptors or memory: say so once, wait a little, try again.
    if (!l.failing) {
      console.Line(l.terms.source,
                   "cannot accept a " + std::string(l.terms.one) + ": " + ec.message());
    }
    l.failing = true;
    l.retry.expires_after(kAcceptRetry);
    l.retry.async_wait([this, &l](const error_code& wait_ec) {
      if (!wait_ec) Accept(l);
    });
    return;
  }
  l.failing = false;
  error_code peer_ec;
  const tcp::endpoint remote = socket.remote_endpoint(peer_ec);
  // Gone before it could be named (reset at once, as a load balancer's TCP
  // health check does): no terminal, and nothing to tell of.
  if (peer_ec == asio::error::not_connected) {
    error_code ignored;
    socket.close(ignored);
    Accept(l);
    return;
  }
  std::string peer = peer_ec ? std::string("unknown peer") : Text(remote);
  std::string address =
      peer_ec ? std::string("unknown") : ClientAddressText(remote.address().to_string());
  const bool proxied = options.proxy_from.Contains(address);

  // Admitted under the lock that Stop takes, so that Stop either reaches the
  // connection or the connection learns of Stop when it registers.
  std::optional<Refusal> refusal;
  Slot slot;
  {
    MutexLock lock(mu);
    if (stopping) {
      error_code ignored;
      socket.close(ignored);
      return;
    }
    refusal = proxied ? budget.TakeForProxy(address) : budget.Take(address);
    if (!refusal) {
      const std::uint64_t serial = ++next_serial;
      registry.emplace(serial, std::weak_ptr<Connection>());
      slot = Slot(this, &l.endings, serial, std::move(peer), address);
    }
  }
  if (!refusal && draining) {
    slot.Release();
    SayBeforeClose(socket, l.protocol->DrainingNotice());
    error_code ignored;
    socket.close(ignored);
  } else if (refusal) {
    Refuse(l, socket, *refusal, address);
  } else if (proxied) {
    SetKeepAlive(socket);
    ReadProxyHeader(l, std::move(socket), std::move(slot));
  } else {
    SetKeepAlive(socket);
    l.protocol->Serve(std::move(socket), std::move(slot));
  }
  Accept(l);
}

void FrontEnd::Impl::Refuse(Listener& l, Socket& socket, Refusal why, const std::string& address) {
  SayBeforeClose(socket, l.protocol->RefusalNotice(why));
  error_code ignored;
  socket.close(ignored);
  CountRefusal(l, why, address);
}

// On the accept strand.
void FrontEnd::Impl::CountRefusal(Listener& l, Refusal why, const std::string& address) {
  l.refused.Count(why, address);
  if (l.refusal_timer_armed || stopping) return;
  l.refusal_timer_armed = true;
  l.refusal_timer.expires_after(options.refusal_report_interval);
  l.refusal_timer.async_wait([this, &l](const error_code& ec) {
    if (ec == asio::error::operation_aborted) return;
    ReportRefusals(l);
  });
}

// One console line for the listener's refusals since the last one.
void FrontEnd::Impl::ReportRefusals(Listener& l) {
  l.refusal_timer_armed = false;
  if (l.refused.empty()) return;
  int max_total = 0;
  int max_per_address = 0;
  {
    MutexLock lock(mu);
    max_total = budget.max_total();
    max_per_address = budget.max_per_address();
  }
  console.Line(l.terms.source, l.refused.Report(l.terms, options.refusal_report_interval, max_total,
                                                max_per_address));
}

void FrontEnd::Impl::EndedBeforeFirstKey(ListenerEndings& e, const std::string& address,
                                         const std::string& line, std::string_view reason) {
  bool shown = false;
  bool arm = false;
  {
    MutexLock lock(e.mu);
    shown = e.tally.Count(address, reason);
    arm = !e.timer_armed;
    e.timer_armed = true;
  }
  if (shown) console.Line(e.terms.source, line);
  if (!arm) return;
  asio::post(accept_strand, [this, &e] {
    if (stopping) return;  // Stop writes what is left
    e.timer.expires_after(options.refusal_report_interval);
    e.timer.async_wait([this, &e](const error_code& ec) {
      if (ec == asio::error::operation_aborted) return;
      ReportEndings(e);
    });
  });
}

// One console line for the endings of the interval that had no line of
// their own.
void FrontEnd::Impl::ReportEndings(ListenerEndings& e) {
  std::string line;
  {
    MutexLock lock(e.mu);
    e.timer_armed = false;
    line = e.tally.Report(e.terms, options.refusal_report_interval);
  }
  if (!line.empty()) console.Line(e.terms.source, line);
}

bool FrontEnd::Impl::Register(std::uint64_t serial, std::weak_ptr<Connection> connection) {
  MutexLock lock(mu);
  if (stopping) return false;
  registry[serial] = std::move(connection);
  return true;
}

void FrontEnd::Impl::Release(std::uint64_t serial, const std::string& address) {
  bool trim = false;
  {
    MutexLock lock(mu);
    if (registry.erase(serial) == 0) return;
    trim = budget.Give(address);
  }
  // After a flood the allocator keeps what the connections (TLS ones above
  // all) used; give it back each time their number has halved.
#if defined(__GLIBC__)
  if (trim) malloc_trim(0);
#else
  (void)trim;
#endif
}

std::vector<std::unique_ptr<FrontEnd::Impl::Lane>> FrontEnd::Impl::MakeLanes(int n) {
  std::vector<std::unique_ptr<Lane>> made;
  for (int i = 0; i < n; ++i) {
    auto lane = std::make_unique<Lane>();
    lane->blocking_hook = [this, l = lane.get()](bool blocking) { Blocking(*l, blocking); };
    made.push_back(std::move(lane));
  }
  return made;
}

void FrontEnd::Impl::Blocking(Lane& lane, bool blocking) {
  MutexLock lock(lane.mu);
  if (!blocking) {
    --lane.blocked;
    return;
  }
  ++lane.blocked;
  if (lane.Serving() >= 1) return;
  if (lane.parked > 0) {
    --lane.parked;
    ++lane.calls;
    lane.unpark.NotifyOne();
    return;
  }
  ++lane.spares;
  std::thread([this, &lane] { RunSpare(lane); }).detach();
}

void FrontEnd::Impl::RunSpare(Lane& lane) {
  monitor::TaskThread task_thread(&lane.blocking_hook);
  for (;;) {
    lane.io.run_one_for(std::chrono::milliseconds(500));
    MutexLock lock(lane.mu);
    if (!lane.io.stopped() && !lane.stopping && lane.Serving() <= 1) continue;
    // Not needed: parked until a wait calls it back, or for good.
    ++lane.parked;
    const auto until = std::chrono::steady_clock::now() + kSpareLinger;
    while (lane.calls == 0 && !lane.io.stopped() && !lane.stopping &&
           lane.unpark.WaitUntil(lane.mu, until)) {
    }
    if (lane.calls > 0) {
      --lane.calls;  // the caller took it off the parked ones
      continue;
    }
    --lane.parked;
    if (--lane.spares == 0) lane.spares_done.NotifyAll();
    return;
  }
}

void FrontEnd::Impl::Stop() {
  if (stopped) return;
  stopped = true;
  {
    MutexLock lock(mu);
    stopping = true;
  }
  if (!lanes_started) return;
  asio::post(accept_strand, [this] {
    for (auto& l : listeners) {
      error_code ignored;
      l->acceptor.close(ignored);
      l->retry.cancel();
      l->refusal_timer.cancel();
      l->endings.timer.cancel();
      ReportRefusals(*l);  // what the last interval counted is not lost
    }
  });
  std::vector<std::shared_ptr<Connection>> open;
  {
    MutexLock lock(mu);
    for (auto& [serial, weak] : registry) {
      if (auto c = weak.lock()) open.push_back(std::move(c));
    }
  }
  for (auto& c : open) c->Shutdown();
  open.clear();
  work.clear();
  for (auto& lane : lanes) {
    if (lane->thread.joinable()) lane->thread.join();
    // Spares are detached (so that they free their resources when they
    // end); they leave once the lane's context has run out of work.
    MutexLock lock(lane->mu);
    lane->stopping = true;
    lane->unpark.NotifyAll();
    while (lane->spares != 0) lane->spares_done.Wait(lane->mu);
  }
  // The connections closed above ended too.
  for (auto& l : listeners) ReportEndings(l->endings);
}

std::optional<Refusal> FrontEnd::Impl::NameClient(Slot& slot, std::string peer,
                                                  const std::string& address) {
  MutexLock lock(mu);
  if (stopping) return Refusal::kTotal;
  if (std::optional<Refusal> refusal = budget.Move(slot.address_, address)) return refusal;
  slot.peer_ = std::move(peer);
  slot.address_ = address;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// ProxyReader: a trusted proxy's connection until its PROXY header has been
// read, exactly (the bytes after it are the client's own, left in the
// socket for the protocol). Peeks at what has arrived, takes in what belongs
// to the header, and waits for more, within the option's wait. Registered in
// the slot meanwhile, so that Stop closes it; the protocol's connection
// takes over once served.

namespace {

class ProxyReader final : public Connection, public std::enable_shared_from_this<ProxyReader> {
 public:
  ProxyReader(FrontEnd::Impl& front, FrontEnd::Impl::Listener& listener, Socket socket, Slot slot)
      : front_(front),
        listener_(listener),
        socket_(std::move(socket)),
        slot_(std::move(slot)),
        timer_(socket_.get_executor()) {}

  Strand executor() { return socket_.get_executor(); }

  void Start() {
    if (!slot_.Register(weak_from_this())) {
      Close();
      return;
    }
    timer_.expires_after(front_.options.proxy_header_wait);
    timer_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (ec == asio::error::operation_aborted || self->done_) return;
      self->Drop("no PROXY header within " + SecondsText(self->front_.options.proxy_header_wait));
    });
    Wait();
  }

  void Shutdown() override {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->done_) return;
      self->Close();
    });
  }

 private:
  void Wait() {
    socket_.async_wait(Socket::wait_read, [self = shared_from_this()](const error_code& ec) {
      if (self->done_) return;
      if (ec) {
        if (self->header_.empty()) {
          self->Close();  // as a close before any byte, above
          return;
        }
        self->Drop("connection failed before its PROXY header: " + ec.message());
        return;
      }
      self->OnReadable();
    });
  }

  void OnReadable() {
    const int fd = socket_.native_handle();
    char peeked[512];
    const ssize_t n = ::recv(fd, peeked, sizeof peeked, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      Wait();
      return;
    }
    if (n <= 0) {
      // Closed or reset before a single byte: the proxy's plain TCP health
      // check (haproxy's `check` without `check-send-proxy`), no terminal.
      if (header_.empty()) {
        Close();
        return;
      }
      Drop(n == 0 ? "closed by the proxy before its PROXY header"
                  : "connection failed before its PROXY header");
      return;
    }
    const std::size_t before = header_.size();
    header_.append(peeked, static_cast<std::size_t>(n));
    const ProxyHeader parsed = ParseProxyHeader(header_);
    if (parsed.state == ProxyHeader::State::kInvalid) {
      Drop(parsed.error);
      return;
    }
    // Take in what belongs to the header, no more.
    const std::size_t take = parsed.state == ProxyHeader::State::kDone ? parsed.length - before
                                                                       : header_.size() - before;
    header_.resize(before + take);
    if (::recv(fd, peeked, take, MSG_DONTWAIT) != static_cast<ssize_t>(take)) {
      Drop("connection failed before its PROXY header");
      return;
    }
    if (parsed.state == ProxyHeader::State::kMore) {
      Wait();
      return;
    }
    Admit(parsed);
  }

  void Admit(const ProxyHeader& parsed) {
    done_ = true;
    timer_.cancel();
    if (parsed.source_address.empty()) {
      // A header naming no client (v2 LOCAL, v1 UNKNOWN) is the proxy's own
      // connection: haproxy's health checks with `check-send-proxy` send one
      // and close, and have no terminal to tell of.
      FrontEnd::Impl::MarkProxysOwn(slot_);
    } else {
      const std::string address = parsed.source_address;
      if (const std::optional<Refusal> refusal =
              front_.NameClient(slot_, EndpointText(address, parsed.source_port), address)) {
        if (front_.stopping) {
          Close();
          return;
        }
        SayBeforeClose(socket_, listener_.protocol->RefusalNotice(*refusal));
        Close();
        asio::post(front_.accept_strand, [&front = front_, &l = listener_, why = *refusal,
                                          address] { front.CountRefusal(l, why, address); });
        return;
      }
    }
    listener_.protocol->Serve(std::move(socket_), std::move(slot_));
  }

  // A proxy's connection that sent no valid header ends like any other
  // before its first key.
  void Drop(const std::string& reason) {
    slot_.EndedBeforeFirstKey(slot_.peer() + " dropped before sign-on: " + reason, reason);
    Close();
  }

  void Close() {
    done_ = true;
    timer_.cancel();
    error_code ignored;
    socket_.close(ignored);
    slot_.Release();
  }

  FrontEnd::Impl& front_;
  FrontEnd::Impl::Listener& listener_;
  Socket socket_;
  Slot slot_;
  Timer timer_;
  std::string header_;  // taken in so far
  bool done_ = false;
};

}  // namespace

void FrontEnd::Impl::ReadProxyHeader(Listener& l, Socket socket, Slot slot) {
  auto reader = std::make_shared<ProxyReader>(*this, l, std::move(socket), std::move(slot));
  // Its first steps on its own strand.
  asio::post(reader->executor(), [reader] { reader->Start(); });
}

// ---------------------------------------------------------------------------
// Slot

Slot& Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    Release();
    front_ = std::exchange(other.front_, nullptr);
    endings_ = other.endings_;
    serial_ = other.serial_;
    peer_ = std::move(other.peer_);
    address_ = std::move(other.address_);
    proxys_own_ = other.proxys_own_;
  }
  return *this;
}

bool Slot::Register(std::weak_ptr<Connection> connection) {
  return front_ != nullptr && front_->Register(serial_, std::move(connection));
}

void Slot::EndedBeforeFirstKey(const std::string& line, std::string_view reason) const {
  if (front_ != nullptr && !proxys_own_) {
    front_->EndedBeforeFirstKey(*endings_, address_, line, reason);
  }
}

void Slot::Release() {
  if (front_ == nullptr) return;
  std::exchange(front_, nullptr)->Release(serial_, address_);
}

// ---------------------------------------------------------------------------
// FrontEnd

FrontEnd::FrontEnd(FrontEndOptions options, monitor::Console& console)
    : impl_(std::make_unique<Impl>(std::move(options), console)) {}

// Stop failing to join the lanes leaves nothing safe to do but terminate.
// NOLINTNEXTLINE(bugprone-exception-escape)
FrontEnd::~FrontEnd() { Stop(); }

Status FrontEnd::Listen(const std::string& address, std::shared_ptr<Protocol> protocol,
                        Bound* bound) {
  return impl_->Listen(address, std::move(protocol), bound);
}

void FrontEnd::Serve() {
  if (impl_->serving || impl_->stopped) return;
  impl_->serving = true;
  for (auto& l : impl_->listeners) {
    asio::post(impl_->accept_strand, [impl = impl_.get(), l = l.get()] { impl->Accept(*l); });
  }
}

void FrontEnd::Stop() { impl_->Stop(); }

void FrontEnd::Drain() { impl_->draining = true; }

bool FrontEnd::draining() const { return impl_->draining; }

int FrontEnd::max_connections() const {
  MutexLock lock(impl_->mu);
  return impl_->budget.max_total();
}

int FrontEnd::max_per_address() const {
  MutexLock lock(impl_->mu);
  return impl_->budget.max_per_address();
}

monitor::Console& FrontEnd::console() const { return impl_->console; }

}  // namespace quorvane::net
