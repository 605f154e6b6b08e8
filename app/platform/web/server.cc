// The network side of the web terminal server, on Boost.Beast: the listener,
// one HttpConnection per socket until it asks for the WebSocket, then one
// PageConnection moving messages between the WebSocket and its PageSession,
// the deadlines, and the hand-over of screens from the host's threads.
//
// Divisions: helpers; Outlet (screens from other threads); HttpConnection
// (page requests, the upgrade); PageConnection (one terminal);
// WebServer::Impl (listener, registry, threads).
#include "app/platform/web/server.h"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/platform/base/listen_address.h"
#include "app/platform/base/mutex.h"
#include "app/platform/monitor/console.h"
#include "app/platform/monitor/terminal_host.h"
#include "app/platform/terminal/tls_profile.h"
#include "app/platform/web/page_session.h"
#include "app/platform/web/site.h"

namespace quorvane::web {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

constexpr std::string_view kSource = "web";
// A request that goes past either limit fails in the parser, and OnRequest then drops the
// connection as malformed.
constexpr std::size_t kHeaderLimit = 8192;
constexpr std::uint64_t kBodyLimit = 1024;  // the page only GETs
// Pause after a failed accept. A lasting error, such as running out of file descriptors, would
// otherwise make the accept loop spin.
constexpr std::chrono::milliseconds kAcceptRetry{200};

std::string EndpointText(const tcp::endpoint& ep) {
  // The qualification is needed: inside this namespace the plain name finds the function being
  // defined here, which takes an endpoint.
  return quorvane::EndpointText(ep.address().to_string(), ep.port());
}

// The client's address without the port, as the host counts sign-ons by it.
std::string AddressText(const net::ip::address& a) { return ClientAddressText(a.to_string()); }

std::string Seconds(std::chrono::milliseconds ms) { return SecondsText(ms); }

// Sv and Bv convert between the two view types without copying, so a result is valid only as long
// as the text it was made from.
std::string_view Sv(beast::string_view s) { return std::string_view(s.data(), s.size()); }
beast::string_view Bv(std::string_view s) { return beast::string_view(s.data(), s.size()); }

// A header value from outside, fit for a console line: printable ASCII only,
// cut short.
std::string Printable(std::string_view s) {
  std::string out;
  for (char c : s.substr(0, 80)) out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  if (s.size() > 80) out += "...";
  return out;
}

bool PeerGone(const beast::error_code& ec) {
  // Besides the ways a peer can vanish (stream_truncated is a TLS peer closing without its closing
  // alert), this covers operation_aborted, which pending operations report when this side closes
  // the socket.
  return ec == net::error::eof || ec == net::error::connection_reset ||
         ec == http::error::end_of_stream || ec == ssl::error::stream_truncated ||
         ec == net::error::operation_aborted;
}

// How a page's screens, produced on the host's threads, reach its
// connection's strand. Open until the connection closes; afterwards screens
// are dropped.
class Outlet {
 public:
  using Deliver =
      std::function<void(std::string message, terminal::TextImage shown, bool in_conversation)>;

  explicit Outlet(Deliver deliver) : deliver_(std::move(deliver)) {}

  void Send(std::string message, terminal::TextImage shown, bool in_conversation) {
    // The callback runs with the lock held, so once Shut has returned no delivery is running and
    // none can start. The callback must therefore not call Send or Shut on the same Outlet; the
    // one set in Attach only posts to the strand.
    MutexLock lock(mu_);
    if (deliver_) deliver_(std::move(message), std::move(shown), in_conversation);
  }
  void Shut() {
    MutexLock lock(mu_);
    deliver_ = nullptr;
  }

 private:
  Mutex mu_;
  Deliver deliver_ GUARDED_BY(mu_);
};

// What the registry knows of a connection: one type for page requests and WebSockets, with or
// without TLS, so that Stop can close them all the same way.
class ConnectionBase {
 public:
  virtual ~ConnectionBase() = default;
  // Closes the connection from any thread.
  virtual void Shutdown() = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// WebServer::Impl: the listener and the registry of connections.

struct WebServer::Impl {
  Impl(WebOptions o, monitor::TerminalHost& h, monitor::Console& c)
      : options(std::move(o)),
        host(h),
        console(c),
        accept_strand(net::make_strand(io)),
        acceptor(accept_strand),
        accept_retry(accept_strand) {}

