// The store's contract as a table of cases that any store runs against
// (the factories at the end), then what the SQLite store adds underneath:
// group commit, failures that stay with their own unit of work, and commits
// that survive the process being killed.
#include "app/platform/filestore/file_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "app/platform/base/mutex.h"
#include "app/platform/filestore/keyed_file.h"
#include "app/platform/filestore/pg_data_set.h"
#include "app/platform/filestore/pg_store.h"
#include "app/platform/filestore/sqlite_store.h"
#include "app/platform/testing/process.h"
#include "app/platform/testing/scratch.h"

namespace quorvane::filestore {
namespace {

using std::chrono::milliseconds;

// The paths the stores under test declare (see the browse cases).
std::vector<PathAttributes> TestPaths();

// ---------------------------------------------------------------------------
// A store under test: the store, and a way around it to set up data sets and
// to read back what is committed.

class StoreUnderTest {
 public:
  virtual ~StoreUnderTest() = default;
  virtual FileStore& store() = 0;
  // Creates data set `name` holding `records`.
  virtual void CreateDataSet(const std::string& name, FileAttributes attrs,
                             const std::vector<std::string>& records) = 0;
  // The committed records of `name`, in key order.
  virtual std::vector<std::string> Committed(const std::string& name) = 0;
  // Returns once `n` units are queued for a hold inside the store (a
  // database sees a waiter a moment after the unit said it waits).
  virtual void SettleWaiters(int /*n*/) {}
};

// `make` may return null when there is no store of this kind to test against; the fixture then
// skips the test.
struct StoreFactory {
  const char* name;
  std::function<std::unique_ptr<StoreUnderTest>(const std::filesystem::path& dir)> make;
};
// GoogleTest finds this by argument-dependent lookup and prints the store's name for the parameter
// instead of its raw bytes.
void PrintTo(const StoreFactory& f, std::ostream* os) { *os << f.name; }

class SqliteUnderTest final : public StoreUnderTest {
 public:
  explicit SqliteUnderTest(std::filesystem::path dir)
      : dir_(std::move(dir)), store_(dir_, TestPaths()) {}
  FileStore& store() override { return store_; }
  void CreateDataSet(const std::string& name, FileAttributes attrs,
                     const std::vector<std::string>& records) override {
    std::unique_ptr<KeyedFile> f;
    Status s = KeyedFile::Create((dir_ / (name + ".db")).string(), attrs, &f);
    if (s.ok()) s = f->Begin();
    for (const std::string& r : records) {
      if (s.ok()) s = f->Insert(r);
    }
    for (const PathAttributes& p : TestPaths()) {
      if (s.ok() && p.base == name) s = f->AddPath(p);
    }
    if (s.ok()) s = f->Commit();
    ASSERT_TRUE(s.ok()) << s.message();
  }
  std::vector<std::string> Committed(const std::string& name) override {
    return ::quorvane::testing::ReadAllRecords(dir_ / (name + ".db"));
  }

 private:
  std::filesystem::path dir_;
  SqliteFileStore store_;
};

// On PostgreSQL: a schema of its own per store, dropped afterwards. Needs
// QUORVANE_TEST_PG (the test command's throwaway cluster).
class PgUnderTest final : public StoreUnderTest {
 public:
  static std::unique_ptr<StoreUnderTest> Make() {
    const char* uri = std::getenv("QUORVANE_TEST_PG");
    if (!uri || !*uri) return nullptr;
    static std::atomic<int> counter{0};
    std::string schema = "conf_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    std::string full = std::string(uri) + (std::strchr(uri, '?') ? "&" : "?") + "schema=" + schema;
    PgLocation where;
    Status s = ParsePgUri(full, &where);
    EXPECT_TRUE(s.ok()) << s.message();
    if (!s.ok()) return nullptr;
    return std::unique_ptr<StoreUnderTest>(new PgUnderTest(where));
  }
  ~PgUnderTest() override {
    store_.reset();
    std::unique_ptr<PgConnection> c;
    if (PgConnection::Open(where_, "test", &c).ok()) {
      c->Simple("drop", "DROP SCHEMA IF EXISTS " + QuoteIdent(where_.schema) + " CASCADE");
    }
  }
  FileStore& store() override { return *store_; }
  void CreateDataSet(const std::string& name, FileAttributes attrs,
                     const std::vector<std::string>& records) override {
    std::unique_ptr<PgLoader> load;
    Status s = PgLoader::Begin(where_, &load);
    if (s.ok()) s = load->Create(name, attrs);
    for (const std::string& r : records) {
      if (s.ok()) s = load->Insert(name, r);
    }
    if (s.ok()) s = load->Commit();
    ASSERT_TRUE(s.ok()) << s.message();
  }
  std::vector<std::string> Committed(const std::string& name) override {
    std::vector<std::string> out;
    PgLocation one = where_;
    one.dataset = name;
    std::unique_ptr<PgReader> r;
    std::unique_ptr<RecordCursor> pass;
    Status s = PgReader::Open(one, &r);
    if (s.ok()) s = r->Scan(&pass);
    EXPECT_TRUE(s.ok()) << s.message();
    for (bool got = s.ok(); got;) {
      std::string_view rec;
      s = pass->Next(&rec, &got);
      EXPECT_TRUE(s.ok()) << s.message();
      if (!s.ok()) break;
      if (got) out.emplace_back(rec);
    }
    return out;
  }
  void SettleWaiters(int n) override {
    std::unique_ptr<PgConnection> c;
    ASSERT_TRUE(PgConnection::Open(where_, "test", &c).ok());
    for (;;) {
      PgResult r;
      ASSERT_TRUE(c->Run("waiters",
                         "SELECT count(*)::text FROM pg_locks l JOIN pg_stat_activity a "
                         "ON a.pid = l.pid WHERE NOT l.granted AND a.application_name = $1",
                         {PgParam::Text(where_.schema)}, &r)
                      .ok());
      if (std::stoi(std::string(r.value(0, 0))) >= n) return;
      std::this_thread::sleep_for(milliseconds(2));
    }
  }

