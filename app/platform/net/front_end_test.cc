// The front end's contract as a table of cases that both of its servers run
// against (TN3270 and the web page, the kinds at the end): the limits and the
// notice a refused client reads, the one console line that sums refusals,
// idle clients, tasks that wait on a lane, and stop. Then the two servers on
// one front end, sharing one budget under a connect flood.
#include "app/platform/net/front_end.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/api/aid.h"
#include "app/platform/datastream/buffer_address.h"
#include "app/platform/datastream/codepage.h"
#include "app/platform/net/budget.h"
#include "app/platform/net/proxy_header.h"
#include "app/platform/terminal/server.h"
#include "app/platform/testing/console_log.h"
#include "app/platform/testing/fake_host.h"
#include "app/platform/testing/page_client.h"
#include "app/platform/testing/raw_client.h"
#include "app/platform/web/server.h"

namespace quorvane::net {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::ConsoleLog;
using testing::FakeHost;
using testing::RawClient;

// ---------------------------------------------------------------------------
// A server under test: how it listens on a front end, and a client of it that
// speaks its protocol as far as the first screen and keys.

// The idle timeouts a server is started with.
struct Idle {
  std::chrono::milliseconds outside_conversation{std::chrono::minutes(5)};
  std::chrono::milliseconds in_conversation{std::chrono::minutes(30)};
};

class ClientUnderTest {
 public:
  virtual ~ClientUnderTest() = default;
  // Reaches the first screen; false when the server refused or dropped the
  // client.
  virtual bool Open() = 0;
  // Sends one inbound record (a Read Modified reply) without waiting.
  virtual bool Send(const std::string& record) = 0;
  // Waits for the next screen.
  virtual bool NextScreen() = 0;
  // True when the server closes the connection within `timeout`.
  virtual bool WaitClosed(std::chrono::milliseconds timeout) = 0;
  virtual void Close() = 0;

  bool Key(const std::string& record) { return Send(record) && NextScreen(); }
};

struct ServerKind {
  const char* name;
  const char* source;  // its lines on the console
  const char* many;    // what it serves, in its summary line
  // What a client refused with `text` reads before the close.
  std::function<std::string(const std::string& text)> notice;
  // Listens on `front` for `host`; the port, or 0 after a failed assertion.
  std::function<int(FrontEnd& front, FakeHost& host, Idle idle)> listen;
  // A client from `source` that sends `preamble` first (a proxy's PROXY
  // header), then speaks the protocol.
  std::function<std::unique_ptr<ClientUnderTest>(int port, const std::string& source,
                                                 const std::string& preamble)>
      client;
  // The close frame code an idle client is dropped with; -1: none (a plain
  // close).
  int idle_close_code;
};
void PrintTo(const ServerKind& k, std::ostream* os) { *os << k.name; }

class Tn3270UnderTest final : public ClientUnderTest {
 public:
  Tn3270UnderTest(int port, const std::string& source, const std::string& preamble)
      : raw_(port, source) {
    if (!preamble.empty()) raw_.Send(preamble);
  }
  bool Open() override {
    const bool ok = raw_.Negotiate();
    raw_.ClearReceived();
    return ok;
  }
  bool Send(const std::string& record) override { return raw_.Send(record + "\xFF\xEF"s); }
  bool NextScreen() override {
    const bool ok = raw_.ReadUntil("\xFF\xEF"s);
    raw_.ClearReceived();
    return ok;
  }
  bool WaitClosed(std::chrono::milliseconds timeout) override { return raw_.WaitClosed(timeout); }
  void Close() override { raw_.Close(); }

 private:
  RawClient raw_;
};

class PageUnderTest final : public ClientUnderTest {
 public:
  PageUnderTest(int port, const std::string& source, const std::string& preamble)
      : page_(port, source, preamble) {}
  bool Open() override { return page_.Open(); }
  bool Send(const std::string& record) override { return page_.Send(record); }
  bool NextScreen() override { return page_.NextScreen(); }
  bool WaitClosed(std::chrono::milliseconds timeout) override {
    page_.NextScreen(nullptr, timeout);  // takes in a close frame, if one comes
    return page_.WaitClosed(timeout);
  }
  void Close() override { page_.Close(); }
  int close_code() const { return page_.close_code(); }

