// For tests of the failure paths: a buffered store over the data sets of
// another (SqliteFileStore::data_sets()) that fails the operations a
// predicate picks and passes the rest on. Its units of work keep holds of
// their own, so a test uses it instead of the store underneath, not beside
// it. Not part of the product.
//
// Thread-safety: as FileStore; the predicate is called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/platform/base/mutex.h"
#include "app/platform/filestore/buffered_store.h"

namespace quorvane::filestore {

class FaultyFileStore final : public FileStore {
 public:
  // kFind: opening the data set; kGet: reading committed records (by key
  // or for a browse); kCommit: the commit of a unit that changes the data
  // set (its log record: nothing of the unit is kept); kWrite: writing the
  // data set's part of a unit after its commit point (and writing it
  // again). Each fails with kIoError. `key` is the record's key for a kGet
  // by key, empty for the others.
  enum class Op { kFind, kGet, kCommit, kWrite };
  using Predicate = std::function<bool(Op op, std::string_view dataset, std::string_view key)>;

  // `base` is borrowed and must outlive the store.
  FaultyFileStore(DataSets& base, Predicate fail);
  ~FaultyFileStore() override;
  std::unique_ptr<UnitOfWork> Begin(const WorkOptions& options) override;
  const PathAttributes* FindPath(std::string_view name) const override {
    return store_.FindPath(name);
  }

 private:
  class FaultyDataSet;
  class FaultyDataSets final : public DataSets {
   public:
    FaultyDataSets(DataSets& base, const Predicate& fail);
    ~FaultyDataSets() override;
    Status Find(std::string_view name, DataSet** out) override;
    const PathAttributes* FindPath(std::string_view name) const override {
      return base_.FindPath(name);
    }
    Status Log(const std::vector<DataSetChanges>& unit, std::uint64_t* ticket) override;
    void Written(std::uint64_t ticket) override;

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
