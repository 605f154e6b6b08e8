#include "app/platform/monitor/region.h"

#include <cstdio>
#include <optional>
#include <thread>

#include "app/platform/api/aid.h"
#include "app/platform/monitor/audit.h"

namespace quorvane::monitor {
namespace {

// The transaction id typed on a screen: up to 4 characters ended by a blank
// or the end of the data, in upper case. Characters after the fourth are not
// part of it (an id typed over the text of the screen runs into that text).
std::string TypedTransid(const TerminalInput& input) {
  std::string text = input.text;
  if (text.empty() && !input.fields.empty()) text = input.fields.front().data;
  std::size_t b = text.find_first_not_of(std::string(" \0", 2));
  if (b == std::string::npos) return {};
  std::string id;
  for (std::size_t i = b; i < text.size() && id.size() < 4; ++i) {
    char c = text[i];
    if (c == ' ' || c == '\0') break;
    id.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  }
  return id;
}

// The screen that asks the operator to name a transaction.
Screen TransidPrompt() { return TextScreen("Type a transaction id and press ENTER."); }

}  // namespace

std::string TerminalLabel(TerminalId id) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "T%04llu", static_cast<unsigned long long>(id));
  return buf;
}

Region::Region(RegionOptions options, filestore::FileStore& store, Console& console)
    : options_(std::move(options)),
      store_(store),
      console_(console),
      programs_(options_.program_dir, options_.library_dir),
      blocking_([this](bool blocking) { pool_.Blocking(blocking); }),
      guard_(options_.signon_guard),
      pool_(task_threads()) {}

Region::~Region() { timers_.Stop(); }

int Region::task_threads() const { return options_.task_threads(); }

void Region::InstallTransaction(std::string_view transid, std::string_view program) {
  MutexLock lock(mu_);
  transactions_[std::string(TrimName(transid))] = std::string(TrimName(program));
}

void Region::SetFirstTransaction(std::string_view transid) {
  MutexLock lock(mu_);
  first_transaction_ = std::string(TrimName(transid));
}

void Region::SetObserver(std::function<void(const TaskEvent&)> observer) {
  observer_ = std::move(observer);
}

void Region::SetClock(std::function<api::LocalTime()> clock) { clock_ = std::move(clock); }

void Region::SetSteadyClock(std::function<std::chrono::steady_clock::time_point()> now) {
  timers_.SetClock(std::move(now));
}

void Region::TimeMoved() { timers_.Poke(); }

std::string Region::ProgramFor(const std::string& transid) {
  MutexLock lock(mu_);
  auto it = transactions_.find(transid);
  return it == transactions_.end() ? std::string() : it->second;
}

TerminalId Region::Connect(std::string name, ScreenSink sink, std::string client_address) {
  auto t = std::make_shared<Terminal>();
  {
    MutexLock lock(t->sink_mu);
    t->sink = std::move(sink);
  }
  t->client_address = std::move(client_address);
  t->name = std::move(name);
  {
    MutexLock lock(mu_);
    t->id = next_terminal_++;
    t->label = TerminalLabel(t->id);
    // A terminal without an address is counted on its own.
    t->guard_key = t->client_address.empty() ? t->label : SignonGuard::SourceOf(t->client_address);
    MutexLock conversation(t->mu);
    t->running = true;
    terminals_[t->id] = t;
  }
  Dispatch(t, [this, t](const BlockingHook* blocking) {
    std::string first;
    {
      MutexLock lock(mu_);
      first = first_transaction_;
    }
    if (first.empty()) {
      Deliver(*t, {TransidPrompt()});
      return true;
    }
    return Interact(t, TerminalInput{}, first, {}, blocking);
  });
  return t->id;
}