 private:
  testing::PageClient page_;
};

const ServerKind kTn3270{
    "Tn3270",
    "tn3270",
    "terminals",
    [](const std::string& text) { return "\r\n" + text + "\r\n"; },
    [](FrontEnd& front, FakeHost& host, Idle idle) {
      terminal::ServerOptions o;
      o.listen = "127.0.0.1:0";
      o.idle_timeout = idle.outside_conversation;
      o.conversation_idle_timeout = idle.in_conversation;
      terminal::Server server(o, host, front);
      const Status st = server.Listen();
      EXPECT_TRUE(st.ok()) << st.message();
      return server.port();
    },
    [](int port, const std::string& source,
       const std::string& preamble) -> std::unique_ptr<ClientUnderTest> {
      return std::make_unique<Tn3270UnderTest>(port, source, preamble);
    },
    -1,
};

const ServerKind kWeb{
    "Web",
    "web",
    "connections",
    [](const std::string& text) {
      return "HTTP/1.1 503 Service Unavailable\r\nServer: quorvane\r\n"
             "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
             std::to_string(text.size() + 1) + "\r\nConnection: close\r\n\r\n" + text + "\n";
    },
    [](FrontEnd& front, FakeHost& host, Idle idle) {
      web::WebOptions o;
      o.listen = "127.0.0.1:0";
      o.idle_timeout = idle.outside_conversation;
      o.conversation_idle_timeout = idle.in_conversation;
      web::WebServer server(o, host, front);
      const Status st = server.Listen();
      EXPECT_TRUE(st.ok()) << st.message();
      return server.port();
    },
    [](int port, const std::string& source,
       const std::string& preamble) -> std::unique_ptr<ClientUnderTest> {
      return std::make_unique<PageUnderTest>(port, source, preamble);
    },
    1001,  // going away
};

constexpr const char* kTotalNotice = "Too many terminals are connected. Try again later.";
constexpr const char* kAddressNotice =
    "Too many terminals are connected from your address. Try again later.";

// Inbound records as the terminal (or the page) sends them.
std::string Record(unsigned char raw_aid, const std::string& user = "") {
  std::string r(1, static_cast<char>(raw_aid));
  datastream::AppendAddress(FakeHost::kUserAddress, &r);  // the cursor
  if (!user.empty()) {
    r.push_back('\x11');  // SBA
    datastream::AppendAddress(FakeHost::kUserAddress, &r);
    for (char c : user) r.push_back(static_cast<char>(datastream::cp037::FromLatin1(c)));
  }
  return r;
}
const std::string kEnter = Record(0x7D);
const std::string kPf1 = Record(0xF1);

// What a client from `source` reads when it connects and sends nothing,
// once the server has closed.
std::string ReadAtClose(int port, const std::string& source) {
  RawClient raw(port, source);
  EXPECT_TRUE(raw.connected()) << source;
  EXPECT_TRUE(raw.WaitClosed()) << source;
  return raw.received();
}

class FrontEndConformance : public ::testing::TestWithParam<ServerKind> {
 protected:
  void Start(FrontEndOptions options = {}, Idle idle = {}) {
    front_ = std::make_unique<FrontEnd>(options, log_.console());
    port_ = GetParam().listen(*front_, host_, idle);
    ASSERT_NE(port_, 0);
    front_->Serve();
  }
  std::unique_ptr<ClientUnderTest> Open(const std::string& source = "") {
    auto c = GetParam().client(port_, source, "");
    EXPECT_TRUE(c->Open()) << "a client from " << (source.empty() ? "127.0.0.1" : source);
    return c;
  }
  std::string Line(const std::string& text) const { return GetParam().source + (" " + text); }

