// The network side of the web terminal server, on Boost.Beast: one
// HttpConnection per socket the front end admits, until it asks for the
// WebSocket, then one PageConnection moving messages between the WebSocket
// and its PageSession, the deadlines, and the hand-over of screens from the
// host's threads.
//
// Divisions: helpers; Outlet (screens from other threads); WebServer::Impl
// (the protocol the front end serves); PageConnection (one terminal);
// HttpConnection (page requests, the upgrade); WebServer.
#include "app/platform/web/server.h"

#include <openssl/ssl.h>

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "app/platform/base/listen_address.h"
#include "app/platform/base/mutex.h"
#include "app/platform/monitor/console.h"
#include "app/platform/monitor/terminal_host.h"
#include "app/platform/net/listener.h"
#include "app/platform/web/page_session.h"
#include "app/platform/web/site.h"

namespace quorvane::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using error_code = beast::error_code;
using net::tcp;
using Clock = std::chrono::steady_clock;
using PlainStream = net::Socket;
using TlsStream = ssl::stream<net::Socket>;

constexpr std::size_t kHeaderLimit = 8192;
// A page's read buffer: an AID, the cursor and a screen's worth of short
// typed fields. Small, because every open page has one.
constexpr std::size_t kKeyChunk = 256;
constexpr std::uint64_t kBodyLimit = 1024;  // the page only GETs

constexpr net::ListenerTerms kTerms{"web", "web address", "connection", "connections"};

// What a refused browser reads before the close: the answer to the request
// it is about to send, with `text` for the page.
std::string ServiceUnavailable(std::string_view text) {
  return "HTTP/1.1 503 Service Unavailable\r\nServer: quorvane\r\n"
         "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(text.size() + 1) + "\r\nConnection: close\r\n\r\n" + std::string(text) +
         "\n";
}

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

// The browser closed its side (a tab closed, a reload) without, or after,
// a close frame: the socket answers these, which are no fault of the data.
bool PeerGone(const error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::connection_aborted || ec == asio::error::not_connected ||
         ec == asio::error::broken_pipe || ec == http::error::end_of_stream ||
         ec == ssl::error::stream_truncated || ec == asio::error::operation_aborted;
}

// A close frame's reason holds at most 123 bytes.
std::string CloseReason(const std::string& reason) { return reason.substr(0, 123); }

void CloseSocket(net::Socket& socket) {
  error_code ignored;
  socket.shutdown(net::Socket::shutdown_both, ignored);
  socket.close(ignored);
}

// How a page's screens, produced on the host's threads, reach its
// connection's strand, and the region's word that the page is to be dropped
// once they have gone (Screen::drop). Open until the connection closes;
// afterwards screens are dropped.
class Outlet {
 public:
  using Deliver =
      std::function<void(std::string message, datastream::TextImage shown, bool in_conversation)>;
  using Drop = std::function<void(std::string reason)>;

  Outlet(Deliver deliver, Drop drop) : deliver_(std::move(deliver)), drop_(std::move(drop)) {}

  void Send(std::string message, datastream::TextImage shown, bool in_conversation) {
    MutexLock lock(mu_);
    if (deliver_) deliver_(std::move(message), std::move(shown), in_conversation);
  }
  void DropAfter(std::string reason) {
    MutexLock lock(mu_);
    if (drop_) drop_(std::move(reason));
  }
  void Shut() {
    MutexLock lock(mu_);
    deliver_ = nullptr;
    drop_ = nullptr;
  }

 private:
  Mutex mu_;
  Deliver deliver_ GUARDED_BY(mu_);
  Drop drop_ GUARDED_BY(mu_);
};

}  // namespace

// ---------------------------------------------------------------------------
// WebServer::Impl: what the front end serves on the web listener.

struct WebServer::Impl final : net::Protocol {
  Impl(WebOptions o, monitor::TerminalHost& h, monitor::Console& c)
      : options(std::move(o)),
        host(h),
        console(c),
        too_many(ServiceUnavailable("Too many terminals are connected. Try again later.")),
        too_many_from_address(ServiceUnavailable(
            "Too many terminals are connected from your address. Try again later.")),
        draining_notice(
            ServiceUnavailable("The region is draining: it takes no new terminals. Try again "
                               "later.")) {}

  const net::ListenerTerms& terms() const override { return kTerms; }
  void Listening(const net::Listening& l) override;
  std::string_view RefusalNotice(net::Refusal why) const override {
    return why == net::Refusal::kTotal ? too_many : too_many_from_address;
  }
  std::string_view DrainingNotice() const override { return draining_notice; }
  void Serve(net::Socket socket, net::Slot slot) override;
  void Line(const std::string& text) { console.Line(kTerms.source, text); }

