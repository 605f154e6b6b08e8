// A region: the transaction table, the program library, the worker pool and
// the terminals with their conversations, over a store that keeps the data
// sets and the record holds. Terminals attach through TerminalHost; every
// interaction runs as one task, on the caller's thread when that is a
// TaskThread (the network front end's lanes), otherwise on a worker.
//
// Between interactions a terminal keeps only its next transaction id, a
// copy of the conversation area and the user signed on at it (SIGNON), for
// the audit lines of its sign-on, sign-off and disconnect (audit.h). A terminal's inputs run one at
// a time, in order; tasks of different terminals run in parallel.
//
// Thread-safety: all public methods may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "app/platform/base/metrics.h"
#include "app/platform/base/mutex.h"
#include "app/platform/filestore/file_store.h"
#include "app/platform/monitor/console.h"
#include "app/platform/monitor/program_library.h"
#include "app/platform/monitor/region_metrics.h"
#include "app/platform/monitor/region_options.h"
#include "app/platform/monitor/signon_guard.h"
#include "app/platform/monitor/task.h"
#include "app/platform/monitor/terminal_host.h"
#include "app/platform/monitor/timer_queue.h"
#include "app/platform/monitor/worker_pool.h"

namespace quorvane::monitor {

// One entry of a transaction table: a transaction id and the program it
// runs. A region starts with no transactions; whoever assembles it installs
// them.
struct TransactionDef {
  const char* transid;
  const char* program;
};

class Region final : public TerminalHost {
 public:
  // `store` and `console` are borrowed and must outlive the region.
  Region(RegionOptions options, filestore::FileStore& store, Console& console);
  // Lets running and queued tasks finish, sends delayed answers at once,
  // then stops.
  ~Region() override;
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  const RegionOptions& options() const { return options_; }
  // How many threads run tasks at once (the worker pool's; a terminal server
  // whose threads run their terminals' tasks runs as many).
  int task_threads() const;
  ProgramLibrary& programs() { return programs_; }

  // Adds or replaces a transaction definition.
  void InstallTransaction(std::string_view transid, std::string_view program);
  // The transaction a newly connected terminal starts with. Unset, a new
  // terminal is asked to type a transaction id.
  void SetFirstTransaction(std::string_view transid);
  // Sees every XCTL, RETURN and abend of every task (tests). Set before the
  // first terminal connects.
  void SetObserver(std::function<void(const TaskEvent&)> observer);
  // Replaces the machine's clock as programs see it (tests). Set before the
  // first terminal connects.
  void SetClock(std::function<api::LocalTime()> clock);
  // Replaces the steady clock that times the region's own waits (the delayed
  // answers to a client address with failed sign-ons) (tests). Set before the
  // first terminal connects; call TimeMoved() after moving it on.
  void SetSteadyClock(std::function<std::chrono::steady_clock::time_point()> now);
  void TimeMoved();

  // TerminalHost
  TerminalId Connect(std::string name, ScreenSink sink, std::string client_address,
                     std::string_view listener) override;
  void Input(TerminalId terminal, TerminalInput input) override;
  void Disconnect(TerminalId terminal) override;

  // The region's figures, for a metrics scraper.
  MetricsRegistry& metrics() { return registry_; }

  // ---- Operators (region_operator.cc) -------------------------------------

  // A terminal as operators see it.
  struct TerminalView {
    std::string id;  // "T0007"
    std::string client_address, listener;
    std::string user;         // signed on as; empty: not signed on
    std::string transaction;  // the running task's, else the one its next key starts
    bool running = false;
    std::chrono::seconds idle{0};  // since its last key
  };
  std::vector<TerminalView> Terminals() EXCLUDES(mu_);
  // The running tasks, by terminal.
  struct TaskView {
    std::string terminal;
    TaskStatus::View status;
  };
  std::vector<TaskView> Tasks() EXCLUDES(mu_);
  // Drops terminal `id` ("T0007") with a line saying so; a task running for
  // it ends abnormally at its next command or before its commit (AKC3),
  // backing out. False when no terminal has that id; *running says whether
  // a task was running.
  bool Cancel(std::string_view id, bool* running) EXCLUDES(mu_);
  // Takes no more sign-ons: a terminal outside a conversation (at the
  // sign-on), or whose conversation ends, is dropped with a line saying the
  // region is draining; conversations go on until they end or time out.
  // `drained` runs once, on a region thread or this one, when the last
  // terminal has gone.
  void Drain(std::function<void()> drained) EXCLUDES(mu_);
  bool draining() const { return draining_.load(std::memory_order_relaxed); }

