#include "app/platform/testing/test_terminal.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "app/platform/api/aid.h"
#include "app/platform/filestore/keyed_file.h"

namespace quorvane::testing {
namespace {

std::string FreshDir() {
  static std::atomic<int> n{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("quorvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

TestRegion::TestRegion(TestRegionOptions options)
    : data_dir_(FreshDir()), devnull_(std::fopen("/dev/null", "w")), console_(devnull_) {
  console_.SetObserver([this](std::string_view line) {
    MutexLock lock(mu_);
    lines_.emplace_back(line);
  });
  sqlite_ = std::make_unique<filestore::SqliteFileStore>(data_dir_);
  filestore::FileStore* store = sqlite_.get();
  if (options.fail) {
    faulty_ = std::make_unique<filestore::FaultyFileStore>(sqlite_->data_sets(), options.fail);
    store = faulty_.get();
  }
  monitor::RegionOptions ro;
  ro.data_dir = data_dir_;
  ro.program_dir = options.program_dir;
  ro.hold_wait = options.hold_wait;
  ro.workers = options.workers;
  ro.listen.clear();
  ro.signon_guard = options.signon_guard;
  region_ = std::make_unique<monitor::Region>(ro, *store, console_);
  if (options.manual_clock) {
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
  region_.reset();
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

void TestRegion::CreateFile(const std::string& dataset, unsigned lrecl, unsigned keylen,
                            const std::vector<std::string>& records) {
  std::unique_ptr<filestore::KeyedFile> f;
  Status s = filestore::KeyedFile::Create(data_dir_ + "/" + dataset + ".db", {lrecl, keylen}, &f);
  if (s.ok()) s = f->Begin();
  for (const std::string& r : records) {
    if (s.ok()) s = f->Insert(r);
  }
  if (s.ok()) s = f->Commit();
  if (!s.ok()) throw std::runtime_error("cannot create " + dataset + ": " + s.message());
}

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
  std::uint64_t n = f->Count(&s);
  if (!s.ok()) throw std::runtime_error(s.message());
  return n;
}

void TestRegion::AdvanceClock(std::chrono::milliseconds by) {
  clock_ms_ += by.count();
  region_->TimeMoved();
}

TestTerminal::TestTerminal(TestRegion& region, std::string name, std::string client_address)
    : TestTerminal(region.region(), std::move(name), std::move(client_address)) {}

TestTerminal::TestTerminal(monitor::Region& region, std::string name, std::string client_address)
    : region_(region) {
  id_ = region_.Connect(
      std::move(name),
      [this](const terminal::Screen& s) {
        {
          MutexLock lock(mu_);
          arrived_.push_back(s);
        }
        cv_.NotifyAll();
      },
      std::move(client_address));
  label_ = monitor::TerminalLabel(id_);
  if (!WaitScreen()) throw std::runtime_error("no first screen");
}

TestTerminal::~TestTerminal() { region_.Disconnect(id_); }

const terminal::ScreenField* TestTerminal::Find(std::string_view name) const {
  for (const terminal::ScreenField& f : current_.fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string TestTerminal::RawField(std::string_view name) const {
  const terminal::ScreenField* f = Find(name);
  if (!f) throw std::runtime_error("no field " + std::string(name) + " on the screen");
  return f->text;
}

std::string TestTerminal::Field(std::string_view name) const { return TrimRight(RawField(name)); }

api::Color TestTerminal::FieldColor(std::string_view name) const {
  const terminal::ScreenField* f = Find(name);
  if (!f) throw std::runtime_error("no field " + std::string(name) + " on the screen");
  return f->color;
}

std::string TestTerminal::CursorField() const {
  for (const terminal::ScreenField& f : current_.fields) {
    if (current_.cursor >= f.address && current_.cursor < f.address + f.width) return f.name;
  }
  return {};
}

std::string TestTerminal::Text() const { return TrimRight(current_.text); }

void TestTerminal::Type(std::string_view name, std::string_view text) {
  for (terminal::ScreenField& f : current_.fields) {
    if (f.name != name) continue;
    if (f.protection != api::Protection::kInput) {
      throw std::runtime_error("field " + std::string(name) + " is protected");
    }
    f.text.assign(f.width, '\0');
    f.text.replace(0, std::min(text.size(), f.text.size()), text.substr(0, f.width));
    f.modified = true;
    current_.cursor = f.address;
    return;
  }
  throw std::runtime_error("no field " + std::string(name) + " on the screen");
}

void TestTerminal::TypeText(std::string_view text) { typed_text_ = std::string(text); }

void TestTerminal::Send(unsigned char aid) {
  terminal::TerminalInput in;
  in.aid = aid;
  in.cursor = current_.cursor;
  if (!api::aid::SendsNoData(aid)) {
    if (current_.formatted) {
      for (const terminal::ScreenField& f : current_.fields) {
        if (f.modified) in.fields.push_back({f.address, f.text});
      }
    } else {
      in.text = typed_text_;
    }
  }
  typed_text_.clear();
  region_.Input(id_, std::move(in));
}

bool TestTerminal::Press(unsigned char aid, std::chrono::milliseconds timeout) {
  Send(aid);
  return WaitScreen(timeout);
}

bool TestTerminal::HasScreen() {
  MutexLock lock(mu_);
  return !arrived_.empty();
}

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
