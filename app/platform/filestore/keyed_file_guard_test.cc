// Keeping keyed files whole: standalone readers that leave no trace, the
// integrity check on damaged files, and a store on a full disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/platform/filestore/keyed_file.h"
#include "app/platform/filestore/region_lock.h"
#include "app/platform/filestore/sqlite_store.h"
#include "app/platform/testing/scratch.h"

namespace quorvane::filestore {
namespace {

namespace fs = std::filesystem;

// These tests put keyed files on a real file system, disturb them, and look at what a later open,
// check or commit reports. Each test gets a scratch directory from the fixture, builds its files
// through Create, Begin, Insert and Commit, and closes that connection before going on. The
// disturbance is then a lock held by another descriptor, a writer whose commits sit in the WAL,
// damaged bytes, or a full disk. Standalone readers are judged by the records they return and by
// whole-file byte comparison. Cases that need a mount skip or fall back to permissions when the
// process may not mount.
std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The records of `path` through a standalone reader.
std::vector<std::string> ReadStandalone(const std::string& path, Status* status) {
  std::vector<std::string> out;
  std::unique_ptr<KeyedFile> f;
  *status = KeyedFile::Open(path, KeyedFile::Mode::kStandaloneRead, &f);
  if (!status->ok()) return out;
  // Declared after the file, so it is destroyed first: a scanner keeps a plain pointer to its
  // KeyedFile.
  std::unique_ptr<KeyedFile::Scanner> sc;
  *status = f->Scan(&sc);
  // The view holds only until the following Next call, so the loop copies each record into the
  // vector.
  std::string_view rec;
  bool got = false;
  while (status->ok() && (*status = sc->Next(&rec, &got)).ok() && got) out.emplace_back(rec);
  // After a failure part way through, this returns the records read so far, and *status tells the
  // caller the list is incomplete.
  return out;
}

class KeyedFileGuardTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = ::quorvane::testing::FreshTestDir("kfg_"); }
  void TearDown() override {
    // Mounts must go before remove_all, which cannot delete a directory that is still a mount
    // point. MNT_DETACH detaches one even while something in it is open.
    for (const fs::path& m : mounts_) ::umount2(m.c_str(), MNT_DETACH);
    fs::remove_all(dir_);
  }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }

  // Records are 4 bytes with a 2-byte key, so "aa11" has the key "aa". The connection closes on
  // return. A failing ASSERT here leaves only this helper; the calling test runs on with the
  // failure recorded.
  void Make(const std::string& path, const std::vector<std::string>& records) {
    std::unique_ptr<KeyedFile> f;
    ASSERT_TRUE(KeyedFile::Create(path, {4, 2}, &f).ok());
    ASSERT_TRUE(f->Begin().ok());
    for (const auto& r : records) ASSERT_TRUE(f->Insert(r).ok());
    ASSERT_TRUE(f->Commit().ok());
  }

  // A tmpfs of `size` at DIR/name, or empty when this process may not mount.
  fs::path Mount(const std::string& name, const std::string& size) {
    fs::path at = dir_ / name;
    fs::create_directories(at);
    std::string opts = "size=" + size;
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, opts.c_str()) != 0) return {};
    // Only mounts that succeeded are remembered, so TearDown does not try to unmount a plain
    // directory.
    mounts_.push_back(at);
    return at;
  }

  fs::path dir_;
  std::vector<fs::path> mounts_;
};