 private:
  struct Terminal {
    // Set before the terminal is shared, then fixed.
    TerminalId id = 0;
    std::string label;           // "T0001": its name on the console
    std::string name;            // as the server named it at Connect
    std::string client_address;  // empty when unknown
    std::string listener;        // the server it came through
    ListenerMetrics figures;     // its listener's
    std::string guard_key;       // what its failed sign-ons count under
    TaskStatus task;             // what its task is doing, for operators
    Mutex sink_mu;               // held while calling the sink; Disconnect takes it too
    ScreenSink sink GUARDED_BY(sink_mu);
    bool connected GUARDED_BY(sink_mu) = true;
    // The conversation. Taken after the region's mu_ where both are held.
    Mutex mu;
    bool running GUARDED_BY(mu) = false;
    // The console has named the terminal: at its first key, so that
    // connections that never send one (a connect flood) write no line here.
    bool announced GUARDED_BY(mu) = false;
    std::deque<TerminalInput> pending GUARDED_BY(mu);
    std::string next_transid GUARDED_BY(mu);  // empty: the next input names the transaction
    std::vector<unsigned char> commarea GUARDED_BY(mu);
    // The user a task signed on (SIGNON), while the conversation goes on;
    // empty when none is. `gone` once the terminal has disconnected.
    std::string signed_on_user GUARDED_BY(mu);
    bool gone GUARDED_BY(mu) = false;
    bool after_abend GUARDED_BY(mu) = false;  // the terminal shows an abend line
    bool in_conversation GUARDED_BY(mu) = false;
    std::chrono::steady_clock::time_point last_key GUARDED_BY(mu);
  };
  struct Transaction {
    std::string program;
    TransactionMetrics figures;
  };

  using BlockingHook = std::function<void(bool blocking)>;

  // What a terminal's next task starts from: its input and where its
  // conversation stands, taken under the terminal's lock together with the
  // input, so that the task needs no lock of its own to begin.
  struct Turn {
    TerminalInput input;
    std::string transid;  // empty: the input names the transaction
    std::vector<unsigned char> commarea;
    bool after_abend = false;
  };

  // Runs a terminal's input: on the calling thread when it is a TaskThread,
  // otherwise on a worker. REQUIRES: t->running was set by the caller.
  void Start(const std::shared_ptr<Terminal>& t, Turn turn);
  // Runs `step` (a bool(const BlockingHook*)), then the inputs queued behind
  // it, on the calling thread when it is a TaskThread, otherwise on a worker.
  // A step returns false when it left the terminal's finish to the timers.
  template <typename Step>
  void Dispatch(const std::shared_ptr<Terminal>& t, Step step);
  // The task for one input; the same contract as a step.
  bool Run(const std::shared_ptr<Terminal>& t, Turn& turn, const BlockingHook* blocking);
  bool Interact(const std::shared_ptr<Terminal>& t, const TerminalInput& input,
                const std::string& transid, const std::vector<unsigned char>& commarea,
                const BlockingHook* blocking);
  // How long the answer of a task waits: a task that reported failed
  // sign-ons, or any task of the first transaction while its client address
  // has a run of them.
  std::chrono::milliseconds AnswerDelay(const Terminal& t, bool first_transaction,
                                        const TaskOutcome& out);
  void Deliver(Terminal& t, const std::vector<Screen>& screens);
  // The region's own audit line about a terminal's signed-on user; a
  // sign-on's has the user's type.
  void AuditTerminal(const Terminal& t, std::string_view event, std::string_view user,
                     const std::string* type = nullptr);
  // Starts the next queued input, or marks the terminal idle.
  void Finish(const std::shared_ptr<Terminal>& t);
  // Takes the next queued input; false (and the terminal marked idle) when
  // there is none.
  static bool TakeNext(Terminal& t, Turn* next);
  // Moves the conversation's pending transaction, area and abend mark into
  // `turn`, leaving them empty in `t`.
  static void TakeConversation(Terminal& t, Turn* turn) REQUIRES(t.mu);
  // The transaction's definition (an empty program when it has none), and
  // the first transaction in *first.
  Transaction Lookup(const std::string& transid, std::string* first) EXCLUDES(table_mu_);
  std::string FirstTransaction() EXCLUDES(table_mu_);
  // The line a terminal reads when the region drains, before it is dropped.
  static Screen DrainingScreen();
  // Runs `drained_` once the last terminal has gone while draining.
  void DrainedIfEmpty() EXCLUDES(mu_);

  const RegionOptions options_;
  filestore::FileStore& store_;
  Console& console_;
  ProgramLibrary programs_;
  std::function<void(const TaskEvent&)> observer_;
  std::function<api::LocalTime()> clock_;
  BlockingHook blocking_;  // tells the pool a task waits for a hold or the disk

  // The transaction table, read by every task.
  SharedMutex table_mu_;
  std::map<std::string, Transaction> transactions_ GUARDED_BY(table_mu_);
  std::string first_transaction_ GUARDED_BY(table_mu_);

  // The terminals: looked up at every key, changed as they come and go.
  SharedMutex mu_;
  std::unordered_map<TerminalId, std::shared_ptr<Terminal>> terminals_ GUARDED_BY(mu_);
  TerminalId next_terminal_ GUARDED_BY(mu_) = 1;
  std::atomic<bool> draining_{false};
  std::function<void()> drained_ GUARDED_BY(mu_);

  MetricsRegistry registry_;
  RegionMetrics metrics_{registry_};

  SignonGuard guard_;
  // Stopped first in the destructor (its pending answers go out at once);
  // later answers of draining tasks then go out without waiting.
  TimerQueue timers_;

  // Last, so that it is destroyed (its queued tasks run, its threads joined)
  // first, while everything the tasks use is still there.
  WorkerPool pool_;
};

}  // namespace quorvane::monitor
