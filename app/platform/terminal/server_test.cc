// The terminal server over loopback TCP with the real s3270 emulator (and a
// raw socket where a client has to misbehave), in front of a scripted host.
#include "app/platform/terminal/server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/platform/api/aid.h"
#include "app/platform/testing/console_log.h"
#include "app/platform/testing/fake_host.h"
#include "app/platform/testing/raw_client.h"
#include "app/platform/testing/s3270_driver.h"
#include "app/platform/testing/test_certificate.h"

namespace quorvane::terminal {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::ConsoleLog;
using testing::FakeHost;
using testing::RawClient;
using testing::S3270;

class ServerTest : public ::testing::Test {
 protected:
  void StartServer(ServerOptions options = {}) {
    options.listen = "127.0.0.1:0";
    server_ = std::make_unique<Server>(options, host_, log_.console());
    const Status st = server_->Start();
    ASSERT_TRUE(st.ok()) << st.message();
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  // A terminal showing the sign-on screen.
  std::unique_ptr<S3270> Terminal(std::vector<std::string> args = {}) {
    auto t = std::make_unique<S3270>(std::move(args));
    S3270::Reply r = t->Do("Connect(" + Address() + ")");
    EXPECT_TRUE(r.ok) << r.Text();
    r = t->Do("Wait(10,InputField)");
    EXPECT_TRUE(r.ok) << r.Text();
    return t;
  }

  FakeHost host_;
  ConsoleLog log_;
  std::unique_ptr<Server> server_;
};

std::string FieldData(const TerminalInput& in, int address) {
  for (const InputField& f : in.fields) {
    if (f.address == address) return f.data;
  }
  return "<absent>";
}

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
  EXPECT_EQ(t->Row(22), " ENTER cursor=506 user=[admin] password=6 chars");
  EXPECT_EQ(t->Row(6), "          Password:") << "the password field shows nothing";
  EXPECT_EQ(t->Cursor(), std::make_pair(6, 20));

  // The answer sent both fields back with their values: an ENTER without
  // typing returns them as the screen shows them.
  ASSERT_TRUE(t->Do("Enter()").ok);
  std::vector<TerminalInput> in = host_.Inputs(0);
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0].aid, api::aid::kEnter);
  EXPECT_EQ(FieldData(in[0], FakeHost::kUserAddress), "admin");
  EXPECT_EQ(FieldData(in[0], FakeHost::kPasswordAddress), "s3cr t");
  EXPECT_EQ(in[0].cursor, 6 * 80 + 26);
  EXPECT_EQ(FieldData(in[1], FakeHost::kUserAddress), "admin   ");
  EXPECT_EQ(FieldData(in[1], FakeHost::kPasswordAddress), "s3cr t  ");
  ASSERT_EQ(host_.Names().size(), 1u);
  EXPECT_EQ(host_.Names()[0].rfind("127.0.0.1:", 0), 0u) << host_.Names()[0];
  EXPECT_NE(host_.Names()[0].find(" as IBM-3279-4-E"), std::string::npos) << host_.Names()[0];
  EXPECT_FALSE(log_.Has("s3cr")) << "field data never reaches the console";
}

TEST_F(ServerTest, FieldAttributesAsTheTerminalHoldsThem) {
  StartServer();
  auto t = Terminal({"-model", "3279-2"});
  const std::vector<std::string> cells = t->Cells();
  ASSERT_EQ(cells.size(), 1920u);
  auto attr = [&](int address) {
    const std::string& tok = cells[address - 1];
    EXPECT_EQ(tok.rfind("SF(c0=", 0), 0u) << tok;
    return std::stoi(tok.substr(6, 2), nullptr, 16);
  };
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
    const std::string prefix = std::string(model) == "3279-2" ? "S:" : "";
    ASSERT_TRUE(t->Do("Connect(" + prefix + Address() + ")").ok) << model;
    ASSERT_TRUE(t->Do("Wait(10,InputField)").ok);
    for (const std::string& cell : t->Cells()) {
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
    ASSERT_TRUE(t->Do("String(\"x\")").ok) << "keyboard locked before " << c.action;
    ASSERT_TRUE(t->Do(c.action).ok) << c.action;
    ASSERT_TRUE(t->Do("Wait(5,InputField)").ok) << c.action;
    char expected[16];
    std::snprintf(expected, sizeof expected, " Key %02X", c.code);
    EXPECT_EQ(t->Row(22), expected) << c.action;
    EXPECT_EQ(t->StatusField(1), "U") << c.action;
  }
  std::vector<TerminalInput> in = host_.Inputs(0);
  ASSERT_EQ(in.size(), std::size(cases));
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(in[i].aid, cases[i].code) << cases[i].action;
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
  ASSERT_TRUE(t->Do("Wait(5,Unlock)").ok);
  EXPECT_EQ(t->Row(0), "Goodbye.");
  EXPECT_EQ(t->StatusField(2), "U") << "unformatted";
  EXPECT_EQ(t->Cursor(), std::make_pair(1, 0));

  ASSERT_TRUE(t->Do("String(\"ABCD\")").ok);
  ASSERT_TRUE(t->Do("Enter()").ok);
  EXPECT_EQ(t->Row(0), "Unknown transaction [ABCD]");
  EXPECT_EQ(host_.Inputs(0).back().text, "ABCD");

  // CLEAR first, as operators do, then the id.
  ASSERT_TRUE(t->Do("Clear()").ok);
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
  ASSERT_TRUE(b->Do("Enter()").ok);
  ASSERT_TRUE(a->Do("Enter()").ok);
  EXPECT_EQ(a->Row(22), " ENTER cursor=425 user=[alice] password=0 chars");
  EXPECT_EQ(b->Row(22), " ENTER cursor=423 user=[bob] password=0 chars");
  std::vector<std::string> names = host_.Names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0], names[1]);
}