void Region::Input(TerminalId id, TerminalInput input) {
  std::shared_ptr<Terminal> t;
  bool announce = false;
  std::optional<TerminalInput> to_start;  // empty: queued behind the running task
  {
    MutexLock lock(mu_);
    auto it = terminals_.find(id);
    if (it == terminals_.end()) return;
    t = it->second;
    MutexLock conversation(t->mu);
    announce = !t->announced;
    t->announced = true;
    if (t->running) {
      t->pending.push_back(std::move(input));
    } else {
      t->running = true;
      to_start = std::move(input);
    }
  }
  if (announce) console_.Line(t->label, "connected: " + t->name);
  if (to_start) Start(t, std::move(*to_start));
}

void Region::Disconnect(TerminalId id) {
  std::shared_ptr<Terminal> t;
  std::string signed_on;
  bool announced = false;
  {
    MutexLock lock(mu_);
    auto it = terminals_.find(id);
    if (it == terminals_.end()) return;
    t = it->second;
    terminals_.erase(it);
    MutexLock conversation(t->mu);
    t->pending.clear();
    t->gone = true;
    signed_on.swap(t->signed_on_user);
    announced = t->announced;
  }
  {
    MutexLock lock(t->sink_mu);
    t->connected = false;
  }
  if (announced) console_.Line(t->label, "disconnected");
  if (!signed_on.empty()) AuditTerminal(*t, "disconnect", signed_on);
}

// REQUIRES: t->running was set by the caller.
void Region::Start(const std::shared_ptr<Terminal>& t, TerminalInput input) {
  Dispatch(t, [this, t, input = std::move(input)](const BlockingHook* blocking) {
    return Run(t, input, blocking);
  });
}

template <typename Step>
void Region::Dispatch(const std::shared_ptr<Terminal>& t, Step step) {
  const BlockingHook* here = TaskThread::Current();
  if (here == nullptr) {
    pool_.Post([this, t, step = std::move(step)] {
      if (step(&blocking_)) Finish(t);
    });
    return;
  }
  // On the caller's thread: this step, then the inputs queued behind it.
  if (!step(here)) return;
  TerminalInput next;
  while (TakeNext(*t, &next)) {
    if (!Run(t, next, here)) return;
  }
}

bool Region::Run(const std::shared_ptr<Terminal>& t, const TerminalInput& input,
                 const BlockingHook* blocking) {
  std::string transid;
  std::vector<unsigned char> commarea;
  {
    MutexLock lock(t->mu);
    transid.swap(t->next_transid);
    commarea.swap(t->commarea);
  }
  if (transid.empty()) {
    // Nothing pending: the operator names the transaction.
    transid = TypedTransid(input);
    if (transid.empty()) {
      Deliver(*t, {input.aid == api::aid::kClear ? TextScreen(std::string()) : TransidPrompt()});
      return true;
    }
  }
  return Interact(t, input, transid, std::move(commarea), blocking);
}

