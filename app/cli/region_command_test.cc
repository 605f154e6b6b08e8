// `quorvane region` as a process: first start creates the sample data and
// shows a generated password once, on standard output and never on the
// console, and keeps it in an owner-only file until it is changed; a start
// that cannot listen creates nothing; a second start leaves the data alone;
// the connect command it prints connects; SIGTERM and SIGINT stop it
// cleanly, SIGHUP reopens its console file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "app/common/user_record.h"
#include "app/common/xref_record.h"
#include "app/platform/filestore/keyed_file.h"
#include "app/platform/testing/process.h"
#include "app/platform/testing/s3270_driver.h"
#include "app/platform/testing/scratch.h"

namespace {

namespace fs = std::filesystem;
using quorvane::testing::BackgroundProcess;
using quorvane::testing::ProcessOptions;
using quorvane::testing::ProcessResult;
using quorvane::testing::RunProcess;
using quorvane::testing::WaitUntil;

const std::string kQuorvane = std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane";

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// `quorvane region` on DIR/data on a free port and its console in `console`.
ProcessOptions Region(const fs::path& dir, const fs::path& console,
                      std::vector<std::string> env = {}) {
  return {.argv = {kQuorvane, "region", "--data", (dir / "data").string(), "--listen",
                   "127.0.0.1:0", "--console", console.string()},
          .env = std::move(env),
          .unset_env = {"QUORVANE_ADMIN_PASSWORD"}};
}

// Waits until the region's console says it started (or it ended).
bool Started(BackgroundProcess& region, const fs::path& console) {
  return WaitUntil(
      [&] { return ReadAll(console).find("started") != std::string::npos || !region.Running(); },
      std::chrono::seconds(20));
}

// Runs the region until its console says it started, then stops it.
ProcessResult RunOnce(const fs::path& dir, const fs::path& console,
                      std::vector<std::string> env = {}) {
  BackgroundProcess region(Region(dir, console, std::move(env)));
  EXPECT_TRUE(Started(region, console)) << ReadAll(console);
  return region.Stop();
}

// What a start said on standard output besides the command that connects.
std::string StartNotes(const std::string& out) {
  std::istringstream lines(out);
  std::string notes;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("Connect with: ")) notes += line + "\n";
  }
  return notes;
}

// The password the first start's output gives for user `id`.
std::string ShownPassword(const std::string& out, const std::string& id) {
  std::size_t at = out.find(id);
  if (at == std::string::npos) return "";
  std::size_t pw = out.find("password ", at);
  return pw == std::string::npos ? "" : out.substr(pw + 9, 8);
}

// The paths of XREFFILE.db in `dir`, as "NAME offset length unique|any".
std::vector<std::string> XrefPaths(const fs::path& dir) {
  std::unique_ptr<quorvane::filestore::KeyedFile> f;
  std::vector<quorvane::filestore::PathAttributes> paths;
  quorvane::Status s = quorvane::filestore::KeyedFile::Open(
      (dir / "XREFFILE.db").string(), quorvane::filestore::KeyedFile::Mode::kReadOnly, &f);
  if (s.ok()) s = f->Paths(&paths);
  EXPECT_TRUE(s.ok()) << s.message();
  std::vector<std::string> out;
  for (const auto& p : paths) {
    out.push_back(p.name + " " + std::to_string(p.key_offset) + " " + std::to_string(p.key_length) +
                  (p.unique ? " unique" : " any"));
  }
  return out;
}

