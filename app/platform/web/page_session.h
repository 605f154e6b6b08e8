// One browser page's protocol, without any I/O. What travels on the page's
// WebSocket is the 3270 data stream itself, one record per message, so the
// page is a 3270 display and the region builds every screen one way:
//
//   region -> page  one text message first: {"terminal":"NAME"}, the name the
//                   page shows on its operator information line; then binary
//                   messages, each one outbound record (an Erase/Write with a
//                   whole screen, or a Write that only restores the keyboard)
//                   exactly as BuildScreen makes it, without telnet framing.
//   page -> region  binary messages, each one inbound record: a Read Modified
//                   reply (AID, cursor address, SBA and data per modified
//                   field; CLEAR and the PA keys the AID alone).
//
// Anything else from the page (a text message, a record that does not parse,
// keys sent faster than the screens come back) closes the conversation with a
// reason for the console. The network layer (server.cc) only moves messages.
//
// Thread-safety: none; one connection drives it from one strand.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/datastream/device.h"
#include "app/platform/datastream/outbound.h"
#include "app/platform/monitor/screen.h"

namespace quorvane::web {

// What the page shows: a colour 3279 with extended attributes, 24 x 80.
datastream::Device PageDevice();

// The first message to the page (text): its terminal name, as JSON.
std::string HelloMessage(std::string_view terminal_name);

// The binary message showing `screen`; *shown is what the page's buffer then
// holds (see datastream::TextImage).
std::string ScreenMessage(const monitor::Screen& screen, datastream::TextImage* shown);

struct PageLimits {
  // Longest message from the page. A full 24 x 80 Read Modified needs about
  // 1920 + 3 bytes per field.
  std::size_t max_message = 8192;
  // Keys the page may send without an answer before it counts as flooding
  // (the page locks its keyboard after each one).
  int max_inputs_ahead = 16;
};

class PageSession {
 public:
  struct Result {
    std::string reply;                           // binary message to send now, if not empty
    std::vector<monitor::TerminalInput> inputs;  // attention keys, in order (at most one)
    std::string close;                           // non-empty: drop the page; the reason
  };

  explicit PageSession(PageLimits limits = {}) : limits_(limits) {}

  // One whole message from the page; `binary` as the WebSocket frame said.
  Result OnMessage(bool binary, std::string_view data);
  // A screen went out: `shown` as ScreenMessage left it. Restarts the count
  // of unanswered keys.
  void ScreenSent(datastream::TextImage shown);

 private:
  Result Close(std::string why);

  PageLimits limits_;
  datastream::TextImage shown_;  // the unformatted screen the page holds, if any
  int inputs_ahead_ = 0;
  bool closed_ = false;
};

}  // namespace quorvane::web