  const WebOptions options;
  monitor::TerminalHost& host;
  monitor::Console& console;
  const std::string too_many;
  const std::string too_many_from_address;
  const std::string draining_notice;
  // Set by Listening, before the first connection.
  ssl::context* tls = nullptr;
  std::optional<SitePolicy> policy;
};

namespace {

template <class Stream>
constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

// Strict-Transport-Security of every HTTPS answer: a year, this host only.
constexpr const char* kHsts = "max-age=31536000";

// ---------------------------------------------------------------------------
// PageConnection: one page's WebSocket, one terminal of the host. Everything
// runs on its strand. One timer keeps the earliest of its deadlines: the
// write under way, and the operator's idle time.

template <class Stream>
class PageConnection : public net::Connection,
                       public std::enable_shared_from_this<PageConnection<Stream>> {
 public:
  PageConnection(WebServer::Impl& server, Stream stream, net::Slot slot)
      : server_(server),
        ws_(std::move(stream)),
        timer_(ws_.get_executor()),
        session_(PageLimits{server.options.max_message, PageLimits{}.max_inputs_ahead}),
        slot_(std::move(slot)) {}

  void Accept(http::request<http::string_body> req) {
    if (!slot_.Register(this->weak_from_this())) {
      Close("region stopping", std::nullopt);
      return;
    }
    const WebOptions& o = server_.options;
    websocket::stream_base::timeout t;
    t.handshake_timeout = o.request_timeout;
    t.idle_timeout = o.ping_interval;
    t.keep_alive_pings = true;
    ws_.set_option(t);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "quorvane"); }));
    ws_.read_message_max(o.max_message);
    ws_.auto_fragment(false);
    ws_.async_accept(req, [self = this->shared_from_this()](const error_code& ec) {
      if (self->closed_) return;
      if (ec) {
        self->Close("WebSocket handshake failed: " + ec.message(), std::nullopt);
        return;
      }
      self->Attach();
      self->Read();
    });
  }

  void Shutdown() override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
      self->Close("region stopping", websocket::close_code::going_away);
    });
  }

 private:
  void Attach() {
    std::weak_ptr<PageConnection> weak = this->shared_from_this();
    auto executor = ws_.get_executor();
    outlet_ = std::make_shared<Outlet>(
        [weak, executor](std::string message, datastream::TextImage shown, bool in_conv) {
          asio::post(executor, [weak, message = std::move(message), shown = std::move(shown),
                                in_conv]() mutable {
            if (auto self = weak.lock()) {
              self->OnScreen(std::move(message), std::move(shown), in_conv);
            }
          });
        },
        [weak, executor](std::string reason) {
          asio::post(executor, [weak, reason = std::move(reason)]() mutable {
            if (auto self = weak.lock()) self->CloseAfterWrite(std::move(reason));
          });
        });
    std::shared_ptr<Outlet> outlet = outlet_;
    // Screens are encoded on the host's thread; only bytes cross to the strand.
    monitor::ScreenSink sink = [outlet](const monitor::Screen& screen) {
      datastream::TextImage shown;
      std::string message = ScreenMessage(screen, &shown);
      outlet->Send(std::move(message), std::move(shown), screen.in_conversation);
      if (!screen.drop.empty()) outlet->DropAfter(screen.drop);
    };
    // The first transaction may run here, on this lane's thread; its screen
    // is posted to this strand, so the page's name goes out before it.
    id_ = server_.host.Connect(slot_.peer() + " as a web page" + (kTls<Stream> ? " over TLS" : ""),
                               std::move(sink), slot_.address(), kTerms.source);
    Queue(true, HelloMessage(monitor::TerminalLabel(id_)));
    attached_ = true;
    last_activity_ = Clock::now();
    UpdateDeadline();
  }

  std::chrono::milliseconds IdleTimeout() const {
    return in_conversation_ ? server_.options.conversation_idle_timeout
                            : server_.options.idle_timeout;
  }

  // Reads into a small buffer of the connection's own, which holds a key
  // with its fields in one read; a longer message comes in several and is
  // gathered in partial_. So an idle page holds no read buffer of its own.
  void Read() {
    ws_.async_read_some(asio::buffer(key_buf_),
                        [self = this->shared_from_this()](const error_code& ec, std::size_t n) {
                          self->OnRead(ec, n);
                        });
  }

  void OnRead(const error_code& ec, std::size_t n) {
    if (closed_) return;
    if (ec) {
      const WebOptions& o = server_.options;
      if (ec == websocket::error::closed || PeerGone(ec)) {
        Close("closed by the page", std::nullopt);
      } else if (ec == websocket::error::message_too_big) {
        Close("message over " + std::to_string(o.max_message) + " bytes", std::nullopt);
      } else if (ec == beast::error::timeout) {
        Close("no answer to the keep-alive ping within " + Seconds(o.ping_interval), std::nullopt);
      } else {
        Close("malformed WebSocket data: " + ec.message(), std::nullopt);
      }
      return;
    }
    std::string_view data(key_buf_.data(), n);
    if (!ws_.is_message_done() || !partial_.empty()) {
      partial_.append(data);
      if (!ws_.is_message_done()) {
        Read();
        return;
      }
      data = partial_;
    }
    PageSession::Result r = session_.OnMessage(ws_.got_binary(), data);
    partial_.clear();
    partial_.shrink_to_fit();
    if (!r.close.empty()) {
      Close(r.close, websocket::close_code::policy_error);
      return;
    }
    if (!r.reply.empty()) Queue(false, std::move(r.reply));
    if (!r.inputs.empty()) {
      last_activity_ = Clock::now();
      keyed_ = true;
      UpdateDeadline();
    }
    // A key's task may run here, on this lane's thread.
    for (monitor::TerminalInput& in : r.inputs) {
      if (closed_) break;
      server_.host.Input(id_, std::move(in));
    }
    if (closed_) return;
    Read();
  }

  void OnScreen(std::string message, datastream::TextImage shown, bool in_conversation) {
    if (closed_) return;
    session_.ScreenSent(std::move(shown));
    in_conversation_ = in_conversation;
    last_activity_ = Clock::now();
    Queue(false, std::move(message));
    UpdateDeadline();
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
    write_since_ = Clock::now();
    UpdateDeadline();
    ws_.text(out_.front().text);
    ws_.async_write(asio::buffer(out_.front().data),
                    [self = this->shared_from_this()](const error_code& ec, std::size_t) {
                      self->OnWrite(ec);
                    });
  }

  void OnWrite(const error_code& ec) {
    if (closed_) return;
    if (ec) {
      Close(PeerGone(ec) ? "closed by the page" : "write failed: " + ec.message(), std::nullopt);
      return;
    }
    queued_ -= out_.front().data.size();
    out_.erase(out_.begin());
    if (!out_.empty()) {
      WriteNext();
    } else if (!close_after_.empty()) {
      Close(close_after_, websocket::close_code::going_away);
    }
  }

  // The region drops the page (Screen::drop): once what is queued has gone,
  // the close frame tells the page why.
  void CloseAfterWrite(std::string reason) {
    if (closed_) return;
    if (out_.empty()) {
      Close(reason, websocket::close_code::going_away);
      return;
    }
    close_after_ = std::move(reason);
  }

  // One timer, set no later than the earliest deadline in force. A timer set
  // for sooner stays: when it fires, OnDeadline looks again.
  void UpdateDeadline() {
    if (closed_) return;
    Clock::time_point d = Clock::time_point::max();
    if (attached_) d = last_activity_ + IdleTimeout();
    if (!out_.empty()) d = std::min(d, write_since_ + server_.options.write_timeout);
    if (d >= deadline_) return;
    deadline_ = d;
    timer_.expires_at(d);
    timer_.async_wait([self = this->shared_from_this()](const error_code& ec) {
      if (ec == asio::error::operation_aborted || self->closed_) return;
      self->OnDeadline();
    });
  }

  void OnDeadline() {
    deadline_ = Clock::time_point::max();  // the timer is not set now
    const Clock::time_point now = Clock::now();
    const WebOptions& o = server_.options;
    if (!out_.empty() && now >= write_since_ + o.write_timeout) {
      Close("page stopped reading for " + Seconds(o.write_timeout), std::nullopt);
    } else if (attached_ && now >= last_activity_ + IdleTimeout()) {
      Close("idle for " + Seconds(IdleTimeout()) +
                (in_conversation_ ? " in a conversation" : " outside a conversation"),
            websocket::close_code::going_away);
    } else {
      UpdateDeadline();
    }
  }

  // Ends the conversation once. With a close code (and no write under way)
  // the page is told why in a close frame first; otherwise the socket just
  // closes.
  void Close(const std::string& reason, std::optional<websocket::close_code> code) {
    if (closed_) return;
    closed_ = true;
    if (outlet_) outlet_->Shut();
    timer_.cancel();
    if (attached_ && keyed_) {
      server_.Line(slot_.peer() + " disconnected: " + reason);
    } else {
      // A page that never sent a key is counted, as junk is.
      slot_.EndedBeforeFirstKey(
          slot_.peer() + (attached_ ? " disconnected: " : " dropped before sign-on: ") + reason,
          reason);
    }
    slot_.Release();
    if (attached_) server_.host.Disconnect(id_);
    if (code && ws_.is_open() && out_.empty()) {
      // The page shows the reason on its status line.
      ws_.async_close(websocket::close_reason(*code, CloseReason(reason)),
                      [self = this->shared_from_this()](const error_code&) { self->Teardown(); });
      return;
    }
    Teardown();
  }

  void Teardown() { CloseSocket(beast::get_lowest_layer(ws_)); }

  struct Outgoing {
    bool text;
    std::string data;
  };

  WebServer::Impl& server_;
  websocket::stream<Stream> ws_;
  net::Timer timer_;
  PageSession session_;
  net::Slot slot_;  // its place in the front end's budget; its peer and address
  std::array<char, kKeyChunk> key_buf_;
  std::string partial_;        // a message that spans reads, until its end
  std::vector<Outgoing> out_;  // front: being written; empty: no write under way
  std::size_t queued_ = 0;     // bytes in out_
  Clock::time_point write_since_;
  Clock::time_point last_activity_;  // the last key or screen
  Clock::time_point deadline_ = Clock::time_point::max();
  bool in_conversation_ = false;  // as the last screen said
  std::string close_after_;       // set: close with this reason once out_ is written
  std::shared_ptr<Outlet> outlet_;
  monitor::TerminalId id_ = 0;
  bool attached_ = false;
  bool keyed_ = false;  // the page has sent a key
  bool closed_ = false;
};

