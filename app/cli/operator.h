// What a running region answers on its control socket: the operator
// commands of `quorvane inquire`, `set`, `region drain` and `user`, carried
// out on the region's own terminals, tasks, programs and store.
//
// Thread-safety: Handle runs on the control socket's thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/cli/control_place.h"
#include "app/platform/control/control_socket.h"

namespace quorvane::monitor {
class Region;
}  // namespace quorvane::monitor
namespace quorvane::filestore {
class FileStore;
}  // namespace quorvane::filestore

namespace quorvane::cli {

struct RegionOperatorContext {
  monitor::Region* region = nullptr;
  filestore::FileStore* store = nullptr;
  RegionPlace place;
  // The data sets the region opened at start (a data directory's).
  std::vector<std::string> open_data_sets;
  // Starts the drain: `timeout_seconds` 0 for none. Answers what to tell
  // the operator.
  std::function<std::string(long timeout_seconds)> drain;
};

// The answer to one request (the words of control_socket.h).
control::Reply HandleOperatorRequest(const RegionOperatorContext& context,
                                     const std::vector<std::string>& words);

}  // namespace quorvane::cli
