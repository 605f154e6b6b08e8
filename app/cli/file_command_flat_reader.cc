// The flat-file reader of `quorvane file load`.
#include "app/cli/file_command_flat_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/cli/file_command_io.h"

namespace quorvane::cli {

// Reads the load's input from a file or standard input through one buffer, handing out
// fixed-length records or lines as views into it. Unread bytes lie between begin_ and end_:
// FillMore adds at the back, NextRecord and NextLine take from the front. A view holds only until
// the next call, which may move or reallocate the buffer.
Status FlatReader::Open(const std::string& path, std::unique_ptr<FlatReader>* out) {
  int fd = STDIN_FILENO;
  if (path != "-") {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return Failure(path + ": no such file");
      return ErrnoFailure(path, "cannot open");
    }
  }
  std::unique_ptr<FlatReader> r(new FlatReader(path == "-" ? "standard input" : path, fd));
  struct stat st;
  if (::fstat(fd, &st) != 0) return ErrnoFailure(path, "cannot read");
  if (S_ISDIR(st.st_mode)) return Failure(path + ": is a directory");
  // A pipe leaves size_ unset, so a partial last record there shows only when NextRecord reaches
  // it.
  if (S_ISREG(st.st_mode)) r->size_ = static_cast<std::uint64_t>(st.st_size);
  *out = std::move(r);
  return Status::Ok();
}

FlatReader::~FlatReader() {
  if (fd_ != STDIN_FILENO) ::close(fd_);
}

Status FlatReader::NextRecord(std::size_t n, std::string_view* record, bool* got) {
  *got = false;
  if (Status s = Fill(n); !s.ok()) return s;
  std::size_t have = end_ - begin_;
  if (have == 0) return Status::Ok();
  // Fill stops short only at end of input, so total_ is then the whole length: 5 bytes with n of 4
  // give one record, then this failure.
  if (have < n) {
    return Failure(name_ + ": " + std::to_string(total_) +
                   " bytes is not a whole number of records of " + std::to_string(n) + " bytes");
  }
  *record = std::string_view(buf_.data() + begin_, n);
  begin_ += n;
  *got = true;
  return Status::Ok();
}

Status FlatReader::NextLine(std::size_t limit, std::string_view* line, bool* got, bool* too_long) {
  *got = false;
  *too_long = false;
  std::size_t scanned = 0;
  for (;;) {
    const char* start = buf_.data() + begin_;
    std::size_t have = end_ - begin_;
    const void* nl = have > scanned ? std::memchr(start + scanned, '\n', have - scanned) : nullptr;
    if (nl != nullptr) {
      std::size_t len = static_cast<const char*>(nl) - start;
      *line = std::string_view(start, len);
      begin_ += len + 1;
      *got = true;
      *too_long = len > limit;
      return Status::Ok();
    }
    // Counted from begin_, so it stays right when FillMore moves the bytes, and no byte is
    // searched twice.
    scanned = have;
    // With a limit of 4, five bytes without a newline settle it; four do not, as the newline may
    // come next. Nothing is consumed and line stays unset.
    if (have > limit) {
      *got = true;
      *too_long = true;
      return Status::Ok();
    }
    bool more = false;
    if (Status s = FillMore(&more); !s.ok()) return s;
    if (!more) {
      if (have == 0) return Status::Ok();
      *line = std::string_view(buf_.data() + begin_, have);
      begin_ += have;
      *got = true;
      return Status::Ok();
    }
  }
}

Status FlatReader::Fill(std::size_t n) {
  while (end_ - begin_ < n) {
    bool more = false;
    if (Status s = FillMore(&more); !s.ok()) return s;
    if (!more) break;
  }
  return Status::Ok();
}

Status FlatReader::FillMore(bool* more) {
  *more = false;
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (buf_.size() - end_ < kIoChunk) buf_.resize(end_ + kIoChunk);
  for (;;) {
    ssize_t got = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ErrnoFailure(name_, "cannot read");
    end_ += static_cast<std::size_t>(got);
    total_ += static_cast<std::uint64_t>(got);
    *more = got > 0;
    return Status::Ok();
  }
}

}  // namespace quorvane::cli
