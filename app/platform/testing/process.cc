/*
 * Starts one child per BackgroundProcess, with its output sent to files in a fresh temporary
 * directory, and turns the way it ended into a ProcessResult. The constructor prepares arguments,
 * environment and redirections, then spawns the child either directly or through a fork that gives
 * up root. After that the state is held in pid_, which is positive only until Reap has collected
 * the child; Running, Signal and End all go through Reap. End fills in the output once and keeps
 * the result for later calls. RunProcess is the same object driven to its end by WaitUntil.
 */
#include "app/platform/testing/process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

extern char** environ;

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// A file that does not exist gives an empty string, which is what Out() relies on when standard
// output was a pipe and no file was made.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An entry without '=' is taken whole, since find then gives npos.
std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The test's environment with `options`' changes.
std::vector<std::string> Environment(const ProcessOptions& options) {
  std::vector<std::string> env;
  // Inherited entries that options.env sets again are left out here, so no name appears twice:
  // with A=old inherited and A=new given, both names are "A", the old entry is dropped and A=new
  // is appended below.
  for (char** e = environ; !options.clean_env && *e != nullptr; ++e) {
    const std::string_view name = NameOf(*e);
    bool dropped = false;
    for (const std::string& u : options.unset_env) dropped = dropped || name == u;
    for (const std::string& s : options.env) dropped = dropped || name == NameOf(s);
    if (!dropped) env.emplace_back(*e);
  }
  env.insert(env.end(), options.env.begin(), options.env.end());
  return env;
}

// The pointers lead into the strings' own buffers, so `strings` must stay alive and unchanged
// until the child has been started. The closing null ends the list for exec.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

constexpr uid_t kNobody = 65534;

// posix_spawn cannot change the user: this forks and, in the child, does
// only async-signal-safe calls. -1 when the fork fails.
pid_t ForkAsNobody(const std::string& in, int out_fd, const std::string& out,
                   const std::string& err, const std::string& cwd, const char* path,
                   char* const* argv, char* const* envp) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The files are opened while still root: the directory from mkdtemp is open to its owner only,
  // so nobody could not reach them by path. The descriptors stay usable after the change of user.
  const int i = ::open(in.c_str(), O_RDONLY);
  const int o = out_fd >= 0 ? out_fd : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (i < 0 || o < 0 || e < 0 || ::dup2(i, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) {
    ::_exit(126);
  }
  ::signal(SIGPIPE, SIG_DFL);
  if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
  // Groups go first and the user last, because after setuid the process may no longer change its
  // groups.
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
    ::_exit(125);
  }
  ::execve(path, argv, envp);
  ::_exit(127);
}

}  // namespace

std::string ProcessResult::Describe() const {
  std::string how;
  if (!started) {
    // Timed out is tested before the signal, as a child killed for running too long has both set.
    how = "not started";
  } else if (timed_out) {
    how = "timed out";
  } else if (signal != 0) {
    how = std::string("ended by signal ") + ::strsignal(signal);
  } else {
    how = "exit " + std::to_string(exit_code);
  }
  return how + "; stderr: " + err;
}

BackgroundProcess::BackgroundProcess(const ProcessOptions& options) {
  // mkdtemp replaces the XXXXXX in place, so the string must be writable. If it fails, dir_ stays
  // empty and the result says not started.
  std::string tmpl = (fs::temp_directory_path() / "qv-proc-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return;
  dir_ = tmpl;
  if (options.argv.empty()) return;

  const std::string in =
      options.stdin_file.empty() ? std::string("/dev/null") : options.stdin_file.string();
  const std::string out = (dir_ / "stdout").string(), err = (dir_ / "stderr").string();
  // An unread standard output: the write end of a pipe whose read end is closed.
  int pipe_fds[2] = {-1, -1};
  if (options.stdout_unread) {
    // Close-on-exec keeps the pipe's original descriptor out of the program; the copy made on
    // descriptor 1 does not carry the flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    ::close(pipe_fds[0]);
  }
  std::vector<std::string> args = options.argv;
  std::vector<std::string> env = Environment(options);
  std::vector<char*> argv = Pointers(args), envp = Pointers(env);
  pid_t pid = -1;
  // On this path a program that cannot be executed still counts as started and ends with exit code
  // 127, since the fork itself worked.
  if (options.as_nobody && ::geteuid() == 0) {
    pid = ForkAsNobody(in, pipe_fds[1], out, err, options.cwd.string(), args[0].c_str(),
                       argv.data(), envp.data());
  } else {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    if (pipe_fds[1] >= 0) {
      posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
    // child whatever the test has set.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid, args[0].c_str(), &fa, &attr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
  }
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  if (pid > 0) {
    pid_ = pid;
    result_.started = true;
  }
}

BackgroundProcess::~BackgroundProcess() {
  // The child is stopped before its directory is removed. The error code form keeps a failed
  // removal from throwing out of the destructor.
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

bool BackgroundProcess::Reap(bool block) {
  if (pid_ <= 0) return true;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  // Zero comes back only from the non-blocking call, and means the child is still running.
  if (r == 0) return false;
  if (r == pid_) {
    if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  }
  // Forgetting the pid once it is collected matters because the system may give the number to
  // another process, which a later kill would hit.
  pid_ = -1;
  return true;
}

bool BackgroundProcess::Running() { return !Reap(/*block=*/false); }

std::string BackgroundProcess::Out() const { return ReadFile(dir_ / "stdout"); }
std::string BackgroundProcess::Err() const { return ReadFile(dir_ / "stderr"); }

bool BackgroundProcess::Signal(int signal) { return Running() && ::kill(pid_, signal) == 0; }

ProcessResult BackgroundProcess::Stop(std::chrono::milliseconds grace) {
  return End(SIGTERM, grace);
}

ProcessResult BackgroundProcess::Kill() { return End(SIGKILL, std::chrono::milliseconds(0)); }

ProcessResult BackgroundProcess::End(int signal, std::chrono::milliseconds grace) {
  if (stopped_) return result_;
  if (Running()) {
    // Set only when the child was still running, so one that ended just before Kill() keeps its
    // real exit code and is not reported as timed out.
    if (signal == SIGKILL) result_.timed_out = true;
    ::kill(pid_, signal);
    if (!WaitUntil([this] { return !Running(); }, grace)) {
      ::kill(pid_, SIGKILL);
      // Blocking is fine here, because SIGKILL cannot be caught or ignored.
      Reap(/*block=*/true);
      result_.timed_out = true;
    }
  }
  stopped_ = true;
  if (!dir_.empty()) {
    result_.out = Out();
    result_.err = Err();
  }
  return result_;
}

ProcessResult RunProcess(const ProcessOptions& options, std::chrono::milliseconds timeout) {
  BackgroundProcess p(options);
  // A child that never started has no pid, so Running() is false at once and Stop() returns a
  // result with started false.
  if (!WaitUntil([&p] { return !p.Running(); }, timeout)) {
    return p.Kill();  // out of time: no polite SIGTERM
  }
  return p.Stop();
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so even a timeout of zero tests it once.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quorvane::testing
