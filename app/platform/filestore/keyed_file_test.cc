// Keyed file format: key order, duplicates, shape checks, foreign files, and
// a store of keyed files on a full disk.
#include "app/platform/filestore/keyed_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/platform/filestore/sqlite_store.h"
#include "app/platform/testing/scratch.h"

namespace quorvane::filestore {
namespace {

namespace fs = std::filesystem;

// Drives KeyedFile through creating, filling, reading and reopening files, then runs
// SqliteFileStore over one on a disk that fills up. SetUp gives each test its directory, and Path
// names files in it. A test that mounts a file system there must record it in mounted_, so that
// TearDown can detach it before deleting the tree. Changes to records go between Begin and Commit
// or Rollback.
class KeyedFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = ::quorvane::testing::FreshTestDir("kf_"); }
  void TearDown() override {
    // The unmount comes first because a mount point in use cannot be removed. MNT_DETACH works
    // even if a failed test left files open there.
    if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
    fs::remove_all(dir_);
  }
  std::string Path(const char* name) { return (dir_ / name).string(); }

  fs::path dir_;
  fs::path mounted_;  // a tmpfs the test mounted, or empty
};

TEST_F(KeyedFileTest, RecordsComeBackInKeyByteOrder) {
  std::unique_ptr<KeyedFile> f;
  ASSERT_TRUE(KeyedFile::Create(Path("A.db"), {4, 2}, &f).ok());
  ASSERT_TRUE(f->Begin().ok());
  // 'a' (0x61) after 'B' (0x42) after '9' (0x39): bytes, not collation.
  for (const char* r : {"a1xx", "B2yy", "91zz",
                        "\x01\xff"
                        "qq"}) {
    ASSERT_TRUE(f->Insert(std::string_view(r, 4)).ok());
  }
  ASSERT_TRUE(f->Commit().ok());
  std::unique_ptr<RecordCursor> sc;
  ASSERT_TRUE(f->Scan(&sc).ok());
  std::vector<std::string> keys;
  std::string_view rec;
  // A failed Next ends the loop just as the end of the file does; missing keys then show up in the
  // comparison.
  bool got = false;
  while (sc->Next(&rec, &got).ok() && got) keys.emplace_back(rec.substr(0, 2));
  // The key inserted last comes back first, so insertion order cannot pass for key order.
  EXPECT_EQ(keys, (std::vector<std::string>{"\x01\xff", "91", "B2", "a1"}));
}

TEST_F(KeyedFileTest, DuplicateKeyIsRefusedAndChangesNothing) {
  std::unique_ptr<KeyedFile> f;
  ASSERT_TRUE(KeyedFile::Create(Path("A.db"), {4, 2}, &f).ok());
  ASSERT_TRUE(f->Begin().ok());
  ASSERT_TRUE(f->Insert("k1aa").ok());
  // The refusal must leave the transaction usable: the commit after it still has to keep k1aa.
  EXPECT_EQ(f->Insert("k1bb").code(), Code::kDuplicate);
  ASSERT_TRUE(f->Commit().ok());
  std::string rec;
  bool found = false;
  ASSERT_TRUE(f->Get("k1", &rec, &found).ok());
  ASSERT_TRUE(found);
  EXPECT_EQ(rec, "k1aa");
}

TEST_F(KeyedFileTest, RollbackDropsChanges) {
  std::unique_ptr<KeyedFile> f;
  ASSERT_TRUE(KeyedFile::Create(Path("A.db"), {4, 2}, &f).ok());
  ASSERT_TRUE(f->Begin().ok());
  ASSERT_TRUE(f->Insert("k1aa").ok());
  ASSERT_TRUE(f->Rollback().ok());
  // Starts at 1 so that a Count that never sets it cannot pass for an empty file.
  std::uint64_t n = 1;
  ASSERT_TRUE(f->Count(&n).ok());
  EXPECT_EQ(n, 0u);
}

