// What a connected terminal can show, as learned from its terminal type (a
// TN3270 terminal's, or the web page's own).
#pragma once

#include <string>

namespace quorvane::datastream {

struct Device {
  std::string terminal_type;  // as the terminal sent it, e.g. IBM-3279-4-E
  // Extended colour: a 3279 (colour) with the extended data stream (-E), or
  // IBM-DYNAMIC. Other terminals get plain start-field orders only.
  bool color = false;
};

}  // namespace quorvane::datastream
