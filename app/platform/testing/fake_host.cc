// The scripted host's screens and worker.
#include "app/platform/testing/fake_host.h"

#include <cstdio>

#include "app/platform/api/aid.h"

namespace quorvane::testing {
namespace {

monitor::ScreenField Label(int row, int col, std::string text,
                           api::Intensity intensity = api::Intensity::kNormal,
                           api::Color color = api::Color::kDefault) {
  monitor::ScreenField f;
  // Addresses count cells row by row, 80 to a row: row 5, column 10 is 410.
  f.address = row * 80 + col;
  // Must be read before `text` is moved from on the next line.
  f.width = static_cast<int>(text.size());
  f.text = std::move(text);
  f.intensity = intensity;
  f.color = color;
  return f;
}

monitor::ScreenField Entry(std::string name, int address, const std::string& value, bool dark) {
  monitor::ScreenField f;
  f.name = std::move(name);
  f.address = address;
  f.width = FakeHost::kFieldWidth;
  f.protection = api::Protection::kInput;
  f.intensity = dark ? api::Intensity::kDark : api::Intensity::kNormal;
  f.color = api::Color::kGreen;
  f.text = value;
  // Brings the value to exactly 8 characters: "BOB" gets five blanks, a longer value is cut. An
  // empty field is filled with nulls, which a terminal doesn't send back.
  f.text.resize(FakeHost::kFieldWidth, value.empty() ? '\0' : ' ');
  // Marks a prefilled value as modified, so that the terminal returns it even if the user doesn't
  // touch it.
  f.modified = !value.empty();
  return f;
}

monitor::Screen Unformatted(std::string text, int cursor) {
  monitor::Screen s;
  s.formatted = false;
  s.text = std::move(text);
  s.cursor = cursor;
  return s;
}

// Takes blanks and nulls off the end only; leading ones stay.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

monitor::Screen FakeHost::SignOn(const std::string& message, const std::string& user,
                                 const std::string& password, bool cursor_on_password) {
  monitor::Screen s;
  std::string msg = message;
  // From column 1 this fills the row up to column 78. A longer message is cut.
  msg.resize(78, ' ');
  s.fields = {
      Label(0, 1, "QUORVANE TEST HOST", api::Intensity::kBright, api::Color::kNeutral),
      Label(5, 10, "User ID:"),
      Entry("USERID", kUserAddress, user, false),
      Label(6, 10, "Password:"),
      Entry("PASSWD", kPasswordAddress, password, true),
      Label(22, 1, msg, api::Intensity::kBright, api::Color::kRed),
      Label(23, 1, "ENTER=Sign on  F3=Exit", api::Intensity::kNormal, api::Color::kTurquoise)};
  // Index 5 is the message label in the list above. A field put in before it would shift the
  // index.
  s.fields[5].name = "MESSAGE";
  s.cursor = cursor_on_password ? kPasswordAddress : kUserAddress;
  return s;
}

// worker_ is the last member declared, so the mutex, the queue and the counters exist before the
// thread starts to use them.
FakeHost::FakeHost() : worker_([this] { Work(); }) {}

FakeHost::~FakeHost() {
  {
    MutexLock lock(mu_);
    // Set under mu_ so that the worker can't miss it between testing stop_ and going to sleep.
    // Jobs still queued are dropped.
    stop_ = true;
  }
  cv_.NotifyAll();
  worker_.join();
}

monitor::TerminalId FakeHost::Connect(std::string name, monitor::ScreenSink sink,
                                      std::string client_address, std::string_view) {
  MutexLock lock(mu_);
  // Ids start at 1 and rise by one, which Inputs() relies on to turn its index into an id.
  const monitor::TerminalId id = ++next_id_;
  terminals_[id] =
      Terminal{std::move(name), std::move(sink), std::move(client_address), true, true, {}};
  ++connects_;
  // The first screen comes from the worker, so `sink` isn't called from inside Connect.
  jobs_.push_back(Job{id, true, {}});
  cv_.NotifyAll();
  return id;
}

void FakeHost::Input(monitor::TerminalId terminal, monitor::TerminalInput input) {
  MutexLock lock(mu_);
  auto it = terminals_.find(terminal);
  if (it == terminals_.end() || !it->second.connected) return;
  // Recorded before it is answered, so a test can also see inputs that are still waiting.
  it->second.inputs.push_back(input);
  const std::function<void(bool)>* here = monitor::TaskThread::Current();
  // Other keys, and threads that don't run tasks for the host, go to the worker's queue.
  if (input.aid != wait_aid_ || here == nullptr) {
    jobs_.push_back(Job{terminal, false, std::move(input)});
    cv_.NotifyAll();
    return;
  }
  // Counted and announced before the wait begins, for WaitForWaiting.
  ++waiting_;
  cv_.NotifyAll();
  // Both callbacks to the thread run without mu_, so other threads can use the host meanwhile.
  lock.Unlock();
  (*here)(true);
  lock.Lock();
  while (!released_) cv_.Wait(mu_);
  --waiting_;
  lock.Unlock();
  (*here)(false);
  lock.Lock();
  // mu_ was released, so the terminal is looked up again: it may have disconnected during the
  // wait.
  it = terminals_.find(terminal);
  if (it == terminals_.end() || !it->second.connected) return;
  monitor::Screen screen = Answer(it->second, input);
  // The sink is copied under mu_ and called after the unlock, because a sink that calls back into
  // the host would otherwise find mu_ held.
  monitor::ScreenSink sink = it->second.sink;
  ++answered_;
  lock.Unlock();
  sink(screen);
}

void FakeHost::Disconnect(monitor::TerminalId terminal) {
  MutexLock lock(mu_);
  auto it = terminals_.find(terminal);
  if (it == terminals_.end() || !it->second.connected) return;
  // The entry stays in the map, so Inputs, Names and Addresses still cover terminals that have
  // gone.
  it->second.connected = false;
  ++disconnects_;
  cv_.NotifyAll();
}

void FakeHost::SetAnswerDelay(std::chrono::milliseconds delay) {
  MutexLock lock(mu_);
  delay_ = delay;
}

void FakeHost::WaitOnKey(unsigned char aid) {
  MutexLock lock(mu_);
  wait_aid_ = aid;
  // Undoes an earlier ReleaseWaiting, so that the next such input waits again.
  released_ = false;
}

// The member pointer lets one loop serve several counters; the chosen one is read under mu_.
bool FakeHost::WaitAtLeast(int FakeHost::*count, int n, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(mu_);
  while (this->*count < n) {
    if (!cv_.WaitUntil(mu_, deadline)) return this->*count >= n;
  }
  return true;
}

bool FakeHost::WaitForWaiting(int n, std::chrono::milliseconds timeout) {
  // Unlike the connect and disconnect totals, waiting_ falls again as inputs are released.
  return WaitAtLeast(&FakeHost::waiting_, n, timeout);
}

void FakeHost::ReleaseWaiting() {
  {
    MutexLock lock(mu_);
    // Stays set until the next WaitOnKey: later inputs with the same key pass without waiting.
    released_ = true;
  }
  cv_.NotifyAll();
}

bool FakeHost::WaitConnected(int n, std::chrono::milliseconds timeout) {
  return WaitAtLeast(&FakeHost::connects_, n, timeout);
}

bool FakeHost::WaitDisconnected(int n, std::chrono::milliseconds timeout) {
  return WaitAtLeast(&FakeHost::disconnects_, n, timeout);
}

std::vector<monitor::TerminalInput> FakeHost::Inputs(int index) {
  MutexLock lock(mu_);
  auto it = terminals_.find(static_cast<monitor::TerminalId>(index + 1));
  return it == terminals_.end() ? std::vector<monitor::TerminalInput>{} : it->second.inputs;
}

std::vector<std::string> FakeHost::Names() {
  MutexLock lock(mu_);
  std::vector<std::string> names;
  for (auto& [id, t] : terminals_) names.push_back(t.name);
  return names;
}

std::vector<std::string> FakeHost::Addresses() {
  MutexLock lock(mu_);
  std::vector<std::string> addresses;
  for (auto& [id, t] : terminals_) addresses.push_back(t.client_address);
  return addresses;
}

int FakeHost::answered() {
  MutexLock lock(mu_);
  return answered_;
}

monitor::Screen FakeHost::Answer(Terminal& t, const monitor::TerminalInput& in) {
  if (!t.formatted) {
    // An unformatted screen returns plain text and no fields. "SIGN" leads back to the sign-on
    // screen; other text is echoed in brackets, with the cursor at 80, the start of row 1.
    std::string id = Trim(in.text);
    if (id == "SIGN") {
      t.formatted = true;
      return SignOn("Signed on again");
    }
    return Unformatted("Unknown transaction [" + id + "]", 80);
  }
  // Both stay empty if the terminal didn't send the field.
  std::string user, password;
  for (const monitor::InputField& f : in.fields) {
    if (f.address == kUserAddress) user = f.data;
    if (f.address == kPasswordAddress) password = f.data;
  }
  char msg[80];
  switch (in.aid) {
    case api::aid::kEnter:
      // The message gives just the password's length; snprintf cuts it to 79 characters if the
      // user id is long.
      std::snprintf(msg, sizeof msg, "ENTER cursor=%d user=[%s] password=%zu chars", in.cursor,
                    user.c_str(), password.size());
      {
        // A user id typed: signed on, in a conversation.
        monitor::Screen s = SignOn(msg, user, password, true);
        s.in_conversation = !Trim(user).empty();
        return s;
      }
    case api::aid::kPf3:
      // Makes the next input be read as typed text until "SIGN" comes.
      t.formatted = false;
      return Unformatted("Goodbye.", 80);
    default:
      std::snprintf(msg, sizeof msg, "Key %02X", in.aid);
      return SignOn(msg);
  }
}

void FakeHost::Work() {
  MutexLock lock(mu_);
  for (;;) {
    while (!stop_ && jobs_.empty()) cv_.Wait(mu_);
    // Tested before a job is taken, so a stop goes ahead of queued answers.
    if (stop_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    const std::chrono::milliseconds delay = delay_;
    // Sleeps without mu_, so that inputs, disconnects and the test's own calls go on during the
    // delay.
    lock.Unlock();
    std::this_thread::sleep_for(delay);
    lock.Lock();
    // Looked up after the sleep, since the terminal may have disconnected in the meantime.
    auto it = terminals_.find(job.id);
    if (it == terminals_.end() || !it->second.connected) continue;  // screen discarded
    monitor::Screen screen = job.connect ? SignOn("Please sign on") : Answer(it->second, job.input);
    monitor::ScreenSink sink = it->second.sink;
    // Counted before the sink is called, so answered() can be ahead of the screen's arrival.
    ++answered_;
    lock.Unlock();
    sink(screen);
    // The loop expects mu_ to be held when it tests stop_ and jobs_ again.
    lock.Lock();
  }
}

}  // namespace quorvane::testing
