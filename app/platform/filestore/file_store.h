// The region's view of its data sets: a task opens a unit of work from the
// store and does all of its file requests through it. The unit buffers or
// applies the task's changes, holds the records the task reads for update
// or adds, and at the task's end commits durably or backs out; either way
// it then releases its holds.
//
// Implementations: SqliteFileStore (sqlite_store.h), one keyed file per data
// set with the holds kept in the store's own table; a database store does
// the same with one transaction and row locks per unit of work.
//
// Thread-safety: a FileStore may be used from any thread. A UnitOfWork is
// used by one thread at a time (the task's).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/base/status.h"
#include "app/platform/filestore/browse_order.h"
#include "app/platform/filestore/file_attributes.h"
#include "app/platform/filestore/path_attributes.h"

namespace quorvane::filestore {

// What a unit of work is opened with.
struct WorkOptions {
  // How long a request waits for a record another unit of work holds.
  std::chrono::milliseconds hold_wait{10000};
  // Called with true before and false after every wait of the unit (for a
  // hold, for the disk at commit), so that the caller's thread pool can run
  // other work meanwhile. May be null or empty; must outlive the unit.
  const std::function<void(bool blocking)>* blocking = nullptr;
  // How long a unit waits for a store that cannot be reached (a database
  // restart, a failover: no primary) to answer again, and for the outcome of
  // a commit whose answer was lost, before it gives up (kUnavailable).
  std::chrono::milliseconds store_wait{30000};
  // Where that wait ends, shared by the units of one task's runs: set when
  // the first wait begins. Null: each unit has its own.
  std::chrono::steady_clock::time_point* store_wait_ends = nullptr;
};

// The end of the store wait kept at `ends`: `now` + `wait` when no wait
// began before, which `ends` then keeps.
inline std::chrono::steady_clock::time_point StoreWaitEnds(
    std::chrono::steady_clock::time_point* ends, std::chrono::milliseconds wait,
    std::chrono::steady_clock::time_point now) {
  if (*ends == std::chrono::steady_clock::time_point{}) *ends = now + wait;
  return *ends;
}

// A browse of one data set or path in a unit of work (UnitOfWork::Browse):
// records read in browse order (browse_order.h) from a position, holding
// nothing, as the unit sees them at each read (its own changes over the
// committed records). A store may read committed records ahead in batches,
// so that what other units commit meanwhile is seen or not by its key's
// place relative to the batch; the unit's own changes are always seen.
//
// A cursor is used by the unit's thread and must be destroyed before the
// unit's Commit or Backout.
class BrowseCursor {
 public:
  virtual ~BrowseCursor() = default;
  // Puts the cursor at `key`: key_length bytes as Open gave them (through a
  // path, an alternate key).
  virtual void Seek(std::string_view key) = 0;
  // Reads the record next in `direction` into `out` (record_length bytes)
  // and puts the cursor on it. kNoRecord when there is none that way (the
  // position stays). When `same_key_follows` is not null it tells, through
  // a path that is not unique, whether the record after it in the same
  // direction has the same alternate key (always false otherwise).
  virtual Status Read(Direction direction, void* out, bool* same_key_follows) = 0;
  // Whether a record is next in `direction`, without moving; when there is
  // one, *key is its key (through a path, its alternate key).
  virtual Status Peek(Direction direction, std::string* key, bool* found) = 0;
};

// Whether a request that needs a record another unit of work holds waits
// for it (up to the hold wait) or answers kHeld at once.
enum class HoldWait { kWait, kNoWait };

// A task's file requests, from its first one to its commit or backout.
//
// Requests name the data set; the first request on a data set must be Open.
// Keys are key_length bytes and records record_length bytes (the key being
// their first key_length bytes); the caller checks lengths against Open's
// attributes. Outcomes: kOk; kNoRecord; kDuplicate; kTimedOut when a wait
// for a record held by another unit ran out, kHeld when the request was not
// to wait and another unit holds the record (nothing more is held for that
// request then); kIoError (and others) when the storage fails.
class UnitOfWork {
 public:
  // Backs out whatever was not committed.
  virtual ~UnitOfWork() = default;

  // The data set's attributes. kMissing when there is no such data set (or
  // the name is not a data set name), kNotKeyed or kNoAccess when it cannot
  // be used. A path (FileStore::FindPath) opens its base: its record length
  // is the base's and its key length the alternate key's.
  virtual Status Open(std::string_view dataset, FileAttributes* attrs) = 0;
  // The record with `key` as this unit sees it (its own changes over the
  // committed ones) into `out` (record_length bytes). With `for_update` the
  // record is held for the unit first, waiting while another unit holds
  // it; a read that finds no record keeps no hold it took for itself.
  virtual Status Read(std::string_view dataset, std::string_view key, void* out,
                      bool for_update) = 0;
  // Adds `record`; its key stays held for the unit. kDuplicate when a record
  // with that key is there (no hold is kept for it then). Waits like Read,
  // or with HoldWait::kNoWait answers kHeld at once when another unit holds
  // the key (its own add of it, not committed yet, or a read for update) or
  // a unique path's alternate key the record gives.
  virtual Status Write(std::string_view dataset, std::string_view record,
                       HoldWait wait = HoldWait::kWait) = 0;
  // Replaces the record with `record`'s key. REQUIRES: read for update in
  // this unit, and neither rewritten nor deleted since.
  virtual Status Rewrite(std::string_view dataset, std::string_view record) = 0;
  // Deletes the record with `key`. REQUIRES: as Rewrite.
  virtual Status Delete(std::string_view dataset, std::string_view key) = 0;
  // Read, Write, Rewrite and Delete name data sets, never paths. Write and
  // Rewrite answer kDuplicate, holding nothing new, when a unique path of
  // the data set has the record's alternate key on another record; the
  // paths follow every change within the unit.

  // A new cursor over `dataset`, a data set or a path (REQUIRES: opened);
  // it is read only after a Seek.
  virtual Status Browse(std::string_view dataset, std::unique_ptr<BrowseCursor>* out) = 0;

  // Makes the unit's changes durable and ends it, releasing its holds: every
  // data set's changes, or none. On success *committed lists the data sets
  // changed, in name order; on failure it is empty and everything is backed
  // out (kLost: the session had gone away before the commit went out, so the
  // work may be done again; kBackedOut: the answer to the commit was lost and
  // the store found that it had not taken), or the code is kUnavailable when
  // the store cannot know whether the unit committed.
  virtual Status Commit(std::vector<std::string>* committed) = 0;
  // Drops every change that is not committed and ends the unit, releasing
  // its holds. Nothing of it reaches a file.
  virtual void Backout() = 0;
};

class FileStore {
 public:
  virtual ~FileStore() = default;
  // A new unit of work. Cheap: a store takes what it needs (a connection,
  // say) at the first request. The unit must not outlive the store.
  virtual std::unique_ptr<UnitOfWork> Begin(const WorkOptions& options) = 0;
  // The path declared under `name`, living as long as the store; nullptr
  // when `name` is no path.
  virtual const PathAttributes* FindPath(std::string_view name) const = 0;
};

// True for a valid data set, program or transaction name of at most `max`
// characters (1 to `max` of A-Z 0-9 @ # $, no padding). Such a name is safe
// to use as a file name.
bool IsValidName(std::string_view name, std::size_t max);

}  // namespace quorvane::filestore
