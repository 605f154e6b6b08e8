// The guard between a keyed file's standalone readers (KeyedFile::Mode::
// kStandaloneRead) and the programs that write it outside a region;
// keyed_file_guard.cc says how the two keep off each other.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "app/platform/base/status.h"

namespace quorvane::filestore {

// How a standalone reader opens the keyed file at `path`.
struct StandaloneRead {
  std::string name;  // what SQLite opens: the path, or a URI when `uri`
  bool uri = false;
  // The shared flock that keeps writers off while the reader reads the main
  // file alone; closed after the reader's connection. -1 when the reader
  // shares the WAL instead.
  int lock_fd = -1;
};
StandaloneRead PlanStandaloneRead(const std::string& path);

// Keeps standalone readers (which read the main file without the WAL) off a
// keyed file while the holder writes it outside a region, and makes sure
// that none is reading when it is taken. Take it before opening the file for
// writing and destroy it after closing that connection (closing a descriptor
// of a file drops the process's SQLite locks on it). kBusy when a reader kept
// it for all of `wait`; kMissing when there is no file.
class WriteGuard {
 public:
  static Status Take(const std::string& path, std::chrono::milliseconds wait,
                     std::unique_ptr<WriteGuard>* out);
  ~WriteGuard();
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

 private:
  explicit WriteGuard(int fd) : fd_(fd) {}
  int fd_;
};

// The directory of `path` ("." for a bare name): the data directory a
// region holds when it serves the file (region_lock.h).
std::string DirectoryOf(const std::string& path);

}  // namespace quorvane::filestore
