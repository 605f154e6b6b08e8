// The terminal server over loopback TCP with the real s3270 emulator (and a
// raw socket where a client has to misbehave, an OpenSSL client where it has
// to offer particular TLS suites), in front of a scripted host.
#include "app/platform/terminal/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/platform/api/aid.h"
#include "app/platform/datastream/buffer_address.h"
#include "app/platform/testing/console_log.h"
#include "app/platform/testing/fake_host.h"
#include "app/platform/testing/hex_for_tests.h"
#include "app/platform/testing/raw_client.h"
#include "app/platform/testing/s3270_driver.h"
#include "app/platform/testing/test_certificate.h"
#include "app/platform/testing/tn3270_client.h"

namespace quorvane::terminal {
namespace {

using ::quorvane::testing::ToHex;

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::ConsoleLog;
using testing::FakeHost;
using testing::RawClient;
using testing::S3270;
using testing::Tn3270Client;

// Runs a real server on a loopback port and checks both ends of it: what an emulator or raw client
// sees, and what the scripted host received. StartServer builds the front end and the server,
// listens and then serves, so a test calls it before it opens a client. Terminal returns an
// emulator that has reached the sign-on screen. Tests act through the client, then read host_ for
// inputs and disconnects and log_ for console lines. TlsServerTest adds a temporary certificate,
// and TlsClientCipher tries one protocol version and suite list against the port.
class ServerTest : public ::testing::Test {
 protected:
  void StartServer(ServerOptions options = {}, net::FrontEndOptions front = {}) {
    // An address set by the caller is replaced. Port 0 lets the system pick a free port, so tests
    // running side by side do not collide; Address() is valid only once Listen has succeeded.
    options.listen = "127.0.0.1:0";
    front_ = std::make_unique<net::FrontEnd>(front, log_.console());
    server_ = std::make_unique<Server>(options, host_, *front_);
    const Status st = server_->Listen();
    ASSERT_TRUE(st.ok()) << st.message();
    front_->Serve();
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  // A terminal showing the sign-on screen.
  std::unique_ptr<S3270> Terminal(std::vector<std::string> args = {}) {
    auto t = std::make_unique<S3270>(std::move(args));
    S3270::Reply r = t->Do("Connect(" + Address() + ")");
    // These checks are non-fatal because ASSERT macros need a function that returns void; the
    // emulator is returned even after a failure.
    EXPECT_TRUE(r.ok) << r.Text();
    r = t->Do("Wait(10,InputField)");
    EXPECT_TRUE(r.ok) << r.Text();
    return t;
  }

  // Members are destroyed in reverse order: server_ goes before front_, which it refers to, and
  // host_ goes last because it must outlive the front end's Stop.
  FakeHost host_;
  ConsoleLog log_;
  std::unique_ptr<net::FrontEnd> front_;
  std::unique_ptr<Server> server_;
};

// Returns the data of the first field at the address. The marker keeps a field that was not sent
// apart from one that was sent empty.
std::string FieldData(const monitor::TerminalInput& in, int address) {
  for (const monitor::InputField& f : in.fields) {
    if (f.address == address) return f.data;
  }
  return "<absent>";
}

// Addresses are row * 80 + column: the user field starts at row 5, column 20, which is 420, and
// the password field one row lower at 500.
TEST_F(ServerTest, SignOnScreenTypedFieldsAndTheInputRule) {
  StartServer();
  auto t = Terminal();
  EXPECT_EQ(t->Row(0), " QUORVANE TEST HOST");
  EXPECT_EQ(t->Row(5), "          User ID:");
  EXPECT_EQ(t->Cursor(), std::make_pair(5, 20));
  EXPECT_EQ(t->StatusField(2), "F");

  ASSERT_TRUE(t->Do("String(\"admin\")").ok);
  ASSERT_TRUE(t->Do("Tab()").ok);
  ASSERT_TRUE(t->Do("String(\"s3cr t\")").ok);
  ASSERT_TRUE(t->Do("Enter()").ok);
  // Six characters typed from 500 leave the cursor at 506. The blank inside the password counts as
  // one of them.
  EXPECT_EQ(t->Row(22), " ENTER cursor=506 user=[admin] password=6 chars");
  EXPECT_EQ(t->Row(6), "          Password:") << "the password field shows nothing";
  EXPECT_EQ(t->Cursor(), std::make_pair(6, 20));

  // The answer sent both fields back with their values: an ENTER without
  // typing returns them as the screen shows them.
  ASSERT_TRUE(t->Do("Enter()").ok);
  std::vector<monitor::TerminalInput> in = host_.Inputs(0);
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0].aid, api::aid::kEnter);
  EXPECT_EQ(FieldData(in[0], FakeHost::kUserAddress), "admin");
  EXPECT_EQ(FieldData(in[0], FakeHost::kPasswordAddress), "s3cr t");
  EXPECT_EQ(in[0].cursor, 6 * 80 + 26);
  // The trailing blanks were written by the host's answer. In the first input the unused positions
  // were still nulls, which a terminal leaves out when it sends a field.
  EXPECT_EQ(FieldData(in[1], FakeHost::kUserAddress), "admin   ");
  EXPECT_EQ(FieldData(in[1], FakeHost::kPasswordAddress), "s3cr t  ");
  ASSERT_EQ(host_.Names().size(), 1u);
  EXPECT_EQ(host_.Names()[0].rfind("127.0.0.1:", 0), 0u) << host_.Names()[0];
  EXPECT_NE(host_.Names()[0].find(" as IBM-3279-4-E"), std::string::npos) << host_.Names()[0];
  // The host gets the client address without the port.
  EXPECT_EQ(host_.Addresses(), std::vector<std::string>{"127.0.0.1"});
  EXPECT_FALSE(log_.Has("s3cr")) << "field data never reaches the console";
}

TEST_F(ServerTest, FieldAttributesAsTheTerminalHoldsThem) {
  StartServer();
  // Model 2 has 24 rows of 80, hence the 1920 cells; the emulator's default model 4 has more rows.
  auto t = Terminal({"-model", "3279-2"});
  const std::vector<std::string> cells = t->Cells();
  ASSERT_EQ(cells.size(), 1920u);
  // A field's attribute sits in the cell just before its first character, hence address - 1. The
  // two hex digits follow a six-character prefix: SF(c0=4c) gives 0x4C, which is non-display and
  // unprotected.
  auto attr = [&](int address) {
    const std::string& tok = cells[address - 1];
    EXPECT_EQ(tok.rfind("SF(c0=", 0), 0u) << tok;
    return std::stoi(tok.substr(6, 2), nullptr, 16);
  };
  // In the attribute, 0x20 protects the field and 0x10 makes it numeric. The two bits of 0x0C
  // control display: both set hide the field, 0x08 alone brightens it.
  EXPECT_EQ(attr(FakeHost::kPasswordAddress) & 0x0C, 0x0C) << "non-display";
  EXPECT_EQ(attr(FakeHost::kPasswordAddress) & 0x20, 0) << "unprotected";
  EXPECT_EQ(attr(FakeHost::kUserAddress) & 0x2C, 0) << "unprotected, normal";
  EXPECT_EQ(attr(1) & 0x28, 0x28) << "title protected and bright";
  EXPECT_NE(cells[FakeHost::kUserAddress - 1].find("42=f4"), std::string::npos) << "green";
  // The stop after the user id field keeps typing from running on.
  EXPECT_EQ(attr(FakeHost::kUserAddress + FakeHost::kFieldWidth + 1) & 0x30, 0x30) << "autoskip";
}

TEST_F(ServerTest, ColourOnlyWhereTheTerminalTypeAllowsIt) {
  StartServer();
  // A monochrome 3278 with the extended data stream, and a colour 3279
  // without it (the S: prefix).
  for (const char* model : {"3278-2", "3279-2"}) {
    auto t = std::make_unique<S3270>(std::vector<std::string>{"-model", model});
    // The 3278 connects without the prefix and keeps its extended data stream, so there the
    // terminal type alone must rule colour out.
    const std::string prefix = std::string(model) == "3279-2" ? "S:" : "";
    ASSERT_TRUE(t->Do("Connect(" + prefix + Address() + ")").ok) << model;
    ASSERT_TRUE(t->Do("Wait(10,InputField)").ok);
    for (const std::string& cell : t->Cells()) {
      // Colour would show as attribute 42, as in the 42=f4 of a colour terminal. The fatal check
      // stops at the first such cell instead of reporting a screenful.
      ASSERT_EQ(cell.find("42="), std::string::npos) << model << ": " << cell;
    }
  }
}

TEST_F(ServerTest, EveryKeyReachesTheHostAndGetsTheKeyboardBack) {
  StartServer();
  auto t = Terminal();
  struct Case {
    const char* action;
    unsigned char code;
  };
  const Case cases[] = {{"Clear()", api::aid::kClear}, {"PA(1)", api::aid::kPa1},
                        {"PA(2)", api::aid::kPa2},     {"PA(3)", api::aid::kPa3},
                        {"PF(1)", api::aid::kPf1},     {"PF(12)", api::aid::kPf12},
                        {"PF(22)", api::aid::kPf22},   {"PF(24)", api::aid::kPf24}};
  for (const Case& c : cases) {
    // Typing succeeds only if the previous answer unlocked the keyboard and left the cursor in an
    // input field. It also gives the PF keys a modified field to send.
    ASSERT_TRUE(t->Do("String(\"x\")").ok) << "keyboard locked before " << c.action;
    ASSERT_TRUE(t->Do(c.action).ok) << c.action;
    ASSERT_TRUE(t->Do("Wait(5,InputField)").ok) << c.action;
    char expected[16];
    std::snprintf(expected, sizeof expected, " Key %02X", c.code);
    EXPECT_EQ(t->Row(22), expected) << c.action;
    EXPECT_EQ(t->StatusField(1), "U") << c.action;
  }
  std::vector<monitor::TerminalInput> in = host_.Inputs(0);
  ASSERT_EQ(in.size(), std::size(cases));
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(in[i].aid, cases[i].code) << cases[i].action;
    // For CLEAR and the PA keys the terminal sends no field data, so the typed x must not turn up;
    // a PF key sends it.
    if (api::aid::SendsNoData(in[i].aid)) {
      EXPECT_TRUE(in[i].fields.empty()) << cases[i].action;
    } else {
      EXPECT_EQ(FieldData(in[i], FakeHost::kUserAddress), "x") << cases[i].action;
    }
  }
}

