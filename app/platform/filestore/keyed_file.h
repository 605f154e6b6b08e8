// One keyed file: fixed-length records ordered by the bytes of their key,
// the key being the first key_length bytes of each record. Stored as one
// SQLite database per data set (WAL, synchronous=FULL, a STRICT WITHOUT ROWID
// table with BLOB keys) with its record and key length kept in the file.
//
// This is the only place that knows the file format; the region's store, the
// batch record file facility and `quorvane file` all go through it. Its
// parts: the format and the records (keyed_file.cc), the integrity check
// (keyed_file_check.h) and the guard between standalone readers and writers
// outside a region (keyed_file_guard.h).
//
// Thread-safety: a KeyedFile is one database connection. It may move between
// threads but must be used by one thread at a time. Several KeyedFiles (in
// one process or several) may be open on the same path at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/platform/base/status.h"
#include "app/platform/filestore/browse_order.h"
#include "app/platform/filestore/file_attributes.h"
#include "app/platform/filestore/path_attributes.h"
#include "app/platform/filestore/stored_data_set.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvane::filestore {

enum class CheckDepth;
struct CheckResult;

class KeyedFile final : public DataSetReader {
 public:
  // kReadOnly and kReadWrite share the file with other connections through
  // its WAL (a region's pool and writer). kStandaloneRead is for a reader in
  // a process of its own (a listing, `quorvane file unload`, `info`,
  // `check`): it leaves no -wal or -shm file behind, never writes the file
  // and works in a read-only directory (keyed_file_guard.cc says how).
  enum class Mode { kReadOnly, kReadWrite, kStandaloneRead };

  // Creates a new, empty keyed file readable and writable by its owner only.
  // kExists if something is already at `path`.
  static Status Create(const std::string& path, const FileAttributes& attrs,
                       std::unique_ptr<KeyedFile>* out);
  // Opens an existing keyed file. kMissing, kNoAccess or kNotKeyed when it
  // cannot be used; `out` is left empty then.
  static Status Open(const std::string& path, Mode mode, std::unique_ptr<KeyedFile>* out);

  // The integrity of the open file (keyed_file_check.h). kNotKeyed with the
  // first problem found.
  Status Check(CheckDepth depth, CheckResult* result);

  ~KeyedFile() override;
  KeyedFile(const KeyedFile&) = delete;
  KeyedFile& operator=(const KeyedFile&) = delete;

  const FileAttributes& attributes() const override { return attrs_; }
  const std::string& path() const { return path_; }

  // Point lookup. Sets *found; on found, *record holds the record.
  // REQUIRES: key.size() == key_length.
  Status Get(std::string_view key, std::string* record, bool* found) override;
  // As Get, copying the record into `out` (record_length bytes) without
  // allocating. REQUIRES: out has room for record_length bytes.
  Status GetInto(std::string_view key, void* out, bool* found);

  Status Count(std::uint64_t* n) override;

  // Paths (alternate indexes) the file holds, in name order; their `base`
  // is left empty (a file does not know the data set name it is given).
  Status Paths(std::vector<PathAttributes>* out);
  // Adds `path` to the file: its catalogue row and its index, built over the
  // records there. Runs inside Begin/Commit, like the changes. kExists when
  // the file has a path of that name; kBadLength when its key does not lie
  // within the records; kDuplicate, naming the alternate key, when a unique
  // path's key is on more than one record.
  Status AddPath(const PathAttributes& path);
  // Removes the path of that name, if any (inside Begin/Commit).
  Status DropPath(std::string_view name);
  // Whether the file has `path` with its alternate key (its name, offset,
  // length and uniqueness).
  Status HasPath(const PathAttributes& path, bool* built);
  // Makes `path` one of the file's paths as given: left alone when it is
  // there so, built anew when the file's path of that name takes another
  // key, built when missing (inside Begin/Commit). Refusals as AddPath.
  Status BuildPath(const PathAttributes& path);

