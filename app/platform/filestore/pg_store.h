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
// (HoldWait::kNoWait) only tries the lock and answers kHeld.
//
// Riding through a restart or a failover: a unit that finds no server to
// connect to (refused, or no primary among the hosts) waits for one, with
// backoff, up to its store wait (WorkOptions), declared to its blocking
// hook; a connection found dead takes every idle one of the pool with it (a
// restart or failover ends them all). A request that finds its session gone
// is run again on a new connection when the unit had nothing on the old one
// (no transaction, no hold); otherwise it answers kLost, nothing of the unit
// being committed. A commit sends the unit's id (committed_units, trimmed
// as it goes) in its transaction, in the round trip of its COMMIT: when the
// answer to the COMMIT is lost, or comes with a warning (a cancelled wait
// for synchronous replication), the unit looks its id up on a new
// connection to a primary once its old session has left pg_stat_activity
// there, and answers Ok or kBackedOut by what it finds; kUnavailable,
// outcome unknown, when the wait runs out first. A commit whose session is
// found gone before its COMMIT goes out answers kLost.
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

#include <atomic>
#include <chrono>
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
  // Lines for the region's console (may be empty; called on a unit's
  // thread): the store becoming unreachable, reachable again, and how a
  // commit whose answer was lost turned out. They hold no password.
  std::function<void(const std::string& line)> say;
  // Tests: runs once a unit's COMMIT has gone out, before its answer is read.
  std::function<void(PgConnection& conn)> commit_sent;
};

class PgFileStore final : public FileStore {
 public:
  // REQUIRES: `where` from ParsePgUri, without a data set.
  PgFileStore(PgLocation where, PgStoreOptions options);
  ~PgFileStore() override;
  std::unique_ptr<UnitOfWork> Begin(const WorkOptions& options) override;
  const PathAttributes* FindPath(std::string_view name) const override;

  const PgLocation& location() const { return where_; }

  // What the store has been through, for the region's figures.
  struct Figures {
    bool available = true;  // no wait for the server under way
    long waiting = 0;       // units waiting for the server now
    long outages = 0;       // times the server could not be reached, since the start
    // Commits whose answer was lost: found committed, found backed out, not
    // decided within the wait.
    long found_committed = 0, found_backed_out = 0, undecided = 0;
  };
  Figures figures() const EXCLUDES(state_mu_);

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

  // A connection from the pool (waiting while all are lent), or a new one;
  // while no server can be reached, tried again with backoff until *ends
  // (set to now + work.store_wait when unset), then kUnavailable. A wait
  // for a connection, and a connect, are declared to work.blocking as a
  // unit's other waits are.
  Status Acquire(std::unique_ptr<PgConnection>* out, const WorkOptions& work,
                 std::chrono::steady_clock::time_point* ends) EXCLUDES(mu_, state_mu_);
  // Back to the pool when fit for another unit; closed otherwise, and then
  // the idle ones with it (they went to the same server).
  void Release(std::unique_ptr<PgConnection> conn) EXCLUDES(mu_);
  // A fresh unit id (16 bytes: milliseconds since the epoch, big-endian,
  // then 8 bytes unique to the store); *trim when this commit also trims.
  std::string NextUnitId(bool* trim);
  // The console's news of the server's state.
  void Unreachable(const Status& why) EXCLUDES(state_mu_);
  void Reached(const PgConnection& conn) EXCLUDES(state_mu_);
  void Resolved(Code outcome, const std::string& text) EXCLUDES(state_mu_);
  void Say(const std::string& line) const;
  // The data set's table, from the catalogue on first use.
  Status Find(PgConnection& conn, std::string_view dataset, const Table** out) EXCLUDES(mu_);

  const PgLocation where_;
  const PgStoreOptions options_;

  // The statements of the committed units: add one, trim the old, look one
  // up (with whether the server is a primary and the old session is gone).
  const std::string unit_insert_, unit_trim_, unit_lookup_;
  const std::uint64_t unit_seed_;
  std::atomic<std::uint64_t> units_{0};

  Mutex mu_;
  CondVar freed_;
  std::vector<std::unique_ptr<PgConnection>> idle_ GUARDED_BY(mu_);
  int open_ GUARDED_BY(mu_) = 0;  // connections alive

  // The server's state as the units met it.
  mutable Mutex state_mu_;
  bool unreachable_ GUARDED_BY(state_mu_) = false;
  std::chrono::steady_clock::time_point unreachable_since_ GUARDED_BY(state_mu_);
  long waited_ GUARDED_BY(state_mu_) = 0;  // units that waited, this outage
  long failed_ GUARDED_BY(state_mu_) = 0;  // units whose wait ran out, this outage
  Figures figures_ GUARDED_BY(state_mu_);  // but available: !unreachable_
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