TEST_F(ServerTest, TransactionIdTypedOnTheUnformattedScreen) {
  StartServer();
  auto t = Terminal();
  ASSERT_TRUE(t->Do("PF(3)").ok);
  // The goodbye screen has no fields, so the wait is for the unlocked keyboard; a wait for an
  // input field would time out.
  ASSERT_TRUE(t->Do("Wait(5,Unlock)").ok);
  EXPECT_EQ(t->Row(0), "Goodbye.");
  EXPECT_EQ(t->StatusField(2), "U") << "unformatted";
  EXPECT_EQ(t->Cursor(), std::make_pair(1, 0));

  ASSERT_TRUE(t->Do("String(\"ABCD\")").ok);
  ASSERT_TRUE(t->Do("Enter()").ok);
  EXPECT_EQ(t->Row(0), "Unknown transaction [ABCD]");
  // Without fields the terminal sends back the text of the whole screen. The session compares it
  // with the image it kept of the screen sent, so the host gets ABCD without the old Goodbye.
  EXPECT_EQ(host_.Inputs(0).back().text, "ABCD");

  // CLEAR first, as operators do, then the id.
  ASSERT_TRUE(t->Do("Clear()").ok);
  // CLEAR has also reset the session's image of the screen, so SIGN is not compared with text that
  // is no longer shown.
  ASSERT_TRUE(t->Do("String(\"SIGN\")").ok);
  ASSERT_TRUE(t->Do("Enter()").ok);
  ASSERT_TRUE(t->Do("Wait(5,InputField)").ok);
  EXPECT_EQ(t->Row(22), " Signed on again");
}

