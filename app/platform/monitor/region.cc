#include "app/platform/monitor/region.h"

#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

#include "app/platform/api/aid.h"
#include "app/platform/monitor/abend_codes.h"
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

// How many times a task runs again after its store session was lost before
// its commit (within the store wait).
constexpr int kRunsAgain = 3;

// The screen that asks the operator to name a transaction.
constexpr char kTransidPrompt[] = "Type a transaction id and press ENTER.";
Screen TransidPrompt() { return TextScreen(kTransidPrompt); }

// An abend line with, a row apart, how to go on: ENTER or CLEAR starts the
// first transaction again (the sign-on), or a typed transaction id runs.
void AddWayOn(Screen& abend_line, const std::string& first) {
  std::string& text = abend_line.text;
  text.resize((text.size() + kCols - 1) / kCols * kCols + kCols, ' ');
  text += first.empty() ? std::string(kTransidPrompt)
                        : "Press ENTER or CLEAR to start again with " + first +
                              ", or type a transaction id and press ENTER.";
  abend_line = TextScreen(std::move(text));
}

}  // namespace

Region::Region(RegionOptions options, filestore::FileStore& store, Console& console)
    : options_(std::move(options)),
      store_(store),
      console_(console),
      programs_(options_.program_dir, options_.library_dir),
      blocking_([this](bool blocking) { pool_.Blocking(blocking); }),
      guard_(options_.signon_guard),
      pool_(task_threads()) {}

// A delayed answer ends in Finish, which may post the next input to pool_, so the timers must stop
// while the pool still exists.
Region::~Region() { timers_.Stop(); }

int Region::task_threads() const { return options_.task_threads(); }

void Region::InstallTransaction(std::string_view transid, std::string_view program) {
  const std::string id(TrimName(transid));
  TransactionMetrics figures = metrics_.ForTransaction(id);
  WriterLock lock(table_mu_);
  transactions_[id] = Transaction{std::string(TrimName(program)), figures};
}

void Region::SetFirstTransaction(std::string_view transid) {
  WriterLock lock(table_mu_);
  first_transaction_ = std::string(TrimName(transid));
}

void Region::SetObserver(std::function<void(const TaskEvent&)> observer) {
  // Written without a lock, and tasks read it through a pointer in their context; hence the rule
  // to set it before a terminal connects.
  observer_ = std::move(observer);
}

void Region::SetClock(std::function<api::LocalTime()> clock) { clock_ = std::move(clock); }

void Region::SetSteadyClock(std::function<std::chrono::steady_clock::time_point()> now) {
  timers_.SetClock(std::move(now));
}

void Region::TimeMoved() { timers_.Poke(); }

Region::Transaction Region::Lookup(const std::string& transid, std::string* first) {
  ReaderLock lock(table_mu_);
  *first = first_transaction_;
  auto it = transactions_.find(transid);
  return it == transactions_.end() ? Transaction{} : it->second;
}

std::string Region::FirstTransaction() {
  ReaderLock lock(table_mu_);
  return first_transaction_;
}

