// A task and its unit of work.
//
//   running --program ends, RETURN--> committing --ok--> holds released --> screens sent
//      |                                  |
//      | XCTL: next program, same task    +--commit fails--+
//      |                                                   v
//      +--abend (failed command, exception, hold wait)--> backed out --> holds released
//                                                          --> abend line sent, conversation ends
//
// Transitions: Run() drives the programs; XCTL, RETURN and Abend unwind the
// program's stack with a TaskControl (the programs neither throw nor catch);
// CommitUnitOfWork() applies the buffered changes, data set by data set in
// name order; ReleaseHolds() ends every hold. A task's changes live only in
// `files_` until it commits, so backing out is dropping them: nothing reaches
// a file from a task that ends abnormally. Screens are kept until the commit
// is durable, so no terminal ever sees a change that could still be lost.
#include "app/platform/monitor/task.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>

#include "app/platform/monitor/console.h"
#include "app/platform/monitor/map_merge.h"
#include "app/platform/monitor/program_library.h"
#include "app/platform/monitor/region_options.h"

namespace quorvane::monitor {
namespace {

// Unwinds a program's stack back to Run(). Thrown only by the platform.
struct TaskControl {
  enum class Kind { kXctl, kReturn, kAbend } kind;
  std::string target;  // XCTL: program; abend: code
  std::string detail;  // abend: why, for the console
};

// Tells the worker pool, for its lifetime, that the task waits for the disk.
class BlockingScope {
 public:
  explicit BlockingScope(const std::function<void(bool)>* hook)
      : hook_(hook && *hook ? hook : nullptr) {
    if (hook_) (*hook_)(true);
  }
  ~BlockingScope() {
    if (hook_) (*hook_)(false);
  }
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;

