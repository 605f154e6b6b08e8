// A real `quorvane region` process for end-to-end tests: started on a fresh
// data directory (so its first start writes the sample data with the users
// below), listening on a loopback port the system picks, stopped and removed
// when the object goes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/testing/process.h"

namespace quorvane::testing {

// The sample users such a region starts with.
inline constexpr const char* kRegionAdmin = "ADMIN01";
inline constexpr const char* kRegionAdminPassword = "SECRET1";
inline constexpr const char* kRegionUser = "USER01";
inline constexpr const char* kRegionUserPassword = "PASS01";

class RegionProcess {
 public:
  // `binary` is the `quorvane` executable; `extra` more region flags.
  explicit RegionProcess(const std::string& binary, std::vector<std::string> extra = {});
  ~RegionProcess();  // stops the region, removes its directory
  RegionProcess(const RegionProcess&) = delete;
  RegionProcess& operator=(const RegionProcess&) = delete;

  // The listening port; 0 when the region did not come up.
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The console so far and the region's standard error, for failure messages.
  std::string console() const;

 private:
  std::filesystem::path console_path() const { return dir_ / "console"; }

  std::filesystem::path dir_;
  std::optional<BackgroundProcess> process_;
  int port_ = 0;
};

}  // namespace quorvane::testing
