// End to end: the real `quorvane region` process on loopback, driven by the
// real s3270 emulator. The region's first start creates the sample users.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "app/platform/terminal/s3270_driver.h"
#include "app/platform/terminal/test_certificate.h"

namespace quorvane::terminal {
namespace {

namespace fs = std::filesystem;
using testing::S3270;

constexpr const char* kAdmin = "ADMIN01";
constexpr const char* kAdminPassword = "SECRET1";
constexpr const char* kUser = "USER01";
constexpr const char* kUserPassword = "PASS01";

// Sign-on screen positions (0-based row, column).
constexpr std::pair<int, int> kUserIdField{10, 37};
constexpr std::pair<int, int> kPasswordField{12, 37};
constexpr int kMessageRow = 21;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A region on a fresh data directory, listening on a port the system picks.
class RegionProcess {
 public:
  explicit RegionProcess(std::vector<std::string> extra = {}) {
    dir_ = fs::temp_directory_path() /
           ("qv-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path console = dir_ / "console";
    pid_ = fork();
    if (pid_ == 0) {
      if (!std::freopen((dir_ / "stdout").c_str(), "w", stdout)) _exit(126);
      setenv("QUORVANE_ADMIN_ID", kAdmin, 1);
      setenv("QUORVANE_ADMIN_PASSWORD", kAdminPassword, 1);
      setenv("QUORVANE_USER_ID", kUser, 1);
      setenv("QUORVANE_USER_PASSWORD", kUserPassword, 1);
      const std::string bin = std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane";
      std::vector<std::string> args = {
          bin,        "region",      "--data",    (dir_ / "data").string(),
          "--listen", "127.0.0.1:0", "--console", console.string()};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(bin.c_str(), argv.data());
      _exit(127);
    }
    // The port is in the listener's console line.
    const std::string marker = "listening on 127.0.0.1:";
    for (int i = 0; i < 1000 && port_ == 0; ++i) {
      const std::string text = ReadAll(console);
      const std::size_t at = text.find(marker);
      if (at != std::string::npos) port_ = std::atoi(text.c_str() + at + marker.size());
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  ~RegionProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    fs::remove_all(dir_);
  }

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string console() const { return ReadAll(dir_ / "console"); }
  const fs::path& dir() const { return dir_; }

 private:
  static inline int counter_ = 0;
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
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

TEST_F(RegionE2eTest, SignOnScreenOnConnect) {
  auto t = SignOnScreen();
  EXPECT_NE(t->Row(0).find("KL00"), std::string::npos) << t->Row(0);
  EXPECT_NE(t->Row(1).find("KOLGN00R"), std::string::npos) << t->Row(1);
  EXPECT_NE(t->Row(6).find("QUORVANE"), std::string::npos) << "APPLID";
  EXPECT_EQ(t->Cursor(), kUserIdField);
  EXPECT_EQ(t->StatusField(2), "F");

  // The password field hides what is typed.
  const std::vector<std::string> cells = t->Cells();
  ASSERT_EQ(cells.size(), 1920u);
  const std::string& attr = cells[kPasswordField.first * 80 + kPasswordField.second - 1];
  ASSERT_EQ(attr.rfind("SF(c0=", 0), 0u) << attr;
  EXPECT_EQ(std::stoi(attr.substr(6, 2), nullptr, 16) & 0x2C, 0x0C) << attr;
  ASSERT_TRUE(t->Do("MoveCursor(12,37)").ok);
  ASSERT_TRUE(t->Do("String(\"VISIBLE\")").ok);
  EXPECT_EQ(t->Row(12).find("VISIBLE"), std::string::npos);
}

TEST_F(RegionE2eTest, SignOnMessagesAndCursor) {
  auto t = SignOnScreen();
  struct Case {
    const char* user;
    const char* password;
    const char* message;
    std::pair<int, int> cursor;
  };
  for (const Case& c : {
           Case{"", "", "Please enter User ID ...", kUserIdField},
           Case{kAdmin, "", "Please enter Password ...", kPasswordField},
           Case{kAdmin, "WRONG", "Wrong Password. Try again ...", kPasswordField},
           Case{"nobody", "X", "User not found. Try again ...", kUserIdField},
       }) {
    ASSERT_TRUE(t->Do("Clear()").ok);  // a fresh screen with empty fields
    ASSERT_TRUE(t->Do("Wait(5,InputField)").ok);
    SignOn(*t, c.user, c.password);
    EXPECT_EQ(t->Row(kMessageRow), std::string(" ") + c.message) << c.user << "/" << c.password;
    EXPECT_EQ(t->Cursor(), c.cursor) << c.message;
    EXPECT_EQ(t->StatusField(1), "U") << "keyboard unlocked";
    // The typed user id stays on the screen, as typed.
    EXPECT_NE(t->Row(kUserIdField.first).find(c.user), std::string::npos) << c.message;
  }
  EXPECT_EQ(region_.console().find("WRONG"), std::string::npos) << "no field data on the console";
}

TEST_F(RegionE2eTest, RightPasswordInLowerCaseReachesTheMenuTransfer) {
  auto t = SignOnScreen();
  SignOn(*t, "admin01", "secret1");
  ASSERT_TRUE(t->Do("Wait(5,Unlock)").ok);
  // The administration menu is not installed: the region's abend line on a
  // cleared screen.
  EXPECT_EQ(t->StatusField(2), "U");
  const std::string line = t->Row(0);
  EXPECT_NE(line.find("KL00"), std::string::npos) << line;
  EXPECT_NE(line.find("KOLGN00R"), std::string::npos) << line;
  EXPECT_NE(line.find("AEI0"), std::string::npos) << line;
  EXPECT_EQ(t->Row(1), "");
}

TEST_F(RegionE2eTest, ClearAndAnUnhandledKeyAreInvalid) {
  auto t = SignOnScreen();
  for (const char* key : {"Clear()", "PF(1)", "PA(1)", "PF(22)"}) {
    ASSERT_TRUE(t->Do("MoveCursor(10,37)").ok);
    ASSERT_TRUE(t->Do("String(\"TYPED\")").ok);
    ASSERT_TRUE(t->Do(key).ok) << key;
    ASSERT_TRUE(t->Do("Wait(5,InputField)").ok) << key;
    EXPECT_EQ(t->Row(kMessageRow), " Invalid key pressed. Please see below...") << key;
    EXPECT_EQ(t->Row(kUserIdField.first).find("TYPED"), std::string::npos)
        << key << ": the fields go out empty";
    EXPECT_EQ(t->StatusField(1), "U") << key;
  }
}

TEST_F(RegionE2eTest, FarewellThenATransactionIdOnTheUnformattedScreen) {
  auto t = SignOnScreen();
  ASSERT_TRUE(t->Do("PF(3)").ok);
  ASSERT_TRUE(t->Do("Wait(5,Unlock)").ok);
  EXPECT_EQ(t->Row(0), "Thank you for using Quorvane application...");
  EXPECT_EQ(t->StatusField(2), "U");

  // An unknown id, typed where the cursor is (over the farewell).
  ASSERT_TRUE(t->Do("String(\"ZZZZ\")").ok);
  ASSERT_TRUE(t->Do("Enter()").ok);
  ASSERT_TRUE(t->Do("Wait(5,Unlock)").ok);
  EXPECT_NE(t->Row(0).find("ZZZZ"), std::string::npos) << t->Row(0);
  EXPECT_EQ(t->StatusField(2), "U");

  // The sign-on's id, typed in lower case on the next line: a new conversation.
  ASSERT_TRUE(t->Do("MoveCursor(2,0)").ok);
  ASSERT_TRUE(t->Do("String(\"kl00\")").ok);
  ASSERT_TRUE(t->Do("Enter()").ok);
  ASSERT_TRUE(t->Do("Wait(5,InputField)").ok);
  EXPECT_EQ(t->Cursor(), kUserIdField);
  EXPECT_EQ(t->Row(kMessageRow), "");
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
  EXPECT_NE(b->Row(0).find("AEI0"), std::string::npos) << b->Row(0);
}

TEST(RegionE2eTlsTest, TlsListener) {
  const fs::path dir = fs::temp_directory_path() / ("qv-e2e-tls-" + std::to_string(getpid()));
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
