// End to end: the real `quorvane region` process on loopback, driven by the
// real s3270 emulator. Only what the wire shows is checked here (the hidden
// password field, the keyboard coming back, terminals side by side, TLS);
// what the sign-on answers is the program tests' job.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "app/platform/datastream/buffer_address.h"
#include "app/platform/datastream/codepage.h"
#include "app/platform/testing/process.h"
#include "app/platform/testing/raw_client.h"
#include "app/platform/testing/region_process.h"
#include "app/platform/testing/s3270_driver.h"
#include "app/platform/testing/scratch.h"
#include "app/platform/testing/test_certificate.h"

namespace quorvane::terminal {
namespace {

namespace fs = std::filesystem;
using testing::S3270;

constexpr const char* kUserPassword = ::quorvane::testing::kRegionUserPassword;
constexpr const char* kUser = ::quorvane::testing::kRegionUser;

// Sign-on screen positions (0-based row, column).
constexpr std::pair<int, int> kUserIdField{10, 37};
constexpr std::pair<int, int> kPasswordField{12, 37};
constexpr int kMessageRow = 21;

// A region on a fresh data directory with the sample users.
class RegionProcess : public ::quorvane::testing::RegionProcess {
 public:
  explicit RegionProcess(std::vector<std::string> extra = {})
      : ::quorvane::testing::RegionProcess(std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane",
                                           std::move(extra)) {}
};

class RegionE2eTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(region_.port(), 0) << region_.console(); }

  std::unique_ptr<S3270> SignOnScreen() {
    auto t = std::make_unique<S3270>();
    S3270::Reply r = t->Do("Connect(" + region_.address() + ")");
    EXPECT_TRUE(r.ok) << r.Text() << region_.console();
    EXPECT_TRUE(t->Do("Wait(10,InputField)").ok);
    return t;
  }

  // Types into the sign-on fields (empty: leaves one alone) and presses ENTER.
  static void SignOn(S3270& t, const std::string& user, const std::string& password) {
    ASSERT_TRUE(t.Do("MoveCursor(10,37)").ok);
    if (!user.empty()) ASSERT_TRUE(t.Do("String(\"" + user + "\")").ok);
    ASSERT_TRUE(t.Do("MoveCursor(12,37)").ok);
    if (!password.empty()) ASSERT_TRUE(t.Do("String(\"" + password + "\")").ok);
    ASSERT_TRUE(t.Do("Enter()").ok);
  }

  RegionProcess region_;
};

TEST_F(RegionE2eTest, ThePasswordFieldIsNonDisplay) {
  auto t = SignOnScreen();
  EXPECT_EQ(t->StatusField(2), "F");
  EXPECT_EQ(t->Cursor(), kUserIdField);
  const std::vector<std::string> cells = t->Cells();
  ASSERT_EQ(cells.size(), 1920u);
  const std::string& attr = cells[kPasswordField.first * 80 + kPasswordField.second - 1];
  ASSERT_EQ(attr.rfind("SF(c0=", 0), 0u) << attr;
  EXPECT_EQ(std::stoi(attr.substr(6, 2), nullptr, 16) & 0x2C, 0x0C) << attr;
  ASSERT_TRUE(t->Do("MoveCursor(12,37)").ok);
  ASSERT_TRUE(t->Do("String(\"VISIBLE\")").ok);
  EXPECT_EQ(t->Row(12).find("VISIBLE"), std::string::npos);
}

// Every kind of answer the region sends gives the keyboard back: the sign-on
// screen with a message, an invalid key, a menu, the abend line of a
// transfer to a program that is not installed, the farewell, an unknown transaction id, and
// a new conversation.
TEST_F(RegionE2eTest, TheKeyboardIsUnlockedAfterEveryScreen) {
  auto t = SignOnScreen();
  struct Step {
    std::vector<std::string> actions;  // the last one sends
    int row;                           // where the answer shows
    const char* shows;                 // part of that row
    const char* formatted;             // status field 2: "F" or "U"
  } steps[] = {
      {{"MoveCursor(10,37)", "String(\"ADMIN01\")", "Enter()"},
       kMessageRow,
       "Please enter Password",
       "F"},
      {{"PF(1)"}, kMessageRow, "Invalid key pressed", "F"},
      {{"PA(1)"}, kMessageRow, "Invalid key pressed", "F"},
      {{"Clear()"}, kMessageRow, "Invalid key pressed", "F"},
      {{"MoveCursor(10,37)", "String(\"user01\")", "MoveCursor(12,37)", "String(\"pass01\")",
        "Enter()"},
       0,
       "KN00",
       "F"},
      // Transaction Reports, a program this build does not have.
      {{"String(\"9\")", "Enter()"}, 0, "abend AEI0", "U"},
      {{"String(\"KL00\")", "Enter()"}, 0, "KL00", "F"},
      {{"PF(3)"}, 0, "Thank you", "U"},
      {{"String(\"ZZZZ\")", "Enter()"}, 0, "ZZZZ", "U"},
      {{"MoveCursor(2,0)", "String(\"kl00\")", "Enter()"}, 0, "KL00", "F"},
  };
  for (const Step& s : steps) {
    const std::string& last = s.actions.back();
    for (const std::string& a : s.actions) ASSERT_TRUE(t->Do(a).ok) << a;
    ASSERT_TRUE(t->Do("Wait(5,Unlock)").ok) << last << region_.console();
    EXPECT_EQ(t->StatusField(1), "U") << last;
    EXPECT_EQ(t->StatusField(2), s.formatted) << last;
    EXPECT_NE(t->Row(s.row).find(s.shows), std::string::npos) << last << ": " << t->Row(s.row);
  }
}