  FakeHost host_;
  ConsoleLog log_;
  std::unique_ptr<FrontEnd> front_;
  int port_ = 0;
};

// A connection over a limit reads one plain notice and is closed; the
// console counts such refusals in one line per interval; a client from
// another address is served meanwhile, and a freed place serves the next.
TEST_P(FrontEndConformance, ConnectionsOverALimitAreRefusedWithANotice) {
  const std::string many = GetParam().many;
  struct Case {
    const char* what;
    int max_connections;
    int max_per_address;
    const char* refused_from;  // client address of the refused connections
    const char* notice;
    std::string console;
    bool another_address_served;
  };
  const Case cases[] = {
      {"per address", 100, 2, "127.0.0.2", kAddressNotice,
       "refused 3 " + many + " in 1 s: 3 over the limit of 2 per address; most from 127.0.0.2 (3)",
       true},
      {"in total", 2, 0, "127.0.0.3", kTotalNotice,
       "refused 3 " + many + " in 1 s: 3 over the limit of 2 " + many + "; most from 127.0.0.3 (3)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(FrontEndOptions{.max_connections = c.max_connections,
                          .max_per_address = c.max_per_address,
                          .refusal_report_interval = 1000ms});
    EXPECT_EQ(front_->max_connections(), c.max_connections);
    std::vector<std::unique_ptr<ClientUnderTest>> held;
    for (int i = 0; i < 2; ++i) held.push_back(Open("127.0.0.2"));
    const std::size_t lines_before = log_.Count("refused");
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ReadAtClose(port_, c.refused_from), GetParam().notice(c.notice));
    }
    if (c.another_address_served) Open();
    EXPECT_TRUE(log_.WaitFor(Line(c.console))) << log_.All();
    EXPECT_EQ(log_.Count("refused"), lines_before + 1) << "one line for them all\n" << log_.All();

    held.front()->Close();
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
      served = GetParam().client(port_, c.refused_from, "")->Open();
      if (!served) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(served) << "a freed place serves the next connection";
    front_->Stop();
  }
}

// A client that sends no key is dropped after the idle time of where it is:
// outside a conversation (the sign-on) sooner than in one; keys keep a client
// on.
TEST_P(FrontEndConformance, IdleClientsAreDroppedAfterTheirTimeout) {
  Start({}, Idle{1000ms, 6000ms});  // slack for a loaded machine
  auto signed_on = Open();
  ASSERT_TRUE(signed_on->Key(Record(0x7D, "alice")));
  auto at_sign_on = Open();
  auto typing = Open();
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(typing->Key(kEnter)) << i;
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_TRUE(at_sign_on->WaitClosed(10s));
  EXPECT_TRUE(log_.WaitFor("disconnected: idle for 1 s outside a conversation")) << log_.All();
  if (GetParam().idle_close_code >= 0) {
    EXPECT_EQ(static_cast<PageUnderTest&>(*at_sign_on).close_code(), GetParam().idle_close_code);
  }
  EXPECT_TRUE(typing->Key(kEnter)) << "a typing client stays";
  EXPECT_FALSE(signed_on->WaitClosed(50ms)) << "a client in a conversation stays longer";
  EXPECT_TRUE(signed_on->WaitClosed(20s));
  EXPECT_TRUE(log_.WaitFor("disconnected: idle for 6 s in a conversation")) << log_.All();
}

// A task runs on the lane of its connection; while one waits (for a record,
// say), that lane's other clients are served by a spare thread, and the
// waiting one gets its answer once the wait ends. The second wait finds the
// spare of the first lingering, parked, and calls it back.
TEST_P(FrontEndConformance, ATaskWaitingOnALaneHoldsUpNoOtherClient) {
  Start(FrontEndOptions{.io_threads = 1});
  auto waiting = Open();
  auto other = Open();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // The spare parks once a wait for work of its own (half a second) ends.
    if (round == 2) std::this_thread::sleep_for(700ms);
    host_.WaitOnKey(api::aid::kPf1);
    ASSERT_TRUE(waiting->Send(kPf1));
    ASSERT_TRUE(host_.WaitForWaiting(1)) << "the task runs on the lane, which is told it waits";
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(other->Key(kEnter)) << i;
    host_.ReleaseWaiting();
    EXPECT_TRUE(waiting->NextScreen());
  }
}

TEST_P(FrontEndConformance, StopDisconnectsEveryClient) {
  Start();
  auto a = Open();
  auto b = Open();
  ASSERT_TRUE(host_.WaitConnected(2));
  front_->Stop();
  EXPECT_TRUE(host_.WaitDisconnected(2));
  EXPECT_TRUE(log_.Has(Line("127.0.0.1:"))) << log_.All();
  EXPECT_EQ(log_.Count("disconnected: region stopping"), 2u) << log_.All();
  EXPECT_TRUE(a->WaitClosed(5s));
  EXPECT_TRUE(b->WaitClosed(5s));
  front_->Stop();
}