// ---------------------------------------------------------------------------
// HttpConnection: page requests on one socket (kept alive between them) until
// one asks for the WebSocket, which a PageConnection then takes over. Its
// timer bounds the TLS handshake with the request after it, and each answer.

template <class Stream>
class HttpConnection : public net::Connection,
                       public std::enable_shared_from_this<HttpConnection<Stream>> {
 public:
  HttpConnection(WebServer::Impl& server, Stream stream, net::Slot slot)
      : server_(server),
        stream_(std::move(stream)),
        timer_(stream_.get_executor()),
        slot_(std::move(slot)) {}

  void Begin() {
    if (!slot_.Register(this->weak_from_this())) {
      Finish();  // the region is stopping
      return;
    }
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->Open(); });
  }

  void Shutdown() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->Finish(); });
  }

 private:
  net::Socket& socket() { return beast::get_lowest_layer(stream_); }

  // Closes the socket once `limit` has passed, which ends what is under way
  // with an error that timed_out_ explains. Arming again replaces the limit.
  void Limit(std::chrono::milliseconds limit) {
    timed_out_ = false;
    timer_.expires_after(limit);
    // A wait that ended just before it was replaced finds a newer limit.
    timer_.async_wait([self = this->shared_from_this(), limit = ++limits_](const error_code& ec) {
      if (ec || self->done_ || limit != self->limits_) return;
      self->timed_out_ = true;
      CloseSocket(self->socket());
    });
  }

  void Open() {
    if (done_) return;
    Limit(server_.options.request_timeout);
    if constexpr (kTls<Stream>) {
      stream_.async_handshake(
          ssl::stream_base::server, [self = this->shared_from_this()](const error_code& ec) {
            if (self->done_) return;
            if (self->timed_out_) {
              self->Drop("no request within " + Seconds(self->server_.options.request_timeout));
            } else if (ec) {
              self->Drop("TLS handshake failed: " + ec.message());
            } else {
              self->ReadRequest(false);
            }
          });
    } else {
      ReadRequest(false);
    }
  }

  void ReadRequest(bool arm) {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    if (arm) Limit(server_.options.request_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](const error_code& ec, std::size_t) {
                       self->OnRequest(ec);
                     });
  }

  void OnRequest(const error_code& ec) {
    if (done_) return;
    if (timed_out_) {
      // A browser lets an idle kept-alive connection time out: nothing to
      // report once a request was served.
      if (!served_) {
        Drop("no request within " + Seconds(server_.options.request_timeout));
      } else {
        Finish();
      }
      return;
    }
    if (ec) {
      // A browser closes an idle kept-alive connection.
      if (PeerGone(ec) && buffer_.size() == 0) {
        Finish();
      } else {
        Drop("malformed request: " + ec.message());
      }
      return;
    }
    http::request<http::string_body> req = parser_->release();
    parser_.reset();
    const std::string_view host = Sv(req[http::field::host]);
    if (!server_.policy->HostAllowed(host)) {
      Refuse(req, http::status::misdirected_request,
             "Host '" + Printable(host) + "' is not this region's address");
      return;
    }
    const std::string_view target = Sv(req.target());
    const std::string_view path = target.substr(0, target.find('?'));
    if (websocket::is_upgrade(req)) {
      const std::string_view origin = Sv(req[http::field::origin]);
      if (path != kSocketPath) {
        Refuse(req, http::status::not_found, "WebSocket asked for at " + Printable(path));
      } else if (!server_.policy->OriginAllowed(origin, host)) {
        Refuse(req, http::status::forbidden,
               "WebSocket from origin '" + Printable(origin) + "', not the page's own");
      } else {
        Upgrade(std::move(req));
      }
      return;
    }
    Serve(req, path);
  }

  void Serve(const http::request<http::string_body>& req, std::string_view path) {
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(req.version());
    res->keep_alive(req.keep_alive());
    res->set(http::field::server, "quorvane");
    for (const auto& [name, value] : PageHeaders()) res->set(Bv(name), Bv(value));
    SetTransportSecurity(*res);
    const std::optional<Asset> asset = FindAsset(path);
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
    res->prepare_payload();
    Respond(res, false);
  }

  void Refuse(const http::request<http::string_body>& req, http::status status,
              const std::string& why) {
    slot_.EndedBeforeFirstKey("refused " + slot_.peer() + ": " + why, why);
    auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
    res->set(http::field::server, "quorvane");
    SetTransportSecurity(*res);
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->keep_alive(false);
    res->body() = std::string(http::obsolete_reason(status)) + "\n";
    res->prepare_payload();
    Respond(res, true);
  }

  // Over HTTPS, a browser is told to come back only over HTTPS.
  static void SetTransportSecurity(http::response<http::string_body>& res) {
    if constexpr (kTls<Stream>) res.set(http::field::strict_transport_security, kHsts);
  }

  void Respond(const std::shared_ptr<http::response<http::string_body>>& res, bool close) {
    Limit(server_.options.write_timeout);
    const bool keep = res->keep_alive() && !close;
    http::async_write(
        stream_, *res,
        [self = this->shared_from_this(), res, keep](const error_code& ec, std::size_t) {
          if (self->done_) return;
          self->served_ = true;
          if (ec || !keep) {
            self->Finish();
          } else {
            self->ReadRequest(true);
          }
        });
  }

  void Upgrade(http::request<http::string_body> req) {
    done_ = true;  // the page's connection takes over the socket and the slot
    timer_.cancel();
    auto page =
        std::make_shared<PageConnection<Stream>>(server_, std::move(stream_), std::move(slot_));
    page->Accept(std::move(req));
  }

  void Drop(const std::string& why) {
    if (done_) return;
    slot_.EndedBeforeFirstKey(slot_.peer() + " dropped: " + why, why);
    Finish();
  }

  void Finish() {
    if (done_) return;
    done_ = true;
    timer_.cancel();
    CloseSocket(socket());
    slot_.Release();
  }

  WebServer::Impl& server_;
  Stream stream_;
  net::Timer timer_;
  net::Slot slot_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::uint64_t limits_ = 0;  // limits set so far; the last is in force
  bool served_ = false;       // a response went out
  bool timed_out_ = false;    // the timer closed the socket
  bool done_ = false;
};

}  // namespace

