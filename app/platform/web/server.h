// The web terminal server: serves the built-in page over HTTP (or HTTPS) and
// attaches each page's WebSocket to a TerminalHost as its own terminal, the
// way the TN3270 server attaches an emulator. What travels on the WebSocket
// is described in page_session.h.
//
// Bounded: connections in total and per client address, request
// and message sizes, the time a request or a write may take, and the output
// queued for a page that does not read; a page that stops answering the
// WebSocket's pings, or whose operator leaves it idle as long as a TN3270
// terminal may be, is dropped. Every refusal and drop gets a console line.
//
// Thread-safety: Start and Stop are called from one thread. The host is
// called from the server's I/O thread(s); its sinks may be called from any
// thread, also after a page went away (the screen is then dropped).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "app/platform/base/status.h"

namespace quorvane::monitor {
class TerminalHost;
class Console;
}  // namespace quorvane::monitor

namespace quorvane::web {

struct WebOptions {
  // HOST:PORT to listen on (see ParseListenAddress); port 0 picks a free one.
  std::string listen = "127.0.0.1:8080";
  // PEM certificate chain and key. Both set: HTTPS and WSS only.
  std::string tls_cert;
  std::string tls_key;
  // Connections served at once (page requests and pages), in all and from
  // one client address (0: no limit of its own); more are closed.
  int max_connections = 1024;
  int max_per_address = 256;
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
  // Threads that run the connections' I/O.
  int io_threads = 1;
};

class WebServer {
 public:
  // `host` and `console` must outlive the server.
  WebServer(WebOptions options, monitor::TerminalHost& host, monitor::Console& console);
  ~WebServer();  // Stop()  NOLINT(bugprone-exception-escape): see server.cc
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds, listens and starts serving. Writes the page's address to the
  // console, and a warning when the address is not loopback and TLS is off.
  // An error when the address is malformed or taken, or the TLS files do not
  // load; nothing is left running then.
  Status Start();
  // Closes the listener and every connection (each page disconnected from
  // the host), then returns. Safe to call more than once.
  void Stop();

  // Once started: the port listened on, and the page's address.
  int port() const;
  std::string url() const;
  // True once started on an address other than loopback without TLS.
  bool cleartext_off_loopback() const;

  struct Impl;  // opaque; named here only for server.cc's own helpers

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::web
