// End to end: an administrator adds, changes and deletes a user through the
// administration menu of a real `quorvane region`, driven by the real s3270
// emulator, while a second terminal signs on as that user; the region's
// console keeps the audit line of every step.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/testing/region_process.h"
#include "app/platform/testing/s3270_driver.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::S3270;

constexpr const char* kAdmin = testing::kRegionAdmin;
constexpr const char* kAdminPassword = testing::kRegionAdminPassword;
constexpr int kMessageRow = 21;

// A region on a fresh data directory, on a port the system picks.
class RegionProcess : public testing::RegionProcess {
 public:
  RegionProcess()
      : testing::RegionProcess({.binary = std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane",
                                .extra = {"--programs", QUORVANE_TEST_PROGRAM_DIR}}) {}
};

// One s3270 terminal with the steps the walk takes.
class Operator {
 public:
  explicit Operator(const RegionProcess& region) {
    EXPECT_TRUE(t_.Do("Connect(" + region.address() + ")").ok) << region.console();
    EXPECT_TRUE(t_.Do("Wait(10,InputField)").ok);
  }

  // Erases the field at (row, col) and types `text` into it.
  void Type(int row, int col, const std::string& text) {
    ASSERT_TRUE(t_.Do("MoveCursor(" + std::to_string(row) + "," + std::to_string(col) + ")").ok);
    ASSERT_TRUE(t_.Do("EraseEOF()").ok);
    if (!text.empty()) ASSERT_TRUE(t_.Do("String(\"" + text + "\")").ok);
  }
  // Presses a key ("Enter()", "PF(3)") and waits for the answer.
  void Press(const std::string& key) {
    ASSERT_TRUE(t_.Do(key).ok) << key;
    ASSERT_TRUE(t_.Do("Wait(10,Unlock)").ok) << key;
  }
  void SignOn(const std::string& user, const std::string& password) {
    Type(10, 37, user);
    Type(12, 37, password);
    Press("Enter()");
  }
  // Types an option number where the menu puts the cursor.
  void Choose(const std::string& option) {
    ASSERT_TRUE(t_.Do("EraseEOF()").ok);
    ASSERT_TRUE(t_.Do("String(\"" + option + "\")").ok);
    Press("Enter()");
  }

  std::string Program() { return t_.Row(1); }  // the header line naming the program
  std::string Message() { return t_.Row(kMessageRow); }

 private:
  S3270 t_;
};

// The audit lines of the console file, without their timestamps; each
// must have the word "audit" right after the timestamp.
std::vector<std::string> AuditLines(const std::string& console) {
  static const std::regex kLine(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} audit (.*)$)");
  std::vector<std::string> out;
  std::istringstream in(console);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, kLine)) {
      out.push_back(m[1]);
    } else {
      EXPECT_EQ(line.find(" audit "), std::string::npos) << "out of shape: " << line;
    }
  }
  return out;
}

// The terminal an audit line names ("terminal=T0001").
std::string TerminalOf(const std::string& line) {
  static const std::regex kTerminal(R"( terminal=(T\d+) )");
  std::smatch m;
  return std::regex_search(line, m, kTerminal) ? m[1].str() : std::string();
}

bool Installed(const char* program) {
  return fs::exists(fs::path(QUORVANE_TEST_PROGRAM_DIR) / (std::string(program) + ".so"));
}