void WebServer::Impl::Listening(const net::Listening& l) {
  tls = l.tls;
  policy.emplace(l.host, l.bound.port(), tls != nullptr, options.hosts);
  Line("serving the terminal page at " + policy->PageUrl() + " (" +
       EndpointText(l.bound.address().to_string(), l.bound.port()) + (tls ? ", HTTPS" : "") + ")");
}

void WebServer::Impl::Serve(net::Socket socket, net::Slot slot) {
  if (tls) {
    auto c = std::make_shared<HttpConnection<TlsStream>>(*this, TlsStream(std::move(socket), *tls),
                                                         std::move(slot));
    c->Begin();
  } else {
    auto c =
        std::make_shared<HttpConnection<PlainStream>>(*this, std::move(socket), std::move(slot));
    c->Begin();
  }
}

WebServer::WebServer(WebOptions options, monitor::TerminalHost& host, net::FrontEnd& front)
    : impl_(std::make_shared<Impl>(options, host, front.console())),
      front_(front),
      listen_(std::move(options.listen)) {}

WebServer::~WebServer() = default;

Status WebServer::Listen() {
  if (bound_.port != 0) return Status(Code::kInvalid, "server already listening");
  return front_.Listen(listen_, impl_, &bound_);
}

std::string WebServer::url() const { return impl_->policy ? impl_->policy->PageUrl() : ""; }

}  // namespace quorvane::web
