// One keyed file: fixed-length records ordered by the bytes of their key,
// the key being the first key_length bytes of each record. Stored as one
// SQLite database per data set (WAL, synchronous=FULL, a STRICT WITHOUT ROWID
// table with BLOB keys) with its record and key length kept in the file.
//
// This is the only place that knows the file format; the region's store, the
// batch record file facility and `quorvane file` all go through it.
//
// Thread-safety: a KeyedFile is one database connection. It may move between
// threads but must be used by one thread at a time. Several KeyedFiles (in
// one process or several) may be open on the same path at once.
#pragma once

#include <chrono>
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

struct sqlite3;
struct sqlite3_stmt;

namespace quorvane::filestore {

// How deep a check goes: kFull reads every page and record; kQuick reads
// the header, the catalogue and the first and last records only.
enum class CheckDepth { kFull, kQuick };

struct CheckResult {
  std::uint64_t records = 0;  // kFull only
  std::uint64_t bytes = 0;    // the file's size
};

class KeyedFile {
 public:
  // kReadOnly and kReadWrite share the file with other connections through
  // its WAL (a region's pool and writer). kStandaloneRead is for a reader in
  // a process of its own (a listing, `quorvane file unload`, `info`,
  // `check`): it leaves no -wal or -shm file behind, never writes the file
  // and works in a read-only directory (see Open).
  enum class Mode { kReadOnly, kReadWrite, kStandaloneRead };

  // Creates a new, empty keyed file readable and writable by its owner only.
  // kExists if something is already at `path`.
  static Status Create(const std::string& path, const FileAttributes& attrs,
                       std::unique_ptr<KeyedFile>* out);
  // Opens an existing keyed file. kMissing, kNoAccess or kNotKeyed when it
  // cannot be used; `out` is left empty then.
  static Status Open(const std::string& path, Mode mode, std::unique_ptr<KeyedFile>* out);

  // The integrity of the open file (see CheckKeyedFile). kNotKeyed with the
  // first problem found.
  Status Check(CheckDepth depth, CheckResult* result);

  ~KeyedFile();
  KeyedFile(const KeyedFile&) = delete;
  KeyedFile& operator=(const KeyedFile&) = delete;

  const FileAttributes& attributes() const { return attrs_; }
  const std::string& path() const { return path_; }

  // Point lookup. Sets *found; on found, *record holds the record.
  // REQUIRES: key.size() == key_length.
  Status Get(std::string_view key, std::string* record, bool* found);
  // As Get, copying the record into `out` (record_length bytes) without
  // allocating. REQUIRES: out has room for record_length bytes.
  Status GetInto(std::string_view key, void* out, bool* found);

  std::uint64_t Count(Status* status);

  // Up to `max` records read in `direction` from `from` in browse order
  // (browse_order.h), in key order or through `path` (its alternate key the
  // bytes it names of each record) when not null, appended to *records. One
  // statement: one read snapshot. Through a path the file's own index of it
  // (keyed_file_paths.cc) makes this a seek; without one it is a scan.
  Status ReadRange(const PathAttributes* path, const BrowsePosition& from, Direction direction,
                   std::size_t max, std::vector<std::string>* records);

  // Write transactions: Begin takes the file's write lock (waiting up to the
  // busy timeout), Commit makes the changes durable, Rollback drops them.
  Status Begin();
  Status Commit();
  Status Rollback();
  // Changes; each must run inside Begin/Commit. Records must be exactly
  // record_length bytes; the key is their first key_length bytes.
  Status Insert(std::string_view record);   // kDuplicate if the key exists
  Status Replace(std::string_view record);  // kNoRecord if the key does not
  Status Erase(std::string_view key);       // kNoRecord if the key does not

  // Reads every record in ascending key order, one at a time, in one read
  // snapshot. Memory stays flat whatever the file's size.
  class Scanner {
   public:
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;
    // Sets *got and points *record at the next record (valid until the next
    // call); *got is false at the end.
    Status Next(std::string_view* record, bool* got);

   private:
    friend class KeyedFile;
    explicit Scanner(KeyedFile* file) : file_(file) {}
    KeyedFile* file_;
    sqlite3_stmt* stmt_ = nullptr;
    bool done_ = false;
  };
  Status Scan(std::unique_ptr<Scanner>* out);

 private:
  KeyedFile(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}
  Status CheckRecord(std::string_view key, std::string_view rec, std::uint64_t n) const;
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
  sqlite3_stmt* erase_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* rollback_ = nullptr;
  // A standalone reader's shared flock on the file (see Open), or -1.
  int reader_lock_fd_ = -1;
  // ReadRange's statements, prepared on first use, by their SQL.
  std::unordered_map<std::string, sqlite3_stmt*> range_;
};

// Checks the keyed file at `path`, opened in `mode`: its header (an empty
// file, a header that is not a database's, a size that is no whole number of
// pages), its catalogue, and then, for kFull, every page (SQLite's
// integrity_check) and every record: of the record length, its key the
// record's first key_length bytes, keys in ascending order. kNotKeyed with
// a message saying what is wrong, or what Open says.
Status CheckKeyedFile(const std::string& path, CheckDepth depth, KeyedFile::Mode mode,
                      CheckResult* result);

// Keeps standalone readers (which read the main file without the WAL) off a
// keyed file while the holder writes it outside a region, and makes sure
// that none is reading when it is taken. Take it before opening the file for
// writing and destroy it after closing that connection (closing a descriptor
// of a file drops the process's SQLite locks on it). kBusy when a reader kept
// it for all of `wait`; kMissing when there is no file.
class WriteGuard {
 public:
  static Status Take(const std::string& path, std::chrono::milliseconds wait,
                     std::unique_ptr<WriteGuard>* out);
  ~WriteGuard();
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

 private:
  explicit WriteGuard(int fd) : fd_(fd) {}
  int fd_;
};

// A key as it can be shown on one line: printable ASCII as it is, other
// bytes as \xNN, inside double quotes (so trailing spaces stay visible).
std::string ShowKey(std::string_view key);

// Removes the keyed file at `path` with the -wal, -shm (and, from a create
// cut short, -journal) files SQLite keeps beside it; what is not there is no error. For a file that
// is not in use.
void RemoveKeyedFile(const std::string& path);

}  // namespace quorvane::filestore
