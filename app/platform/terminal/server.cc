// The network side of the TN3270 server: one Connection per socket (plain
// or TLS) that the front end admits, moving bytes between the socket and its
// Session, the deadlines, and the hand-over of screens from the host's
// threads.
//
// Divisions: helpers; Outlet (screens from other threads); Server::Impl (the
// protocol the front end serves); Connection (one terminal); Server.
#include "app/platform/terminal/server.h"

#include <sys/socket.h>

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>
#include <optional>

#include "app/platform/base/listen_address.h"
#include "app/platform/base/mutex.h"
#include "app/platform/datastream/outbound.h"
#include "app/platform/monitor/console.h"
#include "app/platform/monitor/terminal_host.h"
#include "app/platform/net/listener.h"
#include "app/platform/terminal/session.h"

namespace quorvane::terminal {
namespace {

namespace asio = boost::asio;
using error_code = boost::system::error_code;
using net::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 4096;
// A plain connection's read buffer: an AID, the cursor and a screen's worth
// of short typed fields. Small, because every connected terminal has one.
constexpr std::size_t kKeyChunk = 256;

constexpr net::ListenerTerms kTerms{"tn3270", "listen address", "terminal", "terminals"};

// What a refused client reads before the close.
constexpr std::string_view kTooManyTerminals =
    "\r\nToo many terminals are connected. Try again later.\r\n";
constexpr std::string_view kTooManyFromAddress =
    "\r\nToo many terminals are connected from your address. Try again later.\r\n";
// What a new terminal reads while the region drains.
constexpr std::string_view kDraining =
    "\r\nThe region is draining: it takes no new terminals. Try again later.\r\n";
// To a client that does not speak TLS on a TLS listener.
std::string TlsRequired(int port) {
  return "This port serves TN3270 over TLS only. Connect with TLS, for example: "
         "c3270 -codepage cp037 L:localhost:" +
         std::to_string(port) + "\r\n";
}
// The first byte of a TLS ClientHello: a handshake record.
constexpr char kTlsHandshakeRecord = 0x16;

std::string Seconds(std::chrono::milliseconds ms) { return SecondsText(ms); }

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
  using Deliver =
      std::function<void(std::string framed, datastream::TextImage shown, bool in_conversation)>;
  // The region drops the terminal once its screens have gone (Screen::drop).
  using Drop = std::function<void(std::string reason)>;

  // `fd`: the socket to write to directly, or -1 (TLS: only the strand writes).
  Outlet(Deliver deliver, Drop drop, int fd)
      : deliver_(std::move(deliver)), drop_(std::move(drop)), fd_(fd) {}

  void DropAfter(std::string reason) {
    MutexLock lock(mu_);
    if (drop_) drop_(std::move(reason));
  }

  void Send(std::string_view framed, datastream::TextImage shown, bool in_conversation) {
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
    datastream::TextImage shown;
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
    drop_ = nullptr;
    fd_ = -1;
  }

 private:
  Mutex mu_;
  Deliver deliver_ GUARDED_BY(mu_);
  Drop drop_ GUARDED_BY(mu_);
  int fd_ GUARDED_BY(mu_);
  bool strand_writing_ GUARDED_BY(mu_) = false;
  int queued_ GUARDED_BY(mu_) = 0;  // posted, not yet taken by the strand
  std::optional<Sent> sent_ GUARDED_BY(mu_);
};

}  // namespace

// ---------------------------------------------------------------------------
// Server::Impl: what the front end serves on the TN3270 listener.

struct Server::Impl final : net::Protocol {
  Impl(ServerOptions o, monitor::TerminalHost& h, monitor::Console& c)
      : options(std::move(o)), host(h), console(c) {}

  const net::ListenerTerms& terms() const override { return kTerms; }
  void Listening(const net::Listening& l) override;
  std::string_view RefusalNotice(net::Refusal why) const override {
    return why == net::Refusal::kTotal ? kTooManyTerminals : kTooManyFromAddress;
  }
  std::string_view DrainingNotice() const override { return kDraining; }
  void Serve(net::Socket socket, net::Slot slot) override;

  const ServerOptions options;
  monitor::TerminalHost& host;
  monitor::Console& console;
  // Set by Listening, before the first connection.
  asio::ssl::context* tls = nullptr;
  int port = 0;
};

