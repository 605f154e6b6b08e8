// A real `quorvane region` process for end-to-end tests, listening on a
// loopback port the system picks. By default it runs on a fresh scratch
// directory (so its first start writes the sample data with the users
// below), which goes with the object; a test that restarts a region on the
// same data, or runs one on a PostgreSQL store, names its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/testing/process.h"

namespace quorvane::testing {

// The sample users a region started with the default environment has.
inline constexpr const char* kRegionAdmin = "ADMIN01";
inline constexpr const char* kRegionAdminPassword = "SECRET1";
inline constexpr const char* kRegionUser = "USER01";
inline constexpr const char* kRegionUserPassword = "PASS01";

// The environment that gives a first start the users above.
std::vector<std::string> SampleUsersEnv();

struct RegionProcessOptions {
  std::string binary;  // the `quorvane` executable
  // --store URI; empty: --data `data`.
  std::string store;
  // Empty: <scratch>/data (without a store) and <scratch>/console, on a
  // scratch directory removed with the object.
  std::filesystem::path data;
  std::filesystem::path console;
  std::vector<std::string> extra;  // more region flags, after the rest
  std::vector<std::string> env = SampleUsersEnv();
  std::vector<std::string> unset_env;
  // The region counts as up once its console also holds this text (say, the
  // start line, written after a first start's sample data).
  std::string ready_text;
  std::chrono::seconds start_timeout{30};
};

class RegionProcess {
 public:
  explicit RegionProcess(RegionProcessOptions options);
  // On a scratch directory, with the sample users and `extra` flags.
  explicit RegionProcess(const std::string& binary, std::vector<std::string> extra = {});
  ~RegionProcess();  // stops the region, removes its scratch directory
  RegionProcess(const RegionProcess&) = delete;
  RegionProcess& operator=(const RegionProcess&) = delete;

  // The listening port; 0 when the region did not come up.
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The console so far and the region's standard error, for failure messages.
  std::string console() const;
  // The console file alone, and standard output.
  std::string console_file() const;
  std::string out() const { return process_->Out(); }
  // The data directory; empty on a store.
  const std::filesystem::path& data() const { return data_; }

  bool running() { return process_->Running(); }
  bool Signal(int signal) { return process_->Signal(signal); }
  ProcessResult Stop() { return process_->Stop(); }
  ProcessResult Kill() { return process_->Kill(); }

 private:
  std::filesystem::path scratch_;  // empty when the caller named the paths
  std::filesystem::path data_;
  std::filesystem::path console_;
  std::optional<BackgroundProcess> process_;
  int port_ = 0;
};

}  // namespace quorvane::testing