TEST_F(ServerTest, TwoTerminalsKeepTheirOwnScreens) {
  StartServer();
  auto a = Terminal();
  auto b = Terminal();
  ASSERT_TRUE(a->Do("String(\"alice\")").ok);
  ASSERT_TRUE(b->Do("String(\"bob\")").ok);
  // Both terminals have typed before either sends, and the second one sends first, so a mix-up of
  // screens or inputs would show.
  ASSERT_TRUE(b->Do("Enter()").ok);
  ASSERT_TRUE(a->Do("Enter()").ok);
  // From the field's start at 420, alice moves the cursor by five and bob by three.
  EXPECT_EQ(a->Row(22), " ENTER cursor=425 user=[alice] password=0 chars");
  EXPECT_EQ(b->Row(22), " ENTER cursor=423 user=[bob] password=0 chars");
  std::vector<std::string> names = host_.Names();
  ASSERT_EQ(names.size(), 2u);
  // Both clients share one address and one terminal type, so the port in the name has to tell them
  // apart.
  EXPECT_NE(names[0], names[1]);
}

TEST_F(ServerTest, ManyTerminalsAtOnceOnSeveralIoThreads) {
  // With twelve terminals on three threads, some connections must share a thread while others run
  // in parallel.
  StartServer({}, net::FrontEndOptions{.io_threads = 3});
  constexpr int kTerminals = 12;
  constexpr int kKeys = 40;
  std::atomic<int> wrong{0};
  std::vector<std::thread> terminals;
  for (int i = 0; i < kTerminals; ++i) {
    terminals.emplace_back([&, i] {
      Tn3270Client t;
      if (!t.Connect(server_->port())) {
        ADD_FAILURE() << t.error();
        ++wrong;
        return;
      }
      for (int k = 0; k < kKeys; ++k) {
        // No two terminals or rounds share a name, so an answer sent to the wrong client is
        // noticed. Within a terminal the names never get shorter (T3K9, then T3K10), so a new one
        // covers the old one left in the field.
        const std::string name = "T" + std::to_string(i) + "K" + std::to_string(k);
        // The address is split into row and column: 420 gives row 5, column 20.
        if (!t.Type(FakeHost::kUserAddress / 80, FakeHost::kUserAddress % 80, name) ||
            !t.Press(api::aid::kEnter)) {
          ADD_FAILURE() << t.error();
          ++wrong;
          return;
        }
        // Each terminal sees the answer to its own key, never another's.
        if (t.Row(22).find("user=[" + name + "]") == std::string::npos) {
          ADD_FAILURE() << "terminal " << i << " shows " << t.Row(22);
          ++wrong;
        }
      }
    });
  }
  for (std::thread& t : terminals) t.join();
  EXPECT_EQ(wrong, 0);
  // The sign-on screen counts as an answer too, so each terminal accounts for 41 and all twelve
  // for 492.
  EXPECT_EQ(host_.answered(), kTerminals * (kKeys + 1));
  front_->Stop();
  EXPECT_TRUE(host_.WaitDisconnected(kTerminals));
}

