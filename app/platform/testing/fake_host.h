// A scripted TerminalHost for terminal-server tests: a tiny sign-on screen
// that echoes what arrives (in a conversation once ENTER came with a user
// id), a farewell on PF3, and transaction ids typed on
// the unformatted screen. Answers come from its own worker thread, the way a
// region's tasks do, and every input is recorded for the test to inspect.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/base/mutex.h"
#include "app/platform/monitor/terminal_host.h"

namespace quorvane::testing {

class FakeHost : public monitor::TerminalHost {
 public:
  // Field addresses of the sign-on screen.
  static constexpr int kUserAddress = 5 * 80 + 20;
  static constexpr int kPasswordAddress = 6 * 80 + 20;
  static constexpr int kMessageAddress = 22 * 80 + 1;
  static constexpr int kFieldWidth = 8;

  FakeHost();
  ~FakeHost() override;

  monitor::TerminalId Connect(std::string name, monitor::ScreenSink sink,
                              std::string client_address, std::string_view listener) override;
  void Input(monitor::TerminalId terminal, monitor::TerminalInput input) override;
  void Disconnect(monitor::TerminalId terminal) override;

  // Answers wait this long first (a task that takes time).
  void SetAnswerDelay(std::chrono::milliseconds delay);

  // From now on an input with `aid` is answered on the calling thread where
  // that thread lets the host run tasks (monitor::TaskThread), as a region
  // does, after a wait that the thread is told of and that lasts until
  // ReleaseWaiting(): a task waiting for a record another task holds.
  void WaitOnKey(unsigned char aid);
  // Waits until `n` such inputs are waiting; false on timeout.
  bool WaitForWaiting(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void ReleaseWaiting();

  // Waits until `n` terminals have connected (disconnected) in all; false on timeout.
  bool WaitConnected(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool WaitDisconnected(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Inputs received from the terminal connected `index`-th (0-based).
  std::vector<monitor::TerminalInput> Inputs(int index);
  std::vector<std::string> Names();
  std::vector<std::string> Addresses();  // the client addresses, in the same order
  int answered();                        // screens sent

  // The sign-on screen with `message`; `user`/`password` shown (and sent
  // back as modified) when not empty.
  static monitor::Screen SignOn(const std::string& message, const std::string& user = "",
                                const std::string& password = "", bool cursor_on_password = false);

 private:
  // Reached only through terminals_, so under mu_ like it.
  struct Terminal {
    std::string name;
    monitor::ScreenSink sink;
    std::string client_address;
    bool formatted = true;
    bool connected = true;
    std::vector<monitor::TerminalInput> inputs;
  };
  struct Job {
    monitor::TerminalId id;
    bool connect;
    monitor::TerminalInput input;
  };

  void Work() EXCLUDES(mu_);
  // Waits until the counter `count` (one of the members under mu_) reaches
  // `n`; false on timeout.
  bool WaitAtLeast(int FakeHost::*count, int n, std::chrono::milliseconds timeout) EXCLUDES(mu_);
  // `t` is one of terminals_.
  monitor::Screen Answer(Terminal& t, const monitor::TerminalInput& in) REQUIRES(mu_);

  Mutex mu_;
  CondVar cv_;
  std::map<monitor::TerminalId, Terminal> terminals_ GUARDED_BY(mu_);
  std::deque<Job> jobs_ GUARDED_BY(mu_);
  monitor::TerminalId next_id_ GUARDED_BY(mu_) = 0;
  int connects_ GUARDED_BY(mu_) = 0;
  int disconnects_ GUARDED_BY(mu_) = 0;
  int answered_ GUARDED_BY(mu_) = 0;
  std::chrono::milliseconds delay_ GUARDED_BY(mu_){0};
  int wait_aid_ GUARDED_BY(mu_) = -1;  // -1: none
  int waiting_ GUARDED_BY(mu_) = 0;
  bool released_ GUARDED_BY(mu_) = false;
  bool stop_ GUARDED_BY(mu_) = false;
  std::thread worker_;
};

}  // namespace quorvane::testing
