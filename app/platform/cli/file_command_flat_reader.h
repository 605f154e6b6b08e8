// Reading a flat file for `quorvane file load`: records back to back, or one
// record per line, from a file or standard input, in large chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/base/status.h"

namespace quorvane::cli {

class FlatReader {
 public:
  // `path` "-" reads standard input.
  static Status Open(const std::string& path, std::unique_ptr<FlatReader>* out);
  ~FlatReader();
  FlatReader(const FlatReader&) = delete;
  FlatReader& operator=(const FlatReader&) = delete;

  // The path, or "standard input".
  const std::string& name() const { return name_; }
  // The size of a regular file, known before reading it.
  std::optional<std::uint64_t> size() const { return size_; }
  std::uint64_t bytes_read() const { return total_; }

  // Points *record at the next `n` bytes; *got is false at the end of the
  // input. A tail shorter than `n` is an error.
  Status NextRecord(std::size_t n, std::string_view* record, bool* got);

  // Points *line at the next line without its newline; a last line without
  // a newline counts. *too_long is set instead when the line is longer than
  // `limit` bytes.
  Status NextLine(std::size_t limit, std::string_view* line, bool* got, bool* too_long);

 private:
  FlatReader(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}

  // Reads until at least `n` bytes are buffered or the input ends.
  Status Fill(std::size_t n);
  // Appends one read's worth to the buffer; *more is false at the end.
  Status FillMore(bool* more);

  std::string name_;
  int fd_;
  std::optional<std::uint64_t> size_;
  std::vector<char> buf_;
  std::size_t begin_ = 0, end_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace quorvane::cli
