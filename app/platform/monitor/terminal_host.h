// How a terminal server attaches terminals to a region. The region implements
// it; the TN3270 server and the in-process test terminal use it.
//
// Thread-safety: all methods may be called from any thread. A terminal's
// screens reach its sink in order, from the region's threads, or from the
// caller's own inside Connect and Input when the caller is a TaskThread; a
// sink must not block and must not call back into the host for the same
// terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/platform/monitor/screen.h"

namespace quorvane::monitor {

using TerminalId = std::uint64_t;
using ScreenSink = std::function<void(const Screen&)>;

// A terminal's name on the console, to its operators and on a page's status
// line: "T0001".
std::string TerminalLabel(TerminalId id);

// Marks the calling thread, for the life of the object, as one on which the
// host may run a terminal's task itself, inside Connect or Input, instead of
// handing it to a worker thread: a hand-over and a wake-up less per
// interaction. The network front end's lanes are such threads. `blocking`
// is called with true before such a task waits (for a record another task
// holds, for its commit to reach the disk) and with false after, so that the
// server can go on serving its other terminals on another thread meanwhile.
// Not nested; `blocking` is borrowed and must outlive the object.
class TaskThread {
 public:
  explicit TaskThread(const std::function<void(bool blocking)>* blocking);
  ~TaskThread();
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;

  // The calling thread's hook, or null when it is not a TaskThread.
  static const std::function<void(bool blocking)>* Current();
};

class TerminalHost {
 public:
  virtual ~TerminalHost() = default;

  // A terminal connected; the region starts its first transaction on it and
  // sends its screen to `sink`. `name` identifies it on the console.
  // `client_address` is the address the terminal connects from, without a
  // port ("192.0.2.7", "2001:db8::7"), or empty when there is none; failed
  // sign-ons are counted by it. `listener` names the server it came through
  // ("tn3270", "web"), for operators and the figures.
  virtual TerminalId Connect(std::string name, ScreenSink sink, std::string client_address,
                             std::string_view listener) = 0;
  // The operator pressed an attention key. While a task runs for the
  // terminal, input is queued behind it.
  virtual void Input(TerminalId terminal, TerminalInput input) = 0;
  // The terminal went away: its conversation is dropped; a running task still
  // completes and commits, and its screen is discarded.
  virtual void Disconnect(TerminalId terminal) = 0;
};

}  // namespace quorvane::monitor