TEST_F(ServerTest, TlsWithAVerifiedCertificate) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qv-tls-" + std::to_string(getpid()));
  testing::TestCertificate tls;
  ASSERT_TRUE(testing::MakeTestCertificate(dir, &tls)) << "openssl missing? scripts/deps.sh test";
  const std::string& cert = tls.cert;
  const std::string& key = tls.key;
  StartServer({}, net::FrontEndOptions{.tls_cert = cert, .tls_key = key});
  EXPECT_TRUE(log_.Has("with TLS"));
  // The server's own certificate is given as the trusted authority, so the emulator can verify it
  // without the system's store.
  S3270 t({"-cafile", cert});
  // L: asks the emulator for TLS, and localhost is the name it checks the certificate against.
  ASSERT_TRUE(t.Do("Connect(L:localhost:" + std::to_string(server_->port()) + ")").ok);
  ASSERT_TRUE(t.Do("Wait(10,InputField)").ok);
  EXPECT_EQ(t.Do("Query(Tls)").Text(), "secure host-verified\n");
  EXPECT_EQ(t.Row(0), " QUORVANE TEST HOST");

  // A plain client on the TLS port is told to use TLS and dropped.
  RawClient raw(server_->port());
  raw.Send("GET / HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(raw.WaitClosed());
  EXPECT_TRUE(log_.WaitFor("not a TLS client"));
  std::filesystem::remove_all(dir);
}