// XREFACCT, the cards of an account: built by the first start, and by a
// start over a directory whose XREFFILE lacks it (made before it was
// declared, or loaded by hand).
TEST(RegionCommandTest, ARegionBuildsTheAccountPathOfTheCrossReferences) {
  fs::path dir = quorvane::testing::FreshTestDir("region_cmd_");
  const std::vector<std::string> want{
      "XREFACCT " + std::to_string(offsetof(quorvane::common::XrefRecord, xref_acct_id)) + " " +
      std::to_string(sizeof(quorvane::common::XrefRecord::xref_acct_id)) + " any"};
  ASSERT_EQ(RunOnce(dir, dir / "console1").exit_code, 0);
  EXPECT_EQ(XrefPaths(dir / "data"), want);
  {
    std::unique_ptr<quorvane::filestore::KeyedFile> f;
    ASSERT_TRUE(
        quorvane::filestore::KeyedFile::Open((dir / "data" / "XREFFILE.db").string(),
                                             quorvane::filestore::KeyedFile::Mode::kReadWrite, &f)
            .ok());
    ASSERT_TRUE(f->Begin().ok());
    ASSERT_TRUE(f->DropPath("XREFACCT").ok());
    ASSERT_TRUE(f->Commit().ok());
  }
  ASSERT_TRUE(XrefPaths(dir / "data").empty());
  ASSERT_EQ(RunOnce(dir, dir / "console2").exit_code, 0);
  EXPECT_EQ(XrefPaths(dir / "data"), want);
  // And the file checks out with it.
  ProcessResult check =
      RunProcess({.argv = {kQuorvane, "file", "check", "data/XREFFILE.db"}, .cwd = dir});
  EXPECT_EQ(check.exit_code, 0) << check.Describe();
  fs::remove_all(dir);
}

TEST(RegionCommandTest, FirstStartCreatesSampleDataAndShowsAGeneratedPasswordOnce) {
  fs::path dir = quorvane::testing::FreshTestDir("region_cmd_");
  ProcessResult first =
      RunOnce(dir, dir / "console1", {"QUORVANE_ADMIN_ID=boss", "QUORVANE_USER_PASSWORD=given1"});
  ASSERT_EQ(first.exit_code, 0) << first.Describe();
  for (const char* ds : {"USRSEC", "TRANSACT", "ACCTFILE", "CARDFILE", "XREFFILE", "CUSTFILE"}) {
    EXPECT_TRUE(fs::exists(dir / "data" / (std::string(ds) + ".db"))) << ds;
  }
  EXPECT_EQ(fs::status(dir / "data").permissions() & fs::perms::all, fs::perms::owner_all);
  const std::string& out = first.out;
  std::string password = ShownPassword(out, "BOSS");
  ASSERT_EQ(password.size(), 8u) << out;
  EXPECT_EQ(password.find_first_not_of("ABCDEFGHJKMNPQRSTUVWXYZ23456789"), std::string::npos);
  EXPECT_EQ(out.find("GIVEN1"), std::string::npos) << "a password that was set is not shown";
  EXPECT_EQ(ReadAll(dir / "console1").find(password), std::string::npos);
  // The generated password is the administrator's in USRSEC.
  ProcessResult unload = RunProcess(
      {.argv = {kQuorvane, "file", "unload", "data/USRSEC.db", "--to", "usrsec.txt"}, .cwd = dir});
  ASSERT_EQ(unload.exit_code, 0) << unload.Describe();
  EXPECT_EQ(ReadAll(dir / "usrsec.txt").substr(0, 8), "BOSS    ");
  EXPECT_EQ(ReadAll(dir / "usrsec.txt").substr(48, 9), password + "A");
  // It is kept, owner-only, with only the generated one.
  const fs::path kept = dir / "data" / "generated-sign-ons.txt";
  EXPECT_NE(out.find(kept.string()), std::string::npos) << out;
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(ReadAll(kept).find("BOSS " + password + " administrator\n"), std::string::npos);
  EXPECT_EQ(ReadAll(kept).find("GIVEN1"), std::string::npos);

  // A second start finds the data and creates nothing; it names the file,
  // never the password.
  ProcessResult second = RunOnce(dir, dir / "console2");
  ASSERT_EQ(second.exit_code, 0) << second.Describe();
  EXPECT_NE(second.out.find("Generated sign-ons: " + kept.string()), std::string::npos)
      << second.out;
  EXPECT_EQ(second.out.find(password), std::string::npos) << second.out;
  EXPECT_EQ(second.out.find("Created"), std::string::npos) << second.out;
  fs::remove(kept);
  ProcessResult third = RunOnce(dir, dir / "console3");
  ASSERT_EQ(third.exit_code, 0) << third.Describe();
  EXPECT_EQ(StartNotes(third.out), "");
  fs::remove_all(dir);
}

