// The unload output of `quorvane file unload`.
#include "app/cli/file_command_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/cli/file_command_io.h"

namespace quorvane::cli {

// Gathers unloaded records in a buffer and writes them to standard output, to an existing special
// file such as a pipe, or to a temporary file beside the target. Only Finish renames that
// temporary file over the target, so an Output destroyed earlier removes it and leaves the old
// file as it was.
Status Output::Open(const std::string& path, std::unique_ptr<Output>* out) {
  std::unique_ptr<Output> o(new Output(path));
  if (path.empty()) {
    o->fd_ = STDOUT_FILENO;
  } else {
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return Failure(path + ": is a directory");
    if (exists && !S_ISREG(st.st_mode)) {
      o->fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (o->fd_ < 0) return ErrnoFailure(path, "cannot open");
    } else {
      // Owner-only, like the keyed files it is copied from.
      o->temp_ = path + ".XXXXXX";
      o->fd_ = ::mkstemp(o->temp_.data());
      if (o->fd_ < 0) {
        // No file was made, so the destructor must have no name to unlink.
        o->temp_.clear();
        return ErrnoFailure(path, "cannot create");
      }
    }
  }
  o->buf_.reserve(kIoChunk);
  *out = std::move(o);
  return Status::Ok();
}

Output::~Output() {
  if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Status Output::Write(std::string_view data) {
  // Data longer than kIoChunk is still buffered whole, after what came before it is flushed.
  if (buf_.size() + data.size() > kIoChunk) {
    if (Status s = Flush(); !s.ok()) return s;
  }
  buf_.append(data);
  return Status::Ok();
}

Status Output::Finish() {
  if (Status s = Flush(); !s.ok()) return s;
  if (temp_.empty()) return Status::Ok();
  // Synced before the rename, so the target's name is not given to data still unwritten.
  if (::fsync(fd_) != 0) return ErrnoFailure(path_, "cannot write");
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return ErrnoFailure(path_, "cannot create");
  temp_.clear();
  return Status::Ok();
}

Status Output::Flush() {
  std::size_t done = 0;
  // A write may take only part of the buffer; the loop resumes after the bytes taken.
  while (done < buf_.size()) {
    ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoFailure(path_.empty() ? "standard output" : path_, "cannot write");
    done += static_cast<std::size_t>(n);
  }
  buf_.clear();
  return Status::Ok();
}

}  // namespace quorvane::cli