 private:
  const std::function<void(bool)>* hook_;
};

std::string Padded8(const std::string& s) {
  std::string r = s.substr(0, 8);
  r.resize(8, ' ');
  return r;
}

}  // namespace

Task::Task(TaskContext ctx, TaskId id, std::string terminal, std::string transid,
           const terminal::TerminalInput& input, std::vector<unsigned char> commarea)
    : ctx_(ctx),
      id_(id),
      terminal_(std::move(terminal)),
      transid_(std::move(transid)),
      input_(input),
      commarea_(std::move(commarea)) {
  eib_.eibaid = input.aid;
  eib_.eibcalen = static_cast<std::uint16_t>(commarea_.size());
}

Task::~Task() { ReleaseHolds(); }

const void* Task::commarea() const { return commarea_.empty() ? nullptr : commarea_.data(); }

TaskOutcome Task::Run(const std::string& first_program) {
  program_ = first_program;
  std::string abend_code, detail;
  for (bool first = true;; first = false) {
    std::string why;
    api::ProgramEntry entry = ctx_.programs->Find(program_, &why);
    if (!entry) {
      // The transaction's own program missing is APCT; an XCTL target AEI0,
      // charged to the program that issued the XCTL.
      abend_code = first ? "APCT" : "AEI0";
      detail = "program " + program_ + " is not installed: " + why;
      if (!first) program_ = issuer_;
      break;
    }
    try {
      entry(*this);
      // A program that simply returns ends the task like a bare RETURN.
      outcome_.conversation_continues = false;
      break;
    } catch (const TaskControl& c) {
      if (c.kind == TaskControl::Kind::kXctl) {
        issuer_ = program_;
        program_ = c.target;
        continue;
      }
      if (c.kind == TaskControl::Kind::kAbend) {
        abend_code = c.target;
        detail = c.detail;
      }
      break;
    } catch (const std::exception& e) {
      abend_code = "ASRA";
      detail = std::string("program failed: ") + e.what();
      break;
    } catch (...) {
      abend_code = "ASRA";
      detail = "program failed with an unknown exception";
      break;
    }
  }
  // What did reach a file before a commit failed (only possible when the
  // task changed several data sets, which commit one after another).
  std::string committed;
  if (abend_code.empty()) {
    bool ok = false;
    try {
      ok = CommitUnitOfWork(&detail, &committed);
    } catch (const std::exception& e) {
      detail = std::string("commit failed: ") + e.what();
    }
    if (!ok) abend_code = "AFCR";
  }
  if (!abend_code.empty()) {
    std::string fate = committed.empty()
                           ? std::string("changes backed out")
                           : "changes to " + committed + " committed, the rest backed out";
    files_.clear();  // backout: the buffered changes are dropped
    ReleaseHolds();
    outcome_.screens.clear();
    outcome_.conversation_continues = false;
    outcome_.next_transid.clear();
    outcome_.commarea.clear();
    outcome_.abend_code = abend_code;
    ctx_.console->Line(transid_ + " " + terminal_,
                       "abend " + abend_code + " in " + program_ + ": " + detail + "; " + fate);
    outcome_.screens.push_back(terminal::TextScreen(
        "Transaction " + transid_ + " program " + program_ + " abend " + abend_code + ": " + fate));
    Notify(TaskEvent::Kind::kAbend, {}, abend_code);
    return std::move(outcome_);
  }
  ReleaseHolds();
  if (!outcome_.conversation_continues) {
    outcome_.next_transid.clear();
    outcome_.commarea.clear();
  }
  return std::move(outcome_);
}

bool Task::CommitUnitOfWork(std::string* detail, std::string* committed) {
  for (auto& [name, fw] : files_) {
    std::vector<filestore::Change> changes;
    for (auto& [key, t] : fw.touched) {
      if (t.record) {
        changes.push_back(
            {t.in_file ? filestore::Change::Kind::kReplace : filestore::Change::Kind::kInsert,
             std::move(*t.record)});
      } else if (t.in_file) {
        changes.push_back({filestore::Change::Kind::kErase, key});
      }
    }
    if (changes.empty()) continue;
    filestore::Status s;
    {
      BlockingScope waiting(ctx_.blocking);
      s = fw.ds->Commit(changes);
    }
    if (!s.ok()) {
      *detail = "commit of " + name + " failed: " + s.message();
      return false;
    }
    if (!committed->empty()) committed->append(", ");
    committed->append(name);
  }
  return true;
}

void Task::ReleaseHolds() {
  if (holds_.empty()) return;
  ctx_.holds->Release(id_, holds_);
  holds_.clear();
}

void Task::Abend(const char* code, const std::string& detail) {
  throw TaskControl{TaskControl::Kind::kAbend, code, detail};
}

void Task::Notify(TaskEvent::Kind kind, std::string target, std::string abend_code) {
  if (!ctx_.observer || !*ctx_.observer) return;
  TaskEvent e{kind,
              terminal_,
              transid_,
              program_,
              std::move(target),
              kind == TaskEvent::Kind::kAbend ? std::vector<unsigned char>{} : commarea_,
              std::move(abend_code)};
  if (kind == TaskEvent::Kind::kReturn) e.commarea = outcome_.commarea;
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
  const api::MapDef* def = ctx_.programs->FindMap(mapset, map);
  if (!def) return Respond(api::kInvreq, 0);
  return Respond(RebuildBuffer(*def, input_, into, length), 0);
}

void Task::SendMap(std::string_view map, std::string_view mapset, const void* from,
                   std::size_t length, api::Erase, api::Cursor cursor) {
  const api::MapDef* def = ctx_.programs->FindMap(mapset, map);
  if (!def) {
    Abend("ABM0", "map " + std::string(TrimName(map)) + " of map set " +
                      std::string(TrimName(mapset)) + " is not installed");
  }
  terminal::Screen screen;
  if (!RenderMap(*def, from, length, cursor == api::Cursor::kSymbolic, &screen)) {
    Abend("AEIP", "SEND MAP " + std::string(TrimName(map)) + " with length " +
                      std::to_string(length) + ", the map's buffer has " +
                      std::to_string(api::BufferLength(*def)));
  }
  outcome_.screens.push_back(std::move(screen));
}

void Task::SendText(const void* from, std::size_t length) {
  outcome_.screens.push_back(
      terminal::TextScreen(std::string(static_cast<const char*>(from), length)));
}

// ---- File commands --------------------------------------------------------

Task::FileWork* Task::Open(std::string_view dataset, api::Response* failure) {
  std::string name(TrimName(dataset));
  auto it = files_.find(name);
  if (it != files_.end()) return &it->second;
  filestore::DataSet* ds = nullptr;
  filestore::Status s = ctx_.store->Find(name, &ds);
  if (!s.ok()) {
    switch (s.code()) {
      case filestore::Code::kMissing:
        *failure = Respond(api::kNotopen, api::kResp2NotOpen);
        break;
      case filestore::Code::kNotKeyed:
      case filestore::Code::kNoAccess:
        *failure = Respond(api::kDisabled, api::kResp2Disabled);
        break;
      default:
        *failure = Respond(api::kIoerr, api::kResp2Ioerr);
        break;
    }
    ctx_.console->Line(transid_ + " " + terminal_, "data set " + name + ": " + s.message());
    return nullptr;
  }
  FileWork& fw = files_[name];
  fw.ds = ds;
  return &fw;
}

bool Task::Hold(const std::string& ds_name, const std::string& key) {
  std::string hk = HoldTable::HoldKey(ds_name, key);
  auto deadline = std::chrono::steady_clock::now() + ctx_.options->hold_wait;
  switch (ctx_.holds->Acquire(hk, id_, deadline)) {
    case HoldTable::Result::kAlreadyHeld:
      return false;
    case HoldTable::Result::kAcquired:
      holds_.push_back(std::move(hk));
      return true;
    case HoldTable::Result::kTimedOut:
      break;
  }
  Abend("AKCS", "waited " + std::to_string(ctx_.options->hold_wait.count()) +
                    " ms for a record of " + ds_name + " held by another task");
}

void Task::Unhold(const std::string& ds_name, const std::string& key) {
  std::string hk = HoldTable::HoldKey(ds_name, key);
  auto it = std::find(holds_.begin(), holds_.end(), hk);
  if (it == holds_.end()) return;
  holds_.erase(it);
  ctx_.holds->Release(id_, {hk});
}

bool Task::Current(FileWork& fw, const std::string& key, void* out, api::Response* failure) {
  auto it = fw.touched.find(key);
  if (it != fw.touched.end()) {
    if (!it->second.record) return false;
    std::memcpy(out, it->second.record->data(), it->second.record->size());
    return true;
  }
  bool found = false;
  filestore::Status s = fw.ds->Get(key, out, &found);
  if (!s.ok()) {
    *failure = Respond(api::kIoerr, api::kResp2Ioerr);
    ctx_.console->Line(transid_ + " " + terminal_, "read failed: " + s.message());
    return false;
  }
  return found;
}

api::Response Task::Read(std::string_view dataset, void* into, std::uint16_t length,
                         const void* ridfld, std::uint16_t keylength, api::Update update) {
  api::Response failure;
  FileWork* fw = Open(dataset, &failure);
  if (!fw) return failure;
  const filestore::FileAttributes& a = fw->ds->attributes();
  if (length != a.record_length) return Respond(api::kLengerr, api::kResp2ReadLength);
  if (keylength != a.key_length) return Respond(api::kInvreq, api::kResp2KeyLength);
  if (update == api::Update::kYes && fw->held_for_update) {
    return Respond(api::kInvreq, api::kResp2SecondUpdate);
  }
  std::string key(static_cast<const char*>(ridfld), keylength);
  std::string name(TrimName(dataset));
  bool fresh_hold = update == api::Update::kYes && Hold(name, key);
  if (!Current(*fw, key, into, &failure)) {
    // A read that delivers no record holds nothing, unless this task held
    // the key already (it added or deleted it).
    if (fresh_hold) Unhold(name, key);
    return failure.resp != api::kNormal ? failure : Respond(api::kNotfnd, api::kResp2NotFound);
  }
  if (update == api::Update::kYes) fw->held_for_update = key;
  return Respond(api::kNormal, 0);
}

api::Response Task::Write(std::string_view dataset, const void* from, std::uint16_t length,
                          const void* ridfld, std::uint16_t keylength) {
  api::Response failure;
  FileWork* fw = Open(dataset, &failure);
  if (!fw) return failure;
  const filestore::FileAttributes& a = fw->ds->attributes();
  if (length != a.record_length) return Respond(api::kLengerr, api::kResp2WriteLength);
  if (keylength != a.key_length) return Respond(api::kInvreq, api::kResp2KeyLength);
  if (std::memcmp(from, ridfld, keylength) != 0) {
    return Respond(api::kInvreq, api::kResp2KeyMismatch);
  }
  std::string key(static_cast<const char*>(ridfld), keylength);
  // The new key is held to the end of the task, so that two tasks adding the
  // same key get one NORMAL and one DUPREC.
  std::string name(TrimName(dataset));
  bool fresh_hold = Hold(name, key);
  std::string existing(a.record_length, '\0');
  bool exists = Current(*fw, key, existing.data(), &failure);
  if (failure.resp != api::kNormal || exists) {
    // Nothing was added: the key is not kept held for it.
    if (fresh_hold) Unhold(name, key);
    return failure.resp != api::kNormal ? failure : Respond(api::kDuprec, api::kResp2Duprec);
  }
  // A key this task deleted keeps in_file, so the commit replaces it.
  fw->touched[key].record.emplace(static_cast<const char*>(from), length);
  return Respond(api::kNormal, 0);
}

api::Response Task::Rewrite(std::string_view dataset, const void* from, std::uint16_t length) {
  api::Response failure;
  FileWork* fw = Open(dataset, &failure);
  if (!fw) return failure;
  if (!fw->held_for_update) return Respond(api::kInvreq, api::kResp2RewriteNoHold);
  const filestore::FileAttributes& a = fw->ds->attributes();
  if (length != a.record_length) return Respond(api::kLengerr, api::kResp2WriteLength);
  const std::string& key = *fw->held_for_update;
  if (std::memcmp(from, key.data(), key.size()) != 0) {
    return Respond(api::kInvreq, api::kResp2KeyMismatch);
  }
  auto [it, fresh] = fw->touched.try_emplace(key);
  if (fresh) it->second.in_file = true;  // read for update from the file
  it->second.record.emplace(static_cast<const char*>(from), length);
  fw->held_for_update.reset();
  return Respond(api::kNormal, 0);
}

api::Response Task::Delete(std::string_view dataset) {
  api::Response failure;
  FileWork* fw = Open(dataset, &failure);
  if (!fw) return failure;
  if (!fw->held_for_update) return Respond(api::kInvreq, api::kResp2DeleteNoHold);
  auto [it, fresh] = fw->touched.try_emplace(*fw->held_for_update);
  if (fresh) it->second.in_file = true;
  it->second.record.reset();
  fw->held_for_update.reset();
  return Respond(api::kNormal, 0);
}

// ---- Program control ------------------------------------------------------

void Task::Xctl(std::string_view program, const void* commarea, std::uint16_t length) {
  std::string target(TrimName(program));
  if (commarea == nullptr) length = 0;
  // The area may be the one this task received: copy before replacing it.
  std::vector<unsigned char> area(static_cast<const unsigned char*>(commarea),
                                  static_cast<const unsigned char*>(commarea) + length);
  commarea_.swap(area);
  eib_.eibcalen = length;
  Notify(TaskEvent::Kind::kXctl, target);
  throw TaskControl{TaskControl::Kind::kXctl, std::move(target), {}};
}

void Task::Return(std::string_view transid, const void* commarea, std::uint16_t length) {
  if (commarea == nullptr) length = 0;
  outcome_.conversation_continues = true;
  outcome_.next_transid = std::string(TrimName(transid));
  outcome_.commarea.assign(static_cast<const unsigned char*>(commarea),
                           static_cast<const unsigned char*>(commarea) + length);
  Notify(TaskEvent::Kind::kReturn, outcome_.next_transid);
  throw TaskControl{TaskControl::Kind::kReturn, {}, {}};
}

void Task::Return() {
  outcome_.conversation_continues = false;
  outcome_.commarea.clear();
  Notify(TaskEvent::Kind::kReturn, {});
  throw TaskControl{TaskControl::Kind::kReturn, {}, {}};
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
  std::tm tm;
  localtime_r(&t, &tm);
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
  ctx_.console->Line(transid_ + " " + terminal_, line);
}

}  // namespace quorvane::monitor