  Status Start();
  void Stop();
  void Accept();
  void OnAccepted(const beast::error_code& ec, tcp::socket socket);
  // The connection registered as `serial` is now `conn`; false when the
  // server is stopping (the caller then closes it).
  bool Replace(std::uint64_t serial, std::weak_ptr<ConnectionBase> conn);
  void Forget(std::uint64_t serial, const std::string& address);
  void Line(const std::string& text) { console.Line(kSource, text); }

  WebOptions options;
  monitor::TerminalHost& host;
  monitor::Console& console;
  // Declared before the strand, acceptor and timer that are built on it, so that it is constructed
  // before them and destroyed after them.
  net::io_context io;
  // Keeps io.run() from returning while nothing is pending. Stop resets it so that the threads can
  // finish.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  net::strand<net::io_context::executor_type> accept_strand;
  tcp::acceptor acceptor;
  net::steady_timer accept_retry;
  std::unique_ptr<ssl::context> tls;
  std::optional<SitePolicy> policy;
  std::vector<std::thread> threads;
  // Set with mu held, so that registering a connection and stopping exclude each other; atomic
  // because the accept handlers and WebServer::Start also read it without the lock.
  std::atomic<bool> stopping{false};
  bool started = false;
  int port = 0;
  bool cleartext_off_loopback = false;
  bool accept_failing = false;  // accept strand only