TEST_F(KeyedFileTest, CreateIsOwnerOnlyAndRefusesExisting) {
  std::unique_ptr<KeyedFile> f;
  ASSERT_TRUE(KeyedFile::Create(Path("A.db"), {80, 8}, &f).ok());
  struct stat st;
  ASSERT_EQ(::stat(Path("A.db").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::unique_ptr<KeyedFile> g;
  EXPECT_EQ(KeyedFile::Create(Path("A.db"), {80, 8}, &g).code(), Code::kExists);
}

TEST_F(KeyedFileTest, ShapeIsKeptInTheFile) {
  {
    // The inner block closes the file, so the shape read below has to come from disk and not from
    // the object that created it.
    std::unique_ptr<KeyedFile> f;
    ASSERT_TRUE(KeyedFile::Create(Path("A.db"), {300, 11}, &f).ok());
  }
  std::unique_ptr<KeyedFile> f;
  ASSERT_TRUE(KeyedFile::Open(Path("A.db"), KeyedFile::Mode::kReadOnly, &f).ok());
  EXPECT_EQ(f->attributes().record_length, 300u);
  EXPECT_EQ(f->attributes().key_length, 11u);
}

TEST_F(KeyedFileTest, OpenTellsMissingFromForeign) {
  std::unique_ptr<KeyedFile> f;
  EXPECT_EQ(KeyedFile::Open(Path("NONE.db"), KeyedFile::Mode::kReadOnly, &f).code(),
            Code::kMissing);
  // The temporary stream is destroyed at the end of this statement, so the text is on file before
  // Open looks at it.
  std::ofstream(Path("TEXT.db")) << "this is not a database at all, just some text\n";
  EXPECT_EQ(KeyedFile::Open(Path("TEXT.db"), KeyedFile::Mode::kReadOnly, &f).code(),
            Code::kNotKeyed);
  // A real SQLite database that is not one of ours.
  std::string other = Path("OTHER.db");
  // Needs the sqlite3 command-line program on the PATH; without it the test fails here.
  ASSERT_EQ(std::system(("sqlite3 " + other + " 'CREATE TABLE t(x)'").c_str()), 0);
  EXPECT_EQ(KeyedFile::Open(other, KeyedFile::Mode::kReadOnly, &f).code(), Code::kNotKeyed);
}

TEST_F(KeyedFileTest, BadShapesAreRefused) {
  struct Case {
    // Record length, then key length: no record, no key, a key of 11 in a record of 10, then a
    // record of 40000 and a key of 256, which are refused although the key would fit the record.
    FileAttributes attrs;
  } cases[] = {{{0, 1}}, {{10, 0}}, {{10, 11}}, {{40000, 8}}, {{300, 256}}};
  for (const Case& c : cases) {
    std::unique_ptr<KeyedFile> f;
    EXPECT_EQ(KeyedFile::Create(Path("B.db"), c.attrs, &f).code(), Code::kBadLength)
        << c.attrs.record_length << "/" << c.attrs.key_length;
    // A refused shape must leave no file, which also lets the next case use the same name.
    EXPECT_FALSE(std::filesystem::exists(Path("B.db")));
  }
}

// Fills the file system of `dir` to the last byte.
void FillDisk(const fs::path& dir) {
  int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
  // A fatal assertion in a helper ends only the helper; the calling test goes on.
  ASSERT_GE(fd, 0);
  std::string block(4096, 'x');
  // A short write counts as progress, so this stops only when a write adds nothing. The single
  // bytes after it take up whatever room is left.
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

TEST_F(KeyedFileTest, OnAFullDiskReadsWorkWritesFailAndSpaceReturning) {
  fs::path disk = dir_ / "disk";
  if (!::quorvane::testing::MountTmpfs(disk, "2m"))
    GTEST_SKIP() << "needs a small file system to fill: mounting a tmpfs needs root";
  mounted_ = disk;
  {
    // Closed at the end of this block, before the store opens the same file.
    std::unique_ptr<KeyedFile> f;
    ASSERT_TRUE(KeyedFile::Create((disk / "USRSEC.db").string(), {4, 2}, &f).ok());
    ASSERT_TRUE(f->Begin().ok());
    for (const char* r : {"aa11", "bb22"}) ASSERT_TRUE(f->Insert(r).ok());
    ASSERT_TRUE(f->Commit().ok());
  }
  std::vector<std::string> names;
  ASSERT_TRUE(
      CheckDataDirectory(disk.string(), kStartFullCheckBytes, std::chrono::seconds(1), &names)
          .ok());
  SqliteFileStore store(disk.string());
  ASSERT_TRUE(store.Open().ok());
  for (const std::string& n : names) {
    DataSet* ds = nullptr;
    ASSERT_TRUE(store.data_sets().Find(n, &ds).ok());  // as a region does at start
  }
  FillDisk(disk);

  // Exactly one record of four bytes, with no terminating NUL.
  char rec[4];
  // Several units, so that the store's pool opens new read connections.
  for (int i = 0; i < 3; ++i) {
    auto reader = store.Begin({});
    auto again = store.Begin({});
    EXPECT_TRUE(reader->Read("USRSEC", "aa", rec, false).ok());
    Status s = again->Read("USRSEC", "bb", rec, false);
    EXPECT_TRUE(s.ok()) << s.message();
  }
  // The first unit's log record may still fit in the log's last page: then
  // it is committed, and written to the data set once there is room. Either
  // way the next one fails, saying why.
  auto writer = store.Begin({});
  ASSERT_TRUE(writer->Write("USRSEC", std::string("cc33", 4)).ok());
  std::vector<std::string> committed;
  Status s = writer->Commit(&committed);
  const bool first_committed = s.ok();
  if (!first_committed) EXPECT_EQ(s.code(), Code::kNoSpace) << s.message();
  auto second = store.Begin({});
  s = second->Write("USRSEC", std::string("dd44", 4));
  // The lack of room may show at the write or at the commit; `s` keeps whichever failed first.
  if (s.ok()) s = second->Commit(&committed);
  EXPECT_EQ(s.code(), Code::kNoSpace) << s.message();
  EXPECT_NE(s.message().find("full"), std::string::npos) << s.message();
  // Ends the failed unit before another one writes the same key.
  second.reset();

  // FillDisk has closed its descriptor, so removing the name frees the space at once.
  fs::remove(disk / "filler");
  auto later = store.Begin({});
  ASSERT_TRUE(later->Write("USRSEC", std::string("dd44", 4)).ok());
  s = later->Commit(&committed);
  EXPECT_TRUE(s.ok()) << s.message();
  // The record must be there exactly when its commit was reported as done: a lost commit fails
  // this, and so does a refused one that took effect.
  EXPECT_EQ(store.Begin({})->Read("USRSEC", "cc", rec, false).ok(), first_committed);
  EXPECT_TRUE(store.Begin({})->Read("USRSEC", "dd", rec, false).ok());
}

}  // namespace
}  // namespace quorvane::filestore