TEST_F(ServerTest, TlsWithAVerifiedCertificate) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qv-tls-" + std::to_string(getpid()));
  testing::TestCertificate tls;
  ASSERT_TRUE(testing::MakeTestCertificate(dir, &tls)) << "openssl missing? scripts/deps.sh test";
  const std::string& cert = tls.cert;
  const std::string& key = tls.key;
  ServerOptions o;
  o.tls_cert = cert;
  o.tls_key = key;
  StartServer(o);
  EXPECT_TRUE(log_.Has("with TLS"));
  S3270 t({"-cafile", cert});
  ASSERT_TRUE(t.Do("Connect(L:localhost:" + std::to_string(server_->port()) + ")").ok);
  ASSERT_TRUE(t.Do("Wait(10,InputField)").ok);
  EXPECT_EQ(t.Do("Query(Tls)").Text(), "secure host-verified\n");
  EXPECT_EQ(t.Row(0), " QUORVANE TEST HOST");

  // A plain client on the TLS port gets nowhere and is dropped.
  RawClient raw(server_->port());
  raw.Send("GET / HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(raw.WaitClosed());
  EXPECT_TRUE(log_.WaitFor("TLS handshake failed"));
  std::filesystem::remove_all(dir);
}

TEST_F(ServerTest, StartReportsWhatIsWrong) {
  struct Case {
    const char* listen;
    const char* cert;
    const char* key;
    const char* message;
  };
  Server first(ServerOptions{.listen = "127.0.0.1:0"}, host_, log_.console());
  ASSERT_TRUE(first.Start().ok());
  const std::string taken = "127.0.0.1:" + std::to_string(first.port());
  for (const Case& c : {
           Case{"nonsense", "", "", "is not HOST:PORT"},
           Case{"127.0.0.1:99999", "", "", "is not HOST:PORT"},
           Case{"::1:3270", "", "", "is not HOST:PORT"},
           Case{taken.c_str(), "", "", "cannot listen on"},
           Case{"127.0.0.1:0", "/nonexistent/cert.pem", "", "both a certificate and a key"},
           Case{"127.0.0.1:0", "/nonexistent/cert.pem", "/nonexistent/key.pem",
                "cannot load TLS certificate"},
       }) {
    ServerOptions o;
    o.listen = c.listen;
    o.tls_cert = c.cert;
    o.tls_key = c.key;
    Server s(o, host_, log_.console());
    const Status st = s.Start();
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
  o.max_record = 4096;
  StartServer(o);
  auto good = Terminal();

  struct Case {
    const char* what;
    bool negotiate;
    std::string bytes;
    const char* console;
  };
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
  int dropped_after_sign_on = 0;
  for (const Case& c : cases) {
    RawClient raw(server_->port());
    ASSERT_TRUE(raw.connected());
    if (c.negotiate) {
      ASSERT_TRUE(raw.Negotiate()) << c.what;
      ++dropped_after_sign_on;
    }
    raw.Send(c.bytes);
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
  EXPECT_NE(raw.received().find("This port serves IBM 3270 terminals"), std::string::npos);
}

TEST_F(ServerTest, ADisconnectInTheMiddleOfATaskLosesOnlyThatTerminal) {
  StartServer();
  auto other = Terminal();
  RawClient raw(server_->port());
  ASSERT_TRUE(raw.Negotiate());
  host_.SetAnswerDelay(300ms);
  raw.Send("\x7D\x40\x40\xFF\xEF"s);
  ASSERT_TRUE(host_.WaitConnected(2));
  raw.Close();
  EXPECT_TRUE(host_.WaitDisconnected(1));
  EXPECT_TRUE(log_.WaitFor("disconnected: closed by the terminal"));
  ASSERT_TRUE(other->Do("Enter()").ok);
  host_.SetAnswerDelay(0ms);
  EXPECT_EQ(other->Row(22), " ENTER cursor=420 user=[] password=0 chars");
}

TEST_F(ServerTest, TerminalsBeyondTheLimitAreRefused) {
  ServerOptions o;
  o.max_terminals = 1;
  StartServer(o);
  auto t = Terminal();
  RawClient raw(server_->port());
  EXPECT_TRUE(raw.WaitClosed());
  EXPECT_TRUE(log_.WaitFor("1 terminals already connected"));
}

TEST_F(ServerTest, StopDisconnectsEveryTerminal) {
  StartServer();
  auto a = Terminal();
  auto b = Terminal();
  server_->Stop();
  EXPECT_TRUE(host_.WaitDisconnected(2));
  EXPECT_TRUE(log_.Has("disconnected: region stopping"));
  EXPECT_TRUE(a->Do("Wait(5,Disconnect)").ok);
  EXPECT_TRUE(b->Do("Wait(5,Disconnect)").ok);
  server_->Stop();
}

}  // namespace
}  // namespace quorvane::terminal