  Mutex mu;
  std::uint64_t next_serial GUARDED_BY(mu) = 0;
  // Weak, because a connection is kept alive by its own pending handlers; the registry only needs
  // to reach those still there.
  std::unordered_map<std::uint64_t, std::weak_ptr<ConnectionBase>> connections GUARDED_BY(mu);
  // How many entries of `connections` came from each address. Both change under the same lock, and
  // an address whose count falls to 0 is removed so the map does not grow with every client ever
  // seen.
  std::unordered_map<std::string, int> per_address GUARDED_BY(mu);
};

namespace {

template <class Stream>
constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

// ---------------------------------------------------------------------------
// PageConnection: one page's WebSocket, one terminal of the host. Everything
// runs on its strand.

template <class Stream>
class PageConnection : public ConnectionBase,
                       public std::enable_shared_from_this<PageConnection<Stream>> {
 public:
  PageConnection(WebServer::Impl& server, Stream stream, std::uint64_t serial, std::string peer,
                 std::string address)
      : server_(server),
        ws_(std::move(stream)),
        timer_(ws_.get_executor()),
        idle_timer_(ws_.get_executor()),
        session_(PageLimits{server.options.max_message, PageLimits{}.max_inputs_ahead}),
        serial_(serial),
        peer_(std::move(peer)),
        address_(std::move(address)) {}

  // Answers the upgrade request that HttpConnection has already read and checked. The options are
  // set first because the handshake timeout and the response decorator apply to the handshake
  // itself.
  void Accept(http::request<http::string_body> req) {
    const WebOptions& o = server_.options;
    websocket::stream_base::timeout t;
    t.handshake_timeout = o.request_timeout;
    t.idle_timeout = o.ping_interval;
    // With pings on, a quiet but living browser is kept; one that does not answer makes the
    // pending read fail with beast::error::timeout, which OnRead reports.
    t.keep_alive_pings = true;
    ws_.set_option(t);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "quorvane"); }));
    ws_.read_message_max(o.max_message);
    // Each message goes out as a single frame.
    ws_.auto_fragment(false);
    ws_.async_accept(req, [self = this->shared_from_this()](const beast::error_code& ec) {
      if (self->closed_) return;
      if (ec) {
        self->Close("WebSocket handshake failed: " + ec.message(), std::nullopt);
        return;
      }
      // Attach comes before Read because OnRead passes input to the host under id_, which Attach
      // sets.
      self->Attach();
      self->Read();
    });
  }

  void Shutdown() override {
    // Posted because Stop calls this from its own thread, while all state here belongs to the
    // strand. Without a close code the socket closes at once, so stopping does not wait for the
    // page to answer a close frame.
    net::post(ws_.get_executor(),
              [self = this->shared_from_this()] { self->Close("region stopping", std::nullopt); });
  }

 private:
  void Attach() {
    // The host may keep the sink after the page has gone, and outlet_ itself holds this callback.
    // A shared pointer here would keep the connection alive through both; with a weak one a late
    // screen finds nothing and is dropped.
    std::weak_ptr<PageConnection> weak = this->shared_from_this();
    auto executor = ws_.get_executor();
    outlet_ = std::make_shared<Outlet>([weak, executor](std::string message,
                                                        terminal::TextImage shown, bool in_conv) {
      // Always posted, never run in place: even a screen sent while Connect is still running is
      // handled only after Attach has set id_ and attached_.
      net::post(executor,
                [weak, message = std::move(message), shown = std::move(shown), in_conv]() mutable {
                  if (auto self = weak.lock())
                    self->OnScreen(std::move(message), std::move(shown), in_conv);
                });
    });
    std::shared_ptr<Outlet> outlet = outlet_;
    // Screens are encoded on the host's thread; only bytes cross to the strand.
    monitor::ScreenSink sink = [outlet](const terminal::Screen& screen) {
      terminal::TextImage shown;
      std::string message = ScreenMessage(screen, &shown);
      outlet->Send(std::move(message), std::move(shown), screen.in_conversation);
    };
    // Queued before the terminal exists at the host, so the hello is the page's first message,
    // ahead of any screen. It goes as text, screens as binary.
    Queue(true, HelloMessage(peer_));
    id_ = server_.host.Connect(peer_ + " as a web page" + (kTls<Stream> ? " over TLS" : ""),
                               std::move(sink), address_);
    // From here on Close has a terminal to disconnect at the host and words its console line
    // accordingly.
    attached_ = true;
    Active();
  }

  // The operator's idle time starts again: a key, or a screen for one.
  void Active() {
    const std::chrono::milliseconds idle = IdleTimeout();
    // Setting a new expiry cancels the wait already pending; its handler gets an error code and
    // returns, leaving only the newest wait in force.
    idle_timer_.expires_after(idle);
    // `idle` is captured so that the message names the time that was really armed. It agrees with
    // in_conversation_, which changes only in OnScreen, just before the timer is armed again.
    idle_timer_.async_wait([self = this->shared_from_this(), idle](const beast::error_code& ec) {
      if (ec || self->closed_) return;
      self->Close("idle for " + Seconds(idle) +
                      (self->in_conversation_ ? " in a conversation" : " outside a conversation"),
                  websocket::close_code::going_away);
    });
  }

  std::chrono::milliseconds IdleTimeout() const {
    return in_conversation_ ? server_.options.conversation_idle_timeout
                            : server_.options.idle_timeout;
  }

  void Read() {
    // One read is pending at a time; OnRead starts the next when it has dealt with a message. The
    // pending read is also what lets Beast process pings, pongs and the page's close frame.
    ws_.async_read(in_, [self = this->shared_from_this()](const beast::error_code& ec,
                                                          std::size_t) { self->OnRead(ec); });
  }

  void OnRead(const beast::error_code& ec) {
    if (closed_) return;
    if (ec) {
      const WebOptions& o = server_.options;
      if (ec == websocket::error::closed) {
        Close("closed by the page", std::nullopt);
      } else if (ec == websocket::error::message_too_big) {
        Close("message over " + std::to_string(o.max_message) + " bytes", std::nullopt);
      } else if (ec == beast::error::timeout) {
        Close("no answer to the keep-alive ping within " + Seconds(o.ping_interval), std::nullopt);
      } else if (PeerGone(ec)) {
        Close("connection lost", std::nullopt);
      } else {
        Close("malformed WebSocket data: " + ec.message(), std::nullopt);
      }
      return;
    }
    const std::string data = beast::buffers_to_string(in_.data());
    // async_read appends to the buffer, so without this the next message would arrive joined to
    // this one.
    in_.consume(in_.size());
    PageSession::Result r = session_.OnMessage(ws_.got_binary(), data);
    // A message that the session answers with a close reason ends the connection here; its reply
    // and inputs, if any, are not used.
    if (!r.close.empty()) {
      Close(r.close, websocket::close_code::policy_error);
      return;
    }
    if (!r.reply.empty()) Queue(false, std::move(r.reply));
    for (terminal::TerminalInput& in : r.inputs) server_.host.Input(id_, std::move(in));
    // Only terminal input counts as the operator being active. A message that yields just a reply,
    // or nothing, leaves the idle time running.
    if (!r.inputs.empty()) Active();
    Read();
  }

  void OnScreen(std::string message, terminal::TextImage shown, bool in_conversation) {
    if (closed_) return;
    // The session learns of the screen when it is queued, not when the page has received it, and
    // so before any later message from the page is looked at.
    session_.ScreenSent(std::move(shown));
    // Set before Active, which picks the timeout from it. With the default options, the first
    // screen of a conversation arms 30 minutes, not the 5 of the sign-on.
    in_conversation_ = in_conversation;
    Active();
    Queue(false, std::move(message));
  }

  void Queue(bool text, std::string message) {
    if (closed_) return;
    // Counts the message being written as well as those waiting. With the default limit of 262144
    // bytes, 260000 queued and a new message of 3000 make 263000, and the page is dropped. The sum
    // is not put back, as the connection is over.
    queued_ += message.size();
    if (queued_ > server_.options.max_output) {
      Close("page does not read its screens", std::nullopt);
      return;
    }
    out_.push_back(Outgoing{text, std::move(message)});
    // Beast allows one write at a time. A size of 1 means nothing was being written, so the chain
    // starts here; otherwise OnWrite reaches this message in its turn.
    if (out_.size() == 1) WriteNext();
  }

  void WriteNext() {
    // Cancelling a timer cannot recall a handler that is already queued as expired. If the timer
    // of write 7 expires just as that write completes and write 8 begins, its handler sees 7
    // against 8 and does nothing. When no write followed, the empty queue stops it.
    const std::uint64_t generation = ++write_generation_;
    timer_.expires_after(server_.options.write_timeout);
    timer_.async_wait([self = this->shared_from_this(), generation](const beast::error_code& ec) {
      if (ec || self->closed_ || self->out_.empty() || generation != self->write_generation_)
        return;
      self->Close("page stopped reading for " + Seconds(self->server_.options.write_timeout),
                  std::nullopt);
    });
    ws_.text(out_.front().text);
    // The write refers to the string inside out_, which must stay in place until OnWrite. Adding
    // to the back of a deque does not move its other elements.
    ws_.async_write(net::buffer(out_.front().data),
                    [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
                      self->OnWrite(ec);
                    });
  }

  void OnWrite(const beast::error_code& ec) {
    // After Close the message stays in out_, untouched, until the connection object goes.
    if (closed_) return;
    if (ec) {
      Close(PeerGone(ec) ? "connection lost" : "write failed: " + ec.message(), std::nullopt);
      return;
    }
    queued_ -= out_.front().data.size();
    out_.pop_front();
    if (!out_.empty()) {
      WriteNext();
      return;
    }
    // Nothing is left to write, so the deadline is lifted; a page that is sent nothing cannot be
    // late in reading.
    timer_.cancel();
  }

  // Ends the conversation once. With a close code (and no write under way)
  // the page is told why in a close frame first; otherwise the socket just
  // closes.
  void Close(const std::string& reason, std::optional<websocket::close_code> code) {
    if (closed_) return;
    // Set before anything else, so that handlers still to come, and a second Close, find the
    // connection ended and return.
    closed_ = true;
    // Stops screens at the source before the host is told to disconnect. There is no outlet yet if
    // the handshake failed.
    if (outlet_) outlet_->Shut();
    timer_.cancel();
    idle_timer_.cancel();
    // Frees the connection's place under the limits at once, even when a close frame is still to
    // be exchanged below.
    server_.Forget(serial_, address_);
    if (attached_) {
      server_.Line(peer_ + " disconnected: " + reason);
      server_.host.Disconnect(id_);
    } else {
      server_.Line(peer_ + " dropped before sign-on: " + reason);
    }
    // An empty out_ means no write is under way. A page closed for a policy error while a screen
    // is still being sent gets no close frame.
    if (code && ws_.is_open() && out_.empty()) {
      // Completes when the page has answered or Beast's handshake timeout, set in Accept, has run
      // out, so Teardown always follows. The handler keeps the connection alive until then.
      ws_.async_close(
          *code, [self = this->shared_from_this()](const beast::error_code&) { self->Teardown(); });
      return;
    }
    Teardown();
  }

  void Teardown() {
    beast::error_code ignored;
    // Closes the TCP socket underneath, without a TLS or WebSocket goodbye. Pending operations
    // then complete with an error, their handlers return on closed_, and the last of them releases
    // the connection. Errors are ignored because the socket may be closed already.
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  struct Outgoing {
    bool text;
    std::string data;
  };

  WebServer::Impl& server_;
  websocket::stream<Stream> ws_;
  net::steady_timer timer_;       // the write under way
  net::steady_timer idle_timer_;  // the operator's
  PageSession session_;
  std::uint64_t serial_;
  std::string peer_;     // host:port of the page's browser, its name on the console
  std::string address_;  // the browser's address, without the port
  beast::flat_buffer in_;
  std::deque<Outgoing> out_;  // front: being written; empty: no write under way
  std::size_t queued_ = 0;    // bytes in out_
  std::uint64_t write_generation_ = 0;
  bool in_conversation_ = false;  // as the last screen said
  std::shared_ptr<Outlet> outlet_;
  // Meaningful only while attached_ is true.
  monitor::TerminalId id_ = 0;
  bool attached_ = false;
  bool closed_ = false;
};

