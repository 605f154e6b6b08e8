// Test driver for the real s3270 emulator: one process per terminal, driven
// through its stdin/stdout action protocol, every action bounded in time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace quorvane::testing {

class S3270 {
 public:
  struct Reply {
    bool ok = false;
    std::vector<std::string> data;  // the "data:" lines, prefix removed
    std::string status;             // the 12-field status line
    std::string Text() const;       // data lines joined by newlines
  };

  // Starts `s3270 -codepage cp037 <extra...>`. Each action fails (and the
  // process is killed) when it takes longer than `timeout`.
  explicit S3270(std::vector<std::string> extra = {},
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
  ~S3270();  // Quit(), then kills the process by its pid if it lingers
  S3270(const S3270&) = delete;
  S3270& operator=(const S3270&) = delete;

  // One action, e.g. "Connect(127.0.0.1:3270)" or "String(\"abc\")".
  Reply Do(const std::string& action);

  // The screen as text, 24 rows (attribute cells and hidden text as blanks).
  std::vector<std::string> Screen();
  // One row with trailing blanks removed.
  std::string Row(int row);
  // 0-based cursor row and column.
  std::pair<int, int> Cursor();
  // Status fields, 1-based as s3270 documents them (1 keyboard, 2 formatted...).
  std::string StatusField(int n);
  // ReadBuffer(Ascii) tokens of every cell, in buffer order.
  std::vector<std::string> Cells();

  // The last status line seen.
  const std::string& status() const { return status_; }

 private:
  bool ReadLine(std::string* line);
  void Kill();

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffered_;
  std::string status_;
  std::chrono::milliseconds timeout_;
};

}  // namespace quorvane::testing
