// What a region answers its operators: the terminals and the tasks running,
// the cancel of a terminal, and the drain that takes it out of service.
#include <algorithm>
#include <utility>

#include "app/platform/monitor/region.h"

namespace quorvane::monitor {

// Copies the shared pointers under mu_ and reads each terminal after releasing it, so a listing
// does not hold up connects. A terminal that leaves meanwhile stays alive through its pointer and
// may still be listed.
std::vector<Region::TerminalView> Region::Terminals() {
  std::vector<std::shared_ptr<Terminal>> all;
  {
    ReaderLock lock(mu_);
    for (const auto& [id, t] : terminals_) all.push_back(t);
  }
  const auto now = std::chrono::steady_clock::now();
  std::vector<TerminalView> out;
  for (const std::shared_ptr<Terminal>& t : all) {
    TerminalView v;
    v.id = t->label;
    v.client_address = t->client_address;
    v.listener = t->listener;
    const TaskStatus::View task = t->task.Get();
    {
      MutexLock lock(t->mu);
      v.user = t->signed_on_user;
      v.transaction = t->next_transid;
      v.idle = std::chrono::duration_cast<std::chrono::seconds>(now - t->last_key);
    }
    // Starting a task moves next_transid out of the terminal, so while one runs the id comes from
    // the task's status.
    if (task.running) {
      v.running = true;
      v.transaction = task.transid;
    }
    out.push_back(std::move(v));
  }
  // The map has no order; the padded labels sort as text, T0002 before T0010.
  std::sort(out.begin(), out.end(),
            [](const TerminalView& a, const TerminalView& b) { return a.id < b.id; });
  return out;
}

std::vector<Region::TaskView> Region::Tasks() {
  std::vector<std::shared_ptr<Terminal>> all;
  {
    ReaderLock lock(mu_);
    for (const auto& [id, t] : terminals_) all.push_back(t);
  }
  std::vector<TaskView> out;
  for (const std::shared_ptr<Terminal>& t : all) {
    TaskStatus::View v = t->task.Get();
    // The running flag and the details come from one Get, so they belong to the same snapshot.
    if (v.running) out.push_back(TaskView{t->label, std::move(v)});
  }
  std::sort(out.begin(), out.end(),
            [](const TaskView& a, const TaskView& b) { return a.terminal < b.terminal; });
  return out;
}

bool Region::Cancel(std::string_view id, bool* running) {
  std::shared_ptr<Terminal> t;
  {
    ReaderLock lock(mu_);
    for (const auto& [tid, each] : terminals_) {
      if (each->label == id) t = each;
    }
    // *running is left unwritten here.
    if (!t) return false;
    MutexLock conversation(t->mu);
    // Drops the inputs queued behind a running task, so that its end does not start them.
    t->pending.clear();
  }
  t->task.cancel = true;
  *running = t->task.Get().running;
  console_.Line(t->label, "cancelled by an operator");
  Screen line = TextScreen("This terminal was cancelled by the region's operator.");
  line.drop = "cancelled by the operator";
  Deliver(*t, {line});
  return true;
}

Screen Region::DrainingScreen() {
  Screen s = TextScreen(
      "The region is draining: it takes no new sign-ons and stops once its terminals have "
      "left. Try again later.");
  s.drop = "the region is draining";
  return s;
}

void Region::Drain(std::function<void()> drained) {
  std::vector<std::shared_ptr<Terminal>> idle;
  {
    WriterLock lock(mu_);
    drained_ = std::move(drained);
    draining_ = true;
    for (const auto& [id, t] : terminals_) {
      MutexLock conversation(t->mu);
      // A running task's end looks at the drain itself.
      if (!t->running && !t->in_conversation) idle.push_back(t);
    }
  }
  console_.Line("region", "draining: no new sign-ons; stopping once the terminals have left");
  // Sent after mu_ is released, so a slow sink does not block other terminals' lookups.
  for (const std::shared_ptr<Terminal>& t : idle) Deliver(*t, {DrainingScreen()});
  // Covers a region that has no terminals now, where no later departure would run the callback.
  DrainedIfEmpty();
}

void Region::DrainedIfEmpty() {
  if (!draining()) return;
  std::function<void()> drained;
  {
    WriterLock lock(mu_);
    if (!terminals_.empty()) return;
    // Taking the callback out under the lock lets one caller run it even if several find the map
    // empty. It is called after the lock is released, so it may use methods that take mu_.
    drained = std::exchange(drained_, nullptr);
  }
  if (drained) drained();
}

}  // namespace quorvane::monitor
