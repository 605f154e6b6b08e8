// An in-process terminal and region for tests: start a region on a fresh
// data directory, connect terminals, fill screen fields by name, press keys,
// and read back the screens sent, the transfers, the console and the files.
// Tests that need tasks in a given order can stop a task at its commit and
// wait until tasks wait for a record another one holds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/base/mutex.h"
#include "app/platform/filestore/faulty_file_store.h"
#include "app/platform/filestore/sqlite_store.h"
#include "app/platform/monitor/console.h"
#include "app/platform/monitor/region.h"

namespace quorvane::testing {

struct TestRegionOptions {
  std::string program_dir;  // where the program modules are
  std::chrono::milliseconds hold_wait{5000};
  int workers = 4;
  filestore::FaultyFileStore::Predicate fail;  // set: file operations fail where it says
  // The region's transactions and a new terminal's first one: the sign-on,
  // where the tests start from. An empty first transaction: a new terminal is
  // asked to type one.
  std::vector<monitor::TransactionDef> transactions = {{"KL00", "KOLGN00R"}};
  std::string first_transaction = "KL00";
  // How failed sign-ons slow the answers to their client address.
  monitor::SignonGuardOptions signon_guard;
  // The region's steady clock stands still until AdvanceClock() moves it.
  bool manual_clock = false;
  // Where called subprograms are looked for (RegionOptions::library_dir).
  std::string library_dir;
  // The paths the store declares; CreateFile builds those of the file it
  // makes.
  std::vector<filestore::PathAttributes> paths;
};

class SequencedStore;

class TestRegion {
 public:
  explicit TestRegion(TestRegionOptions options);
  ~TestRegion();  // stops the region, removes the data directory

  monitor::Region& region() { return *region_; }
  const std::string& data_dir() const { return data_dir_; }

  // Console lines (without timestamps) and task events so far.
  std::vector<std::string> ConsoleLines();
  std::vector<monitor::TaskEvent> Events();

  // Files, directly (committed state).
  void CreateFile(const std::string& dataset, unsigned lrecl, unsigned keylen,
                  const std::vector<std::string>& records);
  std::optional<std::string> ReadRecord(const std::string& dataset, std::string_view key);
  std::uint64_t Count(const std::string& dataset);

  // Moves the manual clock on (TestRegionOptions::manual_clock); delayed
  // answers that are then due go out.
  void AdvanceClock(std::chrono::milliseconds by);

  // Sequencing tasks. The next task to end that used `dataset` stops before
  // its commit, still holding its records, until ResumeCommit(); one at a
  // time. WaitCommitPaused() waits until a task has stopped there.
  void PauseNextCommit(std::string dataset);
  bool WaitCommitPaused(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void ResumeCommit();
  // Waits until `n` tasks at once wait for a record another task holds.
  bool WaitHoldWaiters(int n, std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  std::string data_dir_;
  std::FILE* devnull_;  // the console's timestamped lines go nowhere; ConsoleLines() keeps them
  monitor::Console console_;
  std::unique_ptr<filestore::SqliteFileStore> sqlite_;
  std::unique_ptr<filestore::FaultyFileStore> faulty_;
  std::unique_ptr<SequencedStore> sequenced_;  // over one of the two above
  std::unique_ptr<monitor::Region> region_;
  Mutex mu_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
  std::vector<monitor::TaskEvent> events_ GUARDED_BY(mu_);
  std::atomic<std::int64_t> clock_ms_{3600 * 1000};
  const std::vector<filestore::PathAttributes> paths_;
};

// One terminal of a test. Keys wait for the screen that answers them.
class TestTerminal {
 public:
  // Connects (from `client_address`, none when empty) and waits for the
  // first screen.
  explicit TestTerminal(TestRegion& region, std::string name = "test terminal",
                        std::string client_address = "");
  // The same on a region of the caller's own (another store).
  explicit TestTerminal(monitor::Region& region, std::string name = "test terminal",
                        std::string client_address = "");
  ~TestTerminal();

  // The latest screen.
  const monitor::Screen& screen() const { return current_; }
  bool formatted() const { return current_.formatted; }
  // A field's shown text, full width (binary zeros are null positions).
  std::string RawField(std::string_view name) const;
  // A field's shown text without trailing spaces and nulls.
  std::string Field(std::string_view name) const;
  api::Color FieldColor(std::string_view name) const;
  const monitor::ScreenField* Find(std::string_view name) const;
  // The named field holding the cursor, or "" if none does.
  std::string CursorField() const;
  // An unformatted screen's text without trailing spaces.
  std::string Text() const;
  // Its first paragraph: the rows up to the first blank one, as one line
  // without trailing spaces (an abend line without the way on below it).
  std::string Message() const;

  // The operator erases the field and types `text` into it.
  void Type(std::string_view name, std::string_view text);
  // The operator types on an unformatted screen.
  void TypeText(std::string_view text);
  // Presses an attention key and waits for the answer; false on time-out.
  bool Press(unsigned char aid, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Presses a key without waiting; WaitScreen() then takes the answer.
  void Send(unsigned char aid);
  bool WaitScreen(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // True when a screen has arrived that WaitScreen() has not taken yet.
  bool HasScreen();

  const std::string& label() const { return label_; }
  monitor::TerminalId id() const { return id_; }

 private:
  monitor::Region& region_;
  monitor::TerminalId id_ = 0;
  std::string label_;
  monitor::Screen current_;
  std::string typed_text_;
  Mutex mu_;
  CondVar cv_;
  std::deque<monitor::Screen> arrived_ GUARDED_BY(mu_);
};

}  // namespace quorvane::testing