TEST_F(ServerTest, StartReportsWhatIsWrong) {
  struct Case {
    const char* listen;
    const char* cert;
    const char* key;
    const char* message;
  };
  net::FrontEnd front(net::FrontEndOptions{}, log_.console());
  // This server holds its port through the whole loop, which is what makes the address in taken
  // unavailable.
  Server first(ServerOptions{.listen = "127.0.0.1:0"}, host_, front);
  ASSERT_TRUE(first.Listen().ok());
  const std::string taken = "127.0.0.1:" + std::to_string(first.port());
  // 99999 is above 65535, the highest port, and ::1:3270 lacks the brackets that part an IPv6
  // address from its port. A certificate without a key must be reported as an incomplete pair, not
  // as a file that does not load.
  for (const Case& c : {
           Case{"nonsense", "", "", "is not HOST:PORT"},
           Case{"127.0.0.1:99999", "", "", "is not HOST:PORT"},
           Case{"::1:3270", "", "", "is not HOST:PORT"},
           Case{taken.c_str(), "", "", "cannot listen on"},
           Case{"127.0.0.1:0", "/nonexistent/cert.pem", "", "both a certificate and a key"},
           Case{"127.0.0.1:0", "/nonexistent/cert.pem", "/nonexistent/key.pem",
                "cannot load TLS certificate"},
       }) {
    // Declared before s and so destroyed after it, because the front end has to outlive the
    // server.
    net::FrontEnd other(net::FrontEndOptions{.tls_cert = c.cert, .tls_key = c.key}, log_.console());
    Server s(ServerOptions{.listen = c.listen}, host_, other);
    const Status st = s.Listen();
    EXPECT_FALSE(st.ok()) << c.listen;
    EXPECT_NE(st.message().find(c.message), std::string::npos) << st.message();
  }
}

// Clients that misbehave are dropped with a console line, after a bounded
// time where they stall, while a well-behaved terminal carries on.
TEST_F(ServerTest, BadClientsAreDroppedAndOthersCarryOn) {
  ServerOptions o;
  o.negotiation_timeout = 1500ms;  // slack for a loaded machine
  o.stall_timeout = 1500ms;
  // Below the 5000 bytes of the oversized case, yet ample for an ordinary key.
  o.max_record = 4096;
  StartServer(o);
  auto good = Terminal();

  struct Case {
    const char* what;
    bool negotiate;
    std::string bytes;
    const char* console;
  };
  // In the negotiated rows, 7D is ENTER and the next two bytes are the cursor address. The address
  // 7F 7F stands for 63 * 64 + 63 = 4095, past the 1920 cells of a 24 by 80 screen. The oversized
  // record has no end mark, so the limit must act while data is still coming in.
  const Case cases[] = {
      {"silent", false, "", "no TN3270 negotiation within 1.5 s"},
      {"half a negotiation", false, "\xFF\xFB\x18"s, "no TN3270 negotiation within 1.5 s"},
      {"plain text", false, "hello\r\n", "data before the TN3270 negotiation ended"},
      {"bad telnet", true, "\x7D\x40\x40\xFF\x41"s, "malformed telnet command"},
      {"address outside", true, "\x7D\x40\x40\x11\x7F\x7F\xC1\xFF\xEF"s,
       "address outside the screen"},
      {"unknown aid", true, "\x33\x40\x40\xFF\xEF"s, "unknown attention identifier"},
      {"oversized record", true, std::string(5000, '\xC1'), "record too long"},
      {"stalled record", true, "\x7D\x40"s, "record left unfinished for 1.5 s"},
  };
  // The host hears of a terminal only after its negotiation, so only the negotiated rows raise the
  // number of disconnects to wait for.
  int dropped_after_sign_on = 0;
  for (const Case& c : cases) {
    RawClient raw(server_->port());
    ASSERT_TRUE(raw.connected());
    if (c.negotiate) {
      ASSERT_TRUE(raw.Negotiate()) << c.what;
      ++dropped_after_sign_on;
    }
    raw.Send(c.bytes);
    // Six seconds leave ample room above the 1.5 s limits set at the start.
    EXPECT_TRUE(raw.WaitClosed(6s)) << c.what;
    EXPECT_TRUE(log_.WaitFor(c.console)) << c.what << "\n" << log_.All();
    EXPECT_TRUE(host_.WaitDisconnected(dropped_after_sign_on)) << c.what;
  }
  EXPECT_TRUE(log_.Has("This port serves") == false) << "the notice goes to the peer, not the log";
  ASSERT_TRUE(good->Do("String(\"still\")").ok);
  ASSERT_TRUE(good->Do("Enter()").ok);
  EXPECT_EQ(good->Row(22), " ENTER cursor=425 user=[still] password=0 chars");
}

