/*
 * Keeps the holder's pid and listen text, one per line, in a directory's lock file, and probes
 * that file with flock to tell whether the directory is held. The flock alone decides; the text
 * only describes the holder, so text left by an ended process does not count as a hold.
 */
#include "app/platform/filestore/region_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace quorvane::filestore {

std::string RegionHolder::Describe() const {
  std::string s = pid > 0 ? "region pid " + std::to_string(pid) : std::string("a region");
  s += listen.empty() ? " (no listener)" : " (listening on " + listen + ")";
  return s;
}

Status RecordRegionHolder(int fd, long pid, const std::string& listen) {
  std::string text = std::to_string(pid) + "\n" + listen + "\n";
  // Emptied first, so that a shorter text leaves no tail of a longer one.
  if (::ftruncate(fd, 0) != 0) return ErrnoStatus(Code::kIoError, {"cannot write the region lock"});
  if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    return ErrnoStatus(Code::kIoError, {"cannot write the region lock"});
  }
  return Status::Ok();
}

RegionHolder ReadRegionHolder(int fd) {
  RegionHolder holder;
  char buf[512];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  const std::string_view text(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  const std::size_t end = text.find('\n');
  // An empty file, as between truncate and write, gives pid 0, which Describe words as "a region".
  holder.pid = std::strtol(std::string(text.substr(0, end)).c_str(), nullptr, 10);
  if (end != std::string_view::npos) {
    const std::string_view listen = text.substr(end + 1);
    holder.listen = std::string(listen.substr(0, listen.find('\n')));
  }
  return holder;
}

bool RegionHoldsDirectory(const std::string& dir, RegionHolder* holder) {
  std::string path = dir + "/" + kRegionLockName;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Shared, so that two probes at once do not take each other for a holder.
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return false;
  }
  // Taken before pread and close can change errno.
  bool held = errno == EWOULDBLOCK;
  if (held && holder) *holder = ReadRegionHolder(fd);
  ::close(fd);
  return held;
}

}  // namespace quorvane::filestore
