// The embedded store: <data dir>/<DATASET>.db per data set (keyed_file.h),
// a pool of read connections per data set and one writer with group commit,
// under the buffered store's units of work and record holds.
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/platform/base/mutex.h"
#include "app/platform/filestore/buffered_store.h"

namespace quorvane::filestore {

// The keyed files of one directory as data sets.
class SqliteDataSets final : public DataSets {
 public:
  explicit SqliteDataSets(std::string data_dir);
  ~SqliteDataSets() override;
  Status Find(std::string_view name, DataSet** out) override;

 private:
  class SqliteDataSet;
  std::string data_dir_;
  Mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<SqliteDataSet>> open_ GUARDED_BY(mu_);
};

class SqliteFileStore final : public FileStore {
 public:
  explicit SqliteFileStore(std::string data_dir) : files_(std::move(data_dir)), store_(files_) {}
  std::unique_ptr<UnitOfWork> Begin(const WorkOptions& options) override {
    return store_.Begin(options);
  }
  // The files underneath (for a test store that fails some of them).
  DataSets& data_sets() { return files_; }

 private:
  SqliteDataSets files_;
  BufferedFileStore store_;
};

}  // namespace quorvane::filestore
