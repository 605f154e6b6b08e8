/*
 * Works out where a region's control socket lies and how the place is shown to users, both
 * switching on whether the store is empty, and readies the run directory that holds the sockets of
 * store-based regions.
 */
#include "app/cli/control_place.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "app/platform/base/status.h"
#include "app/platform/filestore/pg_connection.h"

namespace quorvane::cli {

std::string DefaultRunDir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && *xdg == '/') return std::string(xdg) + "/quorvane";
  return "/tmp/quorvane-" + std::to_string(::getuid());
}

std::string ControlSocketPath(const RegionPlace& p) {
  if (p.store.empty()) return p.data_dir + "/" + kControlSocketName;
  return (p.run_dir.empty() ? DefaultRunDir() : p.run_dir) + "/" + p.applid + ".sock";
}

std::string PlaceShown(const RegionPlace& p) {
  if (p.store.empty()) return p.data_dir;
  return filestore::HidePassword(p.store) + " (region " + p.applid + ")";
}

bool PrepareRunDir(const std::string& dir, std::string* why) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = ErrnoStatus(Code::kNoAccess, {"cannot create the run directory ", dir}).message();
    return false;
  }
  struct stat st;
  // An existing directory gets here too, so its owner is checked as well. lstat does not follow
  // links: a symbolic link is refused even when it leads to a directory.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    *why = "the run directory " + dir + " is not a directory of this user's";
    return false;
  }
  return true;
}

}  // namespace quorvane::cli