TEST_F(ServerTest, PlainTextPeersAreToldWhatThePortIs) {
  StartServer();
  RawClient raw(server_->port());
  raw.Send("GET / HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(raw.WaitClosed());
  // The session adds this notice to its last reply, which goes out before the connection is
  // dropped.
  EXPECT_NE(raw.received().find("This port serves IBM 3270 terminals"), std::string::npos);
}

TEST_F(ServerTest, ADisconnectInTheMiddleOfATaskLosesOnlyThatTerminal) {
  StartServer();
  auto other = Terminal();
  RawClient raw(server_->port());
  ASSERT_TRUE(raw.Negotiate());
  // The delay holds back the host's answer, so that the close can arrive while the key is still
  // being worked on.
  host_.SetAnswerDelay(300ms);
  raw.Send("\x7D\x40\x40\xFF\xEF"s);
  // The second terminal must be attached before it closes, or the host would have no disconnect to
  // report.
  ASSERT_TRUE(host_.WaitConnected(2));
  raw.Close();
  EXPECT_TRUE(host_.WaitDisconnected(1));
  EXPECT_TRUE(log_.WaitFor("disconnected: closed by the terminal"));
  // The delay still applies here: the remaining terminal has to wait for its answer and get it.
  // Nothing was typed, so the cursor stays at 420.
  ASSERT_TRUE(other->Do("Enter()").ok);
  host_.SetAnswerDelay(0ms);
  EXPECT_EQ(other->Row(22), " ENTER cursor=420 user=[] password=0 chars");
}

// A key longer than one read of the connection reaches the host whole, as
// one input, and so does the key after it.
TEST_F(ServerTest, AKeyLongerThanOneReadArrivesWhole) {
  StartServer();
  RawClient raw(server_->port());
  ASSERT_TRUE(raw.Negotiate());
  ASSERT_TRUE(raw.ReadUntil("\xFF\xEF"s));  // the sign-on screen
  // Much longer than the field on the screen, but within the default record limit of 8192 bytes;
  // the host must get it uncut.
  const std::string typed(1500, 'A');
  std::string key = "\x7D\x40\x40"s;  // ENTER, the cursor at 0
  key.push_back('\x11');              // SBA to the user field
  datastream::AppendAddress(FakeHost::kUserAddress, &key);
  key.append(typed.size(), '\xC1');  // "A" in EBCDIC
  key += "\xFF\xEF"s;
  raw.ClearReceived();
  // Both keys go out in one call, the first about 1508 bytes long, so the end of one record and
  // the start of the next may arrive in the same read.
  ASSERT_TRUE(raw.Send(key + "\x7D\x40\x40\xFF\xEF"s));
  std::vector<monitor::TerminalInput> in;
  // Polls for up to about five seconds; if an input is missing by then, the size check below
  // fails.
  for (int i = 0; i < 500 && in.size() < 2; ++i) {
    std::this_thread::sleep_for(10ms);
    in = host_.Inputs(0);
  }
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(FieldData(in[0], FakeHost::kUserAddress), typed);
  // The second record holds only the key and a cursor address, so it carries no field.
  EXPECT_TRUE(in[1].fields.empty());
}

// Makes a certificate and key for each test. TearDown runs before the fixture's members are
// destroyed, so the files go while server_ still exists; Listen has loaded them by then.
class TlsServerTest : public ServerTest {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("qv-tls-" + std::to_string(getpid()));
    // After a fatal failure in SetUp, GoogleTest skips the test body, so no test runs without its
    // certificate.
    ASSERT_TRUE(testing::MakeTestCertificate(dir_, &cert_))
        << "openssl missing? scripts/deps.sh test";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void StartTls(ServerOptions o = {}) {
    StartServer(o, net::FrontEndOptions{.tls_cert = cert_.cert, .tls_key = cert_.key});
  }

  std::filesystem::path dir_;
  testing::TestCertificate cert_;
};

// A handshake has a few seconds from the first byte; a client that sends
// nothing and leaves never had TLS state made for it. A client that speaks
// no TLS (sends something else, or waits silently for the host as a plain
// emulator does) is told in one plain line that this port wants TLS.
TEST_F(TlsServerTest, HandshakesThatDoNotFinishAreDropped) {
  ServerOptions o;
  o.handshake_timeout = 1000ms;
  o.tls_hello_timeout = 1000ms;
  o.negotiation_timeout = 60000ms;  // only the handshake's own limits are in play
  StartTls(o);
  const std::string notice = "This port serves TN3270 over TLS only. Connect with TLS";
  struct Case {
    const char* what;
    std::string bytes;  // empty: see `wait`
    bool wait;          // with no bytes: stay silent (true) or close at once
    const char* console;
    bool told;  // the plain notice arrives
  };
  // The half hello announces a record of 0x0200, or 512, bytes and sends two of them, so the
  // handshake begins but cannot end. That client has begun to speak TLS and gets no plain notice.
  const Case cases[] = {
      {"half a client hello", "\x16\x03\x01\x02\x00\x01\x00"s, false,
       "dropped before sign-on: TLS handshake not finished within 1 s", false},
      {"plain text", "GET / HTTP/1.0\r\n\r\n", false,
       "dropped before sign-on: not a TLS client: sent data that is not a TLS handshake", true},
      {"a plain emulator waiting for the host", "", true,
       "dropped before sign-on: not a TLS client: sent nothing within 1 s", true},
      {"nothing", "", false, "dropped before sign-on: closed by the terminal", false},
  };
  for (const Case& c : cases) {
    RawClient raw(server_->port());
    ASSERT_TRUE(raw.connected()) << c.what;
    if (!c.bytes.empty()) raw.Send(c.bytes);
    if (c.bytes.empty() && !c.wait) {
      // A client that has closed its socket cannot read a notice, so only the console line is
      // checked.
      raw.Close();
    } else {
      // Ten seconds is well above the 1 s limits and well below the 60 s negotiation timeout, so a
      // drop within it comes from a handshake limit.
      EXPECT_TRUE(raw.WaitClosed(10s)) << c.what;
      EXPECT_EQ(raw.received().find(notice) != std::string::npos, c.told)
          << c.what << ": " << raw.received();
      if (c.told) {
        EXPECT_NE(raw.received().find("L:localhost:" + std::to_string(server_->port())),
                  std::string::npos)
            << raw.received();
      }
    }
    EXPECT_TRUE(log_.WaitFor(c.console)) << c.what << "\n" << log_.All();
  }
}

// What an OpenSSL client limited to one protocol version and suite list
// gets: the cipher agreed, or empty when the handshake failed. After a
// handshake the server's first TN3270 request must arrive.
std::string TlsClientCipher(int port, int version, const char* tls12_ciphers,
                            const char* tls13_suites, bool* tn3270_started) {
  *tn3270_started = false;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(ctx, 0);  // the server, not the client, must refuse
  // Equal minimum and maximum pin the client to one version, so a handshake cannot succeed by
  // settling on another.
  SSL_CTX_set_min_proto_version(ctx, version);
  SSL_CTX_set_max_proto_version(ctx, version);
  // OpenSSL keeps TLS 1.3 suites apart from the list for older versions. A null argument leaves a
  // default in place that the pinned version does not use.
  if (tls12_ciphers) SSL_CTX_set_cipher_list(ctx, tls12_ciphers);
  if (tls13_suites) SSL_CTX_set_ciphersuites(ctx, tls13_suites);
  std::string cipher;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval five{5, 0};
  // Each receive waits at most five seconds, so a silent server makes the test fail rather than
  // hang.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
  SSL* ssl = SSL_new(ctx);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && SSL_set_fd(ssl, fd) == 1 &&
      SSL_connect(ssl) == 1) {
    cipher = SSL_get_cipher_name(ssl);
    // In TLS 1.3 SSL_connect can return before the client knows that the server accepted its last
    // message, so data from the server is the real proof. FF FD 18 is the telnet request DO
    // TERMINAL-TYPE.
    char buf[3];
    *tn3270_started = SSL_read(ssl, buf, 3) == 3 && std::string(buf, 3) == "\xFF\xFD\x18"s;
  }
  SSL_free(ssl);
  // SSL_set_fd leaves ownership of the socket with the caller, so SSL_free does not close it.
  close(fd);
  SSL_CTX_free(ctx);
  return cipher;
}

