// The lock by which a region owns its data directory: `<dir>/.region.lock`,
// held with flock() for the region's life and released by the kernel however
// the process ends. While it is held the file says who holds it, as text:
// the process id on the first line and the listener (HOST:PORT, or nothing
// when the region has none) on the second:
//
//   12345
//   127.0.0.1:3270
// Tools that write keyed
// files refuse a directory a region holds, and readers use it to decide how
// to open a file (keyed_file_guard.cc).
#pragma once

#include <string>

#include "app/platform/base/status.h"

namespace quorvane::filestore {

inline constexpr char kRegionLockName[] = ".region.lock";

// Who holds a data directory.
struct RegionHolder {
  long pid = 0;        // 0 when the lock file does not say
  std::string listen;  // the region's listener, empty for none or unknown
  // "region pid 12345 (listening on 127.0.0.1:3270)", for error lines.
  std::string Describe() const;
};

// Reads who holds the lock from the lock file `fd`; an unreadable file gives
// a holder with nothing known.
RegionHolder ReadRegionHolder(int fd);

// Writes who holds the lock into the lock file `fd` (locked by the caller),
// replacing what an earlier holder left.
Status RecordRegionHolder(int fd, long pid, const std::string& listen);

// True when a running region holds `dir`, with *holder saying which (when
// non-null). A directory without a lock file, or one that cannot be read, is
// held by nobody. The probe takes and drops a shared lock at once; a region
// starting in that instant is refused as if another region ran.
bool RegionHoldsDirectory(const std::string& dir, RegionHolder* holder);

}  // namespace quorvane::filestore