TerminalId Region::Connect(std::string name, ScreenSink sink, std::string client_address,
                           std::string_view listener) {
  auto t = std::make_shared<Terminal>();
  {
    MutexLock lock(t->sink_mu);
    t->sink = std::move(sink);
  }
  t->client_address = std::move(client_address);
  t->name = std::move(name);
  t->listener = std::string(listener);
  t->figures = metrics_.ForListener(listener);
  t->figures.connected->Add(1);
  {
    WriterLock lock(mu_);
    t->id = next_terminal_++;
    t->label = TerminalLabel(t->id);
    // A terminal without an address is counted on its own.
    t->guard_key = t->client_address.empty() ? t->label : SignonGuard::SourceOf(t->client_address);
    MutexLock conversation(t->mu);
    t->running = true;
    t->last_key = std::chrono::steady_clock::now();
    terminals_[t->id] = t;
  }
  Dispatch(t, [this, t](const BlockingHook* blocking) {
    const std::string first = FirstTransaction();
    if (draining()) {
      Deliver(*t, {DrainingScreen()});
      return true;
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
  std::optional<Turn> to_start;  // empty: queued behind the running task
  {
    ReaderLock lock(mu_);
    auto it = terminals_.find(id);
    if (it == terminals_.end()) return;
    t = it->second;
    MutexLock conversation(t->mu);
    announce = !t->announced;
    t->announced = true;
    t->figures.interactions->Add();
    if (t->running) {
      t->pending.push_back(std::move(input));
    } else {
      t->running = true;
      to_start.emplace();
      to_start->input = std::move(input);
      TakeConversation(*t, &*to_start);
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
    WriterLock lock(mu_);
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
  t->figures.connected->Add(-1);
  if (announced) console_.Line(t->label, "disconnected");
  if (!signed_on.empty()) AuditTerminal(*t, "disconnect", signed_on);
  DrainedIfEmpty();
}

// REQUIRES: t->running was set by the caller.
void Region::Start(const std::shared_ptr<Terminal>& t, Turn turn) {
  Dispatch(t, [this, t, turn = std::move(turn)](const BlockingHook* blocking) mutable {
    return Run(t, turn, blocking);
  });
}

template <typename Step>
void Region::Dispatch(const std::shared_ptr<Terminal>& t, Step step) {
  const BlockingHook* here = TaskThread::Current();
  if (here == nullptr) {
    pool_.Post([this, t, step = std::move(step)]() mutable {
      if (step(&blocking_)) Finish(t);
    });
    return;
  }
  // On the caller's thread: this step, then the inputs queued behind it.
  if (!step(here)) return;
  Turn next;
  while (TakeNext(*t, &next)) {
    if (!Run(t, next, here)) return;
  }
}

bool Region::Run(const std::shared_ptr<Terminal>& t, Turn& turn, const BlockingHook* blocking) {
  const TerminalInput& input = turn.input;
  std::string& transid = turn.transid;
  const bool after_abend = turn.after_abend;
  if (transid.empty()) {
    // Nothing pending: the operator names the transaction; after an abend
    // line ENTER or CLEAR alone starts the first one again.
    transid = TypedTransid(input);
    if (transid.empty() && after_abend) transid = FirstTransaction();
    if (draining()) {
      // No conversation: a sign-on or a transaction of its own would begin.
      Deliver(*t, {DrainingScreen()});
      return true;
    }
    if (transid.empty()) {
      Deliver(*t, {input.aid == api::aid::kClear ? TextScreen(std::string()) : TransidPrompt()});
      return true;
    }
  }
  return Interact(t, input, transid, turn.commarea, blocking);
}

bool Region::Interact(const std::shared_ptr<Terminal>& t, const TerminalInput& input,
                      const std::string& transid, const std::vector<unsigned char>& commarea,
                      const BlockingHook* blocking) {
  std::string first;  // the first transaction, as it stands for this task
  const Transaction def = Lookup(transid, &first);
  const std::string& program = def.program;
  if (program.empty()) {
    // The id is what the operator typed.
    console_.Line(t->label, "transaction " + ConsoleText(transid) + " is not defined");
    Deliver(*t, {TextScreen("Transaction '" + transid + "' is not recognized.")});
    return true;
  }
  const auto began = std::chrono::steady_clock::now();
  // A task whose store session was lost before its commit runs again, from
  // the same input and area, a few times within the store wait.
  std::chrono::steady_clock::time_point store_wait_ends{};
  TaskContext ctx{&options_, &programs_, &store_,   &console_, &observer_,      &clock_,
                  blocking,  &t->task,   &metrics_, began,     &store_wait_ends};
  TaskOutcome out;
  bool failed = false;
  try {
    for (int run = 0;; ++run) {
      ctx.may_run_again = run < kRunsAgain;
      Task task(ctx, t->label, t->client_address, transid, input, commarea);
      out = task.Run(program);
      if (!out.run_again) break;
      metrics_.task_reruns.Add();
    }
  } catch (const std::exception& e) {
    t->task.End();
    // A failure of the region itself (out of memory, say) ends this
    // conversation, not the region; the task's holds went with it.
    console_.Line(t->label,
                  "transaction " + ConsoleText(transid) + " failed in the region: " + e.what());
    out = TaskOutcome{};
    out.screens.push_back(
        TextScreen("Transaction " + transid + " failed in the region; changes backed out"));
    failed = true;
  }
  // The commit is the task's last step: it ends about when the task does.
  const auto ended = std::chrono::steady_clock::now();
  def.figures.seconds->Observe(std::chrono::duration<double>(ended - began).count());
  if (out.commit_began != std::chrono::steady_clock::time_point{}) {
    metrics_.commits.Add();
    metrics_.commit_seconds.Observe(
        std::chrono::duration<double>(ended - out.commit_began).count());
  }
  def.figures.Ended(failed ? std::string_view(abend::kProgramFailed) : out.abend_code).Add();
  if (out.signon_failures > 0) metrics_.signons_failed.Add(out.signon_failures);
  if (!out.signed_on_user.empty()) metrics_.signons_succeeded.Add();
  bool in_conversation = false;
  struct Audit {
    const char* event;
    std::string user;
    std::optional<std::string> type;  // a sign-on's
  };
  std::vector<Audit> audit;  // the terminal's sign-on and sign-off, said without the locks
  {
    MutexLock conversation(t->mu);
    if (failed || !out.abend_code.empty()) {
      t->after_abend = true;
      if (!out.screens.empty()) AddWayOn(out.screens.back(), first);
    }
    if (out.conversation_continues) {
      t->next_transid = std::move(out.next_transid);
      t->commarea = std::move(out.commarea);
      in_conversation = t->next_transid != first;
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
    t->in_conversation = in_conversation;
    t->last_key = began;  // the idle time counts from the key's task
  }
  if (!in_conversation && draining()) {
    // The conversation ended (the operator signed off): no new sign-on.
    out.screens.clear();
    out.screens.push_back(DrainingScreen());
  }
  for (const Audit& a : audit) AuditTerminal(*t, a.event, a.user, a.type ? &*a.type : nullptr);
  for (Screen& s : out.screens) s.in_conversation = in_conversation;
  const std::chrono::milliseconds delay = AnswerDelay(*t, transid == first && !first.empty(), out);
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

std::chrono::milliseconds Region::AnswerDelay(const Terminal& t, bool first_transaction,
                                              const TaskOutcome& out) {
  if (out.signon_failures == 0 && !first_transaction) return std::chrono::milliseconds(0);
  const TimerQueue::Clock::time_point now = timers_.Now();
  std::chrono::milliseconds delay{0};
  for (int i = 0; i < out.signon_failures; ++i) {
    SignonGuard::Verdict v = guard_.Failed(t.guard_key, now);
    delay = v.delay;
    if (!v.summary.empty()) console_.Line("region", v.summary);
  }
  if (out.signon_failures > 0) return delay;
  return guard_.Delay(t.guard_key, now);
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
  for (const Screen& s : screens) {
    t.sink(s);
    // A terminal being dropped gets nothing after its last line.
    if (!s.drop.empty()) {
      t.connected = false;
      return;
    }
  }
}

void Region::Finish(const std::shared_ptr<Terminal>& t) {
  Turn next;
  if (TakeNext(*t, &next)) Start(t, std::move(next));
}

bool Region::TakeNext(Terminal& t, Turn* next) {
  MutexLock lock(t.mu);
  if (t.pending.empty()) {
    t.running = false;
    return false;
  }
  next->input = std::move(t.pending.front());
  t.pending.pop_front();
  TakeConversation(t, next);
  return true;
}

void Region::TakeConversation(Terminal& t, Turn* turn) {
  turn->transid.clear();
  turn->commarea.clear();
  turn->transid.swap(t.next_transid);
  turn->commarea.swap(t.commarea);
  turn->after_abend = std::exchange(t.after_abend, false);
}

}  // namespace quorvane::monitor