// Connections that end before their first key (closed at once, junk, a
// first screen left alone) write a line each only for the first few of an
// interval; the rest are summed in one line, so that a connect flood leaves a
// bounded console. The sum accounts for every one of them.
TEST_P(FrontEndConformance, AConnectFloodLeavesABoundedConsole) {
  constexpr int kFlood = 120;
  const struct {
    const char* what;
    std::function<void(int port)> connect;
    bool each_counted;  // every connection of the flood gets a line or is summed
  } cases[] = {
      {"closed at once",
       [](int port) {
         RawClient raw(port, "127.0.0.2");
         raw.Close();
       },
       false},
      {"junk",
       [](int port) {
         RawClient raw(port, "127.0.0.2");
         raw.Send("\x16\x03\x01junk\r\n\r\n"s);
         raw.WaitClosed(2s);
       },
       false},
      {"first screen left alone",
       [](int port) {
         auto c = GetParam().client(port, "127.0.0.2", "");
         EXPECT_TRUE(c->Open());
         c->Close();
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = log_.Count(Line(""));
    Start(FrontEndOptions{.refusal_report_interval = std::chrono::minutes(10)});
    for (int i = 0; i < kFlood; ++i) c.connect(port_);
    if (c.each_counted) ASSERT_TRUE(host_.WaitDisconnected(kFlood));
    front_->Stop();  // writes what the interval summed
    const std::size_t lines = log_.Count(Line("")) - before;
    // The listening line, the first few endings, one sum.
    EXPECT_LE(lines, 1u + EndingTally::kShownPerInterval + 1) << log_.All();
    if (!c.each_counted) continue;
    const std::string summed = std::to_string(kFlood - EndingTally::kShownPerInterval);
    EXPECT_TRUE(log_.Has(Line("ended " + summed + " more " + GetParam().many +
                              " before their first key in 600 s: ")))
        << log_.All();
    EXPECT_TRUE(log_.Has("; most from 127.0.0.2 (" + summed + ")")) << log_.All();
  }
}

// PROXY headers as a proxy in front of the region writes them.
std::string ProxyV1(const std::string& client, int port) {
  return "PROXY TCP4 " + client + " 127.0.0.1 " + std::to_string(port) + " 3270\r\n";
}
std::string ProxyV2(unsigned char command, unsigned char family, const std::string& body) {
  std::string h = "\r\n\r\n\0\r\nQUIT\n"s;
  h.push_back(static_cast<char>(command));
  h.push_back(static_cast<char>(family));
  h.push_back(static_cast<char>(body.size() >> 8));
  h.push_back(static_cast<char>(body.size() & 0xFF));
  return h + body;
}
// TCP over IPv6 from [2001:db8::7]:443.
const std::string kProxyV2Inet6 = ProxyV2(0x21, 0x21,
                                          "\x20\x01\x0D\xB8\0\0\0\0\0\0\0\0\0\0\0\x07"
                                          "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01\x01\xBB\x0C\xC6"s);

// Behind a trusted proxy (127.0.0.1 here) each terminal is its own address:
// the host, the console and the share per address see the client the PROXY
// header names, v1 or v2, while the proxy's own health check (LOCAL) is the
// proxy. A named proxy's connection without a valid header is dropped like
// other early ends; a header from an address not named is the client's own
// junk, and its address is never taken up.
TEST_P(FrontEndConformance, ClientsBehindATrustedProxyAreSeenAtTheirOwnAddress) {
  std::string error;
  Start(FrontEndOptions{.max_per_address = 1,
                        .refusal_report_interval = 500ms,
                        .proxy_from = *ProxySources::Parse("127.0.0.1,10.9.0.0/16", &error),
                        .proxy_header_wait = 500ms});
  const struct {
    const char* what;
    std::string preamble;
    const char* address;  // as the host is given it
    const char* peer;     // the start of the terminal's name, on the console
  } served[] = {
      {"v1", ProxyV1("192.0.2.7", 51234), "192.0.2.7", "192.0.2.7:51234"},
      {"v1, another client", ProxyV1("192.0.2.8", 40000), "192.0.2.8", "192.0.2.8:40000"},
      {"v2 over IPv6", kProxyV2Inet6, "2001:db8::7", "[2001:db8::7]:443"},
      {"v2 LOCAL: the proxy itself", ProxyV2(0x20, 0x00, ""), "127.0.0.1", "127.0.0.1:"},
  };
  std::vector<std::unique_ptr<ClientUnderTest>> held;
  for (const auto& c : served) {
    SCOPED_TRACE(c.what);
    held.push_back(GetParam().client(port_, "", c.preamble));
    ASSERT_TRUE(held.back()->Open());
    ASSERT_TRUE(held.back()->Key(kEnter)) << "the header's bytes alone were taken in";
    ASSERT_TRUE(host_.WaitConnected(static_cast<int>(held.size())));
    EXPECT_EQ(host_.Addresses().back(), c.address);
    EXPECT_EQ(host_.Names().back().rfind(c.peer, 0), 0u) << host_.Names().back();
  }
  // The share per address is the client's: a second terminal of 192.0.2.7
  // is over it, though the proxy already has four connections.
  {
    RawClient raw(port_);
    raw.Send(ProxyV1("192.0.2.7", 51235));
    EXPECT_TRUE(raw.WaitClosed());
    EXPECT_EQ(raw.received(), GetParam().notice(kAddressNotice));
    EXPECT_TRUE(log_.WaitFor(Line("refused 1 ")) && log_.Has("most from 192.0.2.7 (1)"))
        << log_.All();
  }

  const struct {
    const char* what;
    const char* source;
    std::string sent;
    const char* console;  // what its line says; empty: no line named
  } dropped[] = {
      {"named proxy, garbled header", "", "PROXY TCP4 192.0.2.9 x 1 2\r\n",
       "127.0.0.1:* dropped before sign-on: malformed PROXY v1 header"},
      {"named proxy, the protocol without a header", "", "GET / HTTP/1.1\r\n\r\n",
       "127.0.0.1:* dropped before sign-on: no PROXY header"},
      {"named proxy, nothing sent", "", "",
       "127.0.0.1:* dropped before sign-on: no PROXY header within 0.5 s"},
      {"named proxy, half a header", "", "PROXY TCP4 192.0.2.9",
       "127.0.0.1:* dropped before sign-on: no PROXY header within 0.5 s"},
      {"not named: a header is junk", "127.0.0.2", ProxyV1("192.0.2.66", 1) + kEnter, ""},
      {"not named: v2 is junk", "127.0.0.2", kProxyV2Inet6 + kEnter, ""},
  };
  for (const auto& c : dropped) {
    SCOPED_TRACE(c.what);
    const std::size_t connected = host_.Addresses().size();
    RawClient raw(port_, c.source);
    ASSERT_TRUE(raw.connected());
    raw.Send(c.sent);
    EXPECT_TRUE(raw.WaitClosed(5s)) << raw.received();
    if (*c.console != 0) {
      const std::string line = c.console;
      const std::string head = line.substr(0, line.find('*'));
      const std::string tail = line.substr(line.find('*') + 1);
      EXPECT_TRUE(log_.WaitFor(tail)) << log_.All();
      EXPECT_TRUE(log_.Has(Line(head))) << log_.All();
    }
    EXPECT_FALSE(log_.Has("192.0.2.9")) << log_.All();
    EXPECT_FALSE(log_.Has("192.0.2.66")) << "a client that is no proxy names no address\n"
                                         << log_.All();
    for (std::size_t i = connected; i < host_.Addresses().size(); ++i) {
      EXPECT_EQ(host_.Addresses()[i], c.source) << "never a spoofed address";
    }
  }
  for (auto& c : held) EXPECT_TRUE(c->Key(kEnter)) << "the proxied clients go on";
  held.front()->Close();
  EXPECT_TRUE(log_.WaitFor(Line("192.0.2.7:51234 disconnected: "))) << log_.All();
}

// haproxy's health checks as it sends them: `check` alone connects and
// resets or closes without a byte; `check check-send-proxy` on a
// `send-proxy-v2` server sends a LOCAL header (v1: `PROXY UNKNOWN`) first.
// No terminal is behind them: none is a dropped client or a bad header on
// the console, while a proxy's real fault still is.
TEST_P(FrontEndConformance, AProxysHealthChecksLeaveNoConsoleLine) {
  std::string error;
  Start(FrontEndOptions{.refusal_report_interval = 500ms,
                        .proxy_from = *ProxySources::Parse("127.0.0.1", &error),
                        .proxy_header_wait = 500ms});
  const struct {
    const char* what;
    std::string sent;
    bool reset;  // closed with RST, else with FIN
  } checks[] = {
      {"check: nothing sent, reset", "", true},
      {"check: nothing sent, closed", "", false},
      {"check-send-proxy, v2 LOCAL, reset", ProxyV2(0x20, 0x00, ""), true},
      {"check-send-proxy, v2 LOCAL, closed", ProxyV2(0x20, 0x00, ""), false},
      {"check-send-proxy, v1 UNKNOWN, closed", "PROXY UNKNOWN\r\n", false},
  };
  for (const auto& c : checks) {
    SCOPED_TRACE(c.what);
    RawClient raw(port_);
    ASSERT_TRUE(raw.connected());
    if (!c.sent.empty()) {
      ASSERT_TRUE(raw.Send(c.sent));
      // The check waits for the region's first bytes (TN3270) or sends none
      // (HTTP) before it goes.
      raw.ReadAtLeast(1, 300ms);
    }
    if (c.reset) {
      raw.Reset();
    } else {
      raw.Close();
    }
  }
  // A proxy's connection with a broken header is still a fault worth a line;
  // once it is there, it is the only one.
  RawClient broken(port_);
  broken.Send("PROXY TCP4 192.0.2.9 x 1 2\r\n");
  EXPECT_TRUE(broken.WaitClosed());
  ASSERT_TRUE(log_.WaitFor("malformed PROXY v1 header")) << log_.All();
  EXPECT_EQ(log_.Count("127.0.0.1:"),
            log_.Count("listening on 127.0.0.1:") + log_.Count("page at http://127.0.0.1:") + 1)
      << log_.All();
  EXPECT_EQ(log_.Count("before sign-on"), 1u) << log_.All();
  EXPECT_EQ(host_.Addresses().size(), 0u) << "no check became a terminal";
}

INSTANTIATE_TEST_SUITE_P(BothServers, FrontEndConformance, ::testing::Values(kTn3270, kWeb),
                         [](const auto& info) { return std::string(info.param.name); });

// Both servers on one front end draw on one budget: an address's terminals
// and pages count together, and so do all of them against the total. Four
// addresses flooding both ports over their share lock out neither the
// terminal nor the page of a fifth, and each listener sums its refusals in
// one line.
TEST(FrontEndTest, BothServersShareOneBudgetUnderAFlood) {
  FakeHost host;
  ConsoleLog log;
  FrontEnd front(FrontEndOptions{.max_connections = 10,
                                 .max_per_address = 2,
                                 .refusal_report_interval = std::chrono::minutes(10)},
                 log.console());
  const int tn3270 = kTn3270.listen(front, host, {});
  const int web = kWeb.listen(front, host, {});
  ASSERT_NE(tn3270, 0);
  ASSERT_NE(web, 0);
  front.Serve();

  std::vector<std::unique_ptr<ClientUnderTest>> held;
  auto open = [&](const ServerKind& kind, int port, const std::string& source) {
    held.push_back(kind.client(port, source, ""));
    return held.back()->Open();
  };
  const std::vector<std::string> flooders = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (const std::string& from : flooders) {
    ASSERT_TRUE(open(kTn3270, tn3270, from)) << from;
    ASSERT_TRUE(open(kWeb, web, from)) << from;
  }
  // Each address holds one terminal and one page: its share, on both ports.
  constexpr int kTries = 20;
  for (int i = 0; i < kTries; ++i) {
    for (const std::string& from : flooders) {
      EXPECT_EQ(ReadAtClose(tn3270, from), kTn3270.notice(kAddressNotice)) << from;
      EXPECT_EQ(ReadAtClose(web, from), kWeb.notice(kAddressNotice)) << from;
    }
  }
  EXPECT_TRUE(open(kTn3270, tn3270, "127.0.0.6")) << "a terminal from a fifth address";
  EXPECT_TRUE(open(kWeb, web, "127.0.0.6")) << "a page from a fifth address";
  // Ten in use: the total is reached whichever port the next one comes to.
  EXPECT_EQ(ReadAtClose(tn3270, "127.0.0.7"), kTn3270.notice(kTotalNotice));
  EXPECT_EQ(ReadAtClose(web, "127.0.0.7"), kWeb.notice(kTotalNotice));
  EXPECT_EQ(log.Count("refused"), 0u) << "no line per refusal\n" << log.All();

  front.Stop();  // writes what the interval counted
  const std::string refused = std::to_string(4 * kTries + 1);
  EXPECT_TRUE(log.Has("tn3270 refused " + refused +
                      " terminals in 600 s: " + std::to_string(4 * kTries) +
                      " over the limit of 2 per address, 1 over the limit of 10 terminals; "
                      "most from 127.0.0."))
      << log.All();
  EXPECT_TRUE(log.Has("web refused " + refused +
                      " connections in 600 s: " + std::to_string(4 * kTries) +
                      " over the limit of 2 per address, 1 over the limit of 10 connections; "
                      "most from 127.0.0."))
      << log.All();
  EXPECT_TRUE(log.Has(" (" + std::to_string(kTries) + ") of 5 addresses")) << log.All();
  EXPECT_EQ(log.Count("refused"), 2u) << log.All();
}

}  // namespace
}  // namespace quorvane::net