// Sets the password of user `id` in the USRSEC file at `path`.
void ChangePassword(const fs::path& path, const std::string& id, const std::string& password) {
  using quorvane::filestore::KeyedFile;
  std::unique_ptr<KeyedFile> f;
  ASSERT_TRUE(KeyedFile::Open(path.string(), KeyedFile::Mode::kReadWrite, &f).ok());
  std::string key = id;
  key.resize(8, ' ');
  std::string record;
  bool found = false;
  ASSERT_TRUE(f->Get(key, &record, &found).ok());
  ASSERT_TRUE(found) << id;
  std::string padded = password;
  padded.resize(8, ' ');
  record.replace(offsetof(quorvane::common::UserRecord, usr_password), 8, padded);
  ASSERT_TRUE(f->Begin().ok());
  ASSERT_TRUE(f->Replace(record).ok());
  ASSERT_TRUE(f->Commit().ok());
}

TEST(RegionCommandTest, GeneratedSignOnsAreNamedUntilTheirPasswordsChange) {
  fs::path dir = quorvane::testing::FreshTestDir("region_kept_");
  const fs::path kept = dir / "data" / "generated-sign-ons.txt";
  ProcessResult first = RunOnce(dir, dir / "console1", {"QUORVANE_USER_PASSWORD="});
  ASSERT_EQ(first.exit_code, 0) << first.Describe();
  const std::string admin = ShownPassword(first.out, "ADMIN01"),
                    user = ShownPassword(first.out, "USER01");
  ASSERT_EQ(admin.size(), 8u) << first.out;
  ASSERT_EQ(user.size(), 8u) << first.out;

  // One changed: the file keeps the other.
  ChangePassword(dir / "data" / "USRSEC.db", "ADMIN01", "NEWPASS1");
  ProcessResult second = RunOnce(dir, dir / "console2");
  ASSERT_EQ(second.exit_code, 0) << second.Describe();
  EXPECT_NE(second.out.find("Generated sign-ons: " + kept.string()), std::string::npos);
  EXPECT_EQ(ReadAll(kept).find(admin), std::string::npos) << ReadAll(kept);
  EXPECT_NE(ReadAll(kept).find("USER01 " + user + " user"), std::string::npos) << ReadAll(kept);
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Both changed: the file goes, said once.
  ChangePassword(dir / "data" / "USRSEC.db", "USER01", "NEWPASS2");
  ProcessResult third = RunOnce(dir, dir / "console3");
  ASSERT_EQ(third.exit_code, 0) << third.Describe();
  EXPECT_NE(third.out.find("Removed " + kept.string()), std::string::npos) << third.out;
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_EQ(StartNotes(RunOnce(dir, dir / "console4").out), "");
  fs::remove_all(dir);
}

// A socket listening on a free loopback port, closed at the end.
struct TakenPort {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  TakenPort() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
  }
  ~TakenPort() { ::close(fd); }
};

TEST(RegionCommandTest, AFirstStartThatCannotListenCreatesNoUsers) {
  // The TN3270 port taken, or the web page's.
  for (const char* taken_flag : {"--listen", "--web"}) {
    SCOPED_TRACE(taken_flag);
    fs::path dir = quorvane::testing::FreshTestDir("region_taken_");
    const fs::path data = dir / "data";
    {
      TakenPort taken;
      ASSERT_NE(taken.port, 0);
      ProcessOptions o = Region(dir, dir / "c");
      o.unset_env.push_back("QUORVANE_USER_PASSWORD");
      const std::string at = "127.0.0.1:" + std::to_string(taken.port);
      if (taken_flag == std::string("--listen")) {
        o.argv[5] = at;  // the value of --listen
      } else {
        o.argv.insert(o.argv.end(), {taken_flag, at});
      }
      ProcessResult r = RunProcess(o);
      EXPECT_EQ(r.exit_code, 1) << r.Describe();
      EXPECT_NE(r.err.find("cannot listen"), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("password"), std::string::npos) << r.out;
      EXPECT_FALSE(fs::exists(data)) << "the directory it made is gone";
    }
    // So the next start is a first start, with passwords to sign on with.
    ProcessResult again = RunOnce(dir, dir / "c");
    ASSERT_EQ(again.exit_code, 0) << again.Describe();
    EXPECT_EQ(ShownPassword(again.out, "ADMIN01").size(), 8u) << again.out;
    fs::remove_all(dir);
  }
}