TEST_F(KeyedFileGuardTest, StandaloneReadersLeaveNoTraceAndWorkInAReadOnlyDirectory) {
  struct Case {
    const char* name;
    bool read_only;
  } cases[] = {{"writable", false}, {"read-only", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path d = dir_ / c.name;
    fs::create_directories(d);
    std::string path = (d / "A.db").string();
    // Inserted in descending order, so reading back aa11 before bb22 shows that the scan orders by
    // key and not by insertion.
    Make(path, {"bb22", "aa11"});
    bool chmodded = false;
    if (c.read_only) {
      // A read-only file system stops root too; without the right to mount,
      // permissions do it for anyone else.
      fs::path m = Mount("ro", "1m");
      if (!m.empty()) {
        // The copy has to come before the remount, while the tmpfs still accepts writes.
        fs::copy_file(path, m / "A.db");
        ASSERT_EQ(::mount(nullptr, m.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        path = (m / "A.db").string();
        d = m;
      } else if (::geteuid() == 0) {
        // Root passes permission bits, so removing the write bit would not make the directory
        // read-only for this process.
        GTEST_SKIP() << "running as root without the right to mount: no read-only directory";
      } else {
        fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec);
        chmodded = true;
      }
    }
    // Taken before the first standalone open, so the comparison at the end covers the scan, the
    // count and the full check together.
    std::string before = Bytes(path);
    Status s;
    EXPECT_EQ(ReadStandalone(path, &s), (std::vector<std::string>{"aa11", "bb22"}));
    ASSERT_TRUE(s.ok()) << s.message();
    std::unique_ptr<KeyedFile> f;
    ASSERT_TRUE(KeyedFile::Open(path, KeyedFile::Mode::kStandaloneRead, &f).ok());
    EXPECT_EQ(f->Count(&s), 2u);
    CheckResult r;
    EXPECT_TRUE(CheckKeyedFile(path, CheckDepth::kFull, KeyedFile::Mode::kStandaloneRead, &r).ok());
    EXPECT_EQ(r.records, 2u);
    // Closed before looking for side files, so that whatever closing leaves behind would be seen
    // too. Until here this reader was open alongside the one inside CheckKeyedFile.
    f.reset();
    EXPECT_FALSE(fs::exists(path + "-wal"));
    EXPECT_FALSE(fs::exists(path + "-shm"));
    EXPECT_EQ(Bytes(path), before);
    // Gives back the write permission, without which TearDown could not delete the file in this
    // directory.
    if (chmodded) fs::permissions(d, fs::perms::owner_all, fs::perm_options::add);
  }
}

TEST_F(KeyedFileGuardTest, StandaloneReaderSeesWhatAWriterCommittedToItsWal) {
  std::string path = Path("A.db");
  Make(path, {"aa11"});
  // A writer that keeps its connection (as a region does): its commits stay
  // in the WAL, not yet in the main file.
  std::unique_ptr<KeyedFile> writer;
  ASSERT_TRUE(KeyedFile::Open(path, KeyedFile::Mode::kReadWrite, &writer).ok());
  ASSERT_TRUE(writer->Begin().ok());
  ASSERT_TRUE(writer->Insert("bb22").ok());
  ASSERT_TRUE(writer->Commit().ok());
  Status s;
  // The writer must still be open here. Closing the last connection would checkpoint the WAL into
  // the main file, and a reader that ignored the WAL would then pass as well.
  EXPECT_EQ(ReadStandalone(path, &s), (std::vector<std::string>{"aa11", "bb22"}));
  EXPECT_TRUE(s.ok()) << s.message();
}

TEST_F(KeyedFileGuardTest, StandaloneReaderBesideARegionSharesItsWal) {
  std::string path = Path("A.db");
  Make(path, {"aa11"});
  // A region holds the directory but has not opened the file yet: the reader
  // must not read the main file alone, as the region may write any moment.
  int lock = ::open(Path(kRegionLockName).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  // This descriptor plays the region. An flock belongs to the open file description, so a separate
  // open of the lock file conflicts with it even within one process.
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  // The pid and address are free-form test values; Describe must give both back from what was
  // recorded through the locked descriptor.
  ASSERT_TRUE(RecordRegionHolder(lock, 4242, "127.0.0.1:3270").ok());
  RegionHolder holder;
  EXPECT_TRUE(RegionHoldsDirectory(dir_.string(), &holder));
  EXPECT_EQ(holder.Describe(), "region pid 4242 (listening on 127.0.0.1:3270)");
  std::unique_ptr<KeyedFile> reader;
  ASSERT_TRUE(KeyedFile::Open(path, KeyedFile::Mode::kStandaloneRead, &reader).ok());
  std::unique_ptr<KeyedFile> writer;
  ASSERT_TRUE(KeyedFile::Open(path, KeyedFile::Mode::kReadWrite, &writer).ok());
  ASSERT_TRUE(writer->Begin().ok());
  ASSERT_TRUE(writer->Insert("bb22").ok());
  ASSERT_TRUE(writer->Commit().ok());
  std::string rec;
  bool found = false;
  // The reader was opened before the writer existed, so finding "bb" shows that it follows later
  // commits instead of staying with the main file as it was at open.
  ASSERT_TRUE(reader->Get("bb", &rec, &found).ok());
  EXPECT_TRUE(found) << "a reader sharing the WAL sees the commit";
  ::close(lock);
  // Closing the descriptor drops the flock, which changes the answer although the lock file and
  // its recorded holder are still there. The holder argument may be null when only the yes or no
  // matters.
  EXPECT_FALSE(RegionHoldsDirectory(dir_.string(), nullptr));
}

TEST_F(KeyedFileGuardTest, AWriteGuardWaitsForStandaloneReaders) {
  std::string path = Path("A.db");
  Make(path, {"aa11"});
  std::unique_ptr<KeyedFile> reader;
  ASSERT_TRUE(KeyedFile::Open(path, KeyedFile::Mode::kStandaloneRead, &reader).ok());
  // Declared before the writer below, so the writer's connection closes first and the guard is
  // released after it, the order WriteGuard requires.
  std::unique_ptr<WriteGuard> guard;
  Status s = WriteGuard::Take(path, std::chrono::milliseconds(50), &guard);
  EXPECT_EQ(s.code(), Code::kBusy) << s.message();
  EXPECT_NE(s.message().find("being read by another program"), std::string::npos);
  // Destroying the reader gives up its shared lock, so the next Take succeeds with a wait of zero.
  reader.reset();
  EXPECT_TRUE(WriteGuard::Take(path, std::chrono::milliseconds(0), &guard).ok());
  // While a guard is held, readers share the WAL instead of reading alone.
  std::unique_ptr<KeyedFile> writer;
  ASSERT_TRUE(KeyedFile::Open(path, KeyedFile::Mode::kReadWrite, &writer).ok());
  ASSERT_TRUE(writer->Begin().ok());
  ASSERT_TRUE(writer->Insert("bb22").ok());
  ASSERT_TRUE(writer->Commit().ok());
  Status rs;
  EXPECT_EQ(ReadStandalone(path, &rs).size(), 2u) << rs.message();
}

// Writes `bytes` at `offset` of `path`.
void Overwrite(const std::string& path, long offset, const std::string& bytes) {
  // Opening for both reading and writing keeps the existing contents; out alone would truncate the
  // file. Bytes outside the written range stay as they were.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs SQL on the file behind the keyed file format's back.
void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
  sqlite3_free(err);
  // As the last connection, this close checkpoints the WAL, so the change is in the main file when
  // the check opens it.
  sqlite3_close(db);
}

TEST_F(KeyedFileGuardTest, CheckFindsEachKindOfDamage) {
  // Enough records for several pages, so that a page in the middle holds some.
  std::vector<std::string> records;
  // Zero padding makes byte order equal numeric order: i = 7 gives "0007", and record number N has
  // the key N - 1.
  for (int i = 0; i < 3000; ++i) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "%04d", i);
    records.emplace_back(buf);
  }
  // With 4096-byte pages, a size of 5000 is one page and 904 bytes, 8192 is exactly two pages, and
  // offset 4 * 4096 is the start of the fifth page. The page size is a big-endian pair at offset
  // 16, so bytes 00 03 read as 3; the explicit length 2 keeps the leading zero byte in the string.
  // Both expectations are null for the undamaged file.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    const char* full;   // what the full check says
    const char* quick;  // what the quick check says, or null when it sees nothing
  } cases[] = {
      {"Sound", [](const std::string&) {}, nullptr, nullptr},
      {"Empty", [](const std::string& p) { fs::resize_file(p, 0); }, "empty file (0 bytes)",
       "empty file"},
      {"HeaderOverwritten", [](const std::string& p) { Overwrite(p, 0, "NOT A DATABASE!!"); },
       "not a keyed file (no database header)", "no database header"},
      {"PageSizeOverwritten",
       [](const std::string& p) { Overwrite(p, 16, std::string("\x00\x03", 2)); },
       "damaged header: page size 3", "page size"},
      {"TruncatedMidPage", [](const std::string& p) { fs::resize_file(p, 5000); },
       "not a whole number of pages", "not a whole number"},
      {"TruncatedToWholePages", [](const std::string& p) { fs::resize_file(p, 8192); },
       "truncated to 2 of", "truncated"},
      {"PageOverwritten",
       [](const std::string& p) { Overwrite(p, 4 * 4096, std::string(4096, '\x5a')); },
       "damaged page", nullptr},
      {"RecordOfWrongLength",
       [](const std::string& p) {
         // Stores the five bytes "10001" under the key "1000". Keys start at "0000", so this is
         // record 1001, neither first nor last, and the quick check does not reach it.
         Sql(p, "UPDATE records SET rec=x'3130303031' WHERE k=x'31303030'");
       },
       "record 1001 (key \"1000\"): 5 bytes, the record length is 4", nullptr},
      {"KeyNotTheRecordsStart",
       [](const std::string& p) {
         // "9999" has the right length, so only the comparison with the key "0000" can fail. It is
         // the first record, which the quick check reads as well.
         Sql(p, "UPDATE records SET rec=x'39393939' WHERE k=x'30303030'");
       },
       "record 1 (key \"0000\"): the key is not the record's first 4 bytes", "the key is not"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Path(std::string(c.name) + ".db");
    std::unique_ptr<KeyedFile> f;
    // The key length equals the record length here, so the whole record is its key.
    ASSERT_TRUE(KeyedFile::Create(path, {4, 4}, &f).ok());
    ASSERT_TRUE(f->Begin().ok());
    for (const auto& r : records) ASSERT_TRUE(f->Insert(r).ok());
    ASSERT_TRUE(f->Commit().ok());
    // Closing moves the WAL's contents into the main file, so the damage lands on the complete
    // data and no WAL remains to cover it.
    f.reset();
    c.damage(path);
    for (CheckDepth depth : {CheckDepth::kFull, CheckDepth::kQuick}) {
      const char* says = depth == CheckDepth::kFull ? c.full : c.quick;
      CheckResult r;
      Status s = CheckKeyedFile(path, depth, KeyedFile::Mode::kStandaloneRead, &r);
      if (!says) {
        EXPECT_TRUE(s.ok()) << s.message();
        continue;
      }
      EXPECT_EQ(s.code(), Code::kNotKeyed) << s.message();
      // Only a fragment is compared, so "truncated to 2 of" matches whatever the original page
      // count was.
      EXPECT_NE(s.message().find(says), std::string::npos) << s.message();
      EXPECT_EQ(s.message().find('\n'), std::string::npos) << s.message();
      EXPECT_TRUE(s.message().starts_with(path)) << s.message();
    }
  }
}

// Fills the file system of `dir` to the last byte.
void FillDisk(const fs::path& dir) {
  int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  std::string block(4096, 'x');
  // A short write still counts as progress; the loop ends when a write fails. The single-byte loop
  // after it uses up a remainder too small for a block.
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

TEST_F(KeyedFileGuardTest, OnAFullDiskReadsWorkWritesFailAndSpaceReturning) {
  fs::path disk = Mount("disk", "2m");
  if (disk.empty())
    GTEST_SKIP() << "needs a small file system to fill: mounting a tmpfs needs root";
  Make((disk / "USRSEC.db").string(), {"aa11", "bb22"});
  std::vector<std::string> names;
  ASSERT_TRUE(
      CheckDataDirectory(disk.string(), kStartFullCheckBytes, std::chrono::seconds(1), &names)
          .ok());
  SqliteFileStore store(disk.string());
  // Every data set is looked up before the disk fills, so the reads below test a store already in
  // use, not its first start.
  for (const std::string& n : names) {
    DataSet* ds = nullptr;
    ASSERT_TRUE(store.data_sets().Find(n, &ds).ok());  // as a region does at start
  }
  FillDisk(disk);

  char rec[4];
  // Several units, so that the store's pool opens new read connections.
  for (int i = 0; i < 3; ++i) {
    auto reader = store.Begin({});
    auto again = store.Begin({});
    EXPECT_TRUE(reader->Read("USRSEC", "aa", rec, false).ok());
    Status s = again->Read("USRSEC", "bb", rec, false);
    EXPECT_TRUE(s.ok()) << s.message();
  }
  auto writer = store.Begin({});
  // The write itself is accepted on the full disk; the lack of space is reported by Commit.
  ASSERT_TRUE(writer->Write("USRSEC", std::string("cc33", 4)).ok());
  std::vector<std::string> committed;
  Status s = writer->Commit(&committed);
  EXPECT_EQ(s.code(), Code::kNoSpace) << s.message();
  EXPECT_NE(s.message().find("full"), std::string::npos) << s.message();

  fs::remove(disk / "filler");
  // The same store object carries on once the filler is gone: a new unit commits the record the
  // failed one could not, without the store being reopened.
  auto later = store.Begin({});
  ASSERT_TRUE(later->Write("USRSEC", std::string("cc33", 4)).ok());
  s = later->Commit(&committed);
  EXPECT_TRUE(s.ok()) << s.message();
  EXPECT_TRUE(store.Begin({})->Read("USRSEC", "cc", rec, false).ok());
}

}  // namespace
}  // namespace quorvane::filestore
