// One task: a run of a transaction for one terminal interaction, and the
// command interface its programs see. The task owns its unit of work (opened
// from the store: file changes and record holds) and the screens it sends.
//
// Thread-safety: a Task is used by the one worker thread that runs it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/platform/api/cics.h"
#include "app/platform/base/mutex.h"
#include "app/platform/filestore/file_store.h"
#include "app/platform/monitor/program_library.h"
#include "app/platform/monitor/screen.h"

namespace quorvane::monitor {

class Console;
class RegionMetrics;
struct RegionOptions;

// What a terminal's task is doing, for operators: the task keeps it, an
// inquiry reads it from another thread. One per terminal, used by each of
// its tasks in turn.
class TaskStatus {
 public:
  // What a task waits for: a record another task holds, its commit.
  enum class Wait { kNone, kHold, kCommit };
  struct View {
    bool running = false;
    std::string transid, program;
    std::string request;  // the file request under way ("READ UPDATE of USRSEC"), if any
    Wait wait = Wait::kNone;
    std::chrono::steady_clock::time_point since;  // when the task started
  };

  void Begin(const std::string& transid, const std::string& program,
             std::chrono::steady_clock::time_point since);
  void Program(const std::string& program);
  // A file request begins (`verb`, a literal, on `dataset`; `holds`: it may
  // wait for a hold), or, with a null verb, ends. Runs at every file
  // command: the text an inquiry shows is made only when one asks.
  void Request(const char* verb, std::string_view dataset, bool holds);
  void Committing() {
    next_wait_.store(static_cast<int>(Wait::kCommit), std::memory_order_relaxed);
  }
  // Around a wait (the unit of work's blocking hook); answers what the task
  // waits for.
  Wait Waiting(bool waiting);
  void End() { running_.store(false, std::memory_order_relaxed); }
  View Get() const;

  // Set by an operator's cancel: the task ends abnormally (AKC3, backing
  // out) at its next command, or before its commit.
  std::atomic<bool> cancel{false};

 private:
  // What changes at every task is kept in atomics; the names under mu_.
  std::atomic<bool> running_{false};
  std::atomic<int> wait_{0};       // a Wait: what the task waits for now
  std::atomic<int> next_wait_{0};  // a Wait: what a wait now would be for
  mutable Mutex mu_;
  View names_ GUARDED_BY(mu_);                          // transid, program, since
  const char* request_verb_ GUARDED_BY(mu_) = nullptr;  // null: no file request under way
  std::string request_dataset_ GUARDED_BY(mu_);
};

// What a task saw happen, for tests and tools that follow a conversation.
struct TaskEvent {
  // kDelayed: the region holds the task's answer back for `delay` (failed
  // sign-ons from the terminal's client address); it comes after the task's
  // other events.
  enum class Kind { kXctl, kReturn, kAbend, kDelayed };
  Kind kind;
  std::string terminal;  // the terminal's console label
  std::string transid;   // the task's transaction
  std::string program;   // the program that issued it
  std::string target;    // XCTL: program; RETURN: next transid (empty: none)
  std::vector<unsigned char> commarea;
  std::string abend_code;
  std::chrono::milliseconds delay{0};
};

// Everything a task needs from its region, borrowed for the task's life.
struct TaskContext {
  const RegionOptions* options;
  ProgramLibrary* programs;
  filestore::FileStore* store;
  Console* console;
  const std::function<void(const TaskEvent&)>* observer;  // may hold an empty function
  const std::function<api::LocalTime()>* clock;           // empty: the machine's clock
  // Called around a wait for a record hold or for the disk (the commit), so
  // that whoever owns the thread (the worker pool, or the terminal server
  // whose thread runs the task) can run other tasks meanwhile; they then
  // share the commit.
  const std::function<void(bool blocking)>* blocking;
  TaskStatus* status = nullptr;                   // may be null
  RegionMetrics* metrics = nullptr;               // may be null
  std::chrono::steady_clock::time_point began{};  // when the region started the task
  // Where the task's wait for an unreachable store ends, shared by its runs
  // (WorkOptions::store_wait_ends); may be null.
  std::chrono::steady_clock::time_point* store_wait_ends = nullptr;
  // Whether a run whose unit lost its store session before its commit may
  // end with TaskOutcome::run_again instead of an abend.
  bool may_run_again = false;
};

// How the task ended.
struct TaskOutcome {
  std::vector<Screen> screens;          // to send, in order
  bool conversation_continues = false;  // RETURN TRANSID
  std::string next_transid;
  std::vector<unsigned char> commarea;
  std::string abend_code;   // empty when the task ended normally
  int signon_failures = 0;  // failed sign-ons the programs reported, even if it abended
  // SIGNON: the user the task signed on at its terminal (empty: none; never
  // after an abend) and its type.
  std::string signed_on_user;
  std::string signed_on_type;
  std::chrono::steady_clock::time_point commit_began{};  // unset: no commit was tried
  // The unit lost its store session before its commit, nothing of the task
  // left the region (no screen, console or audit line), and the store wait
  // is not over: the caller runs the task again, from the same input and
  // conversation area. Everything else in the outcome is empty then.
  bool run_again = false;
};

// Gives a task's screens back to the worker thread once they have gone out,
// for the next task on the thread to render into.
void RecycleScreens(std::vector<Screen>&& screens);

class Task final : public api::CommandInterface {
 public:
  // `terminal` names the terminal on the console, with `client_address`
  // (may be empty) on the programs' own lines.
  Task(TaskContext ctx, std::string terminal, std::string client_address, std::string transid,
       const TerminalInput& input, std::vector<unsigned char> commarea);
  ~Task() override;

