// Where a region's control socket is, for the region and for the commands
// that talk to it: <data dir>/.region.sock for a region on a data
// directory; for one on a PostgreSQL store, which has no directory of its
// own, <run dir>/<APPLID>.sock, the run directory being --run-dir
// (QUORVANE_RUN_DIR), else $XDG_RUNTIME_DIR/quorvane, else
// /tmp/quorvane-<uid>.
#pragma once

#include <string>

namespace quorvane::cli {

inline constexpr char kControlSocketName[] = ".region.sock";

struct RegionPlace {
  std::string data_dir = "quorvane-data";
  std::string store;    // a PostgreSQL URI; empty: the data directory
  std::string run_dir;  // empty: the default above
  std::string applid = "QUORVANE";
};

std::string DefaultRunDir();
std::string ControlSocketPath(const RegionPlace& place);
// What the commands call the place: the data directory, or the store (its
// URI without a password) with the region's application id.
std::string PlaceShown(const RegionPlace& place);
// Makes the run directory (owner-only) when missing; refuses one that is
// not a directory of this user's. False, with *why.
bool PrepareRunDir(const std::string& dir, std::string* why);

}  // namespace quorvane::cli