TEST(RegionCommandTest, AMissingDataDirectoryIsMadeOnlyInAParentThatExists) {
  fs::path dir = quorvane::testing::FreshTestDir("region_parent_");
  std::ofstream(dir / "plain") << "not a directory";
  struct Case {
    fs::path data;
    const char* says;  // nullptr: made
  } cases[] = {
      {dir / "no" / "such" / "data", "no/such does not exist"},
      {dir / "plain" / "data", "plain is not a directory"},
      {dir / "data/", nullptr},
  };
  for (const Case& c : cases) {
    ProcessOptions o = Region(dir, dir / "console");
    o.argv[3] = c.data.string();  // the value of --data
    if (c.says) {
      ProcessResult r = RunProcess(o);
      EXPECT_EQ(r.exit_code, 1) << r.Describe();
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
      EXPECT_FALSE(fs::exists(dir / "no"));
      continue;
    }
    BackgroundProcess region(o);
    EXPECT_TRUE(Started(region, dir / "console")) << ReadAll(dir / "console");
    EXPECT_EQ(region.Stop().exit_code, 0);
    EXPECT_TRUE(fs::exists(dir / "data" / "USRSEC.db"));
  }
  fs::remove_all(dir);
}

// Standard output a pipe whose reader went away (`quorvane region | tee`,
// then Ctrl-C): the region writes on, stops cleanly on SIGTERM and leaves
// no -wal or -shm file behind.
TEST(RegionCommandTest, AClosedPipeOnStandardOutputDoesNotEndTheRegion) {
  fs::path dir = quorvane::testing::FreshTestDir("region_pipe_");
  ProcessOptions o = Region(dir, dir / "console");
  o.stdout_unread = true;
  BackgroundProcess region(o);
  ASSERT_TRUE(Started(region, dir / "console")) << ReadAll(dir / "console") << region.Err();
  ASSERT_TRUE(region.Running()) << region.Err();
  ProcessResult r = region.Stop();
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_NE(ReadAll(dir / "console").find("QUORVANE stopped"), std::string::npos);
  for (const auto& e : fs::directory_iterator(dir / "data")) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(name.ends_with("-wal") || name.ends_with("-shm")) << name;
  }
  fs::remove_all(dir);
}

// The words of the connect command the region printed on the line that
// starts with `prefix`, without the emulator's name.
std::vector<std::string> ConnectArgs(const std::string& out, const std::string& prefix) {
  std::size_t at = out.find(prefix);
  if (at == std::string::npos) return {};
  at += prefix.size();
  std::istringstream words(out.substr(at, out.find('\n', at) - at));
  std::vector<std::string> args;
  for (std::string w; words >> w;) args.push_back(w);
  return args;
}