  // Runs `program` and whatever it transfers to, then commits or backs out
  // the unit of work, which releases its holds. Call once.
  TaskOutcome Run(const std::string& program);

  // api::CommandInterface
  const api::Eib& eib() const override { return eib_; }
  const void* commarea() const override;
  api::Response ReceiveMap(std::string_view map, std::string_view mapset, void* into,
                           std::size_t length) override;
  void SendMap(std::string_view map, std::string_view mapset, const void* from, std::size_t length,
               api::Erase erase, api::Cursor cursor) override;
  void SendText(const void* from, std::size_t length) override;
  api::Response Read(std::string_view dataset, void* into, std::uint16_t length, const void* ridfld,
                     std::uint16_t keylength, api::Update update) override;
  api::Response Write(std::string_view dataset, const void* from, std::uint16_t length,
                      const void* ridfld, std::uint16_t keylength, api::Suspend suspend) override;
  api::Response Rewrite(std::string_view dataset, const void* from, std::uint16_t length) override;
  api::Response Delete(std::string_view dataset) override;
  api::Response StartBr(std::string_view dataset, const void* ridfld, std::uint16_t keylength,
                        api::BrowseStart start, std::uint16_t reqid) override;
  api::Response ReadNext(std::string_view dataset, void* into, std::uint16_t length, void* ridfld,
                         std::uint16_t keylength, std::uint16_t reqid) override;
  api::Response ReadPrev(std::string_view dataset, void* into, std::uint16_t length, void* ridfld,
                         std::uint16_t keylength, std::uint16_t reqid) override;
  api::Response ResetBr(std::string_view dataset, const void* ridfld, std::uint16_t keylength,
                        api::BrowseStart start, std::uint16_t reqid) override;
  api::Response EndBr(std::string_view dataset, std::uint16_t reqid) override;
  api::Response SyncpointRollback() override;
  SubprogramEntry Load(std::string_view program) override;
  void Xctl(std::string_view program, const void* commarea, std::uint16_t length) override;
  void Return(std::string_view transid, const void* commarea, std::uint16_t length) override;
  void Return() override;
  void AssignApplid(char (&applid)[8]) override;
  void AssignSysid(char (&sysid)[8]) override;
  api::LocalTime AskTime() override;
  void WriteConsole(std::string_view line) override;
  void ReportSecurityEvent(api::SecurityEvent event) override;
  void Signon(std::string_view user_id, std::string_view user_type) override;
  void WriteAudit(std::string_view event, std::string_view user,
                  std::span<const api::AuditField> fields) override;

