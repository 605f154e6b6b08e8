#include "app/platform/cli/first_start.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace quorvane::cli {

bool PrepareDataDirectory(const std::string& dir, std::string* why) {
  std::error_code ec;
  if (std::filesystem::exists(dir, ec)) {
    if (std::filesystem::is_directory(dir, ec)) return true;
    *why = dir + " is not a directory";
    return false;
  }
  std::filesystem::create_directories(dir, ec);
  if (ec || ::chmod(dir.c_str(), 0700) != 0) {
    *why = "cannot create " + dir + ": " + (ec ? ec.message() : std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace quorvane::cli
