// Assignment binding, the SYSOUT buffer and the two ways a job step ends.
#include "app/platform/batchfile/job_step.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "app/platform/base/status.h"

namespace quorvane::batchfile {
namespace {

// The value of `name` in `envp`, or nullptr when it is not set.
const char* Lookup(const char* const* envp, std::string_view name) {
  for (const char* const* e = envp; e && *e; ++e) {
    std::string_view entry(*e);
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
        entry[name.size()] == '=') {
      return *e + name.size() + 1;
    }
  }
  return nullptr;
}

// Writes all of [p, p + n) to `fd`, retrying short writes. False with errno
// set when the descriptor refuses.
bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

std::string BindAssignment(std::string_view name, const char* const* envp) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  for (std::string_view prefix : {"DD_", "dd_", ""}) {
    std::string var(prefix);
    var += name;
    const char* value = Lookup(envp, var);
    if (value && *value) return value;
  }
  return std::string(name);
}

JobStep::JobStep(std::string_view program_name, const char* const* envp)
    : program_name_(program_name), envp_(envp) {}

JobStep::~JobStep() {
  if (sysout_owned_) ::close(sysout_fd_);
}

bool JobStep::OpenSysout() {
  // A reader that goes away (a pipe or FIFO closed early) must make a write
  // fail with EPIPE, reported and ended like any other SYSOUT failure, rather
  // than kill the step silently with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  const char* path = Lookup(envp_, "DD_SYSOUT");
  if (!path || !*path) {
    sysout_fd_ = STDOUT_FILENO;
    sysout_path_ = "standard output";
    return true;
  }
  sysout_path_ = path;
  sysout_fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (sysout_fd_ < 0) {
    sysout_errno_ = errno;
    return false;
  }
  sysout_owned_ = true;
  return true;
}

bool JobStep::Flush() {
  // After a failed write the file's end is unknown: nothing more is written.
  if (sysout_errno_ != 0) return false;
  if (used_ == 0) return true;
  if (!WriteAll(sysout_fd_, buffer_, used_)) {
    sysout_errno_ = errno;
    return false;
  }
  used_ = 0;
  return true;
}

void JobStep::SysoutFailed() {
  int error = sysout_errno_;
  sysout_fd_ = -1;  // nothing more goes there
  Diagnostic(
      {ErrnoStatus(Code::kIoError, {"SYSOUT: cannot write ", sysout_path_}, error).message()});
  std::_Exit(kAbendExitStatus);
}

// Display's way when the line does not fit in the buffer or SYSOUT is not
// open or has failed.
void JobStep::DisplaySlowly(std::initializer_list<std::string_view> pieces, std::size_t length) {
  if ((sysout_fd_ < 0 && !OpenSysout()) || sysout_errno_ != 0) SysoutFailed();
  if (used_ + length > kBufferSize && !Flush()) SysoutFailed();
  if (length > kBufferSize) {
    // Longer than the whole buffer: straight through.
    for (std::string_view p : pieces) {
      if (!WriteAll(sysout_fd_, p.data(), p.size())) {
        sysout_errno_ = errno;
        SysoutFailed();
      }
    }
    if (!WriteAll(sysout_fd_, "\n", 1)) {
      sysout_errno_ = errno;
      SysoutFailed();
    }
    return;
  }
  for (std::string_view p : pieces) {
    std::memcpy(buffer_ + used_, p.data(), p.size());
    used_ += p.size();
  }
  buffer_[used_++] = '\n';
}

void JobStep::Diagnostic(std::initializer_list<std::string_view> pieces) {
  // A SYSOUT that fails here fails again, and is reported, at its next use.
  if (sysout_fd_ >= 0) (void)Flush();
  std::string line(program_name_);
  line += ": ";
  for (std::string_view p : pieces) line += p;
  line += '\n';
  // Nothing more can be done if standard error refuses too.
  (void)WriteAll(STDERR_FILENO, line.data(), line.size());
}

void JobStep::Cee3abd(const std::int32_t& abend_code, const std::int32_t& timing) {
  (void)timing;
  if (sysout_fd_ >= 0 && !Flush()) {
    int error = sysout_errno_;
    sysout_fd_ = -1;
    Diagnostic(
        {ErrnoStatus(Code::kIoError, {"SYSOUT: cannot write ", sysout_path_}, error).message()});
  }
  Diagnostic({"ABEND CODE ", std::to_string(abend_code)});
  std::_Exit(kAbendExitStatus);
}

int JobStep::End(int return_code) {
  if (sysout_fd_ >= 0 && !Flush()) SysoutFailed();
  if (sysout_owned_ && ::close(sysout_fd_) != 0) {
    sysout_owned_ = false;
    sysout_errno_ = errno;
    SysoutFailed();
  }
  sysout_owned_ = false;
  return return_code;
}

}  // namespace quorvane::batchfile
