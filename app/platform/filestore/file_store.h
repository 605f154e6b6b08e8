// The region's view of its data sets: look one up by name, read a record by
// key, and commit a unit of work's changes to it. SqliteFileStore keeps one
// keyed file per data set in a directory; FaultyFileStore wraps any store
// and fails chosen operations, for tests of the failure paths.
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/platform/filestore/keyed_file.h"

namespace quorvane::filestore {

// One change of a unit of work. For kInsert and kReplace `bytes` is the whole
// record; for kErase it is the key.
struct Change {
  enum class Kind { kInsert, kReplace, kErase };
  Kind kind;
  std::string bytes;
};

class DataSet {
 public:
  virtual ~DataSet() = default;
  virtual const FileAttributes& attributes() const = 0;
  // Committed record by key into `out` (record_length bytes); sets *found.
  virtual Status Get(std::string_view key, void* out, bool* found) = 0;
  // Applies the changes in one durable transaction: all or none. Commits of
  // several tasks may share one transaction and one sync (group commit);
  // each caller still learns its own outcome.
  virtual Status Commit(const std::vector<Change>& changes) = 0;
};

class FileStore {
 public:
  virtual ~FileStore() = default;
  // The data set named `name` (1 to 8 of A-Z 0-9 @ # $, no padding). The
  // DataSet lives as long as the store. kMissing when there is no such data
  // set, kNotKeyed/kNoAccess when it cannot be used.
  virtual Status Find(std::string_view name, DataSet** out) = 0;
};

// True for a valid data set, program or transaction name of at most `max`
// characters. Such a name is safe to use as a file name.
bool IsValidName(std::string_view name, std::size_t max);

class SqliteFileStore : public FileStore {
 public:
  explicit SqliteFileStore(std::string data_dir);
  ~SqliteFileStore() override;
  Status Find(std::string_view name, DataSet** out) override;

 private:
  class SqliteDataSet;
  std::string data_dir_;
  std::mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<SqliteDataSet>> open_;  // guarded by mu_
};

// Fails operations chosen by a predicate, passing the rest to `base`.
class FaultyFileStore : public FileStore {
 public:
  enum class Op { kFind, kGet, kCommit };
  using Predicate = std::function<bool(Op op, std::string_view dataset)>;

  FaultyFileStore(FileStore& base, Predicate fail);
  ~FaultyFileStore() override;
  Status Find(std::string_view name, DataSet** out) override;

 private:
  class FaultyDataSet;
  FileStore& base_;
  Predicate fail_;
  std::mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<FaultyDataSet>> wrapped_;
};

}  // namespace quorvane::filestore
