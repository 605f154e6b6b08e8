// The keyed store on PostgreSQL, shared by several regions.
//
// Layout, in one schema (quorvane unless the URI says schema=NAME):
//   data_sets (name text PRIMARY KEY, record_length integer, key_length integer)
//     the catalogue, one row per data set;
//   "NAME" (key bytea PRIMARY KEY, record bytea NOT NULL)
//     one table per data set, named exactly as the data set (upper case,
//     quoted), key the record's first key_length bytes. bytea compares
//     bytewise, so the primary key orders records as the keyed files do.
//
// A unit of work is one database transaction on one connection, lent from
// the store's pool from the unit's first request until its end. Holds are
// session advisory locks on a 64-bit hash of (schema, data set, key), taken
// by READ UPDATE and WRITE and released, after the transaction's COMMIT or
// ROLLBACK, by pg_advisory_unlock_all (sent with it, in one round trip, as
// the BEGIN is sent with the first hold): so a record read for update, and a
// key added but not committed, are held against units of every region
// (a row lock alone would not hold a key that is not committed yet), a read
// or add that finds nothing to hold gives its lock back at once, and a
// region that dies drops its locks with its sessions. READ UPDATE also takes
// the row lock (FOR UPDATE) against other writers of the table, reading in
// the round trip of its hold when the hold is had at once (one statement:
// the row is neither read nor locked while another unit holds the key, so
// that a waiter never has the row its holder is about to lock). The hold
// wait is the session's lock_timeout; a wait that runs out or a deadlock
// the database detects answers kTimedOut. A request that must not wait
// (HoldWait::kNoWait) only tries the lock and answers kHeld. A lost connection answers
// kUnavailable; a commit whose answer was lost says its outcome is unknown.
// A unit that only reads runs no transaction: each read is a statement of
// its own. A browse reads keyset pages (key > last ORDER BY key LIMIT n,
// backward < and DESC; through a path on its expression index), never a
// cursor held open between reads. A unique path's alternate key is held
// like a key (an advisory lock on the path's name and the alternate key)
// before a change gives it to a record. The tools and the batch listings
// read and fill data sets through pg_data_set.h.
//
// Thread-safety: as FileStore.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/platform/base/mutex.h"
#include "app/platform/filestore/file_store.h"
#include "app/platform/filestore/path_attributes.h"
#include "app/platform/filestore/pg_connection.h"

namespace quorvane::filestore {

struct PgStoreOptions {
  // Connections the store keeps at most; a unit waits for one beyond that.
  int connections = 8;
  // Shown in pg_stat_activity.
  std::string application_name = "quorvane";
  // The paths declared over the store's data sets (each an expression index
  // of its base table).
  std::vector<PathAttributes> paths;
};

class PgFileStore final : public FileStore {
 public:
  // REQUIRES: `where` from ParsePgUri, without a data set.
  PgFileStore(PgLocation where, PgStoreOptions options);
  ~PgFileStore() override;
  std::unique_ptr<UnitOfWork> Begin(const WorkOptions& options) override;
  const PathAttributes* FindPath(std::string_view name) const override;

  const PgLocation& location() const { return where_; }

 private:
  class Unit;
  // A browse's statements by [direction][on a record] (see PgRangeSql).
  struct Ranges {
    std::string sql[2][2];
  };
  // A data set as the units use it: its shape and its statements.
  struct Table {
    FileAttributes attrs;
    std::string read, read_update, insert, update, erase;
    // A hold tried ($2) and, only when had, the record read for update ($1):
    // one row, whether held and the record (NULL when not held or absent).
    std::string hold_read_update;
    Ranges by_key;
    std::unordered_map<std::string, Ranges> by_path;  // by path name
    // Its unique paths, and for each the statement that finds another
    // record with a record's alternate key.
    std::vector<std::pair<const PathAttributes*, std::string>> unique;
  };

  // A connection from the pool (waiting while all are lent), or a new one.
  // A wait for a connection, and a connect, are declared to `blocking`
  // (may be null) as a unit's other waits are.
  Status Acquire(std::unique_ptr<PgConnection>* out,
                 const std::function<void(bool blocking)>* blocking = nullptr) EXCLUDES(mu_);
  // Back to the pool when fit for another unit; closed otherwise.
  void Release(std::unique_ptr<PgConnection> conn) EXCLUDES(mu_);
  // The data set's table, from the catalogue on first use.
  Status Find(PgConnection& conn, std::string_view dataset, const Table** out) EXCLUDES(mu_);

  const PgLocation where_;
  const PgStoreOptions options_;

  Mutex mu_;
  CondVar freed_;
  std::vector<std::unique_ptr<PgConnection>> idle_ GUARDED_BY(mu_);
  // The first this many of idle_ were idle when a connection was found
  // dead (a database restart ends them all, unnoticed until used): each is
  // checked with a round trip before it is lent.
  std::size_t suspect_ GUARDED_BY(mu_) = 0;
  int open_ GUARDED_BY(mu_) = 0;  // connections alive
  std::unordered_map<std::string, std::unique_ptr<Table>> tables_ GUARDED_BY(mu_);
};

// The advisory lock that holds `key` of `dataset`: FNV-1a (64 bit) over the
// schema, a NUL, the data set name, a NUL and the key bytes.
std::int64_t PgHoldId(std::string_view schema, std::string_view dataset, std::string_view key);

// A path's alternate key as SQL over a record (its offset and length are
// numbers): the text of the path's index (PgLoader::BuildPath) and of every
// statement that reads through it, so that the planner uses the index.
std::string PgPathKeySql(const PathAttributes& path);

// Looks `dataset` up in the catalogue on `conn`. kMissing ("no data set
// NAME in URI") when it is not there; kNotKeyed for a shape no data set can
// have.
Status LookUpDataSet(PgConnection& conn, const PgLocation& where, std::string_view dataset,
                     FileAttributes* attrs);

}  // namespace quorvane::filestore
