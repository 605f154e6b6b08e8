// A store for files that have neither row locks nor transactions across
// files (SQLite: one writer per file). A unit of work buffers its changes,
// holds records in the store's own hold table, and at its end applies the
// changes file by file, in data set name order, one durable transaction per
// file: each file's changes are atomic, the set of them is not. A path is
// read through its base data set, whose own indexes keep it in step.
//
// Thread-safety: as FileStore; DataSets and DataSet may be used from any
// thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/filestore/file_store.h"
#include "app/platform/filestore/holds.h"

namespace quorvane::filestore {

// One change of a unit of work. For kInsert and kReplace `bytes` is the whole
// record; for kErase it is the key.
struct Change {
  enum class Kind { kInsert, kReplace, kErase };
  Kind kind;
  std::string bytes;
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
  // Applies the changes in one durable transaction: all or none. Commits of
  // several units may share one transaction and one sync (group commit);
  // each caller still learns its own outcome.
  virtual Status Commit(const std::vector<Change>& changes) = 0;
};

// The data sets by name.
class DataSets {
 public:
  virtual ~DataSets() = default;
  // The data set `name` (see IsValidName), living as long as the DataSets.
  // kMissing when there is no such data set, kNotKeyed/kNoAccess when it
  // cannot be used.
  virtual Status Find(std::string_view name, DataSet** out) = 0;
  // The path declared under `name` (see FileStore::FindPath), or nullptr.
  virtual const PathAttributes* FindPath(std::string_view name) const = 0;
};

class BufferedFileStore final : public FileStore {
 public:
  // `files` is borrowed and must outlive the store.
  explicit BufferedFileStore(DataSets& files) : files_(files) {}
  std::unique_ptr<UnitOfWork> Begin(const WorkOptions& options) override;
  const PathAttributes* FindPath(std::string_view name) const override {
    return files_.FindPath(name);
  }

 private:
  class Unit;
  DataSets& files_;
  HoldTable holds_;
  std::atomic<HoldTable::Owner> next_owner_{1};
};

}  // namespace quorvane::filestore
