// What a batch program runs in: the environment that binds its assignment
// names to files, the job output SYSOUT, a diagnostic stream (standard error)
// and the abnormal-end service CEE3ABD.
//
// Binding: an assignment name NAME is bound to the value of the first of the
// environment variables DD_NAME, dd_NAME, NAME that is set and not empty, and
// to the path NAME itself when none is.
//
// SYSOUT is standard output unless DD_SYSOUT names a file, which is then
// created (owner read/write) or emptied on the first line written.
//
// End of the run: End() gives the program's return code as the exit status
// when every SYSOUT line was written; CEE3ABD, or a job output that cannot be
// written, ends the run with kAbendExitStatus.
//
// Thread-safety: one JobStep per process, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quorvane::batchfile {

// The exit status of every abnormal end. Jobs test it: never change it.
inline constexpr int kAbendExitStatus = 99;

// The value `name` is bound to, per the rule above. `envp` is a
// null-terminated environment block such as main's third argument.
std::string BindAssignment(std::string_view name, const char* const* envp);

class JobStep {
 public:
  // `program_name` prefixes the diagnostic lines. `envp` and the name must
  // outlive the JobStep.
  JobStep(std::string_view program_name, const char* const* envp);
  ~JobStep();
  JobStep(const JobStep&) = delete;
  JobStep& operator=(const JobStep&) = delete;

  std::string Bind(std::string_view assignment_name) const {
    return BindAssignment(assignment_name, envp_);
  }

  // Appends one line to SYSOUT: the pieces one after another, exactly as
  // given, then a newline. If SYSOUT cannot be opened or written the run ends
  // abnormally (a diagnostic line, then kAbendExitStatus): the listing it
  // would print is lost, and the job must not take the step as done. A pipe
  // whose reader has gone counts as such a failure: SIGPIPE is ignored from
  // the opening of SYSOUT on.
  void Display(std::initializer_list<std::string_view> pieces) {
    std::size_t length = 1;
    for (std::string_view p : pieces) length += p.size();
    if (used_ + length > kBufferSize || sysout_fd_ < 0 || sysout_errno_ != 0) {
      DisplaySlowly(pieces, length);
      return;
    }
    // Inline so that the pieces' lengths, mostly fixed, make short copies.
    char* out = buffer_ + used_;
    for (std::string_view p : pieces) {
      std::memcpy(out, p.data(), p.size());
      out += p.size();
    }
    *out++ = '\n';
    used_ = static_cast<std::size_t>(out - buffer_);
  }
  void Display(std::string_view line) { Display({line}); }

  // Writes "<program>: <text>" as one line on standard error at once, after
  // what SYSOUT has buffered, so that a log of both keeps their order.
  void Diagnostic(std::initializer_list<std::string_view> pieces);

  // CEE3ABD: writes what is still buffered to SYSOUT, writes
  // "<program>: ABEND CODE <code>" on standard error and ends the process
  // with kAbendExitStatus. Any timing value ends the run at once.
  [[noreturn]] void Cee3abd(const std::int32_t& abend_code, const std::int32_t& timing);

  // Normal end: writes what is still buffered to SYSOUT and answers the exit
  // status, `return_code` when all of SYSOUT was written.
  int End(int return_code);

 private:
  void DisplaySlowly(std::initializer_list<std::string_view> pieces, std::size_t length);
  bool OpenSysout();
  bool Flush();
  [[noreturn]] void SysoutFailed();

  std::string_view program_name_;
  const char* const* envp_;
  int sysout_fd_ = -1;
  bool sysout_owned_ = false;
  std::string sysout_path_;
  int sysout_errno_ = 0;
  std::size_t used_ = 0;  // bytes of buffer_ waiting for SYSOUT
  static constexpr std::size_t kBufferSize = std::size_t{64} * 1024;
  char buffer_[kBufferSize];
};

}  // namespace quorvane::batchfile
