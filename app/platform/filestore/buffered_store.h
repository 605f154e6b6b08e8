// A store for files that have neither row locks nor transactions across
// files (SQLite: one writer per file). A unit of work buffers its changes
// and holds records in the store's own hold table. At its end the data
// sets' log takes all of its changes as one (DataSets::Log): that is the
// unit's commit point, the one sync it waits for, shared with concurrent
// units. Only then are the changes written to the data sets, one
// transaction per data set. The SQLite store's log, and what happens in
// each failure case, is described in unit_log.h. A path is read through its
// base data set, whose own indexes keep it in step.
//
// A data set write that fails after the commit point does not undo the
// unit: it is committed, and its task is told so. The store keeps what was
// not written, and the unit's record holds with it, and writes it before it
// takes any other change: every later commit, and every read for update,
// first tries; while that fails, commits are refused (nothing of them is
// logged). A restart writes it from the log as well.
//
// Thread-safety: as FileStore; DataSets and DataSet may be used from any
// thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/base/mutex.h"
#include "app/platform/filestore/file_store.h"
#include "app/platform/filestore/holds.h"

namespace quorvane::filestore {

// One change of a unit of work. For kInsert and kReplace `bytes` is the whole
// record, its after-image; for kErase it is the key.
struct Change {
  enum class Kind { kInsert, kReplace, kErase };
  Kind kind;
  std::string bytes;
};

class DataSet;

// A unit of work's changes to one data set.
struct DataSetChanges {
  std::string name;
  DataSet* ds;
  std::vector<Change> changes;
};

// One data set's committed records.
class DataSet {
 public:
  virtual ~DataSet() = default;
  virtual const FileAttributes& attributes() const = 0;
  // The paths declared over this data set.
  virtual const std::vector<const PathAttributes*>& paths() const = 0;
  // Committed record by key into `out` (record_length bytes); sets *found.
  virtual Status Get(std::string_view key, void* out, bool* found) = 0;
  // Up to `max` committed records read in `direction` from `from` in
  // browse order (browse_order.h), through `path` (one of the data set's
  // paths) when not null, appended to *records: one read snapshot.
  virtual Status Range(const PathAttributes* path, const BrowsePosition& from, Direction direction,
                       std::size_t max, std::vector<std::string>* records) = 0;
  // Writes the changes in one transaction, all or none: kDuplicate when an
  // added key is there, kNoRecord when a replaced or deleted one is not.
  // Writes of several units may share one transaction (group commit); each
  // caller still learns its own outcome. Durable on its own, or through
  // DataSets::Log once the data sets have one.
  virtual Status Commit(const std::vector<Change>& changes) = 0;
  // As Commit, the changes taken as after-images: a record is put whether
  // its key is there or not, and a deletion of a key that is not there is
  // none, so that writing them again changes nothing. For a unit of work
  // that is committed already (written again from the log).
  virtual Status Replay(const std::vector<Change>& changes) = 0;
};

// The data sets by name, and their log.
class DataSets {
 public:
  virtual ~DataSets() = default;
  // The data set `name` (see IsValidName), living as long as the DataSets.
  // kMissing when there is no such data set, kNotKeyed/kNoAccess when it
  // cannot be used.
  virtual Status Find(std::string_view name, DataSet** out) = 0;
  // The path declared under `name` (see FileStore::FindPath), or nullptr.
  virtual const PathAttributes* FindPath(std::string_view name) const = 0;
  // The commit point of a unit of work: makes `unit` (its changes, by data
  // set) durable as one, sharing the sync with units logged at the same
  // time. Once it returns OK the unit is committed: the caller writes each
  // part to its data set, and what it does not is written at the next start.
  // *ticket names the unit for Written. On failure nothing of the unit is
  // kept, or kUnavailable says that this cannot be known.
  virtual Status Log(const std::vector<DataSetChanges>& unit, std::uint64_t* ticket) = 0;
  // Called once for each unit that Log took, when every part of it is
  // written: log space is reused only past units that are.
  virtual void Written(std::uint64_t ticket) = 0;
};

class BufferedFileStore final : public FileStore {
 public:
  // `files` is borrowed and must outlive the store.
  explicit BufferedFileStore(DataSets& files) : files_(files) {}
  // What committed units left unwritten stays in the log for the next start.
  ~BufferedFileStore() override;
  std::unique_ptr<UnitOfWork> Begin(const WorkOptions& options) override;
  const PathAttributes* FindPath(std::string_view name) const override {
    return files_.FindPath(name);
  }

 private:
  class Unit;
  // The parts of a committed unit that are not written yet, and its holds.
  struct Unwritten {
    std::uint64_t ticket;
    HoldTable::Owner owner;
    std::vector<std::string> held;
    std::vector<DataSetChanges> parts;
  };
  // Writes what committed units left unwritten, oldest first, releasing
  // their holds. The first failure, said as the reason to refuse a change.
  Status CatchUp();
  void Keep(Unwritten u);

  DataSets& files_;
  HoldTable holds_;
  std::atomic<bool> behind_{false};  // unwritten_ is not empty
  Mutex behind_mu_;
  std::vector<Unwritten> unwritten_ GUARDED_BY(behind_mu_);
};

}  // namespace quorvane::filestore
