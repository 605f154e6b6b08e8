/*
 * Starts a region executable as a child process, finds its port by polling the console file, and
 * tears it down again. The constructor settles the paths, builds the command line, spawns the
 * child and waits; the accessors then read the same console file and the child's captured output.
 * The destructor stops the child before its files go.
 */
#include "app/platform/testing/region_process.h"

#include <fstream>
#include <sstream>
#include <utility>

#include "app/platform/testing/listening_port.h"
#include "app/platform/testing/scratch.h"

namespace quorvane::testing {
namespace {

// Reads the file anew on each call. A file that does not exist yet gives an empty string, so
// polling can start before the region has written one.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::vector<std::string> SampleUsersEnv() {
  return {std::string("QUORVANE_ADMIN_ID=") + kRegionAdmin,
          std::string("QUORVANE_ADMIN_PASSWORD=") + kRegionAdminPassword,
          std::string("QUORVANE_USER_ID=") + kRegionUser,
          std::string("QUORVANE_USER_PASSWORD=") + kRegionUserPassword};
}

RegionProcess::RegionProcess(RegionProcessOptions options)
    : data_(std::move(options.data)), console_(std::move(options.console)) {
  const bool needs_data = options.store.empty() && data_.empty();
  if (needs_data || console_.empty()) {
    scratch_ = FreshTestDir("qv-e2e-");
    if (needs_data) data_ = scratch_ / "data";
    if (console_.empty()) console_ = scratch_ / "console";
  }
  std::vector<std::string> argv = {options.binary, "region"};
  if (options.store.empty()) {
    argv.insert(argv.end(), {"--data", data_.string()});
  } else {
    argv.insert(argv.end(), {"--store", options.store});
  }
  argv.insert(argv.end(), {"--listen", "127.0.0.1:0", "--console", console_.string()});
  argv.insert(argv.end(), options.extra.begin(), options.extra.end());
  process_.emplace(ProcessOptions{
      .argv = argv, .env = std::move(options.env), .unset_env = std::move(options.unset_env)});
  // A child that exits ends the wait early, so a failed start does not cost the full timeout.
  // While ready_text is set but not yet in the console, port_ stays 0 even if the port is already
  // printed.
  WaitUntil(
      [&] {
        const std::string text = ReadAll(console_);
        if (options.ready_text.empty() || text.find(options.ready_text) != std::string::npos) {
          port_ = ListeningPort(text);
        }
        return port_ != 0 || !process_->Running();
      },
      options.start_timeout);
}

RegionProcess::RegionProcess(const std::string& binary, std::vector<std::string> extra)
    : RegionProcess(RegionProcessOptions{.binary = binary, .extra = std::move(extra)}) {}

RegionProcess::~RegionProcess() {
  process_.reset();  // stops the region
  if (!scratch_.empty()) {
    // With an error code, a filesystem error during removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(scratch_, ec);
  }
}

std::string RegionProcess::console() const { return ReadAll(console_) + process_->Err(); }

std::string RegionProcess::console_file() const { return ReadAll(console_); }

}  // namespace quorvane::testing
