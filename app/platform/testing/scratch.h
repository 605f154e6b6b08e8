// Scratch space for tests: a fresh, empty directory per test, a small file
// system of its own, and the records of a keyed file read back in key order.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/filestore/keyed_file.h"

namespace quorvane::testing {

// A fresh, empty directory under the system's temporary directory, named
// after `prefix`, the process and the running test (so that tests running in
// parallel never share one). The caller removes it.
inline std::filesystem::path FreshTestDir(std::string_view prefix) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name(prefix);
  name += std::to_string(::getpid()) + "_" + (test ? test->name() : "none");
  for (char& c : name) {
    if (c == '/') c = '_';  // parameterised tests
  }
  std::filesystem::path dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Mounts a tmpfs of `size` ("2m") at `at`, creating the directory; false
// when this process may not mount. The caller unmounts it (umount2 with
// MNT_DETACH) before removing its scratch directory.
inline bool MountTmpfs(const std::filesystem::path& at, const std::string& size) {
  std::filesystem::create_directories(at);
  const std::string options = "size=" + size;
  return ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// Every record of the keyed file at `path`, in key order. A file that cannot
// be read fails the test and gives what was read.
inline std::vector<std::string> ReadAllRecords(const std::filesystem::path& path) {
  std::vector<std::string> out;
  std::unique_ptr<filestore::KeyedFile> f;
  Status s = filestore::KeyedFile::Open(path.string(), filestore::KeyedFile::Mode::kReadOnly, &f);
  EXPECT_TRUE(s.ok()) << path << ": " << s.message();
  if (!f) return out;
  std::unique_ptr<filestore::RecordCursor> sc;
  s = f->Scan(&sc);
  EXPECT_TRUE(s.ok()) << s.message();
  if (!sc) return out;
  std::string_view rec;
  bool got = false;
  while ((s = sc->Next(&rec, &got)).ok() && got) out.emplace_back(rec);
  EXPECT_TRUE(s.ok()) << path << ": " << s.message();
  return out;
}

}  // namespace quorvane::testing
