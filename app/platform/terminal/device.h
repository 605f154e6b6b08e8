// What a connected terminal can show, as learned from its terminal type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::terminal {

struct Device {
  std::string terminal_type;  // as the terminal sent it, e.g. IBM-3279-4-E
  // Extended colour: a 3279 (colour) with the extended data stream (-E), or
  // IBM-DYNAMIC. Other terminals get plain start-field orders only.
  bool color = false;
};

// The device for a TERMINAL-TYPE name, or nothing when the name is not a
// 3270 display this server serves: IBM-3278-n or IBM-3279-n for models 2 to
// 5, each with or without -E, and IBM-DYNAMIC. Case-insensitive. Every model
// is driven at the 24 x 80 primary size.
std::optional<Device> DeviceForTerminalType(std::string_view name);

}  // namespace quorvane::terminal
