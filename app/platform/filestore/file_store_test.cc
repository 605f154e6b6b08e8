// The region's store: group commit, failures that stay with their own unit of
// work, and commits that survive the process being killed.
#include "app/platform/filestore/file_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/platform/testing/scratch.h"

namespace quorvane::filestore {
namespace {

class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::quorvane::testing::FreshTestDir("fs_").string();
    std::unique_ptr<KeyedFile> f;
    ASSERT_TRUE(KeyedFile::Create(dir_ + "/DATA.db", {12, 6}, &f).ok());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static std::string Rec(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06drecd", i);
    return std::string(buf, 12).substr(0, 10) + "xy";
  }

  std::string dir_;
};

TEST_F(FileStoreTest, ConcurrentCommitsAllLand) {
  SqliteFileStore store(dir_);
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
  Status s;
  EXPECT_EQ(f->Count(&s), static_cast<std::uint64_t>(kThreads * kEach));
}

TEST_F(FileStoreTest, AFailingUnitOfWorkDoesNotTakeOthersDown) {
  SqliteFileStore store(dir_);
  DataSet* ds = nullptr;
  ASSERT_TRUE(store.Find("DATA", &ds).ok());
  ASSERT_TRUE(ds->Commit({{Change::Kind::kInsert, Rec(1)}}).ok());
  // Many threads at once, so that batches form; every other one collides.
  constexpr int kThreads = 16;
  std::vector<std::thread> threads;
  std::vector<int> ok(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Change c{Change::Kind::kInsert, t % 2 ? Rec(1) : Rec(100 + t)};
      ok[t] = ds->Commit({c}).ok();
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ok[t], t % 2 == 0) << t;
  // A unit of work is all or nothing.
  Status s = ds->Commit({{Change::Kind::kInsert, Rec(500)}, {Change::Kind::kInsert, Rec(1)}});
  EXPECT_EQ(s.code(), Code::kDuplicate);
  char out[12];
  bool found = true;
  ASSERT_TRUE(ds->Get(Rec(500).substr(0, 6), out, &found).ok());
  EXPECT_FALSE(found);
}

TEST_F(FileStoreTest, NamesThatAreNotDataSetNamesAreRefused) {
  SqliteFileStore store(dir_);
  DataSet* ds = nullptr;
  for (const char* bad : {"", "../DATA", "DATA.db", "data", "TOOLONGNAME", "A B"}) {
    EXPECT_EQ(store.Find(bad, &ds).code(), Code::kMissing) << bad;
  }
  EXPECT_EQ(store.Find("NOFILE", &ds).code(), Code::kMissing);
}

// A child commits records one at a time and reports each commit on a pipe;
// the parent kills it with SIGKILL mid-stream. Every reported commit must be
// in the file afterwards, and the file must be intact.
TEST_F(FileStoreTest, CommittedChangesSurviveAKill) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    SqliteFileStore store(dir_);
    DataSet* ds = nullptr;
    if (!store.Find("DATA", &ds).ok()) ::_exit(2);
    for (int i = 0;; ++i) {
      if (!ds->Commit({{Change::Kind::kInsert, Rec(i)}}).ok()) ::_exit(3);
      if (::write(fds[1], &i, sizeof i) != sizeof i) ::_exit(4);
    }
  }
  ::close(fds[1]);
  int last = -1, got;
  while (last < 150 && ::read(fds[0], &got, sizeof got) == sizeof got) last = got;
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(fds[0]);
  ASSERT_GE(last, 150);
  std::unique_ptr<KeyedFile> f;
  ASSERT_TRUE(KeyedFile::Open(dir_ + "/DATA.db", KeyedFile::Mode::kReadOnly, &f).ok());
  for (int i = 0; i <= last; ++i) {
    std::string rec;
    bool found = false;
    ASSERT_TRUE(f->Get(Rec(i).substr(0, 6), &rec, &found).ok());
    ASSERT_TRUE(found) << "commit " << i << " was reported but is lost";
  }
  std::unique_ptr<KeyedFile::Scanner> sc;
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