 private:
  explicit PgUnderTest(PgLocation where)
      : where_(std::move(where)),
        store_(std::make_unique<PgFileStore>(
            where_, PgStoreOptions{16, where_.schema, TestPaths(), {}, {}})) {}
  PgLocation where_;
  std::unique_ptr<PgFileStore> store_;
};

// ---------------------------------------------------------------------------
// The cases. Data set DATA has 8-byte records with 3-byte keys, K01 and K02
// committed; OTHER has the same shape and K01.

constexpr FileAttributes kShape{8, 3};
const std::string kK01 = "K01aaaaa", kK02 = "K02bbbbb", kOther = "K01other";
const std::vector<std::string> kCommitted{kK01, kK02};
// BASE, read through BYALT: aa K02; bb K01 K03 K05; cc K04.
const std::vector<std::string> kBase{"K01bb...", "K02aa...", "K03bb...", "K04cc...", "K05bb..."};

// One request of a unit of work and the answer it must get.
struct Step {
  // kWriteNoWait: a write that answers kHeld rather than wait for a hold.
  enum Op { kRead, kReadUpdate, kWrite, kWriteNoWait, kRewrite, kDelete } op;
  std::string arg;  // the key (reads, delete) or the record (write, rewrite)
  Code want = Code::kOk;
  // Left empty, the content is not checked, only the code. Steps that read for update merely to
  // take the hold use that.
  std::string want_record = {};  // reads: the record delivered, when not empty
  std::string dataset = "DATA";
};

void Apply(UnitOfWork& unit, const Step& s, const std::string& what) {
  std::string out(kShape.record_length, '\0');
  Status st;
  switch (s.op) {
    case Step::kRead:
    case Step::kReadUpdate:
      st = unit.Read(s.dataset, s.arg, out.data(), s.op == Step::kReadUpdate);
      break;
    case Step::kWrite:
      st = unit.Write(s.dataset, s.arg);
      break;
    case Step::kWriteNoWait:
      st = unit.Write(s.dataset, s.arg, HoldWait::kNoWait);
      break;
    case Step::kRewrite:
      st = unit.Rewrite(s.dataset, s.arg);
      break;
    case Step::kDelete:
      st = unit.Delete(s.dataset, s.arg);
      break;
  }
  EXPECT_EQ(st.code(), s.want) << what << ": request on " << s.arg << ": " << st.message();
  if (st.ok() && !s.want_record.empty()) EXPECT_EQ(out, s.want_record) << what;
}

enum class End { kCommit, kBackout, kDrop };

// Takes the unit by reference and leaves the caller's pointer null in every case. WhatAUnitHolds
// depends on this to tell whether its holder is still open.
void Finish(std::unique_ptr<UnitOfWork>& unit, End end, const std::string& what) {
  std::vector<std::string> committed;
  switch (end) {
    case End::kCommit: {
      Status s = unit->Commit(&committed);
      EXPECT_TRUE(s.ok()) << what << ": " << s.message();
      break;
    }
    case End::kBackout:
      unit->Backout();
      break;
    // Nothing is called here on purpose: the reset below runs the destructor, which has to back
    // the unit out by itself.
    case End::kDrop:  // the unit goes away unfinished
      break;
  }
  unit.reset();
}

struct BrowseStep;

class FileStoreConformance : public ::testing::TestWithParam<StoreFactory> {
 protected:
  void SetUp() override {
    Fresh();
    if (!sut_) GTEST_SKIP() << "QUORVANE_TEST_PG is not set: no PostgreSQL to test against";
  }
  void TearDown() override {
    sut_.reset();
    std::filesystem::remove_all(dir_);
  }
  // A new store on new data sets, for each case of a table.
  void Fresh() {
    sut_.reset();
    dir_ = ::quorvane::testing::FreshTestDir("store_");
    sut_ = GetParam().make(dir_);
    if (!sut_) return;
    sut_->CreateDataSet("DATA", kShape, kCommitted);
    sut_->CreateDataSet("OTHER", kShape, {kOther});
    sut_->CreateDataSet("BASE", kShape, kBase);
    sut_->CreateDataSet("UBASE", kShape, {"U01aa...", "U02bb..."});
  }
  std::unique_ptr<UnitOfWork> Begin(milliseconds hold_wait = milliseconds(1),
                                    const BlockingHook* hook = nullptr) {
    std::unique_ptr<UnitOfWork> unit = sut_->store().Begin({hold_wait, hook});
    FileAttributes a;
    for (const char* ds : {"DATA", "OTHER"}) EXPECT_TRUE(unit->Open(ds, &a).ok()) << ds;
    return unit;
  }

  // Runs a browse case (below) on `name` (a data set or a path of `base`).
  void Browse(const std::string& name, const std::string& base, const std::string& what,
              const std::vector<BrowseStep>& steps);

