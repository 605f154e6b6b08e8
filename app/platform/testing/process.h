// Child processes for tests: run a program to its end, or keep one running
// in the background (a region) until the test stops it. Standard output and
// standard error go to files of the runner's own, so a child that writes a
// lot never blocks on a pipe nobody reads. A child starts with the default
// action for SIGPIPE, as from a shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvane::testing {

struct ProcessOptions {
  // argv[0] is the program's path (no search of PATH).
  std::vector<std::string> argv;
  // "NAME=value" entries added to the test's environment (replacing a
  // variable of that name), and names removed from it.
  std::vector<std::string> env;
  std::vector<std::string> unset_env;
  // Start from an empty environment instead of the test's: the child sees
  // only `env`.
  bool clean_env = false;
  std::filesystem::path cwd;         // empty: the test's working directory
  std::filesystem::path stdin_file;  // empty: /dev/null
  // Standard output is a pipe whose reader has already gone (Out() is empty).
  bool stdout_unread = false;
  // Run as the user nobody when the test runs as root, so that file
  // permissions hold; otherwise as the test's own user.
  bool as_nobody = false;
};

struct ProcessResult {
  bool started = false;    // false: the program could not be started
  bool timed_out = false;  // killed after the time given ran out
  int exit_code = -1;      // the exit status, or -1 when a signal ended it
  int signal = 0;          // the signal that ended it, or 0
  std::string out, err;    // everything written to standard output and error
  // One line for failure messages: how it ended, and its standard error.
  std::string Describe() const;
};

// Runs a program to its end. A child still running after `timeout` is killed
// and reported as timed out.
ProcessResult RunProcess(const ProcessOptions& options,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A program started in the background. Destroying it stops the child.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const ProcessOptions& options);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool started() const { return result_.started; }
  // True while the child has not ended.
  bool Running();
  // Standard output and error so far.
  std::string Out() const;
  std::string Err() const;

  // Sends `signal` to the child while it runs; false when it has ended.
  bool Signal(int signal);

  // Sends SIGTERM, waits up to `grace` for the child to end, then kills it
  // (reported as timed out). Later calls give the same result.
  ProcessResult Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));
  // Kills the child at once with SIGKILL (reported as timed out).
  ProcessResult Kill();

 private:
  bool Reap(bool block);
  ProcessResult End(int signal, std::chrono::milliseconds grace);

  std::filesystem::path dir_;  // the captured output
  pid_t pid_ = -1;
  bool stopped_ = false;
  ProcessResult result_;
};

// Polls `done` every 10 ms until it holds; false when `timeout` ran out first.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace quorvane::testing