// ---------------------------------------------------------------------------
// HttpConnection: page requests on one socket (kept alive between them) until
// one asks for the WebSocket, which a PageConnection then takes over.

template <class Stream>
class HttpConnection : public ConnectionBase,
                       public std::enable_shared_from_this<HttpConnection<Stream>> {
 public:
  HttpConnection(WebServer::Impl& server, Stream stream, std::uint64_t serial, std::string peer,
                 std::string address)
      : server_(server),
        stream_(std::move(stream)),
        serial_(serial),
        peer_(std::move(peer)),
        address_(std::move(address)) {}

  void Begin() {
    // Separate from the constructor because shared_from_this needs an owning shared_ptr first.
    // OnAccepted runs on the accept strand, so the work is moved to the socket's own.
    net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->Open(); });
  }

  void Shutdown() override {
    net::post(stream_.get_executor(), [self = this->shared_from_this()] { self->Finish(); });
  }

 private:
  void Open() {
    // Shutdown may have reached the strand first.
    if (done_) return;
    beast::get_lowest_layer(stream_).expires_after(server_.options.request_timeout);
    if constexpr (kTls<Stream>) {
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](const beast::error_code& ec) {
                                if (self->done_) return;
                                if (ec) {
                                  self->Drop("TLS handshake failed: " + ec.message());
                                  return;
                                }
                                self->ReadRequest();
                              });
    } else {
      ReadRequest();
    }
  }

  void ReadRequest() {
    // A parser reads one message only, so each request gets a new one. buffer_ is kept, since it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    beast::get_lowest_layer(stream_).expires_after(server_.options.request_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
                       self->OnRequest(ec);
                     });
  }

  void OnRequest(const beast::error_code& ec) {
    if (done_) return;
    if (ec) {
      // A browser closes an idle kept-alive connection, or lets it time out:
      // nothing to report once a request was served.
      if (PeerGone(ec) && buffer_.size() == 0) {
        Finish();
      } else if (ec == beast::error::timeout) {
        if (!served_) {
          Drop("no request within " + Seconds(server_.options.request_timeout));
        } else {
          Finish();
        }
      } else {
        Drop("malformed request: " + ec.message());
      }
      return;
    }
    http::request<http::string_body> req = parser_->release();
    const std::string_view host = Sv(req[http::field::host]);
    // Checked before any routing, so neither the page nor the WebSocket is served under a host
    // name the policy does not accept.
    if (!server_.policy->HostAllowed(host)) {
      Refuse(req, http::status::misdirected_request,
             "Host '" + Printable(host) + "' is not this region's address");
      return;
    }
    const std::string_view target = Sv(req.target());
    // "/x?y=1" gives "/x". Without a '?', find returns npos and substr keeps the whole target.
    const std::string_view path = target.substr(0, target.find('?'));
    if (websocket::is_upgrade(req)) {
      const std::string_view origin = Sv(req[http::field::origin]);
      if (path != kSocketPath) {
        Refuse(req, http::status::not_found, "WebSocket asked for at " + Printable(path));
      } else if (!server_.policy->OriginAllowed(origin, host)) {
        Refuse(req, http::status::forbidden,
               "WebSocket from origin '" + Printable(origin) + "', not the page's own");
      } else {
        // host, target, path and origin are views into req and must not be used after this move.
        Upgrade(std::move(req));
      }
      return;
    }
    Serve(req, path);
  }

  void Serve(const http::request<http::string_body>& req, std::string_view path) {
    // Shared because the asynchronous write refers to the response after this function has
    // returned; Respond's handler holds it until then.
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(req.version());
    res->keep_alive(req.keep_alive());
    res->set(http::field::server, "quorvane");
    // Set on every answer of this function, the two error ones included.
    for (const auto& [name, value] : PageHeaders()) res->set(Bv(name), Bv(value));
    const std::optional<Asset> asset = FindAsset(path);
    // The method is checked before the path, so a POST to an unknown path gets 405, not 404. HEAD
    // is refused as well.
    if (req.method() != http::verb::get) {
      res->result(http::status::method_not_allowed);
      res->set(http::field::allow, "GET");
      res->set(http::field::content_type, "text/plain; charset=utf-8");
      res->body() = "only GET\n";
    } else if (!asset) {
      res->result(http::status::not_found);
      res->set(http::field::content_type, "text/plain; charset=utf-8");
      res->body() = "not found\n";
    } else {
      res->result(http::status::ok);
      res->set(http::field::content_type, Bv(asset->content_type));
      res->body() = std::string(asset->body);
    }
    // Sets Content-Length from the body, so it must come after the body is final.
    res->prepare_payload();
    Respond(res, false);
  }

  void Refuse(const http::request<http::string_body>& req, http::status status,
              const std::string& why) {
    // The full reason goes to the console only; the client gets no more than the status phrase,
    // such as "Forbidden".
    server_.Line("refused " + peer_ + ": " + why);
    auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
    res->set(http::field::server, "quorvane");
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->keep_alive(false);
    res->body() = std::string(http::obsolete_reason(status)) + "\n";
    res->prepare_payload();
    Respond(res, true);
  }

  void Respond(const std::shared_ptr<http::response<http::string_body>>& res, bool close) {
    // Replaces the deadline left from reading the request; ReadRequest sets the next one.
    beast::get_lowest_layer(stream_).expires_after(server_.options.write_timeout);
    const bool keep = res->keep_alive() && !close;
    http::async_write(
        stream_, *res,
        [self = this->shared_from_this(), res, keep](const beast::error_code& ec, std::size_t) {
          if (self->done_) return;
          self->served_ = true;
          if (ec || !keep) {
            self->Finish();
          } else {
            self->ReadRequest();
          }
        });
  }

  void Upgrade(http::request<http::string_body> req) {
    // Set before the stream is moved away: a Shutdown arriving later would otherwise act on the
    // moved-from socket and remove the serial the page now uses.
    done_ = true;  // the page's connection takes over the socket and the serial
    // The WebSocket has its own timeouts. A deadline left on the TCP stream would still fire and
    // cut off a working page.
    beast::get_lowest_layer(stream_).expires_never();
    auto page = std::make_shared<PageConnection<Stream>>(server_, std::move(stream_), serial_,
                                                         peer_, address_);
    // Stop sets `stopping` and collects the connections under the lock Replace takes. So either
    // Stop finds the page in the registry, or Replace fails and the page is shut down here; none
    // slips through between the two.
    if (!server_.Replace(serial_, page)) {
      page->Shutdown();  // stopping
      return;
    }
    page->Accept(std::move(req));
  }

  void Drop(const std::string& why) {
    if (done_) return;
    server_.Line(peer_ + " dropped: " + why);
    Finish();
  }

  void Finish() {
    if (done_) return;
    // Makes later handlers return and the hand-back to the registry happen once.
    done_ = true;
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(stream_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    server_.Forget(serial_, address_);
  }

  WebServer::Impl& server_;
  Stream stream_;
  std::uint64_t serial_;
  std::string peer_;
  std::string address_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool served_ = false;  // a response went out
  bool done_ = false;
};

}  // namespace

