// Writing an unload for `quorvane file unload`: to standard output, straight
// into a device or pipe, or into a regular file that is replaced only when
// the unload is complete.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/platform/base/status.h"

namespace quorvane::cli {

class Output {
 public:
  // `path` empty means standard output.
  static Status Open(const std::string& path, std::unique_ptr<Output>* out);
  // An output never finished leaves no file behind.
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // True when bytes written go where the reader sees them at once.
  bool direct() const { return temp_.empty(); }

  Status Write(std::string_view data);

  // Flushes and, for a regular file, syncs it and puts it in place.
  Status Finish();

 private:
  explicit Output(std::string path) : path_(std::move(path)) {}

  Status Flush();

  std::string path_;
  std::string temp_;
  int fd_ = -1;
  std::string buf_;
};

}  // namespace quorvane::cli