  // Up to `max` records read in `direction` from `from` in browse order
  // (browse_order.h), in key order or through `path` (its alternate key the
  // bytes it names of each record) when not null, appended to *records. One
  // statement: one read snapshot. Through a path the file's own index of it
  // (keyed_file_paths.cc) makes this a seek; without one it is a scan.
  Status ReadRange(const PathAttributes* path, const BrowsePosition& from, Direction direction,
                   std::size_t max, std::vector<std::string>* records);

  // Read snapshots: BeginRead opens a read transaction; the first read
  // after it takes the snapshot, and every read until EndRead shares it
  // (sparing each read the WAL's locks). Holding one keeps checkpoints from
  // going past it, so a holder ends it once the file has changed.
  Status BeginRead();
  void EndRead();

  // Write transactions: Begin takes the file's write lock (waiting up to the
  // busy timeout), Commit makes the changes durable (see DeferSyncs),
  // Rollback drops them.
  Status Begin();
  Status Commit();
  Status Rollback();
  // From now on this connection's commits are written but not synced
  // (synchronous=NORMAL in WAL: a crash of the process loses nothing, a
  // power loss may lose the last commits), for a writer whose changes a
  // recovery log makes durable. Sync makes them durable.
  Status DeferSyncs();
  // From now on this connection's commits leave checkpoints to the caller
  // (Checkpoint), who can first end the read snapshots that would stop one
  // half-way; wal_frames() says how long the WAL has grown.
  void TakeCheckpoints();
  int wal_frames() const { return wal_frames_; }
  // Copies what the WAL holds back into the file, as far as no reader's
  // snapshot still needs; sets *whole when that was all of it (the next
  // write then starts the WAL again from its beginning). Never waits.
  // REQUIRES: no transaction open.
  Status Checkpoint(bool* whole);
  // Syncs the file's WAL and the database file, so that every commit of
  // this connection so far survives a power loss. REQUIRES: no transaction
  // open.
  Status Sync();
  // Changes; each must run inside Begin/Commit. Records must be exactly
  // record_length bytes; the key is their first key_length bytes.
  Status Insert(std::string_view record);   // kDuplicate if the key exists
  Status Replace(std::string_view record);  // kNoRecord if the key does not
  Status Erase(std::string_view key);       // kNoRecord if the key does not
  Status Put(std::string_view record);      // adds or replaces

  // Reads every record in ascending key order, one at a time, in one read
  // snapshot (one statement).
  Status Scan(std::unique_ptr<RecordCursor>* out) override;

 private:
  class Scanner;
  KeyedFile(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}
  Status CheckRecord(std::string_view key, std::string_view rec, std::uint64_t n) const;
  // Every path of the catalogue has its index as the catalogue describes
  // it, and every path index a row (part of Check).
  Status CheckPaths();
  // "<path>: record N (key K)", the start of a damaged record's message.
  std::string RecordName(std::string_view key, std::uint64_t n) const;
  Status Prepare();
  Status LoadAttributes();
  Status Error(int rc, std::string_view what) const;

  std::string path_;
  sqlite3* db_;
  FileAttributes attrs_;
  sqlite3_stmt* get_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* replace_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  sqlite3_stmt* erase_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* begin_read_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* rollback_ = nullptr;
  // A standalone reader's shared flock on the file (keyed_file_guard.h), or
  // -1.
  int reader_lock_fd_ = -1;
  int wal_frames_ = 0;  // after the last commit, once TakeCheckpoints was called
  // ReadRange's statements, prepared on first use, by their SQL.
  std::unordered_map<std::string, sqlite3_stmt*> range_;
};

// Removes the keyed file at `path` with the -wal, -shm (and, from a create
// cut short, -journal) files SQLite keeps beside it; what is not there is no
// error. For a file that is not in use.
void RemoveKeyedFile(const std::string& path);

}  // namespace quorvane::filestore
