// A task and its unit of work.
//
//   running --program ends, RETURN--> committing --ok--> holds released --> screens sent
//      |                                  |
//      | XCTL: next program, same task    +--commit fails--+
//      |                                                   v
//      +--abend (failed command, exception, hold wait)--> backed out --> holds released
//      |                                                   --> abend line sent, conversation ends
//      |
//      +--store session lost before the commit--> backed out --> run again (run_again)
//
// Transitions: Run() drives the programs. XCTL and RETURN record how the
// program's run ends and return to it; the program returns from its entry
// point next, and whatever command it issues meanwhile is not carried out.
// An abend unwinds the program's stack with a TaskControl (the programs
// neither throw nor catch);
// the unit of work's Commit makes the changes durable (every data set's or
// none) and Backout drops them; either ends every hold. Nothing reaches a file from a task that
// ends abnormally. Screens are kept until the commit is durable, so no
// terminal ever sees a change that could still be lost; the programs'
// console and audit lines wait for the task's end too, so that a run that
// lost its store session before the commit (AgainAllowed) leaves nothing
// behind and the region can run the task again, unseen.
//
// The task checks what the command interface alone decides (lengths, keys,
// READ UPDATE before REWRITE and DELETE); the unit of work answers what
// depends on the records (NOTFND, DUPREC, hold waits, storage failures).
#include "app/platform/monitor/task.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <iterator>

#include "app/platform/monitor/abend_codes.h"
#include "app/platform/monitor/audit.h"
#include "app/platform/monitor/console.h"
#include "app/platform/monitor/map_merge.h"
#include "app/platform/monitor/program_library.h"
#include "app/platform/monitor/region_metrics.h"
#include "app/platform/monitor/region_options.h"

