// s3270 process control: posix_spawn with two pipes, poll-bounded reads.
#include "app/platform/testing/s3270_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

extern char** environ;

namespace quorvane::testing {

std::string S3270::Reply::Text() const {
  std::string out;
  for (const std::string& l : data) out += l + "\n";
  return out;
}

S3270::S3270(std::vector<std::string> extra, std::chrono::milliseconds timeout)
    : timeout_(timeout) {
  int in[2], out[2];
  // O_CLOEXEC keeps the original pipe ends out of the child; the copies dup2 makes at 0 and 1 do
  // not carry the flag. On failure pid_ stays -1, and Do then answers that s3270 is not running.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
  std::vector<std::string> args = {"s3270", "-codepage", "cp037"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must stay unchanged until the spawn is
  // done.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (posix_spawnp(&pid_, "s3270", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops the child's ends; its own copy of the write end would otherwise keep ReadLine
  // from seeing end of file when the child exits.
  close(in[0]);
  close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
  if (pid_ < 0) Kill();
}

S3270::~S3270() {
  if (pid_ > 0) {
    const std::string quit = "Quit()\n";
    (void)!write(to_child_, quit.data(), quit.size());
    // Polls for about one second, 50 times 20 ms. A child reaped here sets pid_ to -1, so the Kill
    // below only closes the pipes and does not signal a pid that may be in use again.
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(20000);
    }
  }
  Kill();
}

void S3270::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (to_child_ >= 0) close(to_child_);
  if (from_child_ >= 0) close(from_child_);
  to_child_ = from_child_ = -1;
}

// The deadline is fixed once per line, so bytes that trickle in do not extend it. Bytes past the
// newline stay in buffered_ for the next call.
bool S3270::ReadLine(std::string* line) {
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  for (;;) {
    const std::size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      *line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{from_child_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(from_child_, buf, sizeof buf);
    if (n <= 0) return false;
    buffered_.append(buf, static_cast<std::size_t>(n));
  }
}

// Sends one action and reads lines until "ok" or "error" ends the reply. A failed write or read
// kills the process, because a late answer would otherwise be taken for the reply to the next
// action.
S3270::Reply S3270::Do(const std::string& action) {
  Reply r;
  if (pid_ < 0) {
    r.data.push_back("s3270 is not running (is it installed? scripts/deps.sh test)");
    return r;
  }
  const std::string line = action + "\n";
  if (write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    r.data.push_back("cannot write to s3270");
    Kill();
    return r;
  }
  std::string l;
  for (;;) {
    if (!ReadLine(&l)) {
      r.data.push_back("s3270 timed out or exited during " + action);
      Kill();
      return r;
    }
    if (l.rfind("data: ", 0) == 0) {
      r.data.push_back(l.substr(6));
    } else if (l == "data:") {
      r.data.push_back("");
    } else if (l == "ok" || l == "error") {
      r.ok = l == "ok";
      status_ = r.status;
      return r;
    } else {
      // Whatever is neither data nor the closing verdict is kept as the status line; status_ takes
      // it over once the reply is complete.
      r.status = l;
    }
  }
}

// A failed exchange leaves its reason in data, so that text comes back in place of screen rows.
std::vector<std::string> S3270::Screen() { return Do("Ascii()").data; }

std::string S3270::Row(int row) {
  std::vector<std::string> rows = Do("Ascii(" + std::to_string(row) + ",0,1,80)").data;
  if (rows.empty()) return "";
  std::string s = rows[0];
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::pair<int, int> S3270::Cursor() {
  Reply r = Do("Query(Cursor)");
  int row = -1, col = -1;
  if (!r.data.empty()) std::istringstream(r.data[0]) >> row >> col;
  return {row, col};
}

std::string S3270::StatusField(int n) {
  std::istringstream in(status_);
  std::string f;
  // Reads n words and keeps the last: with a status of "U F U" and n = 2, f ends as "F".
  for (int i = 0; i < n && in >> f; ++i) {
  }
  return f;
}

std::vector<std::string> S3270::Cells() {
  std::vector<std::string> cells;
  for (const std::string& row : Do("ReadBuffer(Ascii)").data) {
    std::istringstream in(row);
    std::string tok;
    while (in >> tok) {
      if (tok.rfind("SA(", 0) == 0) continue;  // character attributes take no cell
      cells.push_back(tok);
    }
  }
  return cells;
}

}  // namespace quorvane::testing
