// What the pieces of `quorvane file` share for their I/O: the chunk they
// read and write in, and the one-line failures that name a path.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "app/platform/filestore/keyed_file.h"

namespace quorvane::cli {

inline constexpr std::size_t kIoChunk = 1 << 20;

inline filestore::Status Failure(std::string message) {
  return filestore::Status(filestore::Code::kIoError, std::move(message));
}

// "<path>: <what>: <the reason errno gives>".
inline filestore::Status ErrnoFailure(const std::string& path, std::string_view what) {
  return Failure(path + ": " + std::string(what) + ": " + std::strerror(errno));
}

}  // namespace quorvane::cli