namespace {

using TlsStream = asio::ssl::stream<net::Socket&>;

// ---------------------------------------------------------------------------
// Connection: one terminal. Everything runs on its strand (the socket's and
// the timer's executor). On a TLS listener the TLS stream is made over the
// socket when the client's first bytes arrive, so that a connection that
// sends nothing costs no TLS state or buffers.

class Connection : public net::Connection, public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server::Impl& server, net::Socket socket, net::Slot slot)
      : server_(server),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        session_(SessionLimits{server.options.max_record, SessionLimits{}.max_inputs_ahead}),
        slot_(std::move(slot)),
        accepted_(Clock::now()),
        last_activity_(accepted_) {}

  void Begin() {
    if (!slot_.Register(weak_from_this())) {
      Shutdown();  // the region is stopping
      return;
    }
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Open(); });
  }

  void Shutdown() override {
    asio::post(socket_.get_executor(),
               [self = shared_from_this()] { self->Close("region stopping"); });
  }

 private:
  bool tls_listener() const { return server_.tls != nullptr; }

  void Open() {
    if (closed_) return;  // stopped before it began
    error_code ignored;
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
    socket_.async_receive(asio::buffer(&peek_, 1), net::Socket::message_peek,
                          [self = shared_from_this(), then](const error_code& ec, std::size_t) {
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
                          [self = shared_from_this()](const error_code& e) {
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
                            [self = shared_from_this()](const error_code& ec, std::size_t n) {
                              self->OnRead(ec, std::string_view(self->tls_buf_->data(), n));
                            });
      return;
    }
    socket_.async_read_some(asio::buffer(key_buf_),
                            [self = shared_from_this()](const error_code& ec, std::size_t n) {
                              self->OnRead(ec, std::string_view(self->key_buf_.data(), n));
                            });
  }

  void OnRead(const error_code& ec, std::string_view bytes) {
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
    if (!r.inputs.empty()) {
      last_activity_ = Clock::now();
      keyed_ = true;
    }
    for (monitor::TerminalInput& in : r.inputs) {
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
    const datastream::Device device = session_.device();
    std::weak_ptr<Connection> weak = shared_from_this();
    auto executor = socket_.get_executor();
    outlet_ = std::make_shared<Outlet>(
        [weak, executor](std::string framed, datastream::TextImage shown, bool in_conversation) {
          asio::post(executor, [weak, framed = std::move(framed), shown = std::move(shown),
                                in_conversation]() mutable {
            if (auto self = weak.lock()) {
              self->OnScreen(std::move(framed), std::move(shown), in_conversation);
            }
          });
        },
        [weak, executor](std::string reason) {
          asio::post(executor, [weak, reason = std::move(reason)]() mutable {
            auto self = weak.lock();
            if (!self || self->closed_) return;
            self->TakeSent();
            self->CloseAfterWrite(std::move(reason));
          });
        },
        tls_ ? -1 : socket_.native_handle());
    // Writes of the negotiation may still be under way.
    if (writing_) outlet_->StrandWriting(true);
    std::shared_ptr<Outlet> outlet = outlet_;
    // Screens are encoded on the host's thread, into buffers the thread
    // keeps; only bytes cross to the strand, when they do.
    monitor::ScreenSink sink = [outlet, device](const monitor::Screen& screen) {
      thread_local std::string framed;
      framed.clear();
      datastream::TextImage shown;
      datastream::AppendScreen(screen, device, &shown, &framed);
      telnet::FrameRecord(&framed);
      outlet->Send(framed, std::move(shown), screen.in_conversation);
      if (!screen.drop.empty()) outlet->DropAfter(screen.drop);
    };
    id_ = server_.host.Connect(
        slot_.peer() + " as " + device.terminal_type + (tls_listener() ? " over TLS" : ""),
        std::move(sink), slot_.address(), kTerms.source);
    attached_ = true;
    last_activity_ = Clock::now();
    UpdateDeadline();
  }

  void OnScreen(std::string framed, datastream::TextImage shown, bool in_conversation) {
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
    auto done = [self = shared_from_this()](const error_code& ec, std::size_t) {
      self->OnWrite(ec);
    };
    if (tls_) {
      asio::async_write(*tls_, asio::buffer(out_), std::move(done));
    } else {
      asio::async_write(socket_, asio::buffer(out_), std::move(done));
    }
  }

  void OnWrite(const error_code& ec) {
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
    timer_.async_wait([self = shared_from_this()](const error_code& ec) {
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
    net::SayBeforeClose(socket_, TlsRequired(server_.port));
    Close("not a TLS client: " + what + "; this port wants TLS (the L: prefix)");
  }

  void Close(const std::string& reason) {
    if (closed_) return;
    closed_ = true;
    if (outlet_) outlet_->Shut();
    error_code ignored;
    timer_.cancel();
    socket_.shutdown(net::Socket::shutdown_both, ignored);
    socket_.close(ignored);
    if (attached_ && keyed_) {
      server_.console.Line(kTerms.source, slot_.peer() + " disconnected: " + reason);
    } else {
      // Junk, a cut negotiation, a first screen left unanswered: counted,
      // so that a connect flood writes a bounded console.
      slot_.EndedBeforeFirstKey(
          slot_.peer() + (attached_ ? " disconnected: " : " dropped before sign-on: ") + reason,
          reason);
    }
    if (attached_) server_.host.Disconnect(id_);
    slot_.Release();
  }

  Server::Impl& server_;
  net::Socket socket_;
  std::unique_ptr<TlsStream> tls_;  // TLS listener, once the first bytes arrived
  std::unique_ptr<std::array<char, kReadChunk>> tls_buf_;
  std::array<char, kKeyChunk> key_buf_;  // plain connections' reads
  char peek_ = 0;                        // where the one-byte peek goes
  net::Timer timer_;
  Session session_;
  net::Slot slot_;  // its place in the front end's budget; its peer and address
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
  bool keyed_ = false;  // the terminal has sent a key
  bool closed_ = false;
  bool tls_done_ = false;  // TLS listener: the handshake completed
};

}  // namespace

void Server::Impl::Listening(const net::Listening& l) {
  tls = l.tls;
  port = l.bound.port();
  console.Line(
      kTerms.source,
      "listening on " + EndpointText(l.bound.address().to_string(), l.bound.port()) +
          (tls ? " with TLS" : "") + ": at most " + std::to_string(l.max_connections) +
          " terminals" +
          (l.max_per_address > 0 ? ", " + std::to_string(l.max_per_address) + " per address"
                                 : std::string()));
}

void Server::Impl::Serve(net::Socket socket, net::Slot slot) {
  auto conn = std::make_shared<Connection>(*this, std::move(socket), std::move(slot));
  conn->Begin();
}

Server::Server(ServerOptions options, monitor::TerminalHost& host, net::FrontEnd& front)
    : impl_(std::make_shared<Impl>(options, host, front.console())),
      front_(front),
      listen_(std::move(options.listen)) {}

Server::~Server() = default;

Status Server::Listen() {
  if (bound_.port != 0) return Status(Code::kInvalid, "server already listening");
  return front_.Listen(listen_, impl_, &bound_);
}

}  // namespace quorvane::terminal
