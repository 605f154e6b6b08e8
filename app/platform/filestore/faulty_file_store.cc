/*
 * Puts a predicate in front of the data sets that a buffered store works on. Units begun here run
 * in the inner store, which finds each data set through a wrapper; the wrapper asks the predicate
 * first and calls the base only when it answers false. An injected failure therefore leaves the
 * base untouched by that call. Wrappers share the one predicate by reference.
 */
#include "app/platform/filestore/faulty_file_store.h"

namespace quorvane::filestore {

class FaultyFileStore::FaultyDataSet final : public DataSet {
 public:
  FaultyDataSet(std::string name, DataSet* base, const Predicate& fail)
      : name_(std::move(name)), base_(base), fail_(fail) {}
  const FileAttributes& attributes() const override { return base_->attributes(); }
  const std::vector<const PathAttributes*>& paths() const override { return base_->paths(); }
  Status Get(std::string_view key, void* out, bool* found) override {
    *found = false;
    if (fail_(Op::kGet, name_, key)) return Status(Code::kIoError, "injected read failure");
    return base_->Get(key, out, found);
  }
  Status Range(const PathAttributes* path, const BrowsePosition& from, Direction direction,
               std::size_t max, std::vector<std::string>* records) override {
    // A batch has no single key, so the predicate gets an empty one, and one answer fails the
    // whole batch.
    if (fail_(Op::kGet, name_, {})) return Status(Code::kIoError, "injected read failure");
    return base_->Range(path, from, direction, max, records);
  }
  Status Commit(const std::vector<Change>& changes) override {
    if (fail_(Op::kWrite, name_, {})) return Status(Code::kIoError, "injected write failure");
    return base_->Commit(changes);
  }
  // Asks with the same Op as Commit: while the predicate stays true for this data set, CatchUp
  // keeps failing and the unit stays unwritten.
  Status Replay(const std::vector<Change>& changes) override {
    if (fail_(Op::kWrite, name_, {})) return Status(Code::kIoError, "injected write failure");
    return base_->Replay(changes);
  }

 private:
  std::string name_;
  DataSet* base_;
  const Predicate& fail_;
};

FaultyFileStore::FaultyDataSets::FaultyDataSets(DataSets& base, const Predicate& fail)
    : base_(base), fail_(fail) {}
FaultyFileStore::FaultyDataSets::~FaultyDataSets() = default;

Status FaultyFileStore::FaultyDataSets::Find(std::string_view name, DataSet** out) {
  *out = nullptr;
  if (fail_(Op::kFind, name, {})) return Status(Code::kIoError, "injected open failure");
  DataSet* base = nullptr;
  Status s = base_.Find(name, &base);
  if (!s.ok()) return s;
  MutexLock lock(mu_);
  auto& slot = wrapped_[std::string(name)];
  // Made once per name and then reused. The map owns it by pointer, so a rehash does not move a
  // data set that units still point to.
  if (!slot) slot = std::make_unique<FaultyDataSet>(std::string(name), base, fail_);
  *out = slot.get();
  return Status::Ok();
}

Status FaultyFileStore::FaultyDataSets::Log(const std::vector<DataSetChanges>& unit,
                                            std::uint64_t* ticket) {
  // Every part is asked before the base logs anything: with parts A and B, a failure picked for B
  // also keeps A out of the log.
  for (const DataSetChanges& part : unit) {
    if (fail_(Op::kCommit, part.name, {})) return Status(Code::kIoError, "injected commit failure");
  }
  return base_.Log(unit, ticket);
}

void FaultyFileStore::FaultyDataSets::Written(std::uint64_t ticket) { base_.Written(ticket); }

// Member order matters: files_ refers to fail_ and store_ to files_, so each is built before its
// user and destroyed after it.
FaultyFileStore::FaultyFileStore(DataSets& base, Predicate fail)
    : fail_(std::move(fail)), files_(base, fail_), store_(files_) {}
FaultyFileStore::~FaultyFileStore() = default;

std::unique_ptr<UnitOfWork> FaultyFileStore::Begin(const WorkOptions& options) {
  return store_.Begin(options);
}

}  // namespace quorvane::filestore
