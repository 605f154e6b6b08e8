/*
 * Runs a whole region inside the test process and drives it as a terminal user would. TestRegion
 * stacks the stores: SQLite files in a scratch directory, optionally a fault-injecting store, and
 * on top one that can stop a commit and count waits for held records. TestTerminal queues the
 * screens the region sends and hands them to the test one at a time; typing changes the current
 * screen locally, and a key sends the changed fields. Region callbacks fill shared state under a
 * mutex, which the test's thread reads or waits on.
 */
#include "app/platform/testing/test_terminal.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "app/platform/api/aid.h"
#include "app/platform/filestore/keyed_file.h"

namespace quorvane::testing {
namespace {

// The process id separates test processes running side by side, and the counter separates regions
// within one process. Anything left by an earlier process with the same id is removed first.
std::string FreshDir() {
  static std::atomic<int> n{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("quorvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

// Drops NULs as well as blanks, since Type pads a field with NULs.
std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

// The region's store as the tests see it: every unit of work of the store
// underneath, with a gate before the commit and a count of the units that
// wait for a record held by another one. A hold wait is told apart from the
// commit's wait for the disk by the request it happens in.
class SequencedStore final : public filestore::FileStore {
 public:
  explicit SequencedStore(filestore::FileStore& base) : base_(base) {}

  std::unique_ptr<filestore::UnitOfWork> Begin(const filestore::WorkOptions& options) override {
    return std::make_unique<Unit>(*this, options);
  }
  const filestore::PathAttributes* FindPath(std::string_view name) const override {
    return base_.FindPath(name);
  }

  // Arms the gate for one commit: the first unit to commit after using `dataset` stops and disarms
  // it, and later units pass until it is armed again.
  void PauseNextCommit(std::string dataset) {
    MutexLock lock(mu_);
    pause_dataset_ = std::move(dataset);
    armed_ = true;
  }
  bool WaitPaused(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(mu_);
    while (!paused_) {
      // At the deadline the flag itself is the answer, so a pause that came just as time ran out
      // still counts.
      if (!cv_.WaitUntil(mu_, deadline)) return paused_;
    }
    return true;
  }
  // Disarms the gate and releases every unit stopped so far. With pauses_ at 2, resumed_ becomes 2
  // and units 1 and 2 go on, while a unit stopped later gets number 3 and waits for another
  // Resume. Calling it with nothing stopped is harmless to later pauses.
  void Resume() {
    MutexLock lock(mu_);
    armed_ = false;
    paused_ = false;
    resumed_ = pauses_;
    cv_.NotifyAll();
  }
  // Waits for at least n waiters at one moment, not for n waits in total: the count falls again as
  // each wait ends.
  bool WaitHoldWaiters(int n, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(mu_);
    while (hold_waiters_ < n) {
      if (!cv_.WaitUntil(mu_, deadline)) return hold_waiters_ >= n;
    }
    return true;
  }

 private:
  class Unit final : public filestore::UnitOfWork {
   public:
    Unit(SequencedStore& store, const filestore::WorkOptions& options)
        : store_(store), outer_blocking_(options.blocking) {
      // The task hears of a wait before the count shows it, and of its end
      // after: a test that sees the count sees the task's status waiting.
      blocking_ = [this](bool blocking) {
        const bool outer = outer_blocking_ && *outer_blocking_;
        if (blocking && outer) (*outer_blocking_)(true);
        // A wait outside a Request, such as one during the commit, is still reported to the task
        // but leaves the count alone.
        if (in_request_) store_.HoldWait(blocking);
        if (!blocking && outer) (*outer_blocking_)(false);
      };
      // The inner unit gets the address of blocking_, not the caller's callback, so its waits pass
      // through the function above. blocking_ must therefore outlive inner_, which holds because
      // inner_ is declared last and destroyed first.
      inner_ = store_.base_.Begin({options.hold_wait, &blocking_});
    }

    Status Open(std::string_view dataset, filestore::FileAttributes* attrs) override {
      // Open and Browse record the data set names the gate later compares; the other requests do
      // not add to used_.
      used_.emplace(dataset);
      return inner_->Open(dataset, attrs);
    }
    Status Read(std::string_view dataset, std::string_view key, void* out,
                bool for_update) override {
      // The guard's destructor clears the flag on every way out, so a wait in a later commit is
      // not counted as a hold wait.
      Request r(this);
      return inner_->Read(dataset, key, out, for_update);
    }
    Status Write(std::string_view dataset, std::string_view record,
                 filestore::HoldWait wait) override {
      Request r(this);
      return inner_->Write(dataset, record, wait);
    }
    Status Rewrite(std::string_view dataset, std::string_view record) override {
      return inner_->Rewrite(dataset, record);
    }
    Status Delete(std::string_view dataset, std::string_view key) override {
      return inner_->Delete(dataset, key);
    }
    Status Browse(std::string_view dataset,
                  std::unique_ptr<filestore::BrowseCursor>* out) override {
      used_.emplace(dataset);
      return inner_->Browse(dataset, out);
    }
    Status Commit(std::vector<std::string>* committed) override {
      // The stop comes before the inner commit, so the unit's changes are still uncommitted while
      // a test looks at the paused state.
      store_.MaybePause(used_, outer_blocking_);
      return inner_->Commit(committed);
    }
    void Backout() override { inner_->Backout(); }

   private:
    // Marks a request that may wait for a hold.
    struct Request {
      explicit Request(Unit* u) : u(u) { u->in_request_ = true; }
      ~Request() { u->in_request_ = false; }
      Unit* u;
    };

    SequencedStore& store_;
    // Points at the caller's callback and is not a copy, so that callback must live as long as the
    // unit. It may be null or empty, which is checked before each call.
    const std::function<void(bool)>* outer_blocking_;
    std::function<void(bool)> blocking_;
    bool in_request_ = false;  // used by the task's thread only
    std::set<std::string, std::less<>> used_;
    std::unique_ptr<filestore::UnitOfWork> inner_;
  };

  void HoldWait(bool waiting) {
    MutexLock lock(mu_);
    hold_waiters_ += waiting ? 1 : -1;
    cv_.NotifyAll();
  }

  // Stops the calling task if the gate is armed for a data set its unit used. The unit takes the
  // next number from pauses_ and waits until resumed_ reaches it, so each stopped unit knows which
  // Resume is meant for it.
  void MaybePause(const std::set<std::string, std::less<>>& used,
                  const std::function<void(bool)>* blocking) {
    MutexLock lock(mu_);
    if (!armed_ || used.count(pause_dataset_) == 0) return;
    armed_ = false;
    paused_ = true;
    const std::uint64_t me = ++pauses_;
    cv_.NotifyAll();
    // Other tasks go on meanwhile: the pool gets a spare thread.
    const bool tell = blocking && *blocking;
    // The callback is called without mu_, so whatever it does cannot block other units or the test
    // on this lock.
    lock.Unlock();
    if (tell) (*blocking)(true);
    // A Resume may have come while the lock was free. It has then already raised resumed_ to at
    // least `me`, so the loop is skipped and the wake-up is not lost.
    lock.Lock();
    while (resumed_ < me) cv_.Wait(mu_);
    lock.Unlock();
    if (tell) (*blocking)(false);
  }

  filestore::FileStore& base_;
  Mutex mu_;
  CondVar cv_;
  std::string pause_dataset_ GUARDED_BY(mu_);
  bool armed_ GUARDED_BY(mu_) = false;
  bool paused_ GUARDED_BY(mu_) = false;        // a unit stopped and not yet resumed
  std::uint64_t pauses_ GUARDED_BY(mu_) = 0;   // units stopped so far
  std::uint64_t resumed_ GUARDED_BY(mu_) = 0;  // the last of them resumed
  int hold_waiters_ GUARDED_BY(mu_) = 0;
};

TestRegion::TestRegion(TestRegionOptions options)
    : data_dir_(FreshDir()),
      devnull_(std::fopen("/dev/null", "w")),
      console_(devnull_),
      paths_(options.paths) {
  // Set before the region is built, so that lines written during its construction are kept too.
  console_.SetObserver([this](std::string_view line) {
    MutexLock lock(mu_);
    lines_.emplace_back(line);
  });
  sqlite_ = std::make_unique<filestore::SqliteFileStore>(data_dir_, options.paths);
  if (Status s = sqlite_->Open(); !s.ok()) {
    std::fprintf(stderr, "test region: %s\n", s.message().c_str());
    std::abort();
  }
  // Each layer replaces `store`, and the region gets the outermost one. The gate goes on last, so
  // it works the same with or without injected faults.
  filestore::FileStore* store = sqlite_.get();
  if (options.fail) {
    faulty_ = std::make_unique<filestore::FaultyFileStore>(sqlite_->data_sets(), options.fail);
    store = faulty_.get();
  }
  sequenced_ = std::make_unique<SequencedStore>(*store);
  store = sequenced_.get();
  monitor::RegionOptions ro;
  ro.data_dir = data_dir_;
  ro.program_dir = options.program_dir;
  ro.library_dir = options.library_dir;
  ro.hold_wait = options.hold_wait;
  ro.workers = options.workers;
  ro.signon_guard = options.signon_guard;
  region_ = std::make_unique<monitor::Region>(ro, *store, console_);
  if (options.manual_clock) {
    // The region's steady clock then moves only through AdvanceClock, so timeouts can be tested
    // without real waiting. It is atomic because the region may read it from its own threads.
    region_->SetSteadyClock([this] {
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock_ms_.load()));
    });
  }
  for (const monitor::TransactionDef& t : options.transactions) {
    region_->InstallTransaction(t.transid, t.program);
  }
  region_->SetFirstTransaction(options.first_transaction);
  region_->SetObserver([this](const monitor::TaskEvent& e) {
    MutexLock lock(mu_);
    events_.push_back(e);
  });
}

TestRegion::~TestRegion() {
  sequenced_->Resume();  // a test that failed halfway leaves no task stopped
  // The order matters: the region goes first because it uses the stores, then each store before
  // the one it refers to. The directory is removed only after the SQLite store is gone.
  region_.reset();
  sequenced_.reset();
  faulty_.reset();
  sqlite_.reset();
  std::filesystem::remove_all(data_dir_);
  if (devnull_) std::fclose(devnull_);
}

std::vector<std::string> TestRegion::ConsoleLines() {
  MutexLock lock(mu_);
  return lines_;
}

std::vector<monitor::TaskEvent> TestRegion::Events() {
  MutexLock lock(mu_);
  return events_;
}

// Builds the file in a single transaction: records first, then the paths from the options whose
// base is this data set. After the first failure the s.ok() checks skip everything that follows,
// including the commit, and that first error is thrown.
void TestRegion::CreateFile(const std::string& dataset, unsigned lrecl, unsigned keylen,
                            const std::vector<std::string>& records) {
  std::unique_ptr<filestore::KeyedFile> f;
  Status s = filestore::KeyedFile::Create(data_dir_ + "/" + dataset + ".db", {lrecl, keylen}, &f);
  if (s.ok()) s = f->Begin();
  for (const std::string& r : records) {
    if (s.ok()) s = f->Insert(r);
  }
  for (const filestore::PathAttributes& p : paths_) {
    if (s.ok() && p.base == dataset) s = f->AddPath(p);
  }
  if (s.ok()) s = f->Commit();
  if (!s.ok()) throw std::runtime_error("cannot create " + dataset + ": " + s.message());
}

// Opens the file on its own, read-only, past the region's stores, so it bypasses the gate and any
// injected faults. A missing key gives nullopt, while a file that cannot be opened or read throws.
std::optional<std::string> TestRegion::ReadRecord(const std::string& dataset,
                                                  std::string_view key) {
  std::unique_ptr<filestore::KeyedFile> f;
  Status s = filestore::KeyedFile::Open(data_dir_ + "/" + dataset + ".db",
                                        filestore::KeyedFile::Mode::kReadOnly, &f);
  if (!s.ok()) throw std::runtime_error(s.message());
  std::string rec;
  bool found = false;
  s = f->Get(key, &rec, &found);
  if (!s.ok()) throw std::runtime_error(s.message());
  if (!found) return std::nullopt;
  return rec;
}

std::uint64_t TestRegion::Count(const std::string& dataset) {
  std::unique_ptr<filestore::KeyedFile> f;
  Status s = filestore::KeyedFile::Open(data_dir_ + "/" + dataset + ".db",
                                        filestore::KeyedFile::Mode::kReadOnly, &f);
  if (!s.ok()) throw std::runtime_error(s.message());
  std::uint64_t n = 0;
  s = f->Count(&n);
  if (!s.ok()) throw std::runtime_error(s.message());
  return n;
}

// Adds to the manual clock, then tells the region to look at the time again: steps of 500 ms and
// 700 ms leave it at 1200 ms. Without manual_clock the region does not read this value.
void TestRegion::AdvanceClock(std::chrono::milliseconds by) {
  clock_ms_ += by.count();
  region_->TimeMoved();
}

void TestRegion::PauseNextCommit(std::string dataset) {
  sequenced_->PauseNextCommit(std::move(dataset));
}
bool TestRegion::WaitCommitPaused(std::chrono::milliseconds timeout) {
  return sequenced_->WaitPaused(timeout);
}
void TestRegion::ResumeCommit() { sequenced_->Resume(); }
bool TestRegion::WaitHoldWaiters(int n, std::chrono::milliseconds timeout) {
  return sequenced_->WaitHoldWaiters(n, timeout);
}

TestTerminal::TestTerminal(TestRegion& region, std::string name, std::string client_address)
    : TestTerminal(region.region(), std::move(name), std::move(client_address)) {}

TestTerminal::TestTerminal(monitor::Region& region, std::string name, std::string client_address)
    : region_(region) {
  // The callback only queues the screen; current_ is left to the test's thread, which changes it
  // in WaitScreen without the lock.
  id_ = region_.Connect(
      std::move(name),
      [this](const monitor::Screen& s) {
        {
          MutexLock lock(mu_);
          arrived_.push_back(s);
        }
        cv_.NotifyAll();
      },
      std::move(client_address), "test");
  label_ = monitor::TerminalLabel(id_);
  // Takes the first screen, so a constructed terminal has a current screen and the next Press
  // waits for the answer to its own key.
  if (!WaitScreen()) throw std::runtime_error("no first screen");
}

TestTerminal::~TestTerminal() { region_.Disconnect(id_); }

// The pointer leads into current_ and is good only until WaitScreen replaces the screen. With
// repeated names the first field wins.
const monitor::ScreenField* TestTerminal::Find(std::string_view name) const {
  for (const monitor::ScreenField& f : current_.fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string TestTerminal::RawField(std::string_view name) const {
  const monitor::ScreenField* f = Find(name);
  if (!f) throw std::runtime_error("no field " + std::string(name) + " on the screen");
  return f->text;
}

std::string TestTerminal::Field(std::string_view name) const { return TrimRight(RawField(name)); }

api::Color TestTerminal::FieldColor(std::string_view name) const {
  const monitor::ScreenField* f = Find(name);
  if (!f) throw std::runtime_error("no field " + std::string(name) + " on the screen");
  return f->color;
}

std::string TestTerminal::CursorField() const {
  for (const monitor::ScreenField& f : current_.fields) {
    // The end is exclusive: a field at address 100 with width 5 covers 100 to 104. A cursor
    // outside every field gives an empty name.
    if (current_.cursor >= f.address && current_.cursor < f.address + f.width) return f.name;
  }
  return {};
}

std::string TestTerminal::Text() const { return TrimRight(current_.text); }

// Joins the rows from the top down to the first blank one, without separators, so a message that
// wraps at the right edge reads as one string.
std::string TestTerminal::Message() const {
  const std::string& text = current_.text;
  std::string out;
  for (std::size_t row = 0; row < text.size(); row += monitor::kCols) {
    const std::string line = text.substr(row, monitor::kCols);
    if (line.find_first_not_of(' ') == std::string::npos) break;
    out += line;
  }
  return TrimRight(out);
}

// Replaces the whole content of the first field with this name and moves the cursor to its start.
// Nothing reaches the region until Send.
void TestTerminal::Type(std::string_view name, std::string_view text) {
  for (monitor::ScreenField& f : current_.fields) {
    if (f.name != name) continue;
    if (f.protection != api::Protection::kInput) {
      throw std::runtime_error("field " + std::string(name) + " is protected");
    }
    // Pads with NULs and cuts at the width: in a field of width 4, "AB" becomes A, B and two NULs,
    // and "ABCDE" becomes "ABCD".
    f.text.assign(f.width, '\0');
    f.text.replace(0, std::min(text.size(), f.text.size()), text.substr(0, f.width));
    f.modified = true;
    current_.cursor = f.address;
    return;
  }
  throw std::runtime_error("no field " + std::string(name) + " on the screen");
}

void TestTerminal::TypeText(std::string_view text) { typed_text_ = std::string(text); }

// Sends the key with the cursor and, unless the key carries no data, the modified fields of a
// formatted screen or the text from TypeText on an unformatted one. That text is dropped after any
// key, but the modified marks last until the next screen replaces current_.
void TestTerminal::Send(unsigned char aid) {
  monitor::TerminalInput in;
  in.aid = aid;
  in.cursor = current_.cursor;
  if (!api::aid::SendsNoData(aid)) {
    if (current_.formatted) {
      for (const monitor::ScreenField& f : current_.fields) {
        if (f.modified) in.fields.push_back({f.address, f.text});
      }
    } else {
      in.text = typed_text_;
    }
  }
  typed_text_.clear();
  region_.Input(id_, std::move(in));
}

// Returns the oldest queued screen, so one that arrived earlier and was not taken would be
// mistaken for the answer to this key.
bool TestTerminal::Press(unsigned char aid, std::chrono::milliseconds timeout) {
  Send(aid);
  return WaitScreen(timeout);
}

bool TestTerminal::HasScreen() {
  MutexLock lock(mu_);
  return !arrived_.empty();
}

// Takes one screen per call, in order of arrival, and makes it the current one, dropping local
// typing. On a timeout it returns false and current_ stays as it was.
bool TestTerminal::WaitScreen(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(mu_);
  while (arrived_.empty()) {
    if (!cv_.WaitUntil(mu_, deadline) && arrived_.empty()) return false;
  }
  current_ = std::move(arrived_.front());
  arrived_.pop_front();
  return true;
}

}  // namespace quorvane::testing
