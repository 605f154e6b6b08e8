// `quorvane region` as a process: first start creates the sample data and
// shows a generated password once, on standard output and never on the
// console; a second start leaves the data alone; SIGTERM stops it cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/platform/testing/process.h"
#include "app/platform/testing/scratch.h"

namespace {

namespace fs = std::filesystem;
using quorvane::testing::BackgroundProcess;
using quorvane::testing::ProcessOptions;
using quorvane::testing::ProcessResult;
using quorvane::testing::RunProcess;
using quorvane::testing::WaitUntil;

// Drives the built binary as a child process and judges it by exit code, standard output, standard
// error and the files left on disk. Tests that need a live region build its command line with
// Region, hold it as a BackgroundProcess and wait for Started before stopping it; bad command
// lines go through RunToEnd, which expects the process to end by itself. Every test works in its
// own folder from FreshTestDir and removes it last, so a failed ASSERT leaves the folder behind
// for inspection.
const std::string kQuorvane = std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane";

// A file that cannot be opened reads as an empty string, which lets Started poll the console
// before the region has created it.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// `quorvane region` on DIR/data with no listener and its console in `console`.
ProcessOptions Region(const fs::path& dir, const fs::path& console,
                      std::vector<std::string> env = {}) {
  // The administrator password is removed from the child's environment: one set where the tests
  // run would otherwise take the place of the generated one.
  return {.argv = {kQuorvane, "region", "--data", (dir / "data").string(), "--listen", "",
                   "--console", console.string()},
          .env = std::move(env),
          .unset_env = {"QUORVANE_ADMIN_PASSWORD"}};
}

// Waits until the region's console says it started (or it ended).
bool Started(BackgroundProcess& region, const fs::path& console) {
  // The Running check ends the wait early when the region dies, instead of using up the 20
  // seconds; callers then learn of the failure from the exit code.
  return WaitUntil(
      [&] { return ReadAll(console).find("started") != std::string::npos || !region.Running(); },
      std::chrono::seconds(20));
}

// Runs the region until its console says it started, then stops it.
ProcessResult RunOnce(const fs::path& dir, const fs::path& console,
                      std::vector<std::string> env = {}) {
  BackgroundProcess region(Region(dir, console, std::move(env)));
  // EXPECT, not ASSERT: the function returns a value, and Stop must run in either case.
  EXPECT_TRUE(Started(region, console)) << ReadAll(console);
  return region.Stop();
}

TEST(RegionCommandTest, FirstStartCreatesSampleDataAndShowsAGeneratedPasswordOnce) {
  fs::path dir = quorvane::testing::FreshTestDir("region_cmd_");
  // The user's password is given but the administrator's is not, so exactly one of the two has to
  // be generated. The id is in lower case to show that it is stored as BOSS.
  ProcessResult first =
      RunOnce(dir, dir / "console1", {"QUORVANE_ADMIN_ID=boss", "QUORVANE_USER_PASSWORD=given1"});
  ASSERT_EQ(first.exit_code, 0) << first.Describe();
  for (const char* ds : {"USRSEC", "TRANSACT", "ACCTFILE", "CARDFILE", "XREFFILE", "CUSTFILE"}) {
    EXPECT_TRUE(fs::exists(dir / "data" / (std::string(ds) + ".db"))) << ds;
  }
  // Masked to the nine permission bits, the mode must be exactly 0700.
  EXPECT_EQ(fs::status(dir / "data").permissions() & fs::perms::all, fs::perms::owner_all);
  const std::string& out = first.out;
  std::size_t at = out.find("BOSS");
  ASSERT_NE(at, std::string::npos) << out;
  std::size_t pw = out.find("password ", at);
  ASSERT_NE(pw, std::string::npos) << out;
  // "password " is 9 characters long and a generated password 8.
  std::string password = out.substr(pw + 9, 8);
  EXPECT_EQ(password.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos);
  EXPECT_EQ(out.find("GIVEN1"), std::string::npos) << "a password that was set is not shown";
  EXPECT_EQ(ReadAll(dir / "console1").find(password), std::string::npos);
  // The generated password is the administrator's in USRSEC.
  ProcessResult unload = RunProcess(
      {.argv = {kQuorvane, "file", "unload", "data/USRSEC.db", "--to", "usrsec.txt"}, .cwd = dir});
  ASSERT_EQ(unload.exit_code, 0) << unload.Describe();
  EXPECT_EQ(ReadAll(dir / "usrsec.txt").substr(0, 8), "BOSS    ");
  // The id takes 8 bytes and the two names 20 each, so the password starts at 48 and fills 8
  // bytes; the type, 'A', follows at 56.
  EXPECT_EQ(ReadAll(dir / "usrsec.txt").substr(48, 9), password + "A");

  // A second start finds the data and creates nothing.
  ProcessResult second = RunOnce(dir, dir / "console2");
  ASSERT_EQ(second.exit_code, 0) << second.Describe();
  EXPECT_EQ(second.out, "");
  fs::remove_all(dir);
}

// Runs `quorvane region ARGS...` to its end.
ProcessResult RunToEnd(const std::vector<std::string>& args) {
  ProcessOptions o{.argv = {kQuorvane, "region"}};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  return RunProcess(o);
}

TEST(RegionCommandTest, BadSettingsAreRefusedBeforeAnythingIsCreated) {
  fs::path dir = quorvane::testing::FreshTestDir("region_bad_");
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
    ProcessResult r = RunToEnd(args);
    EXPECT_EQ(r.exit_code, 1) << c.says << ": " << r.Describe();
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // All cases share one data path, so a case that created it would make the later ones fail here
    // too.
    EXPECT_FALSE(fs::exists(data)) << c.says;
  }
  fs::remove_all(dir);
}

TEST(RegionCommandTest, ASecondRegionOnTheSameDataIsRefused) {
  fs::path dir = quorvane::testing::FreshTestDir("region_two_");
  BackgroundProcess first(Region(dir, dir / "console"));
  ASSERT_TRUE(Started(first, dir / "console")) << ReadAll(dir / "console");
  // Started has already returned for the first region, so it is up, and stays up, while the second
  // one tries the same folder.
  ProcessResult second = RunToEnd({"--data", (dir / "data").string(), "--listen", ""});
  ProcessResult stopped = first.Stop();
  EXPECT_EQ(second.exit_code, 1) << second.Describe();
  EXPECT_NE(second.err.find("another region is running on"), std::string::npos) << second.err;
  EXPECT_EQ(stopped.exit_code, 0) << stopped.Describe();
  fs::remove_all(dir);
}

}  // namespace
