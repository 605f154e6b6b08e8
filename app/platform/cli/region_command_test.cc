// `quorvane region` as a process: first start creates the sample data and
// shows a generated password once, on standard output and never on the
// console; a second start leaves the data alone; SIGTERM stops it cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs the region until its console says it started, then stops it.
// Returns the exit status; stdout goes to `out`.
int RunOnce(const fs::path& dir, const fs::path& out, const fs::path& console,
            std::vector<std::string> env) {
  pid_t pid = ::fork();
  if (pid == 0) {
    FILE* f = std::freopen(out.c_str(), "w", stdout);
    (void)f;
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::string bin = std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane";
    ::execl(bin.c_str(), bin.c_str(), "region", "--data", (dir / "data").c_str(), "--listen", "",
            "--console", console.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 500 && ReadAll(console).find("started") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RegionCommandTest, FirstStartCreatesSampleDataAndShowsAGeneratedPasswordOnce) {
  fs::path dir = fs::temp_directory_path() / ("region_cmd_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<std::string> env{"QUORVANE_ADMIN_ID=boss", "QUORVANE_USER_PASSWORD=given1"};
  ::unsetenv("QUORVANE_ADMIN_PASSWORD");
  ASSERT_EQ(RunOnce(dir, dir / "out1", dir / "console1", env), 0);
  for (const char* ds : {"USRSEC", "TRANSACT", "ACCTFILE", "CARDFILE", "XREFFILE", "CUSTFILE"}) {
    EXPECT_TRUE(fs::exists(dir / "data" / (std::string(ds) + ".db"))) << ds;
  }
  EXPECT_EQ(fs::status(dir / "data").permissions() & fs::perms::all, fs::perms::owner_all);
  std::string out = ReadAll(dir / "out1");
  std::size_t at = out.find("BOSS");
  ASSERT_NE(at, std::string::npos) << out;
  std::size_t pw = out.find("password ", at);
  ASSERT_NE(pw, std::string::npos) << out;
  std::string password = out.substr(pw + 9, 8);
  EXPECT_EQ(password.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos);
  EXPECT_EQ(out.find("GIVEN1"), std::string::npos) << "a password that was set is not shown";
  EXPECT_EQ(ReadAll(dir / "console1").find(password), std::string::npos);
  // The generated password is the administrator's in USRSEC.
  std::string unload = "cd " + dir.string() + " && " + QUORVANE_TEST_BIN_DIR +
                       "/quorvane file unload data/USRSEC.db --to usrsec.txt >/dev/null";
  ASSERT_EQ(std::system(unload.c_str()), 0);
  EXPECT_EQ(ReadAll(dir / "usrsec.txt").substr(0, 8), "BOSS    ");
  EXPECT_EQ(ReadAll(dir / "usrsec.txt").substr(48, 9), password + "A");

  // A second start finds the data and creates nothing.
  ASSERT_EQ(RunOnce(dir, dir / "out2", dir / "console2", {}), 0);
  EXPECT_EQ(ReadAll(dir / "out2"), "");
  fs::remove_all(dir);
}

// Runs `quorvane region ARGS...` to its end; returns the exit status and
// standard error.
int RunToEnd(const std::vector<std::string>& args, std::string* err, const fs::path& tmp) {
  std::string cmd = std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane region";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " >/dev/null 2>" + (tmp / "err").string();
  int rc = std::system(cmd.c_str());
  *err = ReadAll(tmp / "err");
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(RegionCommandTest, BadSettingsAreRefusedBeforeAnythingIsCreated) {
  fs::path dir = fs::temp_directory_path() / ("region_bad_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string data = (dir / "data").string();
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--listen", "foo"}, "--listen takes HOST:PORT"},
      {{"--listen", "127.0.0.1:99999"}, "--listen takes HOST:PORT"},
      {{"--tls-cert", "/nonexistent.pem"}, "--tls-cert and --tls-key go together"},
      {{"--tls-cert", "/nonexistent.pem", "--tls-key", "/nonexistent.pem"}, "cannot read"},
      {{"--applid", "TOOLONGID"}, "--applid and --sysid"},
      {{"--hold-wait", "0"}, "--hold-wait"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--data", data};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string err;
    EXPECT_EQ(RunToEnd(args, &err, dir), 1) << c.says;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(data)) << c.says;
  }
  fs::remove_all(dir);
}

TEST(RegionCommandTest, ASecondRegionOnTheSameDataIsRefused) {
  fs::path dir = fs::temp_directory_path() / ("region_two_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  pid_t pid = ::fork();
  if (pid == 0) {
    FILE* f = std::freopen("/dev/null", "w", stdout);
    (void)f;
    std::string bin = std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane";
    ::execl(bin.c_str(), bin.c_str(), "region", "--data", (dir / "data").c_str(), "--listen", "",
            "--console", (dir / "console").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 500 && ReadAll(dir / "console").find("started") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string err;
  int second = RunToEnd({"--data", (dir / "data").string(), "--listen", ""}, &err, dir);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(second, 1);
  EXPECT_NE(err.find("another region is running on"), std::string::npos) << err;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fs::remove_all(dir);
}

}  // namespace
