// The page's side of the web terminal server for tests, over a raw loopback
// socket from a chosen client address, without a browser: the WebSocket
// upgrade with the page's own Origin, then inbound records out as binary
// messages and the server's messages in.
#pragma once

#include <chrono>
#include <string>

#include "app/platform/testing/raw_client.h"

namespace quorvane::testing {

class PageClient {
 public:
  // Connects to 127.0.0.1:port, from `source` when one is given; Open sends
  // `preamble` (a proxy's PROXY header) before its request.
  explicit PageClient(int port, const std::string& source = "", std::string preamble = "");

  bool connected() const { return raw_.connected(); }
  // Asks for the WebSocket and waits for the greeting and the first screen;
  // false if any of them does not come (received() then holds what did).
  bool Open(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // One inbound record as a binary message.
  bool Send(const std::string& record);
  // The next binary message (a screen), skipping text messages; false on
  // timeout, on a close frame (answered with one, as a browser does;
  // close_code() then says its code) or a close.
  bool NextScreen(std::string* screen = nullptr,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True when the server closes the connection within `timeout`.
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return raw_.WaitClosed(timeout);
  }
  void Close() { raw_.Close(); }

  // Every byte received, the HTTP answer included.
  const std::string& received() const { return raw_.received(); }
  // The code of the server's close frame; -1 when none came.
  int close_code() const { return close_code_; }

 private:
  bool SendFrame(int opcode, const std::string& payload);
  // The next message: its opcode and payload; false on timeout or close.
  bool NextMessage(int* opcode, std::string* payload, std::chrono::milliseconds timeout);

  testing::RawClient raw_;
  int port_;
  std::size_t next_ = 0;  // where the next frame starts in received()
  int close_code_ = -1;
  std::string preamble_;
};

}  // namespace quorvane::testing