namespace quorvane::monitor {
namespace {

// How often the console says that the disk is full while it stays full.
constexpr std::chrono::seconds kDiskFullInterval{60};

// Unwinds a program's stack back to Run() when the task ends abnormally.
// Thrown only by the platform.
struct TaskControl {
  std::string code;
  std::string detail;  // why, for the console
  std::string told;    // what the abend line tells the operator besides the code
  // What the store answered, when it ended the task (kLost: its session was
  // lost with the changes, and the task may run again).
  Code store_code = Code::kOk;
};

// Of the same abend, the console says at most one line per interval when
// the store is unreachable or its sessions are lost (a failover meets every
// task), with the number of tasks meanwhile.
constexpr std::chrono::seconds kStoreLostInterval{60};

// Screens a worker thread has sent, kept for their storage: a task renders
// into them again, so that a terminal going from screen to screen allocates
// none. `list` is an empty vector with room, for a task's outcome.
struct SpareScreens {
  // Enough for the few maps a thread's terminals go between.
  static constexpr std::size_t kKept = 8;
  std::vector<Screen> screens;
  std::vector<Screen> list;
};
thread_local SpareScreens tls_spare;

// A spare screen for `layout`: one it rendered last if there is one (the
// latest such), which a render then only refreshes. Otherwise a new screen
// while there is room for more, so that the spares come to hold each map
// the thread's terminals go between; else the one kept longest.
Screen TakeSpareScreen(std::uint64_t layout) {
  std::vector<Screen>& spare = tls_spare.screens;
  auto last = std::find_if(spare.rbegin(), spare.rend(),
                           [layout](const Screen& s) { return s.rendered_layout == layout; });
  auto it = spare.begin();
  if (last != spare.rend()) {
    it = std::prev(last.base());
  } else if (spare.size() < SpareScreens::kKept) {
    return {};
  }
  Screen s = std::move(*it);
  spare.erase(it);
  return s;
}

std::string Padded8(const std::string& s) {
  std::string r = s.substr(0, 8);
  r.resize(8, ' ');
  return r;
}

}  // namespace

void TaskStatus::Begin(const std::string& transid, const std::string& program,
                       std::chrono::steady_clock::time_point since) {
  {
    MutexLock lock(mu_);
    names_.transid = transid;
    names_.program = program;
    request_verb_ = nullptr;
    names_.since = since;
  }
  wait_.store(static_cast<int>(Wait::kNone), std::memory_order_relaxed);
  next_wait_.store(static_cast<int>(Wait::kNone), std::memory_order_relaxed);
  running_.store(true, std::memory_order_relaxed);
}

void TaskStatus::Program(const std::string& program) {
  MutexLock lock(mu_);
  names_.program = program;
}

void TaskStatus::Request(const char* verb, std::string_view dataset, bool holds) {
  {
    MutexLock lock(mu_);
    request_verb_ = verb;
    if (verb) request_dataset_.assign(dataset);
  }
  next_wait_.store(static_cast<int>(holds ? Wait::kHold : Wait::kNone), std::memory_order_relaxed);
}

TaskStatus::Wait TaskStatus::Waiting(bool waiting) {
  const int next = next_wait_.load(std::memory_order_relaxed);
  wait_.store(waiting ? next : static_cast<int>(Wait::kNone), std::memory_order_relaxed);
  return static_cast<Wait>(next);
}

TaskStatus::View TaskStatus::Get() const {
  View v;
  v.running = running_.load(std::memory_order_relaxed);
  if (!v.running) return v;
  {
    MutexLock lock(mu_);
    v.transid = names_.transid;
    v.program = names_.program;
    if (request_verb_) v.request.append(request_verb_).append(" of ").append(request_dataset_);
    v.since = names_.since;
  }
  v.wait = static_cast<Wait>(wait_.load(std::memory_order_relaxed));
  if (next_wait_.load(std::memory_order_relaxed) == static_cast<int>(Wait::kCommit)) {
    v.request = "commit";
  }
  return v;
}

void RecycleScreens(std::vector<Screen>&& screens) {
  for (Screen& s : screens) {
    if (tls_spare.screens.size() < SpareScreens::kKept) tls_spare.screens.push_back(std::move(s));
  }
  screens.clear();
  if (tls_spare.list.capacity() == 0) tls_spare.list.swap(screens);
}

Task::Task(TaskContext ctx, std::string terminal, std::string client_address, std::string transid,
           const TerminalInput& input, std::vector<unsigned char> commarea)
    : ctx_(ctx),
      terminal_(std::move(terminal)),
      client_address_(std::move(client_address)),
      transid_(std::move(transid)),
      input_(input),
      commarea_(std::move(commarea)) {
  eib_.eibaid = input.aid;
  eib_.eibcalen = static_cast<std::uint16_t>(commarea_.size());
  outcome_.screens.swap(tls_spare.list);
  const std::function<void(bool)>* blocking = ctx_.blocking;
  if (ctx_.status != nullptr || ctx_.metrics != nullptr) {
    hook_ = [this](bool waiting) {
      TaskStatus::Wait what = TaskStatus::Wait::kNone;
      if (ctx_.status != nullptr) what = ctx_.status->Waiting(waiting);
      if (waiting && what == TaskStatus::Wait::kHold && ctx_.metrics != nullptr) {
        ctx_.metrics->hold_waits.Add();
      }
      if (ctx_.blocking && *ctx_.blocking) (*ctx_.blocking)(waiting);
    };
    blocking = &hook_;
  }
  work_options_ = {ctx_.options->hold_wait, blocking, ctx_.options->store_wait,
                   ctx_.store_wait_ends};
  work_ = ctx_.store->Begin(work_options_);
}

// The unit of work backs out whatever it did not commit.
Task::~Task() = default;

const void* Task::commarea() const { return commarea_.empty() ? nullptr : commarea_.data(); }

TaskOutcome Task::Run(const std::string& first_program) {
  program_ = first_program;
  std::string abend_code, detail;
  std::string told;  // what the abend line tells the operator besides the code
  if (ctx_.status != nullptr) {
    ctx_.status->Begin(transid_, program_,
                       ctx_.began == std::chrono::steady_clock::time_point{}
                           ? std::chrono::steady_clock::now()
                           : ctx_.began);
  }
  ProgramLibrary::Counts* charged = nullptr;  // of the program an abend is charged to
  Code lost = Code::kOk;                      // the store's answer when it ended the task
  for (bool first = true;; first = false) {
    std::string why;
    copy_ = ctx_.programs->Find(program_, &why);
    if (!copy_) {
      // The transaction's own program missing is APCT; an XCTL target AEI0,
      // charged to the program that issued the XCTL.
      abend_code = first ? abend::kTransactionProgramMissing : abend::kXctlProgramMissing;
      detail = "program " + program_ + " is not installed: " + why;
      if (!first) {
        // Names the missing program, so that a function not built yet
        // reads differently from a fault.
        told = "program " + program_ + " is not installed; ";
        program_ = issuer_;
      }
      break;
    }
    ending_ = Ending::kNone;
    charged = copy_->counts;
    charged->runs.Add();
    if (!first && ctx_.status != nullptr) ctx_.status->Program(program_);
    try {
      CheckCancel();
      copy_->entry(*this);
    } catch (const TaskControl& c) {
      abend_code = c.code;
      detail = c.detail;
      told = c.told;
      lost = c.store_code;
      break;
    } catch (const std::exception& e) {
      abend_code = abend::kProgramFailed;
      detail = std::string("program failed: ") + e.what();
      break;
    } catch (...) {
      abend_code = abend::kProgramFailed;
      detail = "program failed with an unknown exception";
      break;
    }
    if (ending_ == Ending::kXctl) {
      issuer_ = program_;
      program_.swap(xctl_target_);
      commarea_.swap(xctl_area_);
      eib_.eibcalen = static_cast<std::uint16_t>(commarea_.size());
      continue;
    }
    // A program that simply returns ends the task like a bare RETURN.
    if (ending_ == Ending::kNone) outcome_.conversation_continues = false;
    break;
  }
  // Browses end with the task, before its unit of work does.
  browses_.clear();
  if (lost == Code::kLost && AgainAllowed()) {
    // Nothing of this run left the region: it is done again, unseen.
    return RunAgain();
  }
  // The data sets a commit changed (a failed commit changed none).
  std::vector<std::string> committed;
  bool commit_unknown = false;  // the store lost its answer to the commit
  Code detail_code = Code::kOk;
  if (abend_code.empty() && ctx_.status != nullptr && ctx_.status->cancel) {
    abend_code = abend::kCancelled;
    detail = "its terminal was cancelled by an operator";
  }
  if (abend_code.empty()) {
    Status s;
    if (ctx_.status != nullptr) ctx_.status->Committing();
    // The region counts the commit and times it to the task's end.
    outcome_.commit_began = std::chrono::steady_clock::now();
    try {
      s = work_->Commit(&committed);
    } catch (const std::exception& e) {
      s = Status(Code::kIoError, std::string("commit failed: ") + e.what());
    }
    if (s.code() == Code::kLost && AgainAllowed()) {
      // The session had gone before the COMMIT went out: as a loss at a
      // request.
      return RunAgain();
    }
    if (s.code() == Code::kLost || s.code() == Code::kBackedOut) {
      // The session went away at the commit, the changes with it. A commit
      // that had gone out is not run again: answered as backed out.
      abend_code = abend::kStoreLost;
      detail = s.message();
      detail_code = s.code();
    } else if (!s.ok()) {
      abend_code = abend::kCommitFailed;
      detail = s.message();
      commit_unknown = s.code() == Code::kUnavailable;
      detail_code = s.code();
    }
  }
  if (ctx_.status != nullptr) ctx_.status->End();
  if (ctx_.metrics != nullptr) {
    if (abend_code == abend::kStoreLost || commit_unknown) ctx_.metrics->store_errors.Add();
    if (abend_code == abend::kHoldWaitExpired) ctx_.metrics->hold_wait_timeouts.Add();
  }
  if (detail_code == Code::kOk) detail_code = lost;
  WriteProgramLines();
  if (!abend_code.empty()) {
    const std::string fate =
        commit_unknown ? "outcome of the commit unknown" : "changes backed out";
    work_->Backout();
    WriteAuditLines(commit_unknown || !committed.empty() ? "unknown" : "backed-out");
    if (charged != nullptr) charged->abends.Add();
    outcome_.signed_on_user.clear();
    outcome_.signed_on_type.clear();
    outcome_.screens.clear();
    outcome_.conversation_continues = false;
    outcome_.next_transid.clear();
    outcome_.commarea.clear();
    outcome_.abend_code = abend_code;
    Say(detail_code, "abend " + abend_code + " in " + program_ + ": " + detail + "; " + fate);
    outcome_.screens.push_back(TextScreen("Transaction " + transid_ + " program " + program_ +
                                          " abend " + abend_code + ": " + told + fate));
    Notify(TaskEvent::Kind::kAbend, {}, abend_code);
    return std::move(outcome_);
  }
  WriteAuditLines({});
  if (!outcome_.conversation_continues) {
    outcome_.next_transid.clear();
    outcome_.commarea.clear();
  }
  return std::move(outcome_);
}

void Task::Abend(const char* code, const std::string& detail, const std::string& told) {
  throw TaskControl{code, detail, told};
}

void Task::StoreLost(const Status& s, const std::string& detail) {
  throw TaskControl{abend::kStoreLost, detail, {}, s.code()};
}

bool Task::AgainAllowed() {
  if (!ctx_.may_run_again || ctx_.store_wait_ends == nullptr) return false;
  const auto now = std::chrono::steady_clock::now();
  return now < filestore::StoreWaitEnds(ctx_.store_wait_ends, ctx_.options->store_wait, now);
}

TaskOutcome Task::RunAgain() {
  work_->Backout();
  if (ctx_.status != nullptr) ctx_.status->End();
  TaskOutcome again;
  again.run_again = true;
  return again;
}

void Task::Say(Code code, const std::string& text) {
  if (code == Code::kUnavailable || code == Code::kLost || code == Code::kBackedOut) {
    ctx_.console->Occasional("store lost", kStoreLostInterval, transid_ + " " + terminal_, text);
    return;
  }
  if (code != Code::kNoSpace) {
    ctx_.console->Line(transid_ + " " + terminal_, text);
    return;
  }
  if (ctx_.metrics != nullptr) ctx_.metrics->disk_full.Add();
  // Every task that writes meets a full disk: said once per interval.
  ctx_.console->Occasional("disk full", kDiskFullInterval, "region",
                           "disk full: tasks that change files fail until space returns; " +
                               transid_ + " " + terminal_ + ": " + text);
}

void Task::WriteProgramLines() {
  if (program_lines_.empty()) return;
  std::string source = transid_ + " " + terminal_;
  if (!client_address_.empty()) source.append(" ").append(client_address_);
  for (const std::string& line : program_lines_) ctx_.console->Line(source, line);
  program_lines_.clear();
}

void Task::WriteAuditLines(std::string_view outcome) {
  for (const std::string& line : rolled_back_lines_) ctx_.console->Line(kAuditSource, line);
  rolled_back_lines_.clear();
  for (std::string& line : audit_lines_) {
    if (!outcome.empty()) AppendAuditPair(&line, "outcome", outcome);
    ctx_.console->Line(kAuditSource, line);
  }
  audit_lines_.clear();
}

void Task::Notify(TaskEvent::Kind kind, std::string target, std::string abend_code) {
  if (!ctx_.observer || !*ctx_.observer) return;
  // The area the event carries: the one passed on, or the task's own.
  static const std::vector<unsigned char> kNone;
  const std::vector<unsigned char>& area = kind == TaskEvent::Kind::kAbend    ? kNone
                                           : kind == TaskEvent::Kind::kXctl   ? xctl_area_
                                           : kind == TaskEvent::Kind::kReturn ? outcome_.commarea
                                                                              : commarea_;
  TaskEvent e{kind, terminal_, transid_, program_, std::move(target), area, std::move(abend_code)};
  (*ctx_.observer)(e);
}

api::Response Task::Respond(std::int32_t resp, std::int32_t resp2) {
  eib_.eibresp = resp;
  eib_.eibresp2 = resp2;
  return {resp, resp2};
}

// ---- Terminal commands ----------------------------------------------------

api::Response Task::ReceiveMap(std::string_view map, std::string_view mapset, void* into,
                               std::size_t length) {
  if (ended()) return Respond(api::kInvreq, 0);
  CheckCancel();
  const MapLayout* layout = ctx_.programs->FindMap(mapset, map, copy_);
  if (!layout) return Respond(api::kInvreq, 0);
  return Respond(RebuildBuffer(*layout, input_, into, length), 0);
}

void Task::SendMap(std::string_view map, std::string_view mapset, const void* from,
                   std::size_t length, api::Erase, api::Cursor cursor) {
  if (ended()) return;
  CheckCancel();
  const MapLayout* layout = ctx_.programs->FindMap(mapset, map, copy_);
  if (!layout) {
    Abend(abend::kMapMissing, "map " + std::string(TrimName(map)) + " of map set " +
                                  std::string(TrimName(mapset)) + " is not installed");
  }
  Screen screen = TakeSpareScreen(layout->id());
  if (!RenderMap(*layout, from, length, cursor == api::Cursor::kSymbolic, &screen)) {
    Abend(abend::kMapLength, "SEND MAP " + std::string(TrimName(map)) + " with length " +
                                 std::to_string(length) + ", the map's buffer has " +
                                 std::to_string(layout->buffer_length()));
  }
  outcome_.screens.push_back(std::move(screen));
}

void Task::SendText(const void* from, std::size_t length) {
  if (ended()) return;
  CheckCancel();
  outcome_.screens.push_back(TextScreen(std::string(static_cast<const char*>(from), length)));
}

// ---- File commands --------------------------------------------------------

bool Task::Open(const std::string& dataset, filestore::FileAttributes* attrs,
                api::Response* failure) {
  Status s = work_->Open(dataset, attrs);
  if (s.ok()) return true;
  switch (s.code()) {
    case Code::kUnavailable:
    case Code::kLost:
      StoreLost(s, "data set " + dataset + ": " + s.message());
    case Code::kMissing:
      *failure = Respond(api::kNotopen, api::kResp2NotOpen);
      break;
    case Code::kNotKeyed:
    case Code::kNoAccess:
      *failure = Respond(api::kDisabled, api::kResp2Disabled);
      break;
    default:
      *failure = Respond(api::kIoerr, api::kResp2Ioerr);
      break;
  }
  Say(s.code(), "data set " + dataset + ": " + s.message());
  return false;
}

api::Response Task::Failed(const Status& s, const std::string& dataset, const char* request) {
  switch (s.code()) {
    case Code::kNoRecord:
      return Respond(api::kNotfnd, api::kResp2NotFound);
    case Code::kDuplicate:
      return Respond(api::kDuprec, api::kResp2Duprec);
    case Code::kHeld:
      return Respond(api::kRecordbusy, api::kResp2None);
    case Code::kTimedOut:
      Abend(abend::kHoldWaitExpired, "waited " + std::to_string(ctx_.options->hold_wait.count()) +
                                         " ms for a record of " + dataset +
                                         " held by another task");
    case Code::kUnavailable:
    case Code::kLost:
      // The database session is gone, and the task's changes with it.
      StoreLost(s, std::string(request) + " of " + dataset + ": " + s.message());
    default:
      Say(s.code(), std::string(request) + " of " + dataset + " failed: " + s.message());
      return Respond(api::kIoerr, api::kResp2Ioerr);
  }
}

api::Response Task::Read(std::string_view dataset, void* into, std::uint16_t length,
                         const void* ridfld, std::uint16_t keylength, api::Update update) {
  if (ended()) return Respond(api::kInvreq, 0);
  CheckCancel();
  std::string name(TrimName(dataset));
  filestore::FileAttributes a;
  api::Response failure;
  if (!Open(name, &a, &failure)) return failure;
  const filestore::PathAttributes* path = ctx_.store->FindPath(name);
  if (path && update == api::Update::kYes) return Respond(api::kInvreq, api::kResp2PathRequest);
  if (length != a.record_length) return Respond(api::kLengerr, api::kResp2ReadLength);
  if (keylength != a.key_length) return Respond(api::kInvreq, api::kResp2KeyLength);
  if (path) {
    return ReadPath(name, *path, into, length, {static_cast<const char*>(ridfld), keylength});
  }
  const bool for_update = update == api::Update::kYes;
  if (for_update && read_for_update_.count(name) != 0) {
    return Respond(api::kInvreq, api::kResp2SecondUpdate);
  }
  std::string_view key(static_cast<const char*>(ridfld), keylength);
  Requesting(for_update ? "READ UPDATE" : "READ", name, for_update);
  Status s = work_->Read(name, key, into, for_update);
  Requesting(nullptr, name, false);
  if (!s.ok()) return Failed(s, name, "READ");
  if (for_update) read_for_update_[name] = std::string(key);
  return Respond(api::kNormal, 0);
}

api::Response Task::Write(std::string_view dataset, const void* from, std::uint16_t length,
                          const void* ridfld, std::uint16_t keylength, api::Suspend suspend) {
  if (ended()) return Respond(api::kInvreq, 0);
  CheckCancel();
  std::string name(TrimName(dataset));
  filestore::FileAttributes a;
  api::Response failure;
  if (!Open(name, &a, &failure)) return failure;
  if (ctx_.store->FindPath(name)) return Respond(api::kInvreq, api::kResp2PathRequest);
  if (length != a.record_length) return Respond(api::kLengerr, api::kResp2WriteLength);
  if (keylength != a.key_length) return Respond(api::kInvreq, api::kResp2KeyLength);
  if (std::memcmp(from, ridfld, keylength) != 0) {
    return Respond(api::kInvreq, api::kResp2KeyMismatch);
  }
  Requesting("WRITE", name, true);
  Status s = work_->Write(
      name, std::string_view(static_cast<const char*>(from), length),
      suspend == api::Suspend::kNo ? filestore::HoldWait::kNoWait : filestore::HoldWait::kWait);
  Requesting(nullptr, name, false);
  if (!s.ok()) return Failed(s, name, "WRITE");
  return Respond(api::kNormal, 0);
}

api::Response Task::Rewrite(std::string_view dataset, const void* from, std::uint16_t length) {
  if (ended()) return Respond(api::kInvreq, 0);
  CheckCancel();
  std::string name(TrimName(dataset));
  filestore::FileAttributes a;
  api::Response failure;
  if (!Open(name, &a, &failure)) return failure;
  if (ctx_.store->FindPath(name)) return Respond(api::kInvreq, api::kResp2PathRequest);
  auto held = read_for_update_.find(name);
  if (held == read_for_update_.end()) return Respond(api::kInvreq, api::kResp2RewriteNoHold);
  if (length != a.record_length) return Respond(api::kLengerr, api::kResp2WriteLength);
  const std::string& key = held->second;
  if (std::memcmp(from, key.data(), key.size()) != 0) {
    return Respond(api::kInvreq, api::kResp2KeyMismatch);
  }
  Status s = work_->Rewrite(name, std::string_view(static_cast<const char*>(from), length));
  if (!s.ok()) return Failed(s, name, "REWRITE");
  read_for_update_.erase(held);
  return Respond(api::kNormal, 0);
}

api::Response Task::Delete(std::string_view dataset) {
  if (ended()) return Respond(api::kInvreq, 0);
  CheckCancel();
  std::string name(TrimName(dataset));
  filestore::FileAttributes a;
  api::Response failure;
  if (!Open(name, &a, &failure)) return failure;
  if (ctx_.store->FindPath(name)) return Respond(api::kInvreq, api::kResp2PathRequest);
  auto held = read_for_update_.find(name);
  if (held == read_for_update_.end()) return Respond(api::kInvreq, api::kResp2DeleteNoHold);
  Status s = work_->Delete(name, held->second);
  if (!s.ok()) return Failed(s, name, "DELETE");
  read_for_update_.erase(held);
  return Respond(api::kNormal, 0);
}

api::Response Task::ReadPath(const std::string& dataset, const filestore::PathAttributes& path,
                             void* into, std::uint16_t length, std::string_view key) {
  std::unique_ptr<filestore::BrowseCursor> cursor;
  Status s = work_->Browse(dataset, &cursor);
  if (!s.ok()) return Failed(s, dataset, "READ");
  cursor->Seek(key);
  std::string rec(length, '\0');
  bool more = false;
  s = cursor->Read(filestore::Direction::kForward, rec.data(), &more);
  if (s.ok() && path.KeyOf(rec) != key) s = Status(Code::kNoRecord, "no such alternate key");
  if (!s.ok()) return Failed(s, dataset, "READ");
  std::memcpy(into, rec.data(), rec.size());
  return more ? Respond(api::kDupkey, api::kResp2Dupkey) : Respond(api::kNormal, 0);
}

// SYNCPOINT ROLLBACK: the browses go first, as they read from the unit; the
// unit's changes are dropped and its holds released, and its audit lines
// are written as backed out, since nothing they tell of will be committed.
api::Response Task::SyncpointRollback() {
  if (ended()) return Respond(api::kInvreq, 0);
  CheckCancel();
  browses_.clear();
  read_for_update_.clear();
  work_->Backout();
  // Said with the task's other lines at its end.
  for (std::string& line : audit_lines_) {
    AppendAuditPair(&line, "outcome", "backed-out");
    rolled_back_lines_.push_back(std::move(line));
  }
  audit_lines_.clear();
  work_ = ctx_.store->Begin(work_options_);
  return Respond(api::kNormal, 0);
}

// ---- Browsing ---------------------------------------------------------------
//
// A browse is a cursor of the unit of work (file_store.h) and what RIDFLD
// held after its last command: a RIDFLD the program changed since then
// puts the cursor at the new key before the next read.

Task::Browse* Task::FindBrowse(const std::string& dataset, std::uint16_t reqid,
                               api::Response* failure) {
  auto it = browses_.find(BrowseId(dataset, reqid));
  if (it != browses_.end()) return &it->second;
  filestore::FileAttributes a;
  if (Open(dataset, &a, failure)) *failure = Respond(api::kInvreq, api::kResp2NoBrowse);
  return nullptr;
}

api::Response Task::Position(Browse& b, std::string_view key, api::BrowseStart start,
                             const std::string& dataset, const char* request) {
  b.cursor->Seek(key);
  b.ridfld.assign(key);
  // All X'FF': after the last record, wherever that is.
  if (std::all_of(key.begin(), key.end(), [](char c) { return c == '\xff'; })) {
    return Respond(api::kNormal, 0);
  }
  std::string first;
  bool found = false;
  Status s = b.cursor->Peek(filestore::Direction::kForward, &first, &found);
  if (!s.ok()) return Failed(s, dataset, request);
  if (!found || (start == api::BrowseStart::kEqual && first != key)) {
    return Respond(api::kNotfnd, api::kResp2NotFound);
  }
  return Respond(api::kNormal, 0);
}

api::Response Task::StartBr(std::string_view dataset, const void* ridfld, std::uint16_t keylength,
                            api::BrowseStart start, std::uint16_t reqid) {
  if (ended()) return Respond(api::kInvreq, 0);
  std::string name(TrimName(dataset));
  filestore::FileAttributes a;
  api::Response failure;
  if (!Open(name, &a, &failure)) return failure;
  if (keylength != a.key_length) return Respond(api::kInvreq, api::kResp2KeyLength);
  BrowseId id(name, reqid);
  if (browses_.count(id) != 0) return Respond(api::kInvreq, api::kResp2BrowseActive);
  Browse b{nullptr, ctx_.store->FindPath(name), a, {}};
  Status s = work_->Browse(name, &b.cursor);
  if (!s.ok()) return Failed(s, name, "STARTBR");
  api::Response r =
      Position(b, {static_cast<const char*>(ridfld), keylength}, start, name, "STARTBR");
  if (r.resp == api::kNormal) browses_.emplace(std::move(id), std::move(b));
  return r;
}

api::Response Task::ResetBr(std::string_view dataset, const void* ridfld, std::uint16_t keylength,
                            api::BrowseStart start, std::uint16_t reqid) {
  if (ended()) return Respond(api::kInvreq, 0);
  std::string name(TrimName(dataset));
  api::Response failure;
  Browse* b = FindBrowse(name, reqid, &failure);
  if (!b) return failure;
  if (keylength != b->attrs.key_length) return Respond(api::kInvreq, api::kResp2KeyLength);
  return Position(*b, {static_cast<const char*>(ridfld), keylength}, start, name, "RESETBR");
}

api::Response Task::ReadNext(std::string_view dataset, void* into, std::uint16_t length,
                             void* ridfld, std::uint16_t keylength, std::uint16_t reqid) {
  return ReadBrowsed(dataset, into, length, ridfld, keylength, reqid,
                     filestore::Direction::kForward);
}

api::Response Task::ReadPrev(std::string_view dataset, void* into, std::uint16_t length,
                             void* ridfld, std::uint16_t keylength, std::uint16_t reqid) {
  return ReadBrowsed(dataset, into, length, ridfld, keylength, reqid,
                     filestore::Direction::kBackward);
}

api::Response Task::ReadBrowsed(std::string_view dataset, void* into, std::uint16_t length,
                                void* ridfld, std::uint16_t keylength, std::uint16_t reqid,
                                filestore::Direction direction) {
  if (ended()) return Respond(api::kInvreq, 0);
  std::string name(TrimName(dataset));
  api::Response failure;
  Browse* b = FindBrowse(name, reqid, &failure);
  if (!b) return failure;
  if (length != b->attrs.record_length) return Respond(api::kLengerr, api::kResp2ReadLength);
  if (keylength != b->attrs.key_length) return Respond(api::kInvreq, api::kResp2KeyLength);
  const std::string_view given(static_cast<const char*>(ridfld), keylength);
  if (given != b->ridfld) {
    b->cursor->Seek(given);
    b->ridfld.assign(given);
  }
  bool same_key_follows = false;
  Status s = b->cursor->Read(direction, into, &same_key_follows);
  if (s.code() == Code::kNoRecord) return Respond(api::kEndfile, api::kResp2Endfile);
  if (!s.ok()) {
    return Failed(s, name, direction == filestore::Direction::kForward ? "READNEXT" : "READPREV");
  }
  const std::string_view rec(static_cast<const char*>(into), length);
  const std::string_view key = b->path ? b->path->KeyOf(rec) : rec.substr(0, keylength);
  std::memcpy(ridfld, key.data(), key.size());
  b->ridfld.assign(key);
  return same_key_follows ? Respond(api::kDupkey, api::kResp2Dupkey) : Respond(api::kNormal, 0);
}

api::Response Task::EndBr(std::string_view dataset, std::uint16_t reqid) {
  if (ended()) return Respond(api::kInvreq, 0);
  std::string name(TrimName(dataset));
  api::Response failure;
  if (!FindBrowse(name, reqid, &failure)) return failure;
  browses_.erase(BrowseId(name, reqid));
  return Respond(api::kNormal, 0);
}

// ---- Program control ------------------------------------------------------

api::CommandInterface::SubprogramEntry Task::Load(std::string_view program) {
  if (ended()) return nullptr;
  std::string name(TrimName(program));
  std::string why;
  SubprogramEntry entry = ctx_.programs->FindSubprogram(name, &why);
  if (!entry) {
    // Named on the abend line, as a transfer to a missing program is.
    Abend(abend::kXctlProgramMissing, "program " + name + " is not installed: " + why,
          "program " + name + " is not installed; ");
  }
  return entry;
}

// XCTL and RETURN take effect when the program's entry point returns (see
// Run); the area is copied now, as the program may change it meanwhile.

void Task::Xctl(std::string_view program, const void* commarea, std::uint16_t length) {
  if (ended()) return;
  ending_ = Ending::kXctl;
  xctl_target_.assign(TrimName(program));
  if (commarea == nullptr) length = 0;
  xctl_area_.assign(static_cast<const unsigned char*>(commarea),
                    static_cast<const unsigned char*>(commarea) + length);
  Notify(TaskEvent::Kind::kXctl, xctl_target_);
}

void Task::Return(std::string_view transid, const void* commarea, std::uint16_t length) {
  if (ended()) return;
  ending_ = Ending::kReturn;
  if (commarea == nullptr) length = 0;
  outcome_.conversation_continues = true;
  outcome_.next_transid.assign(TrimName(transid));
  outcome_.commarea.assign(static_cast<const unsigned char*>(commarea),
                           static_cast<const unsigned char*>(commarea) + length);
  Notify(TaskEvent::Kind::kReturn, outcome_.next_transid);
}

void Task::Return() {
  if (ended()) return;
  ending_ = Ending::kReturn;
  outcome_.conversation_continues = false;
  outcome_.commarea.clear();
  Notify(TaskEvent::Kind::kReturn, {});
}

void Task::AssignApplid(char (&applid)[8]) {
  std::memcpy(applid, Padded8(ctx_.options->applid).data(), 8);
}

void Task::AssignSysid(char (&sysid)[8]) {
  std::memcpy(sysid, Padded8(ctx_.options->sysid).data(), 8);
}

api::LocalTime Task::AskTime() {
  if (ctx_.clock && *ctx_.clock) return (*ctx_.clock)();
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  // The conversion takes the C library's time zone lock, which every task
  // would otherwise queue for: a thread converts each second once.
  thread_local std::time_t converted = -1;
  thread_local std::tm tm;
  if (t != converted) {
    localtime_r(&t, &tm);
    converted = t;
  }
  auto cs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  return {tm.tm_year + 1900,
          tm.tm_mon + 1,
          tm.tm_mday,
          tm.tm_hour,
          tm.tm_min,
          tm.tm_sec,
          static_cast<int>(cs.count() / 10)};
}

void Task::WriteConsole(std::string_view line) {
  if (ended()) return;
  // What a program writes may hold what an operator typed. Written at the
  // task's end.
  program_lines_.push_back(ConsoleText(line));
}

void Task::CheckCancel() {
  if (ctx_.status != nullptr && ctx_.status->cancel.load(std::memory_order_relaxed)) {
    Abend(abend::kCancelled, "its terminal was cancelled by an operator");
  }
}

void Task::Requesting(const char* verb, const std::string& dataset, bool holds) {
  if (ctx_.status != nullptr) ctx_.status->Request(verb, dataset, holds);
}

void Task::ReportSecurityEvent(api::SecurityEvent event) {
  if (ended()) return;
  switch (event) {
    case api::SecurityEvent::kSignonFailed:
      ++outcome_.signon_failures;
      break;
  }
}

void Task::Signon(std::string_view user_id, std::string_view user_type) {
  if (ended()) return;
  outcome_.signed_on_user.assign(TrimName(user_id));
  outcome_.signed_on_type.assign(TrimName(user_type));
}

void Task::WriteAudit(std::string_view event, std::string_view user,
                      std::span<const api::AuditField> fields) {
  if (ended()) return;
  audit_lines_.push_back(
      AuditText(event, user, {terminal_, client_address_, transid_, program_}, fields));
}

}  // namespace quorvane::monitor
