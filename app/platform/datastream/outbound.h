// Builds the outbound 3270 records: a whole screen as one Erase/Write, and
// the bare keyboard restore. Records come out unframed; telnet::AppendRecord
// frames them.
#pragma once

#include <string>

#include "app/platform/datastream/device.h"
#include "app/platform/monitor/screen.h"

namespace quorvane::datastream {

// What an unformatted screen holds once written: a Read Modified returns the
// whole buffer, host text included, so this is what tells the operator's
// typing apart from it.
struct TextImage {
  std::string cells;  // monitor::kScreenSize characters in Latin-1 as shown, '\0' for nulls;
                      // empty for formatted screens
  int cursor = 0;     // where the cursor was put
};

// One Erase/Write showing `screen` on a 24 x 80 buffer. The WCC resets the
// modified tags and restores the keyboard (and sounds the alarm when asked).
//
// Formatted: per field an SF (or SFE with the foreground colour when the
// device shows colour and the field has one) carrying protection, numeric,
// intensity and the modified tag, then its text; binary zeros in the text are
// left as nulls. An input field that the next field's attribute does not
// close gets an autoskip stop attribute right after it. Then IC at the cursor.
//
// Unformatted: the text from the top left corner, then IC at the cursor.
// *shown receives what the buffer then holds (see TextImage).
//
// Characters that are no graphic in code page 037 go out as spaces; addresses
// are taken modulo the screen size.
std::string BuildScreen(const monitor::Screen& screen, const Device& device, TextImage* shown);
// The same, appended to *out (whose storage a caller may keep and reuse).
void AppendScreen(const monitor::Screen& screen, const Device& device, TextImage* shown,
                  std::string* out);

// A Write that only restores the keyboard, leaving the screen as it is.
std::string BuildKeyboardRestore();

}  // namespace quorvane::datastream
