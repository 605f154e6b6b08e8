/*
 * Starts a region as a child process in its own scratch directory and reads the port it was given
 * from its console file. The constructor returns once the port is known, the child has exited or
 * 20 seconds are over, so callers check port() for 0 before they connect. The destructor ends the
 * process before it deletes the directory the process works in.
 */
#include "app/platform/testing/region_process.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/platform/testing/scratch.h"

namespace quorvane::testing {
namespace {

// A file that cannot be opened reads as empty text, which lets the wait below poll before the
// region has created its console.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

RegionProcess::RegionProcess(const std::string& binary, std::vector<std::string> extra)
    : dir_(FreshTestDir("qv-e2e-")) {
  std::vector<std::string> argv = {binary,     "region",      "--data",    (dir_ / "data").string(),
                                   "--listen", "127.0.0.1:0", "--console", console_path().string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  process_.emplace(
      ProcessOptions{.argv = argv,
                     .env = {std::string("QUORVANE_ADMIN_ID=") + kRegionAdmin,
                             std::string("QUORVANE_ADMIN_PASSWORD=") + kRegionAdminPassword,
                             std::string("QUORVANE_USER_ID=") + kRegionUser,
                             std::string("QUORVANE_USER_PASSWORD=") + kRegionUserPassword}});
  // The port is in the listener's console line.
  const std::string marker = "listening on 127.0.0.1:";
  WaitUntil(
      [&] {
        const std::string text = ReadAll(console_path());
        const std::size_t at = text.find(marker);
        if (at != std::string::npos) port_ = std::atoi(text.c_str() + at + marker.size());
        // A region that exits early ends the wait at once, with port_ still 0.
        return port_ != 0 || !process_->Running();
      },
      std::chrono::seconds(20));
}

RegionProcess::~RegionProcess() {
  process_.reset();  // stops the region
  std::filesystem::remove_all(dir_);
}

std::string RegionProcess::console() const { return ReadAll(console_path()) + process_->Err(); }

}  // namespace quorvane::testing