TEST_F(TlsServerTest, OnlyForwardSecretAeadSuitesOfTls12And13) {
  StartTls();
  struct Case {
    int version;
    const char* tls12_ciphers;
    const char* tls13_suites;
    const char* agreed;  // empty: refused
  };
  // The TLS 1.2 and 1.3 rows offer a single suite, so the result shows whether the server takes
  // that very one. The two oldest versions offer every suite at security level 0, so that a
  // refusal is due to the version.
  const Case cases[] = {
      {TLS1_3_VERSION, nullptr, "TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256"},
      {TLS1_3_VERSION, nullptr, "TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384"},
      {TLS1_3_VERSION, nullptr, "TLS_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256"},
      {TLS1_3_VERSION, nullptr, "TLS_AES_128_CCM_SHA256", ""},
      {TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", nullptr, "ECDHE-RSA-AES128-GCM-SHA256"},
      {TLS1_2_VERSION, "ECDHE-RSA-AES256-GCM-SHA384", nullptr, "ECDHE-RSA-AES256-GCM-SHA384"},
      {TLS1_2_VERSION, "ECDHE-RSA-CHACHA20-POLY1305", nullptr, "ECDHE-RSA-CHACHA20-POLY1305"},
      // No forward secrecy (RSA key exchange), a key exchange outside the
      // profile, no AEAD (CBC), then protocols below TLS 1.2.
      {TLS1_2_VERSION, "AES128-GCM-SHA256", nullptr, ""},
      {TLS1_2_VERSION, "AES256-GCM-SHA384", nullptr, ""},
      {TLS1_2_VERSION, "DHE-RSA-AES128-GCM-SHA256", nullptr, ""},
      {TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA256", nullptr, ""},
      {TLS1_1_VERSION, "ALL:@SECLEVEL=0", nullptr, ""},
      {TLS1_VERSION, "ALL:@SECLEVEL=0", nullptr, ""},
  };
  for (const Case& c : cases) {
    const std::string what = c.tls12_ciphers ? c.tls12_ciphers : c.tls13_suites;
    bool started = false;
    EXPECT_EQ(
        TlsClientCipher(server_->port(), c.version, c.tls12_ciphers, c.tls13_suites, &started),
        c.agreed)
        << what << " version " << std::hex << c.version;
    // The first TN3270 request must arrive exactly when a suite was agreed; a refused client must
    // see none of the protocol.
    EXPECT_EQ(started, *c.agreed != '\0') << what;
  }
  EXPECT_TRUE(log_.WaitFor("TLS handshake failed")) << log_.All();
}

}  // namespace
}  // namespace quorvane::terminal
