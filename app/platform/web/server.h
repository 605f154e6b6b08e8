// The web terminal server: a protocol of the network front end
// (net/front_end.h) that serves the built-in page over HTTP (or HTTPS, as
// the front end serves) and attaches each page's WebSocket to a TerminalHost
// as its own terminal, the way the TN3270 server attaches an emulator. What
// travels on the WebSocket is described in page_session.h.
//
// Bounded: request and message sizes, the time a request or a write may
// take, and the output queued for a page that does not read; a page that
// stops answering the WebSocket's pings, or whose operator leaves it idle as
// long as a TN3270 terminal may be, is dropped. Every drop gets a console
// line. The limits on connections (page requests and pages), and the notice
// a refused browser reads, are the front end's.
//
// Thread-safety: Listen is called from the thread that runs the front end.
// The host is called from the front end's lanes; its sinks may be called from
// any thread, also after a page went away (the screen is then dropped).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/platform/base/status.h"
#include "app/platform/net/front_end.h"
#include "app/platform/web/site.h"

namespace quorvane::monitor {
class TerminalHost;
}  // namespace quorvane::monitor

namespace quorvane::web {

struct WebOptions {
  // HOST:PORT to listen on (see ParseListenAddress); port 0 picks a free one.
  std::string listen = "127.0.0.1:8080";
  // Further names the page is reached by (a proxy in front of the region),
  // which its Host and Origin checks accept besides its own.
  std::vector<SiteHost> hosts;
  // A page without a key for this long is dropped: at the sign-on (no
  // conversation), and in a conversation.
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(5)};
  std::chrono::milliseconds conversation_idle_timeout{std::chrono::minutes(30)};
  // From accept (or the last answer) until a whole request has arrived, TLS
  // and WebSocket handshakes included.
  std::chrono::milliseconds request_timeout{10000};
  // How long a write to the page may take.
  std::chrono::milliseconds write_timeout{30000};
  // A page silent this long is pinged; silent for as long again, dropped.
  std::chrono::milliseconds ping_interval{60000};
  // Longest message from a page, in bytes.
  std::size_t max_message = 8192;
  // Output queued for a page that does not read it, in bytes.
  std::size_t max_output = std::size_t{256} * 1024;
};

class WebServer {
 public:
  // `host` must outlive the front end's Stop; `front` must outlive the
  // server.
  WebServer(WebOptions options, monitor::TerminalHost& host, net::FrontEnd& front);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds and listens through the front end (its Serve then accepts).
  // Writes the page's address to the console. An error when the address is
  // malformed or taken, or the TLS files do not load.
  Status Listen();

  // Once listening: the port, the page's address, and whether it is an
  // address other than loopback without TLS.
  int port() const { return bound_.port; }
  std::string url() const;
  bool cleartext_off_loopback() const { return bound_.cleartext_off_loopback; }

  struct Impl;  // opaque; named here only for server.cc's own helpers

 private:
  std::shared_ptr<Impl> impl_;
  net::FrontEnd& front_;
  std::string listen_;
  net::Bound bound_;
};

}  // namespace quorvane::web
