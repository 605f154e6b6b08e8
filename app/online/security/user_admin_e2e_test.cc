// End to end: an administrator adds, changes and deletes a user through the
// administration menu of a real `quorvane region`, driven by the real s3270
// emulator, while a second terminal signs on as that user.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/platform/testing/region_process.h"
#include "app/platform/testing/s3270_driver.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using terminal::testing::S3270;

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
  Operator admin(region);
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

  const std::string console = region.console();
  for (const char* secret : {"FIRSTPW", "NEWPW", kAdminPassword}) {
    EXPECT_EQ(console.find(secret), std::string::npos) << "a password on the console";
  }
}

}  // namespace
}  // namespace quorvane
