// Builds the outbound 3270 records: a whole screen as one Erase/Write, and
// the bare keyboard restore. Records come out unframed; telnet::AppendRecord
// frames them.
#pragma once

#include <string>

#include "app/platform/terminal/device.h"
#include "app/platform/terminal/screen.h"

namespace quorvane::terminal {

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
// *host_text receives what a Read Modified returns of this text if the
// operator leaves it alone: its non-null characters, in Latin-1, as shown.
// For formatted screens it is cleared.
//
// Characters that are no graphic in code page 037 go out as spaces; addresses
// are taken modulo the screen size.
std::string BuildScreen(const Screen& screen, const Device& device, std::string* host_text);

// A Write that only restores the keyboard, leaving the screen as it is.
std::string BuildKeyboardRestore();

}  // namespace quorvane::terminal