  std::filesystem::path dir_;
  std::unique_ptr<StoreUnderTest> sut_;
};

TEST_P(FileStoreConformance, OpenGivesTheShapeOrSaysWhyNot) {
  std::unique_ptr<UnitOfWork> unit = sut_->store().Begin({});
  FileAttributes a;
  ASSERT_TRUE(unit->Open("DATA", &a).ok());
  EXPECT_EQ(a.record_length, kShape.record_length);
  EXPECT_EQ(a.key_length, kShape.key_length);
  // NOFILE is well formed but absent. The others include a path, a file name with its extension
  // and a lower-case form, which a file system might well resolve to the real file; they must
  // still count as missing. One unit takes all of them, so a refused Open must not spoil the unit
  // for the next.
  for (const char* bad : {"NOFILE", "", "../DATA", "DATA.db", "data", "TOOLONGNAME", "A B"}) {
    EXPECT_EQ(unit->Open(bad, &a).code(), Code::kMissing) << bad;
  }
}

// One unit's requests, then its end, then what the file holds.
TEST_P(FileStoreConformance, RequestsOfOneUnitOfWork) {
  const std::string k05 = "K05eeeee";
  struct Case {
    const char* what;
    std::vector<Step> steps;
    End end;
    // Compared as a whole and in order, so extra, lost and misplaced records all show. Keys sort
    // as unsigned bytes: \0, then 9 (0x39), B (0x42), K, a (0x61), \x80 and \xff. Comparing signed
    // chars would put the last two first, and a language collation could put a before B.
    std::vector<std::string> committed;  // DATA afterwards
  } cases[] = {
      {"committed records are read, with or without update",
       {{Step::kRead, "K01", Code::kOk, kK01}, {Step::kReadUpdate, "K02", Code::kOk, kK02}},
       End::kCommit,
       kCommitted},
      {"a key that is not there",
       {{Step::kRead, "K09", Code::kNoRecord}, {Step::kReadUpdate, "K09", Code::kNoRecord}},
       End::kCommit,
       kCommitted},
      {"an added record is seen by its unit and committed",
       {{Step::kWrite, k05}, {Step::kRead, "K05", Code::kOk, k05}},
       End::kCommit,
       {kK01, kK02, k05}},
      {"adding a committed key",
       {{Step::kWrite, "K01zzzzz", Code::kDuplicate}, {Step::kRead, "K01", Code::kOk, kK01}},
       End::kCommit,
       kCommitted},
      {"adding a key the unit added",
       {{Step::kWrite, k05}, {Step::kWrite, "K05zzzzz", Code::kDuplicate}},
       End::kCommit,
       {kK01, kK02, k05}},
      {"a rewrite is seen by its unit and committed",
       {{Step::kReadUpdate, "K01", Code::kOk, kK01},
        {Step::kRewrite, "K01new.."},
        {Step::kRead, "K01", Code::kOk, "K01new.."}},
       End::kCommit,
       {"K01new..", kK02}},
      {"a delete is seen by its unit and committed",
       {{Step::kReadUpdate, "K02"}, {Step::kDelete, "K02"}, {Step::kRead, "K02", Code::kNoRecord}},
       End::kCommit,
       {kK01}},
      {"a deleted key added again replaces the record",
       {{Step::kReadUpdate, "K02"}, {Step::kDelete, "K02"}, {Step::kWrite, "K02again"}},
       End::kCommit,
       {kK01, "K02again"}},
      {"an added record rewritten",
       {{Step::kWrite, k05},
        {Step::kReadUpdate, "K05", Code::kOk, k05},
        {Step::kRewrite, "K05fffff"}},
       End::kCommit,
       {kK01, kK02, "K05fffff"}},
      {"an added record deleted never reaches the file",
       {{Step::kWrite, k05}, {Step::kReadUpdate, "K05"}, {Step::kDelete, "K05"}},
       End::kCommit,
       kCommitted},
      {"keys in byte order, not in a collation",
       {{Step::kWrite, "\xffzzzzzzz"},
        {Step::kWrite, std::string("\0zzzzzzz", 8)},
        {Step::kWrite, "azzzzzzz"},
        {Step::kWrite, "\x80zzzzzzz"},
        {Step::kWrite, "Bzzzzzzz"},
        {Step::kWrite, "9zzzzzzz"},
        {Step::kWrite, "K0 zzzzz"},
        {Step::kRead, "azz", Code::kOk, "azzzzzzz"},
        {Step::kRead, "Azz", Code::kNoRecord}},
       End::kCommit,
       {std::string("\0zzzzzzz", 8), "9zzzzzzz", "Bzzzzzzz", "K0 zzzzz", kK01, kK02, "azzzzzzz",
        "\x80zzzzzzz", "\xffzzzzzzz"}},
      {"a backout drops every change",
       {{Step::kWrite, k05},
        {Step::kReadUpdate, "K01"},
        {Step::kRewrite, "K01new.."},
        {Step::kReadUpdate, "K02"},
        {Step::kDelete, "K02"}},
       End::kBackout,
       kCommitted},
      {"a unit that goes away unfinished is backed out",
       {{Step::kWrite, k05}, {Step::kReadUpdate, "K02"}, {Step::kDelete, "K02"}},
       End::kDrop,
       kCommitted},
  };
  // Each case starts from the same two committed records, so no case depends on an earlier one.
  for (const Case& c : cases) {
    Fresh();
    std::unique_ptr<UnitOfWork> unit = Begin();
    for (const Step& s : c.steps) Apply(*unit, s, c.what);
    Finish(unit, c.end, c.what);
    // Read back around the store. In the buffered store, K02 deleted and added again ends as one
    // replace, because its entry remembers that the file had it. K05 added and then deleted has
    // neither a record nor a place in the file, so it yields no change at all.
    EXPECT_EQ(sut_->Committed("DATA"), c.committed) << c.what;
    // No step of the table names OTHER, so it must come out unchanged; a change applied to the
    // wrong data set would show here.
    EXPECT_EQ(sut_->Committed("OTHER"), std::vector<std::string>{kOther}) << c.what;
  }
}

TEST_P(FileStoreConformance, ACommitCoversEveryDataSetAndSaysWhich) {
  std::unique_ptr<UnitOfWork> unit = Begin();
  Apply(*unit, {Step::kWrite, "K05eeeee"}, "DATA");
  Apply(*unit, {Step::kWrite, "K05other", Code::kOk, {}, "OTHER"}, "OTHER");
  std::vector<std::string> committed;
  ASSERT_TRUE(unit->Commit(&committed).ok());
  // The buffered store walks its data sets in name order and lists only those that had changes, so
  // each of the two gets a write above. Opening them would not be enough.
  EXPECT_EQ(committed, (std::vector<std::string>{"DATA", "OTHER"}));
  EXPECT_EQ(sut_->Committed("DATA"), (std::vector<std::string>{kK01, kK02, "K05eeeee"}));
  EXPECT_EQ(sut_->Committed("OTHER"), (std::vector<std::string>{kOther, "K05other"}));
}

// A unit holds what it read for update or added, and another unit's request
// for it does not wait (the hold wait is 1 ms): it times out, or, where
// nothing is held, is answered at once.
TEST_P(FileStoreConformance, WhatAUnitHolds) {
  struct Case {
    const char* what;
    std::vector<Step> holder;
    // Left empty, the holder is still open when the other unit asks. Otherwise the case checks
    // that this way of ending gives up the holds.
    std::optional<End> holder_end;  // set: the holder ends before the other asks
    Step other;
  } cases[] = {
      {"a record read for update",
       {{Step::kReadUpdate, "K01"}},
       {},
       {Step::kReadUpdate, "K01", Code::kTimedOut}},
      {"an added key",
       {{Step::kWrite, "K05eeeee"}},
       {},
       {Step::kWrite, "K05zzzzz", Code::kTimedOut}},
      {"an added key, against a read for update",
       {{Step::kWrite, "K05eeeee"}},
       {},
       {Step::kReadUpdate, "K05", Code::kTimedOut}},
      {"a held record, against an add",
       {{Step::kReadUpdate, "K01"}},
       {},
       {Step::kWrite, "K01zzzzz", Code::kTimedOut}},
      {"a plain read is not held up",
       {{Step::kReadUpdate, "K01"}},
       {},
       {Step::kRead, "K01", Code::kOk, kK01}},
      {"a plain read sees only what is committed",
       {{Step::kWrite, "K05eeeee"}},
       {},
       {Step::kRead, "K05", Code::kNoRecord}},
      {"a plain read holds nothing",
       {{Step::kRead, "K01"}},
       {},
       {Step::kReadUpdate, "K01", Code::kOk, kK01}},
      {"other keys are free",
       {{Step::kReadUpdate, "K01"}},
       {},
       {Step::kReadUpdate, "K02", Code::kOk, kK02}},
      {"the same key of another data set is free",
       {{Step::kReadUpdate, "K01"}},
       {},
       {Step::kReadUpdate, "K01", Code::kOk, kOther, "OTHER"}},
      {"a read for update that finds nothing holds nothing",
       {{Step::kReadUpdate, "K09", Code::kNoRecord}},
       {},
       {Step::kWrite, "K09zzzzz"}},
      {"an add refused as a duplicate holds nothing",
       {{Step::kWrite, "K01zzzzz", Code::kDuplicate}},
       {},
       {Step::kReadUpdate, "K01", Code::kOk, kK01}},
      {"a key the unit deleted stays held when read again",
       {{Step::kReadUpdate, "K02"},
        {Step::kDelete, "K02"},
        {Step::kReadUpdate, "K02", Code::kNoRecord}},
       {},
       {Step::kReadUpdate, "K02", Code::kTimedOut}},
      {"holds end at commit",
       {{Step::kReadUpdate, "K01"}, {Step::kRewrite, "K01new.."}},
       End::kCommit,
       {Step::kReadUpdate, "K01", Code::kOk, "K01new.."}},
      {"holds end at backout",
       {{Step::kReadUpdate, "K01"}, {Step::kRewrite, "K01new.."}},
       End::kBackout,
       {Step::kReadUpdate, "K01", Code::kOk, kK01}},
      {"holds end with an unfinished unit",
       {{Step::kWrite, "K05eeeee"}},
       End::kDrop,
       {Step::kWrite, "K05zzzzz"}},
  };
  for (const Case& c : cases) {
    Fresh();
    std::unique_ptr<UnitOfWork> holder = Begin();
    for (const Step& s : c.holder) Apply(*holder, s, c.what);
    if (c.holder_end) Finish(holder, *c.holder_end, c.what);
    std::unique_ptr<UnitOfWork> other = Begin();
    // Both units run on this thread, so the holder cannot let go while the other waits, and a
    // conflict can end only by timing out. For the added key K05 the answer is kTimedOut and not
    // kDuplicate: the hold is asked for before the data is looked at, and the holder's record is
    // not committed yet.
    Apply(*other, c.other, c.what);
    other->Backout();
    // Null when the case ended the holder itself.
    if (holder) holder->Backout();
  }
}

// Counts the units that have started to wait, as told by the blocking hook.
class Waiting {
 public:
  const BlockingHook hook = [this](bool blocking) {
    if (!blocking) return;
    MutexLock l(mu_);
    ++count_;
    cv_.NotifyAll();
  };
  void Await(int n) {
    MutexLock l(mu_);
    while (count_ < n) cv_.Wait(mu_);
  }
  int count() {
    MutexLock l(mu_);
    return count_;
  }

