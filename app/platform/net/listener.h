// What a protocol (TN3270, the web page) plugs into the front end with:
// its words on the console, the notice a refused client reads, and the
// connections the front end admits, each a socket on its I/O lane with its
// Slot in the budget. Included only by the protocols' network files, which
// speak Boost.Asio anyway.
//
// Thread-safety: a Protocol's Listening is called on the thread that calls
// FrontEnd::Listen, Serve on the front end's accept strand; a Slot belongs
// to one connection, which uses it from its own strand.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/platform/net/budget.h"
#include "app/platform/net/front_end.h"

namespace quorvane::net {

using tcp = boost::asio::ip::tcp;
// What a connection runs on: a strand of its lane. Sockets and timers carry
// it as their executor type, so that no handler copies a type-erased one.
using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
using Socket = boost::asio::basic_stream_socket<tcp, Strand>;
using Timer =
    boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                      boost::asio::wait_traits<std::chrono::steady_clock>, Strand>;

// A listener as bound, handed to its protocol before any connection.
struct Listening {
  std::string host;                // as the settings gave it, without IPv6 brackets
  tcp::endpoint bound;             // the address and port listened on
  boost::asio::ssl::context* tls;  // the front end's TLS context; null: plain TCP
  int max_connections = 0;         // the shared budget in force
  int max_per_address = 0;
};

// What the front end can do with an open connection.
class Connection {
 public:
  virtual ~Connection() = default;
  // Closes the connection, from any thread: the region is stopping.
  virtual void Shutdown() = 0;
};

struct ListenerEndings;  // the front end's own

// One connection's place in the budget and the registry, from its accept
// until Release: the connection keeps it and releases it when it closes
// (the destructor releases too). Move-only.
class Slot {
 public:
  Slot() = default;
  Slot(FrontEnd::Impl* front, ListenerEndings* endings, std::uint64_t serial, std::string peer,
       std::string address)
      : front_(front),
        endings_(endings),
        serial_(serial),
        peer_(std::move(peer)),
        address_(std::move(address)) {}
  Slot(Slot&& other) noexcept { *this = std::move(other); }
  Slot& operator=(Slot&& other) noexcept;
  ~Slot() { Release(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // host:port of the client, its name on the console ("192.0.2.7:51234");
  // behind a trusted proxy, the client its PROXY header names.
  const std::string& peer() const { return peer_; }
  // The client address without the port, as the budget counts it (an IPv4
  // client of an IPv6 listener as its IPv4 address); "unknown" when the
  // socket could not tell.
  const std::string& address() const { return address_; }

  // Registers `connection` as the one holding the slot, in place of one
  // registered before (a page's WebSocket takes over from its HTTP
  // connection), so that Stop reaches it. False when the front end is
  // stopping: the caller then closes the connection itself.
  bool Register(std::weak_ptr<Connection> connection);
  // The connection ends before its first key (junk, a cut negotiation, a
  // sign-on screen left unanswered): `line` ("PEER dropped before sign-on:
  // REASON") goes to the console when it is one of the first few of the
  // interval, otherwise `reason` is counted for the listener's summary line.
  // Call it before Release; nothing once released. Nothing either for the
  // proxy's own connection (its PROXY header named no client: a health
  // check), which has no terminal behind it to tell of.
  void EndedBeforeFirstKey(const std::string& line, std::string_view reason) const;
  // Gives the place back. Nothing the second time.
  void Release();

 private:
  friend struct FrontEnd::Impl;  // names the client behind a proxy, or its own
  FrontEnd::Impl* front_ = nullptr;
  ListenerEndings* endings_ = nullptr;
  std::uint64_t serial_ = 0;
  std::string peer_;
  std::string address_;
  bool proxys_own_ = false;
};

class Protocol {
 public:
  virtual ~Protocol() = default;

  virtual const ListenerTerms& terms() const = 0;
  // The listener is bound; the protocol says so on the console and keeps
  // what its connections need (the port, the TLS context).
  virtual void Listening(const Listening& listening) = 0;
  // The line a client refused for `why` reads before the close.
  virtual std::string_view RefusalNotice(Refusal why) const = 0;
  // The line a client reads before the close while the region drains.
  virtual std::string_view DrainingNotice() const = 0;
  // A connection within the budget: `socket` runs on a strand of its I/O
  // lane (its executor), keep-alive and no-delay set. The protocol owns it
  // from now on, registers it through `slot` and releases the slot when it
  // closes.
  virtual void Serve(Socket socket, Slot slot) = 0;
};

// Writes `line` to a client about to be closed, without waiting (it fits any
// new socket's send buffer), ends the sending side and drops what the client
// sent already, which would otherwise turn the close into a reset that can
// overtake the line. The caller closes the socket.
void SayBeforeClose(Socket& socket, std::string_view line);

}  // namespace quorvane::net