 private:
  // Ends the task (AKC3) when an operator cancelled its terminal.
  void CheckCancel();
  // The file request `what` of `dataset` begins, for operators.
  void Requesting(const char* verb, const std::string& dataset, bool holds);
  api::Response Respond(std::int32_t resp, std::int32_t resp2);
  // Opens the data set in the unit of work, answering its failure as a
  // response.
  bool Open(const std::string& dataset, filestore::FileAttributes* attrs, api::Response* failure);
  // The response to a unit of work's answer other than kOk: NOTFND, DUPREC,
  // RECORDBUSY, IOERR (with a console line), or the end of the task (AKCS)
  // when a hold wait ran out.
  api::Response Failed(const Status& s, const std::string& dataset, const char* request);
  // A browse started and not yet ended.
  struct Browse {
    std::unique_ptr<filestore::BrowseCursor> cursor;
    const filestore::PathAttributes* path;  // null: the data set itself
    filestore::FileAttributes attrs;        // as Open gave them
    std::string ridfld;                     // the key last given or put in RIDFLD
  };
  using BrowseId = std::pair<std::string, std::uint16_t>;  // data set, REQID
  // The browse of (dataset, reqid), or null with *failure set: NOTOPEN and
  // the like for a data set that cannot be opened, else INVREQ 35.
  Browse* FindBrowse(const std::string& dataset, std::uint16_t reqid, api::Response* failure);
  // Puts `b` at `key` (STARTBR, RESETBR): NORMAL, or NOTFND when nothing
  // is at or after it (or at it, for EQUAL).
  api::Response Position(Browse& b, std::string_view key, api::BrowseStart start,
                         const std::string& dataset, const char* request);
  // READNEXT and READPREV.
  api::Response ReadBrowsed(std::string_view dataset, void* into, std::uint16_t length,
                            void* ridfld, std::uint16_t keylength, std::uint16_t reqid,
                            filestore::Direction direction);
  // READ through a path: the first record of the alternate key.
  api::Response ReadPath(const std::string& dataset, const filestore::PathAttributes& path,
                         void* into, std::uint16_t length, std::string_view key);
  [[noreturn]] void Abend(const char* code, const std::string& detail,
                          const std::string& told = {});
  // Ends the task for the store's answer `s` (kUnavailable, kLost): AFCU,
  // or, for a session lost before the commit, a run again (AgainAllowed).
  [[noreturn]] void StoreLost(const Status& s, const std::string& detail);
  // Whether this run may end with TaskOutcome::run_again: the region lets
  // it, and the store wait (begun now if not yet) is not over.
  bool AgainAllowed();
  // Ends this run unseen (its changes backed out) for the region to run the
  // task again.
  TaskOutcome RunAgain();
  void Notify(TaskEvent::Kind kind, std::string target, std::string abend_code = {});
  // A console line about this task; a full disk is said once per interval
  // for the whole region instead.
  void Say(Code code, const std::string& text);
  // The audit lines the programs wrote, once the fate of the task's changes
  // is known: as written after a commit, else with `outcome` added; after
  // the lines of units a SYNCPOINT ROLLBACK backed out.
  void WriteAuditLines(std::string_view outcome);
  // The lines the programs wrote to the console, at the task's end (so that
  // a run done again writes them once).
  void WriteProgramLines();

  // How the running program's run ends, once it has issued XCTL or RETURN.
  enum class Ending { kNone, kXctl, kReturn };
  bool ended() const { return ending_ != Ending::kNone; }

  TaskContext ctx_;
  std::string terminal_;
  std::string client_address_;
  std::string transid_;
  std::string program_;
  std::string issuer_;  // the program that issued the last XCTL
  const TerminalInput& input_;
  api::Eib eib_;
  std::vector<unsigned char> commarea_;
  Ending ending_ = Ending::kNone;
  std::string xctl_target_;  // XCTL: the program and the area it gets
  std::vector<unsigned char> xctl_area_;
  const ProgramLibrary::Copy* copy_ = nullptr;  // of the program running
  // The unit of work's blocking hook: says what the task waits for, then
  // tells the region's.
  std::function<void(bool blocking)> hook_;
  // What every unit of work of the task is begun with.
  filestore::WorkOptions work_options_;
  std::unique_ptr<filestore::UnitOfWork> work_;
  // By data set: the key read with UPDATE and not yet rewritten or deleted.
  std::map<std::string, std::string, std::less<>> read_for_update_;
  // After work_, so that they go before the unit they read from.
  std::map<BrowseId, Browse> browses_;
  std::vector<std::string> audit_lines_;  // written when the task ends
  // Of units backed out by SYNCPOINT ROLLBACK, marked so; written with them.
  std::vector<std::string> rolled_back_lines_;
  std::vector<std::string> program_lines_;  // WriteConsole's, written at the task's end
  TaskOutcome outcome_;
};

}  // namespace quorvane::monitor
