// The TN3270 terminal server: listens for 3270 emulators (plain TCP or TLS),
// negotiates TN3270, and attaches each connection to a TerminalHost as its own
// terminal. Screens from the host go out as 3270 data-stream records;
// attention keys come back to the host as TerminalInput.
//
// Limits and timeouts are bounded: a client that stalls in the negotiation or
// the TLS handshake, in the middle of a record or while the server writes to
// it, sits idle, sends malformed data or floods keys is dropped with a console
// line; other terminals are unaffected. Connections beyond the limits (in
// total, per client address) get a one-line notice and are closed; the console
// counts them once per interval. On a TLS listener no TLS state exists until
// the client's first bytes arrive.
//
// Thread-safety: Start and Stop are called from one thread. The host is
// called from the server's I/O thread(s); its sinks may be called from any
// thread, also after a terminal went away (the screen is then dropped).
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

namespace quorvane::terminal {

struct ServerOptions {
  // HOST:PORT to listen on ([v6-address]:PORT for IPv6; see
  // ParseListenAddress). Port 0 picks a free port (see Server::port()).
  std::string listen = "127.0.0.1:3270";
  // PEM certificate chain and private key. Both set: every connection is TLS
  // (c3270 connects with the L: prefix). Neither: plain TCP.
  std::string tls_cert;
  std::string tls_key;
  // Connections served at once (negotiating ones included); further ones get
  // a short notice and are closed. 0: as many as the process's descriptor
  // limit allows, less a reserve for the data sets and the console.
  int max_terminals = 0;
  // Connections served at once from one client address; 0: no limit of its own.
  int max_per_address = 256;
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
  // Refused connections are counted and written to the console as one line
  // per interval.
  std::chrono::milliseconds refusal_report_interval{10000};
  // Longest inbound record, in bytes.
  std::size_t max_record = 8192;
  // Screens queued for a terminal that does not read them, in bytes.
  std::size_t max_output = std::size_t{256} * 1024;
  // Threads that run the connections' I/O.
  int io_threads = 1;
};

class Server {
 public:
  // `host` and `console` must outlive the server.
  Server(ServerOptions options, monitor::TerminalHost& host, monitor::Console& console);
  ~Server();  // Stop()  NOLINT(bugprone-exception-escape): see server.cc
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, listens and starts serving. Writes "listening on ..." to the
  // console, and a warning when the address is not loopback and TLS is off.
  // An error when the address is malformed or taken, or the TLS files do not
  // load; nothing is left running then.
  Status Start();
  // Start in two steps: Listen binds and listens (connections wait in the
  // kernel's queue), Serve then accepts them. For a caller that must finish
  // something between (a first start's data) yet fail before it when the
  // address is taken.
  Status Listen();
  void Serve();
  // Closes the listener and every connection (each disconnected from the
  // host), then returns. Safe to call more than once.
  void Stop();

  // The port listened on, once started.
  int port() const;
  // The connections served at once, once started (max_terminals, or what the
  // descriptor limit gives).
  int max_terminals() const;
  // True once started on an address other than loopback without TLS.
  bool cleartext_off_loopback() const;

  struct Impl;  // opaque; named here only for server.cc's own helpers

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::terminal
