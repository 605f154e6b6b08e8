// A PostgreSQL cluster of a test's own.
#include "app/platform/testing/pg_own_cluster.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

#include "app/platform/testing/scratch.h"

namespace quorvane::testing {
namespace {

// Drives initdb and pg_ctl against a scratch directory that holds the data, the log and the Unix
// socket. Init must succeed before Start, which needs the data directory; InitAndStart keeps that
// order. Server commands go through Ctl, and everything ends in Run, which switches from root to
// nobody because PostgreSQL refuses to run as root.
constexpr uid_t kNobodyId = 65534;

}  // namespace

std::filesystem::path TestPgBin() {
  const char* pg_ctl = std::getenv("QUORVANE_TEST_PG_CTL");
  if (!pg_ctl || !*pg_ctl) return {};
  return std::filesystem::path(pg_ctl).parent_path();
}

OwnCluster::OwnCluster(std::filesystem::path bin, std::vector<std::string> settings)
    : bin_(std::move(bin)), dir_(FreshTestDir("qv-pg-")), settings_(std::move(settings)) {
  if (::geteuid() == 0 && ::chown(dir_.c_str(), kNobodyId, kNobodyId) != 0) {
    ADD_FAILURE() << "chown " << dir_;
  }
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
}

OwnCluster::~OwnCluster() {
  // The server has to stop before its files are removed. If none is running, pg_ctl merely fails
  // and the result is dropped.
  Crash();
  std::filesystem::remove_all(dir_);
}

ProcessResult OwnCluster::Init() {
  return Run({(bin_ / "initdb").string(), "-D", (dir_ / "data").string(), "-A", "trust", "-U",
              "postgres", "--no-sync", "-E", "UTF8", "--locale=C.UTF-8"});
}

std::string OwnCluster::Options() const {
  // With no TCP address the port only names the socket file inside dir_, so clusters of several
  // tests can use the same number side by side.
  std::string o = "-p " + std::to_string(kPort) + " -k " + dir_.string() +
                  " -c listen_addresses='' -c fsync=off";
  for (const std::string& s : settings_) o += " " + s;
  return o;
}

ProcessResult OwnCluster::Start() {
  return Ctl({"-l", (dir_ / "log").string(), "-t", "60", "-o", Options(), "start"});
}

::testing::AssertionResult OwnCluster::InitAndStart() {
  const ProcessResult init = Init();
  if (init.exit_code != 0) return ::testing::AssertionFailure() << init.Describe();
  const ProcessResult up = Start();
  if (up.exit_code != 0) return ::testing::AssertionFailure() << up.Describe() << Log();
  return ::testing::AssertionSuccess();
}

// An immediate stop skips the shutdown checkpoint, so the next start goes through recovery from
// the write-ahead log.
ProcessResult OwnCluster::Crash() { return Ctl({"stop", "-m", "immediate"}); }

ProcessResult OwnCluster::Restart() {
  return Ctl(
      {"-l", (dir_ / "log").string(), "-t", "60", "-m", "immediate", "-o", Options(), "restart"});
}

std::string OwnCluster::uri() const {
  // The socket directory goes into the query part because its slashes would not fit the URI's host
  // position.
  return "postgresql:///postgres?host=" + dir_.string() + "&port=" + std::to_string(kPort) +
         "&user=postgres";
}

std::string OwnCluster::Log() const {
  std::ifstream in(dir_ / "log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ProcessResult OwnCluster::Ctl(std::vector<std::string> args) {
  // -w makes pg_ctl wait until the server is up or down, so a successful Start means that clients
  // can connect.
  args.insert(args.begin(), {(bin_ / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-w"});
  return Run(std::move(args));
}

ProcessResult OwnCluster::Run(std::vector<std::string> argv) {
  return RunProcess({.argv = std::move(argv), .cwd = dir_, .as_nobody = true});
}

}  // namespace quorvane::testing
