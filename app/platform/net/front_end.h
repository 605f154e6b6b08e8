// The network front end of a region: every listener (TN3270, the web page)
// runs on it. It binds and listens, loads the TLS certificate once for all of
// them, accepts (retrying while descriptors or memory run short), and admits
// each connection within ONE budget that the listeners share: connections in
// total (from the descriptor limit unless set) and from one client address.
// A connection over either limit reads the listener's one-line notice and is
// closed; the console counts such refusals once per interval, one line per
// listener. It keeps the registry of open connections (Stop closes them
// all), returns freed memory to the system once a flood of connections has
// ebbed, reads the PROXY header of connections from trusted proxies, and
// runs the connections on its I/O lanes, whose threads also run
// the connections' tasks (monitor::TaskThread) with a spare thread while one
// waits. The protocols themselves plug in through net::Protocol
// (listener.h).
//
// Thread-safety: Listen, Serve and Stop are called from one thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "app/platform/base/status.h"
#include "app/platform/net/proxy_header.h"

namespace quorvane::monitor {
class Console;
}  // namespace quorvane::monitor

namespace quorvane::net {

class Protocol;

struct FrontEndOptions {
  // PEM certificate chain and private key. Both set: every listener speaks
  // TLS. Neither: plain TCP.
  std::string tls_cert;
  std::string tls_key;
  // Connections served at once over every listener together (negotiating
  // ones and page requests included). 0: as many as the process's
  // descriptor limit allows, less a reserve for the data sets and the
  // console.
  int max_connections = 0;
  // Connections served at once from one client address, over every listener
  // together; 0: no limit of its own.
  int max_per_address = 256;
  // Refused connections are counted and written to the console as one line
  // per listener and interval.
  std::chrono::milliseconds refusal_report_interval{10000};
  // I/O lanes: threads that run the connections' I/O and their tasks.
  int io_threads = 1;
  // Proxies whose connections open with a PROXY header (v1 or v2) naming
  // the client behind them: the budget per address, the console and the
  // protocols see that client's address. A connection from one of them
  // without a valid header within proxy_header_wait is dropped; from any
  // other address a header is not looked for (its bytes reach the protocol
  // as the client's own). None by default.
  ProxySources proxy_from;
  std::chrono::milliseconds proxy_header_wait{5000};
};

// A listener once bound.
struct Bound {
  int port = 0;                         // the port listened on (port 0 picks one)
  bool cleartext_off_loopback = false;  // an address other than loopback, without TLS
};

class FrontEnd {
 public:
  // `console` must outlive the front end.
  FrontEnd(FrontEndOptions options, monitor::Console& console);
  ~FrontEnd();  // Stop()  NOLINT(bugprone-exception-escape): see front_end.cc
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;

  // Binds and listens on `address` (HOST:PORT, [v6-address]:PORT; see
  // ParseListenAddress) for `protocol`; connections wait in the kernel's
  // queue until Serve. The protocol says on the console that it listens, and
  // the front end warns when the address is not loopback and TLS is off. An
  // error when the address is malformed or taken, or the TLS files do not
  // load; nothing of this listener is left then.
  Status Listen(const std::string& address, std::shared_ptr<Protocol> protocol, Bound* bound);
  // Accepts connections on every listener, and from now on on each new one
  // as soon as it listens.
  void Serve();
  // From now on every new connection reads its listener's notice that the
  // region is draining and is closed; those open go on. Readiness checks
  // read draining().
  void Drain();
  bool draining() const;
  // Closes every listener and every connection (each protocol disconnects
  // its terminals from their host), writes the last refusal counts, then
  // returns once every lane has ended. Safe to call more than once; Listen
  // fails afterwards.
  void Stop();

  // The connections served at once over every listener (the option, or what
  // the descriptor limit gives), and from one address (0: no limit).
  int max_connections() const;
  int max_per_address() const;
  monitor::Console& console() const;

  struct Impl;  // opaque; named here only for the front end's own helpers

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::net