TEST(UserAdminE2eTest, AddSignOnUpdateDeleteThroughTheMenu) {
  if (!Installed("KOSUP01R")) {
    GTEST_SKIP() << "the administration menu KOSUP01R is not built yet (no KOSUP01R module in "
                 << QUORVANE_TEST_PROGRAM_DIR << "): the walk goes through it";
  }
  RegionProcess region;
  ASSERT_NE(region.port(), 0) << region.console();
  std::optional<Operator> admin_terminal(region);
  Operator& admin = *admin_terminal;
  admin.SignOn(kAdmin, kAdminPassword);
  ASSERT_NE(admin.Program().find("KOSUP01R"), std::string::npos) << admin.Program();

  // Option 2: add an administrator WALK01.
  admin.Choose("02");
  ASSERT_NE(admin.Program().find("KOOPR01R"), std::string::npos) << admin.Program();
  admin.Type(8, 20, "Walter");
  admin.Type(8, 57, "Walk");
  admin.Type(11, 20, "WALK01");
  admin.Type(11, 57, "FIRSTPW");
  admin.Type(14, 20, "A");
  admin.Press("Enter()");
  EXPECT_EQ(admin.Message(), " User WALK01 has been added ...");

  // A second terminal signs on as the new user.
  Operator user(region);
  user.SignOn("WALK01", "FIRSTPW");
  EXPECT_NE(user.Program().find("KOSUP01R"), std::string::npos) << user.Program();

  // Option 3: its password changed.
  admin.Press("PF(3)");
  ASSERT_NE(admin.Program().find("KOSUP01R"), std::string::npos) << admin.Program();
  admin.Choose("03");
  ASSERT_NE(admin.Program().find("KOOPR02R"), std::string::npos) << admin.Program();
  admin.Type(6, 23, "WALK01");
  admin.Press("Enter()");
  EXPECT_EQ(admin.Message(), " Press PF5 key to save your updates ...");
  admin.Type(13, 20, "NEWPW");
  admin.Press("PF(5)");
  EXPECT_EQ(admin.Message(), " User WALK01 has been updated ...");

  // The old password no longer signs on, the new one does.
  user.Press("PF(3)");
  user.SignOn("WALK01", "FIRSTPW");
  EXPECT_EQ(user.Message(), " Wrong Password. Try again ...");
  user.SignOn("WALK01", "NEWPW");
  EXPECT_NE(user.Program().find("KOSUP01R"), std::string::npos) << user.Program();

  // Option 4: the user deleted.
  admin.Press("PF(12)");
  ASSERT_NE(admin.Program().find("KOSUP01R"), std::string::npos) << admin.Program();
  admin.Choose("04");
  ASSERT_NE(admin.Program().find("KOOPR03R"), std::string::npos) << admin.Program();
  admin.Type(6, 23, "WALK01");
  admin.Press("PF(5)");
  EXPECT_EQ(admin.Message(), " User WALK01 has been deleted ...");

  // And it can no longer sign on.
  user.Press("PF(3)");
  user.SignOn("WALK01", "NEWPW");
  EXPECT_EQ(user.Message(), " User not found. Try again ...");

  // The administrator's terminal goes away while signed on.
  admin.Press("PF(3)");
  ASSERT_NE(admin.Program().find("KOSUP01R"), std::string::npos) << admin.Program();
  admin_terminal.reset();

  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    lines = AuditLines(region.console_file());
    if (!lines.empty() && lines.back().starts_with("event=disconnect ")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  ASSERT_GE(lines.size(), 3u) << region.console();
  const std::string a = "terminal=" + TerminalOf(lines[0]) + " address=127.0.0.1";
  const std::string u = "terminal=" + TerminalOf(lines[2]) + " address=127.0.0.1";
  EXPECT_NE(a, u);
  const std::vector<std::string> want = {
      "event=signon user=ADMIN01 " + a + " type=A",
      "event=add user=ADMIN01 " + a +
          " tran=KP01 program=KOOPR01R dataset=USRSEC key=WALK01 "
          "fields=usr_first_name,usr_last_name,usr_password,usr_type usr_type=A",
      "event=signon user=WALK01 " + u + " type=A",
      "event=update user=ADMIN01 " + a +
          " tran=KP02 program=KOOPR02R dataset=USRSEC key=WALK01 fields=usr_password",
      "event=signoff user=WALK01 " + u,
      "event=signon user=WALK01 " + u + " type=A",
      "event=delete user=ADMIN01 " + a + " tran=KP03 program=KOOPR03R dataset=USRSEC key=WALK01",
      "event=signoff user=WALK01 " + u,
      "event=disconnect user=ADMIN01 " + a,
  };
  EXPECT_EQ(lines, want) << region.console();

  const std::string console = region.console();
  for (const char* secret : {"FIRSTPW", "NEWPW", kAdminPassword}) {
    EXPECT_EQ(console.find(secret), std::string::npos) << "a password on the console";
  }
}

}  // namespace
}  // namespace quorvane
