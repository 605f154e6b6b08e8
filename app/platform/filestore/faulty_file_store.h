// For tests of the failure paths: a buffered store over the data sets of
// another (SqliteFileStore::data_sets()) that fails the operations a
// predicate picks and passes the rest on. Its units of work keep holds of
// their own, so a test uses it instead of the store underneath, not beside
// it. Not part of the product.
//
// Thread-safety: as FileStore; the predicate is called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/platform/base/mutex.h"
#include "app/platform/filestore/buffered_store.h"

namespace quorvane::filestore {

class FaultyFileStore final : public FileStore {
 public:
  // kFind: opening the data set; kGet: reading a committed record; kCommit:
  // committing the data set's changes. Each fails with kIoError. `key` is
  // the record's key for kGet, empty for the others.
  enum class Op { kFind, kGet, kCommit };
  using Predicate = std::function<bool(Op op, std::string_view dataset, std::string_view key)>;

  // `base` is borrowed and must outlive the store.
  FaultyFileStore(DataSets& base, Predicate fail);
  ~FaultyFileStore() override;
  std::unique_ptr<UnitOfWork> Begin(const WorkOptions& options) override;

 private:
  class FaultyDataSet;
  class FaultyDataSets final : public DataSets {
   public:
    FaultyDataSets(DataSets& base, const Predicate& fail);
    ~FaultyDataSets() override;
    Status Find(std::string_view name, DataSet** out) override;

   private:
    DataSets& base_;
    const Predicate& fail_;
    Mutex mu_;
    std::unordered_map<std::string, std::unique_ptr<FaultyDataSet>> wrapped_ GUARDED_BY(mu_);
  };

  const Predicate fail_;
  FaultyDataSets files_;
  BufferedFileStore store_;
};

}  // namespace quorvane::filestore