Status WebServer::Impl::Start() {
  const std::optional<ListenAddress> address = ParseListenAddress(options.listen);
  if (!address) {
    return Status(Code::kInvalid, "web address '" + options.listen + "' is not HOST:PORT");
  }
  beast::error_code ec;
  // Either file asks for TLS, so a certificate named without its key goes to LoadServerTls and
  // does not fall back to plain HTTP.
  if (!options.tls_cert.empty() || !options.tls_key.empty()) {
    tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    if (Status st =
            terminal::LoadServerTls(tls->native_handle(), options.tls_cert, options.tls_key);
        !st.ok()) {
      return st;
    }
  }

  tcp::resolver resolver(io);
  auto results = resolver.resolve(address->host, std::to_string(address->port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    return Status(Code::kInvalid, "cannot resolve web address '" + options.listen +
                                      "': " + (ec ? ec.message() : "no address"));
  }
  // Only the first address is used when the name resolves to several.
  const tcp::endpoint endpoint = results.begin()->endpoint();
  acceptor.open(endpoint.protocol(), ec);
  // Lets a restarted server bind while connections of the previous run linger in TIME_WAIT. In
  // this chain the first error skips the remaining steps.
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return Status(Code::kIoError, "cannot listen on " + options.listen + ": " + ec.message());
  }
  // Read back from the socket because port 0 lets the system choose; the policy and the page's
  // address need the real port.
  const tcp::endpoint bound = acceptor.local_endpoint(ec);
  port = bound.port();
  // Set before the threads start and not changed afterwards, so connections read it without a
  // lock.
  policy.emplace(address->host, port, tls != nullptr);

  work.emplace(io.get_executor());
  // Once the threads run, the acceptor is used only on its strand.
  net::post(accept_strand, [this] { Accept(); });
  const int n = options.io_threads > 0 ? options.io_threads : 1;
  for (int i = 0; i < n; ++i) threads.emplace_back([this] { io.run(); });
  started = true;

  Line("serving the terminal page at " + policy->PageUrl() + " (" + EndpointText(bound) +
       (tls ? ", HTTPS" : "") + ")");
  cleartext_off_loopback = !bound.address().is_loopback() && !tls;
  if (cleartext_off_loopback) {
    Line("warning: listening on " + EndpointText(bound) +
         " without TLS: sign-on passwords cross the network in the clear;"
         " use --tls-cert and --tls-key");
  }
  return Status::Ok();
}