TEST_F(RegionE2eTest, TwoTerminalsAtOnce) {
  auto a = SignOnScreen();
  auto b = SignOnScreen();
  ASSERT_TRUE(a->Do("MoveCursor(10,37)").ok);
  ASSERT_TRUE(a->Do("String(\"ADMIN01\")").ok);  // a half-typed screen on A
  SignOn(*b, kUser, "BAD");
  SignOn(*a, "", "");
  EXPECT_EQ(b->Row(kMessageRow), " Wrong Password. Try again ...");
  EXPECT_EQ(a->Row(kMessageRow), " Please enter Password ...");
  // A leaving does not disturb B.
  ASSERT_TRUE(a->Do("Disconnect()").ok);
  SignOn(*b, "", kUserPassword);
  ASSERT_TRUE(b->Do("Wait(5,Unlock)").ok);
  EXPECT_NE(b->Row(0).find("KN00"), std::string::npos) << b->Row(0);
}

// The limit and idle settings reach the listener: a second connection from
// the address gets the notice, and the sign-on screen counts as outside a
// conversation.
TEST(RegionE2eLimitsTest, PerAddressLimitAndIdleTimeoutAtTheSignOn) {
  RegionProcess region({"--max-per-address", "1", "--idle-timeout", "1"});
  ASSERT_NE(region.port(), 0) << region.console();
  S3270 t;
  ASSERT_TRUE(t.Do("Connect(" + region.address() + ")").ok) << region.console();
  ASSERT_TRUE(t.Do("Wait(10,InputField)").ok);
  testing::RawClient second(region.port());
  EXPECT_TRUE(second.WaitClosed());
  EXPECT_NE(second.received().find("Too many terminals are connected from your address"),
            std::string::npos)
      << second.received();
  EXPECT_TRUE(t.Do("Wait(15,Disconnect)").ok) << region.console();
  EXPECT_TRUE(::quorvane::testing::WaitUntil(
      [&] {
        return region.console().find("disconnected: idle for 1 s outside a conversation") !=
               std::string::npos;
      },
      std::chrono::seconds(10)))
      << region.console();
}

std::string Ebcdic(std::string_view latin1) {
  std::string out;
  for (char c : latin1) out.push_back(static_cast<char>(datastream::cp037::FromLatin1(c)));
  return out;
}

// The screen after a wrong password carries the user id back, never the
// password: its bytes are nowhere in the data stream the region sends.
TEST_F(RegionE2eTest, AWrongPasswordIsNotSentBack) {
  using namespace std::string_literals;
  testing::RawClient c(region_.port());
  ASSERT_TRUE(c.Negotiate()) << region_.console();
  const int user = kUserIdField.first * 80 + kUserIdField.second;
  const int password = kPasswordField.first * 80 + kPasswordField.second;
  std::string record = "\x7D"s;  // ENTER, the cursor, then each field after an SBA
  datastream::AppendAddress(password + 7, &record);
  record += "\x11"s;
  datastream::AppendAddress(user, &record);
  record += Ebcdic(::quorvane::testing::kRegionAdmin);
  record += "\x11"s;
  datastream::AppendAddress(password, &record);
  record += Ebcdic("SECRET2");
  c.ClearReceived();
  ASSERT_TRUE(c.Send(record + "\xFF\xEF"s));
  ASSERT_TRUE(c.ReadUntil(Ebcdic("Wrong Password. Try again ..."))) << region_.console();
  ASSERT_TRUE(c.ReadUntil("\xFF\xEF"s));
  EXPECT_NE(c.received().find(Ebcdic(::quorvane::testing::kRegionAdmin)), std::string::npos);
  EXPECT_EQ(c.received().find(Ebcdic("SECRET2")), std::string::npos);
}

TEST(RegionE2eTlsTest, TlsListener) {
  const fs::path dir = ::quorvane::testing::FreshTestDir("qv-e2e-tls-");
  testing::TestCertificate tls;
  ASSERT_TRUE(testing::MakeTestCertificate(dir, &tls)) << "openssl missing? scripts/deps.sh test";
  const std::string& cert = tls.cert;
  const std::string& key = tls.key;
  {
    RegionProcess region({"--tls-cert", cert, "--tls-key", key});
    ASSERT_NE(region.port(), 0) << region.console();
    S3270 t({"-cafile", cert});
    ASSERT_TRUE(t.Do("Connect(L:localhost:" + std::to_string(region.port()) + ")").ok);
    ASSERT_TRUE(t.Do("Wait(10,InputField)").ok);
    EXPECT_EQ(t.Do("Query(Tls)").Text(), "secure host-verified\n");
    EXPECT_EQ(t.Cursor(), kUserIdField);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvane::terminal
