// A region's control socket: a Unix socket that only its owner (and root)
// may use, never on the network, through which the operator commands reach
// a running region. One request per connection, as lines of text:
//
//   client -> region  one line: the command's words separated by tabs
//                     ("inquire\tterminals"), ended by a newline
//   region -> client  "ok" or "error MESSAGE" on the first line, then the
//                     answer's text; the region closes the connection after
//                     it
//
// A word may hold anything but a tab, a newline and a NUL. Requests are
// served one at a time, each within a few seconds.
//
// Thread-safety: a ControlSocket serves on a thread of its own, calling the
// handler there; Close may be called from any thread.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/base/status.h"

namespace quorvane::control {

// What the region answers a request.
struct Reply {
  bool ok = true;
  std::string text;  // ok: the answer, lines ended by newlines; else one line: why
};
using Handler = std::function<Reply(const std::vector<std::string>& words)>;

class ControlSocket {
 public:
  ControlSocket() = default;
  ~ControlSocket();  // Close()
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  // Binds `path` (mode 0600, replacing a socket file no region answers on
  // any more) and serves requests with `handler` until Close. kBusy when a
  // region answers on `path` already; kIoError when it cannot be bound.
  // Unless the caller holds the place already (a region's data directory
  // lock), `lock` takes the lock file <path>.lock for as long as the socket
  // is open, so that two regions starting at once never take each other's.
  Status Open(const std::string& path, Handler handler, bool lock);
  // Stops serving and removes the socket file. Nothing the second time.
  void Close();

 private:
  Status Bind(const std::string& path);
  void Serve();

  std::string path_;
  Handler handler_;
  int fd_ = -1;
  int lock_fd_ = -1;        // the lock file's, when taken
  int wake_[2] = {-1, -1};  // a pipe: its write end stops Serve
  std::thread thread_;
};

// Sends `words` to the region on `path` and gives its answer. kMissing when
// no region answers there (no socket, or a socket nobody listens on); the
// region's "error" answer as kInvalid with its message.
Status Ask(const std::string& path, const std::vector<std::string>& words, std::string* answer);

}  // namespace quorvane::control
