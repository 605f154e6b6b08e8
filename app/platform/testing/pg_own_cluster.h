// A PostgreSQL cluster of a test's own, which it may stop, crash and start
// (the test command's cluster is shared by tests running at the same time).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/platform/testing/process.h"

namespace quorvane::testing {

// Made with the binaries in `bin` in a fresh scratch directory, reachable
// over a Unix socket there only; stopped and removed with the object. As
// root the server runs as nobody, who owns the directory. fsync is off (a
// stop, however abrupt, loses nothing the server wrote), commits are
// synchronous (a stop loses no commit). `settings` are more server settings
// ("-c name=value" each).
// The test command's PostgreSQL binaries: the directory of
// QUORVANE_TEST_PG_CTL; empty when it is not set.
std::filesystem::path TestPgBin();

class OwnCluster {
 public:
  explicit OwnCluster(std::filesystem::path bin, std::vector<std::string> settings = {});
  ~OwnCluster();
  OwnCluster(const OwnCluster&) = delete;
  OwnCluster& operator=(const OwnCluster&) = delete;

  ProcessResult Init();
  ProcessResult Start();
  // Init, then Start; a failure tells what failed (and the server's log).
  ::testing::AssertionResult InitAndStart();
  // As a crash would: the server's sessions end at once, nothing is shut down.
  ProcessResult Crash();
  // A crash and a start again, in one pg_ctl run.
  ProcessResult Restart();

  // Where the server listens: its socket directory and port.
  const std::filesystem::path& dir() const { return dir_; }
  static constexpr int kPort = 5432;
  std::string uri() const;
  // The server's log, for failure messages.
  std::string Log() const;

 private:
  ProcessResult Ctl(std::vector<std::string> args);
  ProcessResult Run(std::vector<std::string> argv);
  std::string Options() const;

  std::filesystem::path bin_, dir_;
  std::vector<std::string> settings_;
};

}  // namespace quorvane::testing
