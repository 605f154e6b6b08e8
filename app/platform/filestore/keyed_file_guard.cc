// Standalone readers and writers outside a region.
//
// An ordinary read-only connection creates the -wal and -shm files when they
// are missing and leaves them behind (only a writer removes them), and
// cannot open the file at all in a read-only directory. When no -wal file
// exists, everything committed is in the main file, and as long as nobody
// writes, SQLite's `immutable` reading of it takes no locks and creates
// nothing. Nobody writes when
//   - no region holds the directory (a region writes through the WAL, and
//     checkpoints copy WAL pages into the main file under the reader), and
//   - no `quorvane file load` writes the file: a load takes a WriteGuard,
//     an exclusive flock of the file, which the reader's shared one keeps
//     off;
// and both stay true while the reader reads: a region starting takes the
// directory and then waits for the WriteGuard of each data set before it
// opens it. Otherwise (a region runs, a load writes, or a -wal file holds
// committed changes that a crash left there) the reader shares the WAL like
// any other connection and so sees every committed change; the -wal and
// -shm files are then the writer's, which removes them when it closes.
#include "app/platform/filestore/keyed_file_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "app/platform/filestore/region_lock.h"

namespace quorvane::filestore {
namespace {

// "file:" and the path with every byte outside [A-Za-z0-9/._-] escaped, so
// that no character of a path reads as a URI parameter.
std::string FileUri(const std::string& path, const char* params) {
  std::string uri = "file:";
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
        c == '.' || c == '_' || c == '-') {
      uri += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      uri += buf;
    }
  }
  return uri + "?" + params;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

StandaloneRead PlanStandaloneRead(const std::string& path) {
  StandaloneRead plan{path};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return plan;
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0 && !Exists(path + "-wal") &&
      !RegionHoldsDirectory(DirectoryOf(path), nullptr)) {
    plan.name = FileUri(path, "mode=ro&immutable=1");
    plan.uri = true;
    plan.lock_fd = fd;
  } else {
    // No connection of ours is open on the file yet, so closing this
    // descriptor drops no SQLite lock.
    ::close(fd);
  }
  return plan;
}

Status WriteGuard::Take(const std::string& path, std::chrono::milliseconds wait,
                        std::unique_ptr<WriteGuard>* out) {
  out->reset();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return ErrnoStatus(errno == ENOENT ? Code::kMissing : Code::kNoAccess, {"cannot open ", path});
  }
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      Status s = ErrnoStatus(Code::kIoError, {"cannot lock ", path});
      ::close(fd);
      return s;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return Status(Code::kBusy, path +
                                     ": being read by another program (an unload, info, check "
                                     "or a listing); try again when it has ended");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  out->reset(new WriteGuard(fd));
  return Status::Ok();
}

WriteGuard::~WriteGuard() { ::close(fd_); }

}  // namespace quorvane::filestore
