// Record file facility: the status of every operation over real keyed files.
#include "app/platform/batchfile/record_file.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "app/platform/batchfile/job_step.h"
#include "app/platform/filestore/keyed_file.h"
#include "app/platform/testing/scratch.h"

namespace quorvane::batchfile {
namespace {

using filestore::KeyedFile;

// Runs KeyedRecordFile against real keyed files in a fresh directory and compares the
// two-character status of its calls. A test builds its file with MakeFile, puts the binding string
// var_ into a null-terminated environment array, and makes from that the JobStep and then the
// KeyedRecordFile. This description is the program's side of the bargain, 8-byte records with a
// 3-byte key, so a file made with other lengths serves as a mismatch. Damage and some of the
// open-failure cases write at the path without going through KeyedFile.
constexpr FileDescription kDescription = {"TESTFILE", 8, 3};

// The code is two bare characters with no terminating null, so the length has to be passed.
std::string Status(FileStatus s) { return std::string(s.code, 2); }

class RecordFileTest : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = ::quorvane::testing::FreshTestDir("rf_");
    Bind((dir_ / "TESTFILE.db").string());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Sets both members together: path_ is where the helpers create the file, var_ is the
  // environment entry through which the job step finds it. The tests hand out var_.c_str(), so
  // call this before building the env array, not after.
  void Bind(const std::string& path) {
    var_ = "DD_TESTFILE=" + path;
    path_ = path;
  }
  // A keyed file at the bound path holding `records`, loaded in that order.
  void MakeFile(std::uint32_t lrecl, std::uint32_t keylen, std::vector<std::string> records) {
    std::unique_ptr<KeyedFile> f;
    // A failed ASSERT here leaves MakeFile, not the calling test, which then goes on to run
    // against whatever file exists.
    ASSERT_TRUE(KeyedFile::Create(path_, {lrecl, keylen}, &f).ok());
    ASSERT_TRUE(f->Begin().ok());
    for (const std::string& r : records) ASSERT_TRUE(f->Insert(r).ok()) << r;
    ASSERT_TRUE(f->Commit().ok());
  }
  // Stores a record of the wrong length under `key`, as damage would.
  void Damage(const std::string& key, const std::string& rec) {
    // Goes straight to the records table through SQLite, since the point is to store a row whose
    // length disagrees with the file's record length.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO records VALUES(?1, ?2)", -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_blob(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, rec.data(), static_cast<int>(rec.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }

  std::filesystem::path dir_;
  std::string path_;
  std::string var_;
};

TEST_F(RecordFileTest, ReadsEveryRecordInKeyOrderThenEndOfFile) {
  // Loaded with k03 first, so reading k01 first shows that the order comes from the key and not
  // from insertion.
  MakeFile(8, 3, {"k03three", "k01one  ", "k02two  "});
  const char* env[] = {var_.c_str(), nullptr};
  JobStep step("KBTEST01", env);
  KeyedRecordFile file(step, kDescription);
  ASSERT_EQ(Status(file.OpenInput()), "00");
  std::vector<std::string> got;
  char area[8];
  FileStatus s;
  while ((s = file.ReadNext(area)).Is("00")) got.emplace_back(area, sizeof area);
  EXPECT_EQ(got, (std::vector<std::string>{"k01one  ", "k02two  ", "k03three"}));
  // s still holds the status that ended the loop, so this tells a normal end of file from a failed
  // read.
  EXPECT_EQ(Status(s), "10");
  EXPECT_EQ(Status(file.ReadNext(area)), "46");
  EXPECT_EQ(Status(file.Close()), "00");
  // Opened again, the file is positioned before its first record again.
  ASSERT_EQ(Status(file.OpenInput()), "00");
  ASSERT_EQ(Status(file.ReadNext(area)), "00");
  EXPECT_EQ(std::string(area, sizeof area), "k01one  ");
  EXPECT_EQ(Status(file.Close()), "00");
}

TEST_F(RecordFileTest, EmptyFileEndsAtTheFirstRead) {
  MakeFile(8, 3, {});
  const char* env[] = {var_.c_str(), nullptr};
  JobStep step("KBTEST01", env);
  KeyedRecordFile file(step, kDescription);
  ASSERT_EQ(Status(file.OpenInput()), "00");
  // Eight characters fill the area exactly, without a terminator. They must survive the read,
  // because "10" delivers no record.
  char area[8] = {'u', 'n', 't', 'o', 'u', 'c', 'h', 'd'};
  EXPECT_EQ(Status(file.ReadNext(area)), "10");
  EXPECT_EQ(std::string(area, 8), "untouchd");
  EXPECT_EQ(Status(file.Close()), "00");
}

TEST_F(RecordFileTest, OpenFailuresLeaveTheFileClosed) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas capture nothing and get the fixture as an argument.
    // That is why the fixture's members are public.
    void (*make)(RecordFileTest&);
    const char* status;
  } cases[] = {
      {"missing file", [](RecordFileTest&) {}, "35"},
      {"other record length", [](RecordFileTest& t) { t.MakeFile(9, 3, {}); }, "39"},
      {"other key length", [](RecordFileTest& t) { t.MakeFile(8, 4, {}); }, "39"},
      {"text file",
       [](RecordFileTest& t) { std::ofstream(t.path_) << "not a keyed file, only text\n"; }, "30"},
      {"foreign database",
       [](RecordFileTest& t) {
         // The table has the expected name but nothing else of a keyed file, so the name alone
         // must not be enough to open it.
         sqlite3* db = nullptr;
         sqlite3_open(t.path_.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE records(k, rec)", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       "30"},
      {"directory", [](RecordFileTest& t) { std::filesystem::create_directory(t.path_); }, "30"},
  };
  for (const Case& c : cases) {
    // The cases share one path. Whatever the previous case left there, even a directory, has to go
    // first.
    std::filesystem::remove_all(path_);
    c.make(*this);
    const char* env[] = {var_.c_str(), nullptr};
    JobStep step("KBTEST01", env);
    KeyedRecordFile file(step, kDescription);
    EXPECT_EQ(Status(file.OpenInput()), c.status) << c.what;
    char area[8];
    EXPECT_EQ(Status(file.ReadNext(area)), "47") << c.what;
    EXPECT_EQ(Status(file.Close()), "42") << c.what;
  }
}

TEST_F(RecordFileTest, UnreadableFileIs37) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "run as root, who may read any file: no open can fail for permissions";
  MakeFile(8, 3, {});
  // TearDown can still delete the file, because removal needs permission on the directory and not
  // on the file.
  std::filesystem::permissions(path_, std::filesystem::perms::none);
  const char* env[] = {var_.c_str(), nullptr};
  JobStep step("KBTEST01", env);
  KeyedRecordFile file(step, kDescription);
  EXPECT_EQ(Status(file.OpenInput()), "37");
}

TEST_F(RecordFileTest, OperationsOutOfTurn) {
  MakeFile(8, 3, {"k01one  "});
  const char* env[] = {var_.c_str(), nullptr};
  JobStep step("KBTEST01", env);
  KeyedRecordFile file(step, kDescription);
  char area[8];
  EXPECT_EQ(Status(file.ReadNext(area)), "47");
  EXPECT_EQ(Status(file.Close()), "42");
  ASSERT_EQ(Status(file.OpenInput()), "00");
  EXPECT_EQ(Status(file.OpenInput()), "41");
  // The refused second open did not disturb the first.
  EXPECT_EQ(Status(file.ReadNext(area)), "00");
  EXPECT_EQ(Status(file.Close()), "00");
  EXPECT_EQ(Status(file.Close()), "42");
}

TEST_F(RecordFileTest, DamagedRecordFailsTheReadAfterTheGoodOnes) {
  MakeFile(8, 3, {"k01one  ", "k02two  ", "k04four "});
  // Four bytes where the file's records have eight. Its key sorts between k02 and k04, which puts
  // the damage at the third read.
  Damage("k03", "k03s");
  const char* env[] = {var_.c_str(), nullptr};
  JobStep step("KBTEST01", env);
  KeyedRecordFile file(step, kDescription);
  ASSERT_EQ(Status(file.OpenInput()), "00");
  char area[8];
  EXPECT_EQ(Status(file.ReadNext(area)), "00");
  EXPECT_EQ(Status(file.ReadNext(area)), "00");
  EXPECT_EQ(std::string(area, 8), "k02two  ");
  EXPECT_EQ(Status(file.ReadNext(area)), "30");
  EXPECT_EQ(std::string(area, 8), "k02two  ");  // the area keeps the last good record
  // k04 is intact and still ahead, yet a failed read ends the sequence: the file answers "46"
  // rather than skipping the bad record.
  EXPECT_EQ(Status(file.ReadNext(area)), "46");
  // The failed read did not close the file, so Close still succeeds.
  EXPECT_EQ(Status(file.Close()), "00");
}

}  // namespace
}  // namespace quorvane::batchfile
