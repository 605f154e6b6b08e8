// What the monitor and a terminal exchange through the host interface
// (terminal_host.h): a rendered screen going out, an attention key with its
// modified fields coming in. Text is single-byte Latin-1 here; code pages and
// the 3270 data stream are the terminal server's business, which keeps the
// monitor free of any wire format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/platform/api/bms.h"

namespace quorvane::monitor {

inline constexpr int kRows = 24;
inline constexpr int kCols = 80;
inline constexpr int kScreenSize = kRows * kCols;

// One field as shown. `address` is the buffer address (row * 80 + col) of the
// field's first data position; its attribute byte is at address - 1.
struct ScreenField {
  std::string name;  // empty for labels
  int address = 1;
  int width = 0;
  api::Protection protection = api::Protection::kProtected;
  api::Intensity intensity = api::Intensity::kNormal;
  api::Color color = api::Color::kDefault;
  bool numeric = false;
  // Modified data tag sent on: the terminal returns the field on the next read
  // whether or not the operator types into it.
  bool modified = false;
  std::string text;  // exactly `width` bytes; a binary zero is a null position
};

// A screen going to the terminal. Formatted screens carry fields; an
// unformatted one (SEND TEXT, an abend line) carries only text from the top
// left corner and accepts a transaction id typed on it.
struct Screen {
  bool formatted = true;
  std::vector<ScreenField> fields;  // in address order
  int cursor = 0;                   // buffer address of the cursor
  std::string text;                 // unformatted screens only
  bool alarm = false;
  // The terminal's conversation goes on after this screen, past the
  // transaction terminals start with (for the product's programs: the operator
  // has signed on). A terminal server lets such a terminal sit idle longer
  // than one at its first transaction or without a conversation.
  bool in_conversation = false;
  // Not empty: the terminal is dropped once this screen has gone out, for
  // this reason in plain words ("cancelled by the operator"), which the
  // console and the page's status line show.
  std::string drop;
  // Set by RenderMap: the layout whose fields this screen holds, which a
  // render of the same layout then refreshes in place. Zero otherwise; code
  // that changes a rendered screen's fields sets it back to zero.
  std::uint64_t rendered_layout = 0;
};

// An unformatted screen showing `text` from the top left corner, with the
// cursor at the start of the row after it, where the operator types the next
// transaction id.
inline Screen TextScreen(std::string text) {
  Screen s;
  s.formatted = false;
  int rows = (static_cast<int>(text.size()) + kCols - 1) / kCols;
  s.cursor = rows < kRows ? rows * kCols : 0;
  s.text = std::move(text);
  return s;
}

// One modified field coming back: its address (first data position) and the
// characters the terminal sent, as sent (nulls are dropped by the monitor).
struct InputField {
  int address = 0;
  std::string data;
};

// An attention key from the terminal. `aid` is already the EIBAID code
// (api/aid.h). On an unformatted screen the typed characters arrive in `text`.
struct TerminalInput {
  unsigned char aid = 0;
  int cursor = 0;
  std::vector<InputField> fields;
  std::string text;
};

}  // namespace quorvane::monitor