void WebServer::Impl::Accept() {
  // Each accepted socket gets a strand of its own. Every handler of its connection runs there,
  // which is why the connection classes need no locks even with several I/O threads.
  acceptor.async_accept(net::make_strand(io),
                        [this](const beast::error_code& ec, tcp::socket socket) {
                          OnAccepted(ec, std::move(socket));
                        });
}

void WebServer::Impl::OnAccepted(const beast::error_code& ec, tcp::socket socket) {
  // Returning without another Accept ends the loop; the aborted code is what closing the acceptor
  // in Stop produces.
  if (stopping || ec == net::error::operation_aborted) return;
  if (ec) {
    // A run of failures gives one console line; the flag is cleared by the next successful accept.
    if (!accept_failing) Line("cannot accept a connection: " + ec.message());
    accept_failing = true;
    accept_retry.expires_after(kAcceptRetry);
    accept_retry.async_wait([this](const beast::error_code& wait_ec) {
      if (!wait_ec && !stopping) Accept();
    });
    return;
  }
  accept_failing = false;
  beast::error_code peer_ec;
  const tcp::endpoint remote = socket.remote_endpoint(peer_ec);
  const std::string peer = peer_ec ? std::string("unknown peer") : EndpointText(remote);
  const std::string address = peer_ec ? std::string() : AddressText(remote.address());
  {
    beast::error_code ignored;
    // Sends small messages at once instead of holding them back to be combined. A failure costs
    // only speed.
    socket.set_option(tcp::no_delay(true), ignored);
  }

  // Filled under the lock but run after it is released, so no connection code runs with mu held;
  // Forget takes mu itself.
  std::function<void()> begin;
  std::string refusal;
  bool stopped = false;
  {
    MutexLock lock(mu);
    // Creates the entry at 0 if the address is new. If the connection is then refused, the check
    // at the end of this block removes it again.
    int& from_address = per_address[address];
    if (stopping) {
      stopped = true;
    } else if (connections.size() >= static_cast<std::size_t>(options.max_connections)) {
      refusal = std::to_string(options.max_connections) + " connections already open";
    } else if (options.max_per_address > 0 && from_address >= options.max_per_address) {
      refusal = std::to_string(options.max_per_address) + " connections from " + address +
                " already open";
    }
    if (!stopped && refusal.empty()) {
      const std::uint64_t serial = ++next_serial;
      ++from_address;
      if (tls) {
        auto c = std::make_shared<HttpConnection<TlsStream>>(
            *this, TlsStream(std::move(socket), *tls), serial, peer, address);
        connections[serial] = c;
        // The registry holds only a weak pointer, so this copy keeps the connection alive until
        // its first handler does.
        begin = [c] { c->Begin(); };
      } else {
        auto c = std::make_shared<HttpConnection<PlainStream>>(
            *this, PlainStream(std::move(socket)), serial, peer, address);
        connections[serial] = c;
        begin = [c] { c->Begin(); };
      }
    } else {
      beast::error_code ignored;
      socket.close(ignored);
    }
    if (from_address == 0) per_address.erase(address);
  }
  if (stopped) return;
  if (!refusal.empty()) {
    Line("refused " + peer + ": " + refusal);
  } else {
    begin();
  }
  Accept();
}

