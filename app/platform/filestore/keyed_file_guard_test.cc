// Standalone readers and the write guard: readers that leave no trace and
// work in a read-only directory, that see what a writer committed, and a
// guard that waits for them.
#include "app/platform/filestore/keyed_file_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/platform/filestore/keyed_file.h"
#include "app/platform/filestore/keyed_file_check.h"
#include "app/platform/filestore/region_lock.h"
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
  std::unique_ptr<RecordCursor> sc;
  *status = f->Scan(&sc);
  std::string_view rec;
  bool got = false;
  while (status->ok() && (*status = sc->Next(&rec, &got)).ok() && got) out.emplace_back(rec);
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
    if (!::quorvane::testing::MountTmpfs(at, size)) return {};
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
    Make(path, {"bb22", "aa11"});
    bool chmodded = false;
    if (c.read_only) {
      // A read-only file system stops root too; without the right to mount,
      // permissions do it for anyone else.
      fs::path m = Mount("ro", "1m");
      if (!m.empty()) {
        fs::copy_file(path, m / "A.db");
        ASSERT_EQ(::mount(nullptr, m.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        path = (m / "A.db").string();
        d = m;
      } else if (::geteuid() == 0) {
        GTEST_SKIP() << "running as root without the right to mount: no read-only directory";
      } else {
        fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec);
        chmodded = true;
      }
    }
    std::string before = Bytes(path);
    Status s;
    EXPECT_EQ(ReadStandalone(path, &s), (std::vector<std::string>{"aa11", "bb22"}));
    ASSERT_TRUE(s.ok()) << s.message();
    std::unique_ptr<KeyedFile> f;
    ASSERT_TRUE(KeyedFile::Open(path, KeyedFile::Mode::kStandaloneRead, &f).ok());
    std::uint64_t n = 0;
    EXPECT_TRUE(f->Count(&n).ok());
    EXPECT_EQ(n, 2u);
    CheckResult r;
    EXPECT_TRUE(CheckKeyedFile(path, CheckDepth::kFull, KeyedFile::Mode::kStandaloneRead, &r).ok());
    EXPECT_EQ(r.records, 2u);
    f.reset();
    EXPECT_FALSE(fs::exists(path + "-wal"));
    EXPECT_FALSE(fs::exists(path + "-shm"));
    EXPECT_EQ(Bytes(path), before);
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

}  // namespace
}  // namespace quorvane::filestore
