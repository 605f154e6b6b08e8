// A scripted 3270 terminal for tests and benchmarks that drive many
// terminals at once: it negotiates TN3270 like an emulator, keeps the 24 x 80
// buffer that the host's writes build (fields, their attributes and modified
// tags, the cursor), lets the operator type into input fields and press keys,
// and sends what a terminal sends then (a Read Modified reply). One thread
// drives one client; every wait is bounded in time.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/terminal/telnet.h"

namespace quorvane::testing {

class Tn3270Client {
 public:
  Tn3270Client();
  ~Tn3270Client();
  Tn3270Client(const Tn3270Client&) = delete;
  Tn3270Client& operator=(const Tn3270Client&) = delete;

  // Connects to 127.0.0.1:port, negotiates as a terminal of `type` and waits
  // for the first screen. False (see error()) when any of it fails.
  bool Connect(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10),
               const std::string& type = "IBM-3279-2-E");
  void Close();

  // The operator erases the input field whose first position is at (row,
  // col), 0-based, and types `text` (Latin-1) into it; the cursor goes to the
  // end of the text. False when no input field starts there.
  bool Type(int row, int col, std::string_view text);
  // Presses an attention key (its EIBAID code, api/aid.h) and waits for the
  // screen that answers it. False when the connection ends or no answer
  // comes in time.
  bool Press(unsigned char aid, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // What the screen shows: `width` positions from (row, col), attribute
  // positions, nulls and non-display fields as spaces.
  std::string Text(int row, int col, int width) const;
  // One row without its trailing spaces.
  std::string Row(int row) const;
  bool formatted() const;
  int cursor() const { return cursor_; }

  // Why the last call failed.
  const std::string& error() const { return error_; }

 private:
  static constexpr int kSize = 24 * 80;
  struct Cell {
    unsigned char ch = 0;    // Latin-1; 0 is a null
    bool attribute = false;  // this position holds a field attribute
    unsigned char attr = 0;  // its bits (terminal/datastream.h), modified tag included
  };

  // Reads until a record has arrived (and applied it) or the deadline.
  bool AwaitRecord(std::chrono::steady_clock::time_point deadline);
  void Handle(const terminal::telnet::Event& e, std::string* reply);
  void Apply(std::string_view record);
  int FieldAttributeOf(int address) const;  // -1 when the screen has no fields
  bool Send(const std::string& bytes);
  bool Fail(std::string why);

  int fd_ = -1;
  std::string type_;
  terminal::telnet::Decoder decoder_;
  std::vector<Cell> cells_;
  int cursor_ = 0;
  int records_ = 0;  // applied so far
  std::string error_;
};

}  // namespace quorvane::testing