bool WebServer::Impl::Replace(std::uint64_t serial, std::weak_ptr<ConnectionBase> conn) {
  MutexLock lock(mu);
  if (stopping) return false;  // the page's Close forgets it
  // Same serial and same address, so the page keeps the place already counted and per_address
  // stays as it is.
  connections[serial] = std::move(conn);
  return true;
}

void WebServer::Impl::Forget(std::uint64_t serial, const std::string& address) {
  MutexLock lock(mu);
  // Only the call that removes the entry lowers the count, so a repeated call cannot lower it
  // twice.
  if (connections.erase(serial) == 0) return;
  auto it = per_address.find(address);
  if (it != per_address.end() && --it->second <= 0) per_address.erase(it);
}

void WebServer::Impl::Stop() {
  // Must not be called from an I/O thread, which would then be joining itself.
  if (!started) return;
  started = false;
  {
    MutexLock lock(mu);
    stopping = true;
  }
  // Posted because the acceptor and its retry timer belong to the accept strand.
  net::post(accept_strand, [this] {
    beast::error_code ignored;
    acceptor.close(ignored);
    accept_retry.cancel();
  });
  std::vector<std::shared_ptr<ConnectionBase>> open;
  {
    MutexLock lock(mu);
    // Strong pointers are collected under the lock and used outside it, since closing a connection
    // takes mu again in Forget.
    for (auto& [serial, weak] : connections) {
      if (auto c = weak.lock()) open.push_back(std::move(c));
    }
  }
  for (auto& c : open) c->Shutdown();
  open.clear();
  // The threads now return once no handler is left, so the joins wait for every connection to
  // finish. A page already exchanging close frames has left the registry and is waited for too.
  work.reset();
  for (std::thread& t : threads) t.join();
  threads.clear();
}

WebServer::WebServer(WebOptions options, monitor::TerminalHost& host, monitor::Console& console)
    : impl_(std::make_unique<Impl>(std::move(options), host, console)) {}

// Stop failing to join the I/O threads leaves nothing safe to do but terminate.
// NOLINTNEXTLINE(bugprone-exception-escape)
WebServer::~WebServer() { Stop(); }

Status WebServer::Start() {
  // `stopping` is never cleared, so a stopped server cannot be started again. After a failed Start
  // neither flag is set, and another try is allowed.
  if (impl_->started || impl_->stopping) return Status(Code::kInvalid, "server already started");
  return impl_->Start();
}

void WebServer::Stop() { impl_->Stop(); }

// 0 until Start has bound the listener.
int WebServer::port() const { return impl_->port; }

std::string WebServer::url() const { return impl_->policy ? impl_->policy->PageUrl() : ""; }

bool WebServer::cleartext_off_loopback() const { return impl_->cleartext_off_loopback; }

}  // namespace quorvane::web