TEST(RegionCommandTest, TheConnectCommandItPrintsConnects) {
  fs::path dir = quorvane::testing::FreshTestDir("region_connect_");
  // The certificate as the README makes one.
  ProcessResult cert =
      RunProcess({.argv = {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                           "-keyout", "key.pem", "-out", "cert.pem", "-days", "2", "-subj",
                           "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                  .cwd = dir});
  ASSERT_EQ(cert.exit_code, 0) << cert.Describe();
  const char* const line = "Connect with: c3270 ";
  struct Case {
    std::vector<std::string> flags;
  } cases[] = {
      {{}},
      {{"--tls-cert", (dir / "cert.pem").string(), "--tls-key", (dir / "key.pem").string()}},
  };
  for (const Case& c : cases) {
    ProcessOptions o = Region(dir, dir / ("console" + std::to_string(&c - cases)));
    o.argv.insert(o.argv.end(), c.flags.begin(), c.flags.end());
    BackgroundProcess region(o);
    ASSERT_TRUE(WaitUntil([&] { return region.Out().find(line) != std::string::npos; },
                          std::chrono::seconds(20)))
        << region.Out() << region.Err();
    std::vector<std::string> args = ConnectArgs(region.Out(), line);
    ASSERT_GE(args.size(), 3u) << region.Out();
    EXPECT_EQ(args[0], "-codepage");
    EXPECT_EQ(args[1], "cp037");
    if (!c.flags.empty()) {
      EXPECT_TRUE(args.back().starts_with("L:localhost:")) << region.Out();
      EXPECT_EQ(args[2], "-cafile") << region.Out();
    }
    const std::string host = args.back();
    args.pop_back();
    args.erase(args.begin(), args.begin() + 2);
    quorvane::testing::S3270 terminal(args);
    ASSERT_TRUE(terminal.Do("Connect(" + host + ")").ok) << host;
    ASSERT_TRUE(terminal.Do("Wait(10,InputField)").ok) << host;
    EXPECT_NE(terminal.Row(0).find("KL00"), std::string::npos) << terminal.Row(0);
    EXPECT_EQ(region.Stop().exit_code, 0);
  }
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
      {{"--store-connections", "1025"}, "--store-connections"},
      {{"--proxy-from", "proxy.example"}, "--proxy-from takes addresses and CIDR blocks"},
      {{"--proxy-from", "10.0.0.0/33"}, "--proxy-from takes addresses and CIDR blocks"},
      {{"--listen", ""}, "no terminal could reach this region"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--data", data};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = RunToEnd(args);
    EXPECT_EQ(r.exit_code, 1) << c.says << ": " << r.Describe();
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(data)) << c.says;
  }
  fs::remove_all(dir);
}

// What others could tamper with is refused at start with one line: a console
// or lock that is a symbolic link (the region would write through it), a
// console file or a data directory that others may write. Nothing is
// written through the link.
TEST(RegionCommandTest, FilesOthersCouldTamperWithAreRefusedAtStart) {
  const struct {
    const char* what;
    std::function<void(const fs::path& data, const fs::path& console, const fs::path& target)>
        prepare;
    const char* says;
  } cases[] = {
      {"a symbolic link for the console",
       [](const fs::path&, const fs::path& console, const fs::path& target) {
         fs::create_symlink(target, console);
       },
       "is a symbolic link: give the file itself"},
      {"a console file others may write",
       [](const fs::path&, const fs::path& console, const fs::path&) {
         std::ofstream(console) << "earlier lines\n";
         fs::permissions(console,
                         fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
       },
       "can be written by others: chmod o-w it"},
      {"a symbolic link for the lock",
       [](const fs::path& data, const fs::path&, const fs::path& target) {
         fs::create_symlink(target, data / ".region.lock");
       },
       ".region.lock is a symbolic link; remove it"},
      {"a data directory others may write",
       [](const fs::path& data, const fs::path&, const fs::path&) {
         fs::permissions(data, fs::perms::owner_all | fs::perms::others_all);
       },
       "can be written by others (mode 0707): chmod o-w it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dir = quorvane::testing::FreshTestDir("region_tamper_");
    const fs::path data = dir / "data";
    const fs::path console = dir / "console";
    const fs::path target = dir / "target";
    fs::create_directory(data);
    fs::permissions(data, fs::perms::owner_all);
    std::ofstream(target) << "keep me\n";
    c.prepare(data, console, target);
    ProcessResult r = RunToEnd(
        {"--data", data.string(), "--listen", "127.0.0.1:0", "--console", console.string()});
    EXPECT_EQ(r.exit_code, 1) << r.Describe();
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(ReadAll(target), "keep me\n");
    fs::remove_all(dir);
  }
}

// A store's password on the command line is readable by every local user: the
// region warns of it, and never shows the password itself.
TEST(RegionCommandTest, APasswordOnTheCommandLineIsWarnedOf) {
  const std::string uri = "postgresql://app:s3cret@127.0.0.1:1/cards";  // nothing listens there
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool warned;
  } cases[] = {
      {"--store", {"--store", uri}, {}, true},
      {"QUORVANE_STORE", {}, {"QUORVANE_STORE=" + uri}, false},
      {"no password", {"--store", "postgresql://app@127.0.0.1:1/cards"}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessOptions o{.argv = {kQuorvane, "region", "--listen", "127.0.0.1:0"}, .env = c.env};
    o.argv.insert(o.argv.end(), c.args.begin(), c.args.end());
    ProcessResult r = RunProcess(o);
    EXPECT_EQ(r.exit_code, 1) << r.Describe();
    EXPECT_EQ(
        r.err.find("warning: the command line carries the store's password") != std::string::npos,
        c.warned)
        << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  }
}

// The process id a region wrote into its data directory's lock file.
std::string LockHolder(const fs::path& dir) {
  std::string text = ReadAll(dir / "data" / ".region.lock");
  return text.substr(0, text.find('\n'));
}

TEST(RegionCommandTest, ASecondRegionOnTheSameDataIsRefused) {
  fs::path dir = quorvane::testing::FreshTestDir("region_two_");
  BackgroundProcess first(Region(dir, dir / "console"));
  ASSERT_TRUE(Started(first, dir / "console")) << ReadAll(dir / "console");
  const std::string holder = LockHolder(dir);
  ProcessResult second = RunToEnd({"--data", (dir / "data").string(), "--listen", "127.0.0.1:0"});
  ProcessResult stopped = first.Stop();
  EXPECT_EQ(second.exit_code, 1) << second.Describe();
  EXPECT_NE(second.err.find("another region is running on"), std::string::npos) << second.err;
  ASSERT_FALSE(holder.empty());
  EXPECT_NE(second.err.find("(process " + holder + ")"), std::string::npos) << second.err;
  EXPECT_EQ(stopped.exit_code, 0) << stopped.Describe();
  fs::remove_all(dir);
}

TEST(RegionCommandTest, ALockFileLeftByAKilledRegionDoesNotBlockAStart) {
  fs::path dir = quorvane::testing::FreshTestDir("region_stale_");
  {
    BackgroundProcess killed(Region(dir, dir / "console1"));
    ASSERT_TRUE(Started(killed, dir / "console1")) << ReadAll(dir / "console1");
    ProcessResult r = killed.Kill();
    ASSERT_EQ(r.signal, SIGKILL) << r.Describe();
  }
  const std::string dead = LockHolder(dir);
  ASSERT_FALSE(dead.empty()) << "the killed region left its lock file";

  BackgroundProcess next(Region(dir, dir / "console2"));
  ASSERT_TRUE(Started(next, dir / "console2")) << ReadAll(dir / "console2");
  EXPECT_TRUE(next.Running()) << next.Err();
  EXPECT_NE(LockHolder(dir), dead) << "the new region's own id replaces the dead one's";
  // And the new region, alive, blocks another in its turn.
  ProcessResult third = RunToEnd({"--data", (dir / "data").string(), "--listen", "127.0.0.1:0"});
  EXPECT_EQ(third.exit_code, 1) << third.Describe();
  ProcessResult stopped = next.Stop();
  EXPECT_EQ(stopped.exit_code, 0) << stopped.Describe();
  fs::remove_all(dir);
}

// SIGHUP reopens the console file by its name (a rotation moved it away) and
// the region goes on; SIGINT and SIGTERM then stop it with its stop lines.
// The console file it creates is its owner's only.
TEST(RegionCommandTest, SighupReopensTheConsoleAndTheStopSignalsStopCleanly) {
  for (int stop : {SIGTERM, SIGINT}) {
    const char* name = stop == SIGTERM ? "SIGTERM" : "SIGINT";
    fs::path dir = quorvane::testing::FreshTestDir("region_signals_");
    const fs::path console = dir / "console";
    BackgroundProcess region(Region(dir, console));
    ASSERT_TRUE(Started(region, console)) << ReadAll(console);
    EXPECT_EQ(fs::status(console).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    fs::rename(console, dir / "console.1");
    ASSERT_TRUE(region.Signal(SIGHUP));
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(console).find("reopened") != std::string::npos; }))
        << name << ": " << region.Err();
    EXPECT_TRUE(region.Running());
    EXPECT_EQ(fs::status(console).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The second SIGHUP reopens the same new file, appending.
    ASSERT_TRUE(region.Signal(SIGHUP));
    ASSERT_TRUE(WaitUntil([&] {
      const std::string text = ReadAll(console);
      return text.find("reopened") != text.rfind("reopened");
    }));

    ASSERT_TRUE(region.Signal(stop));
    ASSERT_TRUE(WaitUntil([&] { return !region.Running(); }, std::chrono::seconds(20))) << name;
    ProcessResult r = region.Stop();
    EXPECT_EQ(r.exit_code, 0) << name << ": " << r.Describe();
    const std::string before = ReadAll(dir / "console.1");
    const std::string after = ReadAll(console);
    EXPECT_NE(before.find("started"), std::string::npos) << before;
    EXPECT_EQ(before.find("stop"), std::string::npos) << before;
    EXPECT_NE(after.find(std::string("stopping on ") + name), std::string::npos) << after;
    EXPECT_NE(after.find("QUORVANE stopped"), std::string::npos) << after;
    fs::remove_all(dir);
  }
}

// Runs `quorvane ARGS...` (not only region) to its end.
ProcessResult Quorvane(const std::vector<std::string>& args) {
  ProcessOptions o{.argv = {kQuorvane}};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  return RunProcess(o);
}

TEST(RegionCommandTest, ADamagedDataSetIsRefusedAtStartByName) {
  fs::path dir = quorvane::testing::FreshTestDir("region_damaged_");
  ASSERT_EQ(RunOnce(dir, dir / "console").exit_code, 0);  // sample data
  const fs::path usrsec = dir / "data" / "USRSEC.db";
  const std::string sound = ReadAll(usrsec);
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"empty", "", "empty file (0 bytes)"},
      {"header", "JUNKJUNKJUNKJUNK" + sound.substr(16), "no database header"},
      {"cut", sound.substr(0, sound.size() - 100), "not a whole number of pages"},
      // Page 2 onwards overwritten: the catalogue and records are gone.
      {"page", sound.substr(0, 4096) + std::string(sound.size() - 4096, '\x5a'), "USRSEC"},
  };
  for (const Case& c : cases) {
    std::ofstream(usrsec, std::ios::binary | std::ios::trunc) << c.bytes;
    ProcessResult r = RunToEnd({"--data", (dir / "data").string(), "--listen", "127.0.0.1:0"});
    EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.Describe();
    EXPECT_NE(r.err.find("data set USRSEC: "), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
  }
  fs::remove_all(dir);
}

TEST(RegionCommandTest, FileLoadBesideARunningRegionIsRefusedUnlessAskedFor) {
  fs::path dir = quorvane::testing::FreshTestDir("region_load_");
  ProcessOptions o = Region(dir, dir / "console");
  BackgroundProcess region(o);
  ASSERT_TRUE(Started(region, dir / "console")) << ReadAll(dir / "console");
  std::ofstream(dir / "acct.flat", std::ios::binary) << std::string(300, '9');
  const std::string acct = (dir / "data" / "ACCTFILE.db").string();
  ProcessResult refused = Quorvane({"file", "load", acct, "--from", (dir / "acct.flat").string()});
  EXPECT_EQ(refused.exit_code, 1) << refused.Describe();
  EXPECT_NE(refused.err.find("region pid "), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("listening on 127.0.0.1:"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("127.0.0.1:0)"), std::string::npos)
      << "the real port: " << refused.err;
  EXPECT_NE(refused.err.find("--beside-running-region"), std::string::npos) << refused.err;
  // Readers beside the region see what it committed and leave its files alone.
  ProcessResult info = Quorvane({"file", "info", acct});
  EXPECT_EQ(info.exit_code, 0) << info.Describe();
  EXPECT_NE(info.out.find("records: 6"), std::string::npos) << info.out;
  ProcessResult asked = Quorvane(
      {"file", "load", acct, "--from", (dir / "acct.flat").string(), "--beside-running-region"});
  EXPECT_EQ(asked.exit_code, 0) << asked.Describe();
  info = Quorvane({"file", "info", acct});
  EXPECT_NE(info.out.find("records: 7"), std::string::npos) << info.out;
  EXPECT_EQ(region.Stop().exit_code, 0);
  // Without a region the load goes ahead.
  std::ofstream(dir / "acct.flat", std::ios::binary) << std::string(300, '8');
  ProcessResult alone = Quorvane({"file", "load", acct, "--from", (dir / "acct.flat").string()});
  EXPECT_EQ(alone.exit_code, 0) << alone.Describe();
  fs::remove_all(dir);
}

}  // namespace