bool Region::Interact(const std::shared_ptr<Terminal>& t, const TerminalInput& input,
                      const std::string& transid, std::vector<unsigned char> commarea,
                      const BlockingHook* blocking) {
  std::string program = ProgramFor(transid);
  if (program.empty()) {
    // The id is what the operator typed.
    console_.Line(t->label, "transaction " + ConsoleText(transid) + " is not defined");
    Deliver(*t, {TextScreen("Transaction '" + transid + "' is not recognized.")});
    return true;
  }
  TaskContext ctx{&options_, &programs_, &store_, &console_, &observer_, &clock_, blocking};
  TaskOutcome out;
  try {
    Task task(ctx, t->label, t->client_address, transid, input, std::move(commarea));
    out = task.Run(program);
  } catch (const std::exception& e) {
    // A failure of the region itself (out of memory, say) ends this
    // conversation, not the region; the task's holds went with it.
    console_.Line(t->label,
                  "transaction " + ConsoleText(transid) + " failed in the region: " + e.what());
    out = TaskOutcome{};
    out.screens.push_back(
        TextScreen("Transaction " + transid + " failed in the region; changes backed out"));
  }
  bool in_conversation = false;
  struct Audit {
    const char* event;
    std::string user;
    std::optional<std::string> type;  // a sign-on's
  };
  std::vector<Audit> audit;  // the terminal's sign-on and sign-off, said without the locks
  {
    MutexLock lock(mu_);  // for first_transaction_
    MutexLock conversation(t->mu);
    if (out.conversation_continues) {
      t->next_transid = std::move(out.next_transid);
      t->commarea = std::move(out.commarea);
      in_conversation = t->next_transid != first_transaction_;
    } else {
      t->next_transid.clear();
      t->commarea.clear();
    }
    if (!out.signed_on_user.empty()) {
      if (!t->signed_on_user.empty()) audit.push_back({"signoff", t->signed_on_user, {}});
      t->signed_on_user = out.signed_on_user;
      audit.push_back({"signon", out.signed_on_user, out.signed_on_type});
    }
    // Signed off when the conversation ends or is back at the first
    // transaction; a terminal that went away while the task ran, here.
    if (!t->signed_on_user.empty() && (t->gone || !in_conversation)) {
      audit.push_back({t->gone ? "disconnect" : "signoff", t->signed_on_user, {}});
      t->signed_on_user.clear();
    }
  }
  for (const Audit& a : audit) AuditTerminal(*t, a.event, a.user, a.type ? &*a.type : nullptr);
  for (Screen& s : out.screens) s.in_conversation = in_conversation;
  const std::chrono::milliseconds delay = AnswerDelay(*t, transid, out);
  if (delay.count() > 0) {
    if (observer_) {
      TaskEvent e{TaskEvent::Kind::kDelayed, t->label, transid, {}, {}, {}, {}, delay};
      observer_(e);
    }
    // The terminal stays busy (its keys queue) until the answer has gone.
    timers_.At(timers_.Now() + delay, [this, t, screens = std::move(out.screens)] {
      Deliver(*t, screens);
      Finish(t);
    });
    return false;
  }
  Deliver(*t, out.screens);
  RecycleScreens(std::move(out.screens));
  return true;
}

std::chrono::milliseconds Region::AnswerDelay(const Terminal& t, const std::string& transid,
                                              const TaskOutcome& out) {
  const TimerQueue::Clock::time_point now = timers_.Now();
  std::chrono::milliseconds delay{0};
  for (int i = 0; i < out.signon_failures; ++i) {
    SignonGuard::Verdict v = guard_.Failed(t.guard_key, now);
    delay = v.delay;
    if (!v.summary.empty()) console_.Line("region", v.summary);
  }
  if (out.signon_failures > 0) return delay;
  bool first;
  {
    MutexLock lock(mu_);
    first = !first_transaction_.empty() && transid == first_transaction_;
  }
  return first ? guard_.Delay(t.guard_key, now) : delay;
}

void Region::AuditTerminal(const Terminal& t, std::string_view event, std::string_view user,
                           const std::string* type) {
  const api::AuditField fields[] = {{"type", type ? *type : std::string_view()}};
  console_.Line(kAuditSource, AuditText(event, user, {t.label, t.client_address, {}, {}},
                                        type ? std::span<const api::AuditField>(fields)
                                             : std::span<const api::AuditField>()));
}

void Region::Deliver(Terminal& t, const std::vector<Screen>& screens) {
  MutexLock lock(t.sink_mu);
  if (!t.connected) return;
  for (const Screen& s : screens) t.sink(s);
}

void Region::Finish(const std::shared_ptr<Terminal>& t) {
  TerminalInput next;
  if (TakeNext(*t, &next)) Start(t, std::move(next));
}

bool Region::TakeNext(Terminal& t, TerminalInput* next) {
  MutexLock lock(t.mu);
  if (t.pending.empty()) {
    t.running = false;
    return false;
  }
  *next = std::move(t.pending.front());
  t.pending.pop_front();
  return true;
}

}  // namespace quorvane::monitor
