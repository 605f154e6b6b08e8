// What the pieces of `quorvane file` share for their I/O: the chunk they
// read and write in, and the one-line failures that name a path.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "app/platform/base/status.h"

namespace quorvane::cli {

inline constexpr std::size_t kIoChunk = 1 << 20;

inline Status Failure(std::string message) { return Status(Code::kIoError, std::move(message)); }

// "<path>: <what>: <the reason errno gives>".
inline Status ErrnoFailure(const std::string& path, std::string_view what) {
  return ErrnoStatus(Code::kIoError, {path, ": ", what});
}

}  // namespace quorvane::cli