 private:
  Mutex mu_;
  CondVar cv_;
  int count_ GUARDED_BY(mu_) = 0;
};

// A write that must not wait: a key another unit holds (its add, its read
// for update, a unique path's alternate key) is answered kHeld at once,
// where a plain write waits for it (and, with a 1 ms hold wait, times out);
// a key that is free is added, a committed one is a duplicate. A refused
// write leaves nothing held: the holder's `after` step gets what it asks.
TEST_P(FileStoreConformance, AWriteThatMustNotWait) {
  struct Case {
    const char* what;
    std::vector<Step> holder;
    std::optional<End> holder_end;       // set: the holder ends before the other asks
    Step other;                          // a kWriteNoWait
    std::vector<Step> after;             // the holder's, once the other is refused
    std::vector<std::string> committed;  // DATA once the other commits
  } cases[] = {
      {"a key another unit is adding",
       {{Step::kWrite, "K05eeeee"}},
       {},
       {Step::kWriteNoWait, "K05zzzzz", Code::kHeld},
       {},
       kCommitted},
      {"a key another unit read for update",
       {{Step::kReadUpdate, "K01"}},
       {},
       {Step::kWriteNoWait, "K01zzzzz", Code::kHeld},
       {},
       kCommitted},
      {"a key another unit deleted",
       {{Step::kReadUpdate, "K02"}, {Step::kDelete, "K02"}},
       {},
       {Step::kWriteNoWait, "K02zzzzz", Code::kHeld},
       {},
       kCommitted},
      {"a free key beside a held one",
       {{Step::kWrite, "K05eeeee"}},
       {},
       {Step::kWriteNoWait, "K06fffff"},
       {},
       {kK01, kK02, "K06fffff"}},
      {"a committed key",
       {},
       {},
       {Step::kWriteNoWait, "K01zzzzz", Code::kDuplicate},
       {},
       kCommitted},
      {"a key another unit added and committed",
       {{Step::kWrite, "K05eeeee"}},
       End::kCommit,
       {Step::kWriteNoWait, "K05zzzzz", Code::kDuplicate},
       {},
       {kK01, kK02, "K05eeeee"}},
      {"a key another unit added and backed out",
       {{Step::kWrite, "K05eeeee"}},
       End::kBackout,
       {Step::kWriteNoWait, "K05zzzzz"},
       {},
       {kK01, kK02, "K05zzzzz"}},
      {"a unique path's key another unit is giving a record",
       {{Step::kWrite, "U03cc...", Code::kOk, {}, "UBASE"}},
       {},
       {Step::kWriteNoWait, "U04cc...", Code::kHeld, {}, "UBASE"},
       // The refused record's own key is not kept held.
       {{Step::kWrite, "U04dd...", Code::kOk, {}, "UBASE"}},
       kCommitted},
  };
  for (const Case& c : cases) {
    Fresh();
    std::unique_ptr<UnitOfWork> holder = Begin();
    FileAttributes a;
    ASSERT_TRUE(holder->Open("UBASE", &a).ok());
    for (const Step& s : c.holder) Apply(*holder, s, c.what);
    if (c.holder_end) Finish(holder, *c.holder_end, c.what);
    if (c.other.want == Code::kHeld) {
      // Without the option the same write waits for the holder.
      std::unique_ptr<UnitOfWork> waiter = Begin();
      ASSERT_TRUE(waiter->Open("UBASE", &a).ok());
      Apply(*waiter, {Step::kWrite, c.other.arg, Code::kTimedOut, {}, c.other.dataset}, c.what);
      waiter->Backout();
    }
    // A wait would be heard by the hook (and last a minute).
    Waiting waits;
    std::unique_ptr<UnitOfWork> other = Begin(std::chrono::seconds(60), &waits.hook);
    ASSERT_TRUE(other->Open("UBASE", &a).ok());
    const int before = waits.count();  // connecting may have waited
    Apply(*other, c.other, c.what);
    EXPECT_EQ(waits.count(), before) << c.what;
    for (const Step& s : c.after) Apply(*holder, s, c.what);
    Finish(other, End::kCommit, c.what);
    if (holder) holder->Backout();
    EXPECT_EQ(sut_->Committed("DATA"), c.committed) << c.what;
  }
}

// Another unit's request waits for the holder, and gets what the holder left.
TEST_P(FileStoreConformance, AWaiterGetsWhatTheHolderLeft) {
  struct Case {
    const char* what;
    std::vector<Step> holder_before;  // before the other asks
    // `want` is the answer after the holder has ended, not the one at the time of asking.
    Step other;                       // waits for the holder
    std::vector<Step> holder_after;   // while the other waits
    End holder_end;
  } cases[] = {
      {"the holder's rewrite",
       {{Step::kReadUpdate, "K01"}},
       {Step::kReadUpdate, "K01", Code::kOk, "K01new.."},
       {{Step::kRewrite, "K01new.."}},
       End::kCommit},
      {"the holder's delete",
       {{Step::kReadUpdate, "K01"}},
       {Step::kReadUpdate, "K01", Code::kNoRecord},
       {{Step::kDelete, "K01"}},
       End::kCommit},
      {"the record as it was, after a backout",
       {{Step::kReadUpdate, "K01"}},
       {Step::kReadUpdate, "K01", Code::kOk, kK01},
       {{Step::kRewrite, "K01new.."}},
       End::kBackout},
      {"the holder's add, to another adder",
       {{Step::kWrite, "K05eeeee"}},
       {Step::kWrite, "K05zzzzz", Code::kDuplicate},
       {},
       End::kCommit},
      {"the holder's add, to a read for update",
       {{Step::kWrite, "K05eeeee"}},
       {Step::kReadUpdate, "K05", Code::kOk, "K05eeeee"},
       {},
       End::kCommit},
      {"a free key, after the adder's backout",
       {{Step::kWrite, "K05eeeee"}},
       {Step::kWrite, "K05zzzzz"},
       {},
       End::kBackout},
  };
  for (const Case& c : cases) {
    Fresh();
    std::unique_ptr<UnitOfWork> holder = Begin();
    for (const Step& s : c.holder_before) Apply(*holder, s, c.what);
    Waiting waiting;
    // The 60 seconds are only a ceiling: the request should be answered as soon as the holder
    // ends, and a kTimedOut would mean that the release never reached the waiter. `waiting` is
    // declared first so that the hook outlives this unit.
    std::unique_ptr<UnitOfWork> other = Begin(std::chrono::seconds(60), &waiting.hook);
    std::thread t([&] {
      Apply(*other, c.other, c.what);
      Finish(other, End::kCommit, c.what);
    });
    // Without this the holder might finish before the other unit asks, and the case would pass
    // without anyone having waited.
    waiting.Await(1);
    for (const Step& s : c.holder_after) Apply(*holder, s, c.what);
    // The changes must be committed before the holds are released. In the first case the waiter
    // then reads "K01new.." from the file; if the hold went first, it could still find "K01aaaaa".
    // A backout releases the hold with the file untouched, so there the old record is the right
    // answer.
    Finish(holder, c.holder_end, c.what);
    t.join();
  }
}

TEST_P(FileStoreConformance, WaitersGetAReleasedRecordInArrivalOrder) {
  std::unique_ptr<UnitOfWork> holder = Begin();
  Apply(*holder, {Step::kReadUpdate, "K01"}, "holder");
  Waiting waiting;
  Mutex mu;
  // Filled by the waiter threads under the lock; the check at the end needs none, because all of
  // them have been joined by then.
  std::vector<std::string> seen;  // under mu
  std::vector<std::thread> waiters;
  for (const char* who : {"1", "2", "3"}) {
    waiters.emplace_back([&, who] {
      std::unique_ptr<UnitOfWork> unit = Begin(std::chrono::seconds(60), &waiting.hook);
      std::string rec(kShape.record_length, '\0');
      // A failed assertion leaves only this lambda. The unit is then destroyed and backed out,
      // which frees the record, so the next waiter is not left waiting for it.
      ASSERT_TRUE(unit->Read("DATA", "K01", rec.data(), true).ok()) << who;
      {
        MutexLock l(mu);
        seen.push_back(rec);
      }
      // Each leaves its mark for the next.
      ASSERT_TRUE(unit->Rewrite("DATA", std::string("K01") + who + "....").ok());
      std::vector<std::string> committed;
      ASSERT_TRUE(unit->Commit(&committed).ok());
    });
    // Each waiter must be waiting before the next thread starts, or the order of arrival would be
    // up to the scheduler. The hook speaks just before the wait begins, so SettleWaiters then
    // gives a database time to have the request in its queue.
    waiting.Await(static_cast<int>(waiters.size()));
    sut_->SettleWaiters(static_cast<int>(waiters.size()));
  }
  Apply(*holder, {Step::kRewrite, "K01h...."}, "holder");
  Finish(holder, End::kCommit, "holder");
  for (std::thread& w : waiters) w.join();
  // A chain that only one order can produce: the holder leaves h, unit 1 reads h and leaves 1,
  // unit 2 reads 1 and leaves 2, unit 3 reads 2 and leaves 3. Had unit 2 overtaken unit 1, it
  // would have read "K01h....".
  EXPECT_EQ(seen, (std::vector<std::string>{"K01h....", "K011....", "K012...."}));
  EXPECT_EQ(sut_->Committed("DATA"), (std::vector<std::string>{"K013....", kK02}));
}

// ---------------------------------------------------------------------------
// Browsing. LIST holds L00..L39 (more than the first batches a store reads
// ahead), each "Lnn" and "rec..".

// BYALT reads BASE by the 2 bytes after the key, UNQ UBASE likewise, once
// each.
std::vector<PathAttributes> TestPaths() {
  return {{"BYALT", "BASE", 3, 2, false}, {"UNQ", "UBASE", 3, 2, true}};
}

std::string ListRec(const std::string& key) { return key + "rec.."; }

std::vector<std::string> ListRecords() {
  std::vector<std::string> out;
  for (int i = 0; i < 40; ++i) {
    char key[4];
    std::snprintf(key, sizeof key, "L%02d", i);
    out.push_back(ListRec(key));
  }
  return out;
}

// One step of a browse case, written as the test reads it:
//   "seek K"        the cursor to key K
//   "next K", "prev K"  the next record that way has key K ("-": none)
//   "next K..M"     the records K up to M, one read each (keys Lnn)
//   "peek K"        the next record forward has key K ("-": none), unmoved
// and changes made meanwhile, by the browsing unit (`own`) or by another
// unit that commits at once (`other`), as the request tables write them.
struct BrowseStep {
  enum By { kOwn, kOther, kOtherBackedOut };
  std::string browse;             // empty: a change
  std::string want_record = {};   // next/prev: the record read, when not empty
  bool same_key_follows = false;  // next/prev: through a path, DUPKEY
  std::vector<Step> changes = {};
  // The changes are the unit's, or another's that then commits or backs out.
  By by = kOwn;
};

BrowseStep Own(std::vector<Step> s) { return {"", {}, false, std::move(s), BrowseStep::kOwn}; }
BrowseStep Other(std::vector<Step> s) { return {"", {}, false, std::move(s), BrowseStep::kOther}; }
BrowseStep OtherBackedOut(std::vector<Step> s) {
  return {"", {}, false, std::move(s), BrowseStep::kOtherBackedOut};
}

// "L05" and "L09" to the keys between.
std::vector<std::string> KeysFrom(const std::string& from, const std::string& to) {
  const int a = std::stoi(from.substr(1)), b = std::stoi(to.substr(1));
  std::vector<std::string> keys;
  for (int i = a; a <= b ? i <= b : i >= b; a <= b ? ++i : --i) {
    char key[4];
    std::snprintf(key, sizeof key, "L%02d", i);
    keys.push_back(key);
  }
  return keys;
}

void FileStoreConformance::Browse(const std::string& name, const std::string& base,
                                  const std::string& what_case,
                                  const std::vector<BrowseStep>& steps) {
  std::unique_ptr<UnitOfWork> unit = Begin();
  FileAttributes a;
  ASSERT_TRUE(unit->Open(name, &a).ok()) << what_case;
  ASSERT_TRUE(unit->Open(base, &a).ok()) << what_case;
  std::unique_ptr<BrowseCursor> cursor;
  ASSERT_TRUE(unit->Browse(name, &cursor).ok()) << what_case;
  for (const BrowseStep& b : steps) {
    if (b.browse.empty()) {
      std::unique_ptr<UnitOfWork> other = b.by == BrowseStep::kOwn ? nullptr : Begin();
      if (other) EXPECT_TRUE(other->Open(base, &a).ok());
      for (Step change : b.changes) {
        change.dataset = base;
        Apply(other ? *other : *unit, change, what_case);
      }
      if (other) {
        Finish(other, b.by == BrowseStep::kOther ? End::kCommit : End::kBackout, what_case);
      }
      continue;
    }
    const std::string op = b.browse.substr(0, 4), arg = b.browse.substr(5);
    const std::string what = what_case + ": " + b.browse;
    if (op == "seek") {
      cursor->Seek(arg);
      continue;
    }
    if (op == "peek") {
      std::string key;
      bool found = false;
      ASSERT_TRUE(cursor->Peek(Direction::kForward, &key, &found).ok()) << what;
      EXPECT_EQ(found ? key : "-", arg) << what;
      continue;
    }
    const Direction d = op == "next" ? Direction::kForward : Direction::kBackward;
    const std::size_t dots = arg.find("..");
    const std::vector<std::string> keys = dots == std::string::npos
                                              ? std::vector<std::string>{arg}
                                              : KeysFrom(arg.substr(0, dots), arg.substr(dots + 2));
    for (const std::string& key : keys) {
      std::string rec(kShape.record_length, '\0');
      bool same = false;
      Status s = cursor->Read(d, rec.data(), &same);
      if (key == "-") {
        EXPECT_EQ(s.code(), Code::kNoRecord) << what << ": read " << rec;
        continue;
      }
      ASSERT_TRUE(s.ok()) << what << ": " << s.message();
      EXPECT_EQ(rec.substr(0, 3), key) << what;
      if (!b.want_record.empty()) EXPECT_EQ(rec, b.want_record) << what;
      if (base == "LIST" && b.want_record.empty()) EXPECT_EQ(rec, ListRec(key)) << what;
      EXPECT_EQ(same, b.same_key_follows) << what;
    }
  }
  cursor.reset();
  unit->Backout();
}

TEST_P(FileStoreConformance, BrowsesReadByKeyAndSeeTheUnitsOwnChanges) {
  const std::string ff = "\xff\xff\xff";
  struct Case {
    const char* what;
    std::vector<BrowseStep> steps;
  } cases[] = {
      {"every record once in order, both ways, across batches",
       {{"seek L00"}, {"next L00..L39"}, {"next -"}, {"next -"}, {"prev L38..L00"}, {"prev -"}}},
      {"a key between two records: the next after it, the previous before it",
       {{"seek L0a"}, {"next L10"}, {"seek L0a"}, {"prev L09"}, {"seek L0a"}, {"peek L10"}}},
      {"all X'FF' is after the last record",
       {{"seek " + ff}, {"next -"}, {"peek -"}, {"seek " + ff}, {"prev L39"}}},
      {"before the first record", {{"seek A00"}, {"prev -"}, {"seek A00"}, {"next L00"}}},
      {"turning round reads the neighbours of the record read",
       {{"seek L05"}, {"next L05"}, {"next L06"}, {"prev L05"}, {"prev L04"}, {"next L05"}}},
      {"the unit's add is met in key order",
       {{"seek L09"},
        {"next L09"},
        Own({{Step::kWrite, "L0azzzzz"}}),
        {"next L0a", "L0azzzzz"},
        {"next L10"},
        {"prev L0a", "L0azzzzz"}}},
      {"the unit's delete is missed, before or after the batch was read",
       {Own({{Step::kReadUpdate, "L11"}, {Step::kDelete, "L11"}}),
        {"seek L10"},
        {"next L10"},
        Own({{Step::kReadUpdate, "L12"}, {Step::kDelete, "L12"}}),
        {"next L13"},
        {"prev L10"}}},
      {"the unit's rewrite is read",
       {{"seek L05"},
        {"next L05"},
        Own({{Step::kReadUpdate, "L06"}, {Step::kRewrite, "L06new.."}}),
        {"next L06", "L06new.."}}},
      {"records another unit commits beyond the batches read are met or missed by key",
       {{"seek L00"},
        {"next L00"},
        Other({{Step::kReadUpdate, "L30"}, {Step::kDelete, "L30"}}),
        {"next L01..L29"},
        {"next L31..L39"},
        Other({{Step::kWrite, "L3azzzzz"}}),
        {"next L3a", "L3azzzzz"},
        {"next -"}}},
      {"an empty data set", {{"seek L00"}, {"peek -"}, {"next -"}, {"prev -"}}},
  };
  for (const Case& c : cases) {
    Fresh();
    const bool empty = std::string(c.what) == "an empty data set";
    sut_->CreateDataSet("LIST", kShape, empty ? std::vector<std::string>{} : ListRecords());
    Browse("LIST", "LIST", c.what, c.steps);
  }
}

TEST_P(FileStoreConformance, APathReadsByAlternateKeyThenKeyAndFollowsTheBase) {
  struct Case {
    const char* what;
    std::vector<BrowseStep> steps;
  } cases[] = {
      {"alternate key order, then key order; DUPKEY while the same key follows",
       {{"seek aa"},
        {"next K02"},
        {"next K01", {}, true},
        {"next K03", {}, true},
        {"next K05"},
        {"next K04"},
        {"next -"},
        {"prev K05", {}, true},
        {"prev K03", {}, true},
        {"prev K01"},
        {"prev K02"},
        {"prev -"}}},
      {"an alternate key: the first of it forward, the last of it backward",
       {{"seek bb"},
        {"next K01", {}, true},
        {"seek bb"},
        {"prev K05", {}, true},
        {"seek ab"},
        {"next K01", {}, true},
        {"seek ab"},
        {"prev K02"},
        {"seek bb"},
        {"peek bb"}}},
      {"the unit's own changes move records in the path",
       {Own({{Step::kReadUpdate, "K04"},
             {Step::kRewrite, "K04aa..."},
             {Step::kWrite, "K06bb..."},
             {Step::kReadUpdate, "K03"},
             {Step::kDelete, "K03"}}),
        {"seek aa"},
        {"next K02", {}, true},
        {"next K04", "K04aa..."},
        {"next K01", {}, true},
        {"next K05", {}, true},
        {"next K06", "K06bb..."},
        {"next -"}}},
      {"another unit's committed change is in the path, a backed-out one is not",
       {Other({{Step::kReadUpdate, "K04"}, {Step::kRewrite, "K04aa..."}}),
        OtherBackedOut({{Step::kReadUpdate, "K02"},
                        {Step::kRewrite, "K02zz..."},
                        {Step::kWrite, "K07aa..."},
                        {Step::kReadUpdate, "K03"},
                        {Step::kDelete, "K03"}}),
        {"seek aa"},
        {"next K02", {}, true},
        {"next K04", "K04aa..."},
        {"next K01", {}, true},
        {"next K03", "K03bb...", true},
        {"seek zz"},
        {"prev K05", {}, true}}},
  };
  for (const Case& c : cases) {
    Fresh();
    Browse("BYALT", "BASE", c.what, c.steps);
  }
}

// A unique path takes each alternate key once, as the unit sees the base.
TEST_P(FileStoreConformance, AUniquePathRefusesASecondRecordWithItsKey) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> committed;  // UBASE afterwards
  } cases[] = {
      {"an add or a rewrite that would repeat a key",
       {{Step::kWrite, "U03aa...", Code::kDuplicate},
        {Step::kReadUpdate, "U01"},
        {Step::kRewrite, "U01bb...", Code::kDuplicate},
        {Step::kWrite, "U03cc..."}},
       {"U01aa...", "U02bb...", "U03cc..."}},
      {"a key the unit freed is free for it, and keys may change places",
       {{Step::kReadUpdate, "U01"},
        {Step::kRewrite, "U01zz..."},
        {Step::kReadUpdate, "U02"},
        {Step::kRewrite, "U02aa..."},
        {Step::kWrite, "U03bb..."}},
       {"U01zz...", "U02aa...", "U03bb..."}},
      {"a refused add holds nothing and adds nothing",
       {{Step::kWrite, "U03aa...", Code::kDuplicate}, {Step::kRead, "U03", Code::kNoRecord}},
       {"U01aa...", "U02bb..."}},
  };
  for (const Case& c : cases) {
    Fresh();
    std::unique_ptr<UnitOfWork> unit = Begin();
    FileAttributes a;
    ASSERT_TRUE(unit->Open("UBASE", &a).ok());
    for (Step s : c.steps) {
      s.dataset = "UBASE";
      Apply(*unit, s, c.what);
    }
    Finish(unit, End::kCommit, c.what);
    EXPECT_EQ(sut_->Committed("UBASE"), c.committed) << c.what;
  }
  // Two units giving one key to different records: the second waits for the
  // first, and is refused once it commits.
  Fresh();
  std::unique_ptr<UnitOfWork> first = Begin();
  FileAttributes a;
  ASSERT_TRUE(first->Open("UBASE", &a).ok());
  Apply(*first, {Step::kWrite, "U03cc...", Code::kOk, {}, "UBASE"}, "first");
  Waiting waiting;
  std::unique_ptr<UnitOfWork> second = Begin(std::chrono::seconds(60), &waiting.hook);
  std::thread t([&] {
    FileAttributes shape;
    EXPECT_TRUE(second->Open("UBASE", &shape).ok());
    Apply(*second, {Step::kWrite, "U04cc...", Code::kDuplicate, {}, "UBASE"}, "second");
    Finish(second, End::kCommit, "second");
  });
  waiting.Await(1);
  Finish(first, End::kCommit, "first");
  t.join();
  EXPECT_EQ(sut_->Committed("UBASE"),
            (std::vector<std::string>{"U01aa...", "U02bb...", "U03cc..."}));
}

