// One TN3270 connection's protocol, without any I/O: bytes from the terminal
// go in, and out come the bytes to answer, the moment the session becomes
// ready, the attention keys to hand to the monitor, or the reason to drop the
// connection. The network layer (server.cc) only moves bytes and keeps time.
//
// Lifecycle:  negotiating --Feed: options agreed--> ready --Feed: bad data--> closed
//                  |                                  ^ ScreenSent
//                  +--Feed: refused / bad data / data before negotiation--> closed
//
// Thread-safety: none; one connection drives it from one strand.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/datastream/outbound.h"
#include "app/platform/monitor/screen.h"
#include "app/platform/terminal/negotiation.h"
#include "app/platform/terminal/telnet.h"

namespace quorvane::terminal {

struct SessionLimits {
  // Longest inbound record, after undoubling. A full 24 x 80 Read Modified
  // needs about 1920 + 3 bytes per field.
  std::size_t max_record = 8192;
  // Attention keys the terminal may send without an answer before it counts
  // as flooding. A real 3270 locks its keyboard after each one.
  int max_inputs_ahead = 16;
};

class Session {
 public:
  struct Result {
    std::string reply;                           // bytes to send now, in order
    bool ready = false;                          // negotiation just completed
    std::vector<monitor::TerminalInput> inputs;  // attention keys, in order
    std::string close;                           // non-empty: send `reply`, then drop; the reason
  };

  explicit Session(SessionLimits limits = {});

  // The first bytes to send.
  std::string Start();
  // Bytes received from the terminal.
  Result Feed(std::string_view bytes);
  // A screen goes out: `shown` as BuildScreen left it. Restarts the count of
  // unanswered keys.
  void ScreenSent(datastream::TextImage shown);

  bool ready() const { return negotiator_.ready() && !closed_; }
  // True while a record or telnet command has begun and not ended (a
  // terminal that stops there is stalled).
  bool partial() const { return decoder_.partial(); }
  const datastream::Device& device() const { return negotiator_.device(); }

  // Text sent to a peer that is no TN3270 display, before it is dropped.
  static constexpr std::string_view kNotTn3270Notice =
      "\r\nThis port serves IBM 3270 terminals over TN3270. Connect with a 3270 emulator,"
      " for example: c3270 -codepage cp037 HOST:PORT\r\n";

 private:
  void OnRecord(const std::string& record, Result* r);
  void Close(std::string why, Result* r);

  SessionLimits limits_;
  telnet::Decoder decoder_;
  Negotiator negotiator_;
  datastream::TextImage shown_;  // the unformatted screen the terminal holds, if any
  int inputs_ahead_ = 0;
  bool closed_ = false;
};

}  // namespace quorvane::terminal
