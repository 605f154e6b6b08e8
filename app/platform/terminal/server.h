// The TN3270 terminal server: a protocol of the network front end
// (net/front_end.h) that negotiates TN3270 with 3270 emulators (plain TCP or
// TLS, as the front end serves) and attaches each connection to a
// TerminalHost as its own terminal. Screens from the host go out as 3270
// data-stream records; attention keys come back to the host as
// TerminalInput.
//
// Timeouts are bounded: a client that stalls in the negotiation or the TLS
// handshake, in the middle of a record or while the server writes to it,
// sits idle, sends malformed data or floods keys is dropped with a console
// line; other terminals are unaffected. On a TLS listener no TLS state exists
// until the client's first bytes arrive. The limits on connections, and the
// notice a refused client reads, are the front end's.
//
// Thread-safety: Listen is called from the thread that runs the front end.
// The host is called from the front end's lanes; its sinks may be called from
// any thread, also after a terminal went away (the screen is then dropped).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "app/platform/base/status.h"
#include "app/platform/net/front_end.h"

namespace quorvane::monitor {
class TerminalHost;
}  // namespace quorvane::monitor

namespace quorvane::terminal {

struct ServerOptions {
  // HOST:PORT to listen on ([v6-address]:PORT for IPv6; see
  // ParseListenAddress). Port 0 picks a free port (see Server::port()).
  std::string listen = "127.0.0.1:3270";
  // From accept until TN3270 is agreed (TLS handshake included).
  std::chrono::milliseconds negotiation_timeout{10000};
  // From the first byte on a TLS listener until the handshake completes.
  std::chrono::milliseconds handshake_timeout{5000};
  // On a TLS listener, how long a client may stay silent before it is taken
  // for a plain TN3270 client (which waits for the host to speak first) and
  // told that this port wants TLS.
  std::chrono::milliseconds tls_hello_timeout{2000};
  // How long a begun record or telnet command may stay unfinished.
  std::chrono::milliseconds stall_timeout{30000};
  // How long a write to the terminal may take.
  std::chrono::milliseconds write_timeout{30000};
  // How long a terminal may go without a key or a screen: outside a
  // conversation (at its first transaction's screens, such as the sign-on),
  // and in one (Screen::in_conversation).
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(5)};
  std::chrono::milliseconds conversation_idle_timeout{std::chrono::minutes(30)};
  // Longest inbound record, in bytes.
  std::size_t max_record = 8192;
  // Screens queued for a terminal that does not read them, in bytes.
  std::size_t max_output = std::size_t{256} * 1024;
};

class Server {
 public:
  // `host` must outlive the front end's Stop; `front` must outlive the
  // server.
  Server(ServerOptions options, monitor::TerminalHost& host, net::FrontEnd& front);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens through the front end (its Serve then accepts).
  // Writes "listening on ..." to the console. An error when the address is
  // malformed or taken, or the TLS files do not load.
  Status Listen();

  // Once listening: the port, and whether it is an address other than
  // loopback without TLS.
  int port() const { return bound_.port; }
  bool cleartext_off_loopback() const { return bound_.cleartext_off_loopback; }

  struct Impl;  // opaque; named here only for server.cc's own helpers

 private:
  std::shared_ptr<Impl> impl_;
  net::FrontEnd& front_;
  std::string listen_;
  net::Bound bound_;
};

}  // namespace quorvane::terminal