INSTANTIATE_TEST_SUITE_P(
    Stores, FileStoreConformance,
    ::testing::Values(
        StoreFactory{"Sqlite",
                     [](const std::filesystem::path& dir) -> std::unique_ptr<StoreUnderTest> {
                       return std::make_unique<SqliteUnderTest>(dir);
                     }},
        StoreFactory{"Postgres", [](const std::filesystem::path&) { return PgUnderTest::Make(); }}),
    [](const ::testing::TestParamInfo<StoreFactory>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The SQLite data sets underneath: group commit and durability.

class SqliteDataSetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::quorvane::testing::FreshTestDir("fs_").string();
    std::unique_ptr<KeyedFile> f;
    // Records of 12 bytes with a 6-byte key, the shape that Rec and the child process write. The
    // handle closes when SetUp returns, before any test opens the file.
    ASSERT_TRUE(KeyedFile::Create(dir_ + "/DATA.db", {12, 6}, &f).ok());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Rec(42) is "000042recdxy" with the key "000042". The zero padding makes byte order and number
  // order agree for 0 to 999999.
  static std::string Rec(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06drecd", i);
    return std::string(buf, 12).substr(0, 10) + "xy";
  }

  // Threads reading `key` of `ds` over and over, so that the pool's
  // connections are busy and idle in turn, until Stop or the scope's end.
  class Readers {
   public:
    Readers(DataSet* ds, std::string key) {
      for (int t = 0; t < 4; ++t) {
        threads_.emplace_back([this, ds, key] {
          char out[12];
          bool found = false;
          while (!stop_) ds->Get(key, out, &found);
        });
      }
    }
    ~Readers() { Stop(); }
    void Stop() {
      stop_ = true;
      for (std::thread& t : threads_) {
        if (t.joinable()) t.join();
      }
    }

   private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
  };

  std::string dir_;
};

TEST_F(SqliteDataSetsTest, ConcurrentCommitsAllLand) {
  SqliteDataSets store(dir_);
  DataSet* ds = nullptr;
  ASSERT_TRUE(store.Find("DATA", &ds).ok());
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::vector<Change> c{{Change::Kind::kInsert, Rec(t * kEach + i)}};
        if (!ds->Commit(c).ok()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  std::unique_ptr<KeyedFile> f;
  ASSERT_TRUE(KeyedFile::Open(dir_ + "/DATA.db", KeyedFile::Mode::kReadOnly, &f).ok());
  std::uint64_t n = 0;
  ASSERT_TRUE(f->Count(&n).ok());
  EXPECT_EQ(n, static_cast<std::uint64_t>(kThreads * kEach));
}

TEST_F(SqliteDataSetsTest, AFailingUnitOfWorkDoesNotTakeOthersDown) {
  SqliteDataSets store(dir_);
  DataSet* ds = nullptr;
  ASSERT_TRUE(store.Find("DATA", &ds).ok());
  ASSERT_TRUE(ds->Commit({{Change::Kind::kInsert, Rec(1)}}).ok());
  // Many threads at once, so that batches form; every other one collides.
  constexpr int kThreads = 16;
  std::vector<std::thread> threads;
  // Deliberately int: each thread writes its own element, and std::vector<bool> packs its elements
  // into shared words, which would make those writes a data race.
  std::vector<int> ok(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Odd threads insert record 1, which is committed already, and must fail. Even ones insert
      // 100, 102 and so on up to 114 and must succeed, even when they share a batch with a failing
      // one.
      Change c{Change::Kind::kInsert, t % 2 ? Rec(1) : Rec(100 + t)};
      ok[t] = ds->Commit({c}).ok();
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ok[t], t % 2 == 0) << t;
  // A unit of work is all or nothing.
  Status s = ds->Commit({{Change::Kind::kInsert, Rec(500)}, {Change::Kind::kInsert, Rec(1)}});
  // The good record comes first in the list, so it has been accepted by the time the duplicate is
  // met, and the store has to undo it.
  EXPECT_EQ(s.code(), Code::kDuplicate);
  char out[12];
  // Starts as true, so the check below passes only if Get really set it to false.
  bool found = true;
  ASSERT_TRUE(ds->Get(Rec(500).substr(0, 6), out, &found).ok());
  EXPECT_FALSE(found);
}

// Readers keep their read snapshot from one read to the next while nothing
// is written. Each commit here is read back at once, by reads of both kinds,
// while other threads read on and keep connections busy and idle around it:
// no read after a commit may see the file as it was before.
TEST_F(SqliteDataSetsTest, AReadAfterACommitSeesIt) {
  SqliteDataSets store(dir_);
  DataSet* ds = nullptr;
  ASSERT_TRUE(store.Find("DATA", &ds).ok());
  ASSERT_TRUE(store.Open().ok());  // the log's unsynced commits: many of them, quickly
  const auto rec = [](int value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "KEY001%06d", value);
    return std::string(buf, 12);
  };
  ASSERT_TRUE(ds->Commit({{Change::Kind::kInsert, rec(0)}}).ok());
  Readers readers(ds, "KEY001");
  for (int i = 1; i <= 300; ++i) {
    ASSERT_TRUE(ds->Commit({{Change::Kind::kReplace, rec(i)}}).ok());
    char out[12];
    bool found = false;
    ASSERT_TRUE(ds->Get("KEY001", out, &found).ok());
    ASSERT_TRUE(found);
    ASSERT_EQ(std::string(out, 12), rec(i)) << "a read after commit " << i << " missed it";
    std::vector<std::string> page;
    ASSERT_TRUE(ds->Range(nullptr, BrowsePosition{}, Direction::kForward, 1, &page).ok());
    ASSERT_EQ(page, std::vector<std::string>{rec(i)}) << "a browse after commit " << i;
  }
}

// A load beside a running region writes the file through a connection of
// its own: the region's readers see it once their snapshots have aged.
TEST_F(SqliteDataSetsTest, AChangeMadeBesideTheStoreIsSeenSoon) {
  SqliteDataSets store(dir_);
  DataSet* ds = nullptr;
  ASSERT_TRUE(store.Find("DATA", &ds).ok());
  char out[12];
  bool found = true;
  ASSERT_TRUE(ds->Get(Rec(7).substr(0, 6), out, &found).ok());
  ASSERT_FALSE(found);
  std::unique_ptr<KeyedFile> beside;
  ASSERT_TRUE(KeyedFile::Open(dir_ + "/DATA.db", KeyedFile::Mode::kReadWrite, &beside).ok());
  ASSERT_TRUE(beside->Begin().ok());
  ASSERT_TRUE(beside->Insert(Rec(7)).ok());
  ASSERT_TRUE(beside->Commit().ok());
  EXPECT_TRUE(::quorvane::testing::WaitUntil(
      [&] { return ds->Get(Rec(7).substr(0, 6), out, &found).ok() && found; },
      std::chrono::seconds(10)));
}

// Kept snapshots must not starve the checkpoints: with readers reading all
// the while, the WAL of a file written many times over starts again from
// its beginning instead of growing with every commit.
TEST_F(SqliteDataSetsTest, TheWalStartsAgainWhileReadsGoOn) {
  SqliteDataSets store(dir_);
  DataSet* ds = nullptr;
  ASSERT_TRUE(store.Find("DATA", &ds).ok());
  ASSERT_TRUE(store.Open().ok());
  ASSERT_TRUE(ds->Commit({{Change::Kind::kInsert, Rec(1)}}).ok());
  Readers readers(ds, Rec(1).substr(0, 6));
  // Each commit adds a page to the WAL: thrice what starts a checkpoint.
  for (int i = 0; i < 3000; ++i) {
    std::string r = Rec(1);
    r[10] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(ds->Commit({{Change::Kind::kReplace, r}}).ok());
  }
  readers.Stop();
  const auto wal = std::filesystem::file_size(dir_ + "/DATA.db-wal");
  EXPECT_LT(wal, 1500u * (4096 + 24)) << "the WAL grew to " << wal << " bytes";
}

// A child commits records one at a time and reports each commit on its
// standard output; the test kills it with SIGKILL mid-stream. Every reported
// commit must be in the file afterwards, and the file must be intact.
TEST_F(SqliteDataSetsTest, CommittedChangesSurviveAKill) {
  ::quorvane::testing::BackgroundProcess child(
      {.argv = {std::string(QUORVANE_TEST_BIN_DIR) + "/commit_loop_child", dir_}});
  ASSERT_TRUE(child.started());
  // The complete lines so far: each a record whose commit has returned.
  auto reported = [&child] {
    std::vector<std::string> records;
    const std::string out = child.Out();
    for (std::size_t b = 0, e; (e = out.find('\n', b)) != std::string::npos; b = e + 1) {
      records.push_back(out.substr(b, e - b));
    }
    return records;
  };
  const bool enough = ::quorvane::testing::WaitUntil(
      [&] { return reported().size() > 150 || !child.Running(); }, std::chrono::seconds(60));
  const ::quorvane::testing::ProcessResult ended = child.Kill();
  ASSERT_TRUE(enough);
  ASSERT_TRUE(ended.timed_out) << "the child ended before it was killed: " << ended.Describe();
  const std::vector<std::string> records = reported();
  ASSERT_GT(records.size(), 150u);
  const int last = static_cast<int>(records.size()) - 1;
  std::unique_ptr<KeyedFile> f;
  ASSERT_TRUE(KeyedFile::Open(dir_ + "/DATA.db", KeyedFile::Mode::kReadOnly, &f).ok());
  for (int i = 0; i <= last; ++i) {
    std::string rec;
    bool found = false;
    ASSERT_TRUE(f->Get(records[i].substr(0, 6), &rec, &found).ok());
    ASSERT_TRUE(found) << "commit " << i << " was reported but is lost";
    EXPECT_EQ(rec, records[i]);
  }
  std::unique_ptr<RecordCursor> sc;
  ASSERT_TRUE(f->Scan(&sc).ok());
  std::string_view r;
  bool more = true;
  int n = 0;
  while (more) {
    ASSERT_TRUE(sc->Next(&r, &more).ok());
    n += more;
  }
  EXPECT_GE(n, last + 1);
}

}  // namespace
}  // namespace quorvane::filestore
