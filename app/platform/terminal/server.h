// The TN3270 terminal server: listens for 3270 emulators (plain TCP or TLS),
// negotiates TN3270, and attaches each connection to a TerminalHost as its own
// terminal. Screens from the host go out as 3270 data-stream records;
// attention keys come back to the host as TerminalInput.
//
// Limits and timeouts are bounded: a client that stalls in the negotiation,
// in the middle of a record or while the server writes to it, sends malformed
// data or floods keys is dropped with a console line; other terminals are
// unaffected.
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
  // Connections served at once; further ones are closed at once.
  int max_terminals = 4096;
  // From accept until TN3270 is agreed (TLS handshake included).
  std::chrono::milliseconds negotiation_timeout{10000};
  // How long a begun record or telnet command may stay unfinished.
  std::chrono::milliseconds stall_timeout{30000};
  // How long a write to the terminal may take.
  std::chrono::milliseconds write_timeout{30000};
  // Longest inbound record, in bytes.
  std::size_t max_record = 8192;
  // Screens queued for a terminal that does not read them, in bytes.
  std::size_t max_output = 256 * 1024;
  // Threads that run the connections' I/O.
  int io_threads = 1;
};

class Server {
 public:
  // `host` and `console` must outlive the server.
  Server(ServerOptions options, monitor::TerminalHost& host, monitor::Console& console);
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, listens and starts serving. Writes "listening on ..." to the
  // console, and a warning when the address is not loopback and TLS is off.
  // An error when the address is malformed or taken, or the TLS files do not
  // load; nothing is left running then.
  Status Start();
  // Closes the listener and every connection (each disconnected from the
  // host), then returns. Safe to call more than once.
  void Stop();

  // The port listened on, once started.
  int port() const;
  // True once started on an address other than loopback without TLS.
  bool cleartext_off_loopback() const;

  struct Impl;  // opaque; named here only for server.cc's own helpers

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::terminal
