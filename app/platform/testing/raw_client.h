// A raw TCP client for terminal-server tests that need to misbehave: speak
// half a negotiation, send malformed records, stall, or vanish.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace quorvane::testing {

class RawClient {
 public:
  // Connects to 127.0.0.1:port, from the loopback address `source` when one
  // is given (127.0.0.2: another client address); connected() tells whether
  // it worked.
  explicit RawClient(int port, const std::string& source = "");
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool Send(const std::string& bytes);
  // Reads until `needle` has arrived (all received bytes are kept in
  // received()); false on timeout or close.
  bool ReadUntil(const std::string& needle,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Reads until received() holds at least `n` bytes; false on timeout or
  // close.
  bool ReadAtLeast(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True when the server closes the connection within `timeout`.
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Plays a terminal of `type` through the TN3270 negotiation and waits for
  // the first screen; false if any step does not come.
  bool Negotiate(const std::string& type = "IBM-3278-2");
  void Close();
  // Closes with a reset (RST), as a health check that has seen enough does.
  void Reset();

  const std::string& received() const { return received_; }
  void ClearReceived() { received_.clear(); }

 private:
  // Reads while `more` says so; false on timeout or close.
  bool ReadWhile(const std::function<bool()>& more, std::chrono::milliseconds timeout);

  int fd_ = -1;
  std::string received_;
};

}  // namespace quorvane::testing
