// The keyed file format, and its records read and changed through one
// SQLite connection.
//
// File format (never change without a new format number):
//   PRAGMA application_id = 0x51525631 ('QRV1')
//   quorvane_file(format INTEGER, record_length INTEGER, key_length INTEGER)  one row
//   records(k BLOB PRIMARY KEY, rec BLOB) STRICT, WITHOUT ROWID
// BLOB keys compare with memcmp, so records come back in key byte order.
// A file with paths (alternate indexes) also holds, added without a new
// format number since a file without them is read as before and SQLite
// keeps any index in step with every change:
//   quorvane_paths(name TEXT PRIMARY KEY, key_offset INTEGER, key_length
//     INTEGER, is_unique INTEGER) STRICT      one row per path
//   INDEX path_<NAME> ON records(substr(rec, key_offset + 1, key_length))
//     UNIQUE for a unique path; its entries are (alternate key, key)
// (keyed_file_paths.cc).
#include "app/platform/filestore/keyed_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/platform/filestore/keyed_file_guard.h"

namespace quorvane::filestore {
namespace {

constexpr int kApplicationId = 0x51525631;
constexpr int kFormat = 1;
constexpr int kBusyTimeoutMs = 10000;

// SQLite set up before its first use: it keeps no count of the memory it
// has (nothing here asks for it), so that its allocations take no lock of
// the whole process. Every open comes here first.
void SetUpSqlite() {
  static const bool done = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)done;
}

}  // namespace

// The one place SQLite result codes become file store codes.
Status KeyedFile::Error(int rc, std::string_view what) const {
  Code code = Code::kIoError;
  switch (rc & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
      code = Code::kNotKeyed;
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      code = Code::kBusy;
      break;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
      code = Code::kNoAccess;
      break;
    case SQLITE_FULL:
      code = Code::kNoSpace;
      break;
    default:
      break;
  }
  // A write of the WAL or of its index (-shm) that found no room is an
  // I/O error to SQLite; the disk being full is what the operator needs.
  if (code == Code::kIoError && db_ && sqlite3_system_errno(db_) == ENOSPC) code = Code::kNoSpace;
  std::string msg(what);
  msg += " ";
  msg += path_;
  msg += ": ";
  msg += db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  if (code == Code::kNoSpace && (rc & 0xff) != SQLITE_FULL) msg += " (disk full)";
  return Status(code, std::move(msg));
}

Status KeyedFile::Create(const std::string& path, const FileAttributes& attrs,
                         std::unique_ptr<KeyedFile>* out) {
  out->reset();
  if (attrs.record_length < 1 || attrs.record_length > kMaxRecordLength) {
    return Status(Code::kBadLength,
                  "record length must be 1 to " + std::to_string(kMaxRecordLength));
  }
  if (attrs.key_length < 1 || attrs.key_length > kMaxKeyLength ||
      attrs.key_length > attrs.record_length) {
    return Status(Code::kBadLength, "key length must be 1 to " + std::to_string(kMaxKeyLength) +
                                        " and at most the record length");
  }
  // Create the file ourselves so that it is owner-only from the first moment;
  // SQLite gives its -wal and -shm files the same permissions.
  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    return ErrnoStatus(errno == EEXIST ? Code::kExists : Code::kNoAccess, {"cannot create ", path});
  }
  ::close(fd);
  SetUpSqlite();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<KeyedFile> file(new KeyedFile(path, db));
  if (rc != SQLITE_OK) {
    Status s = file->Error(rc, "cannot open");
    file.reset();
    RemoveKeyedFile(path);
    return s;
  }
  std::string sql =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA application_id=" +
      std::to_string(kApplicationId) +
      ";"
      "BEGIN;"
      "CREATE TABLE quorvane_file(format INTEGER NOT NULL, record_length INTEGER NOT NULL,"
      " key_length INTEGER NOT NULL) STRICT;"
      "INSERT INTO quorvane_file VALUES(" +
      std::to_string(kFormat) + "," + std::to_string(attrs.record_length) + "," +
      std::to_string(attrs.key_length) +
      ");"
      "CREATE TABLE records(k BLOB NOT NULL PRIMARY KEY, rec BLOB NOT NULL) STRICT, WITHOUT ROWID;"
      "COMMIT;";
  char* err = nullptr;
  rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  sqlite3_free(err);
  Status s = rc == SQLITE_OK ? file->LoadAttributes() : file->Error(rc, "cannot create");
  if (s.ok()) s = file->Prepare();
  if (!s.ok()) {
    file.reset();
    RemoveKeyedFile(path);
    return s;
  }
  *out = std::move(file);
  return Status::Ok();
}

Status KeyedFile::Open(const std::string& path, Mode mode, std::unique_ptr<KeyedFile>* out) {
  out->reset();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return ErrnoStatus(errno == ENOENT ? Code::kMissing : Code::kNoAccess, {"cannot open ", path});
  }
  if (!S_ISREG(st.st_mode)) return Status(Code::kNotKeyed, "not a keyed file: " + path);
  if (::access(path.c_str(), mode == Mode::kReadWrite ? (R_OK | W_OK) : R_OK) != 0) {
    return ErrnoStatus(Code::kNoAccess, {"cannot open ", path});
  }
  int flags = (mode == Mode::kReadWrite ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) |
              SQLITE_OPEN_NOMUTEX;
  StandaloneRead plan{path};
  if (mode == Mode::kStandaloneRead) {
    plan = PlanStandaloneRead(path);
    if (plan.uri) flags |= SQLITE_OPEN_URI;
  }
  SetUpSqlite();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(plan.name.c_str(), &db, flags, nullptr);
  std::unique_ptr<KeyedFile> file(new KeyedFile(path, db));
  file->reader_lock_fd_ = plan.lock_fd;
  if (rc != SQLITE_OK) return file->Error(rc, "cannot open");
  Status s = file->LoadAttributes();
  if (s.ok()) s = file->Prepare();
  if (!s.ok()) return s;
  *out = std::move(file);
  return Status::Ok();
}

void RemoveKeyedFile(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
}

KeyedFile::~KeyedFile() {
  for (sqlite3_stmt* st :
       {get_, insert_, replace_, put_, erase_, begin_, begin_read_, commit_, rollback_}) {
    sqlite3_finalize(st);
  }
  for (auto& [sql, st] : range_) sqlite3_finalize(st);
  sqlite3_close_v2(db_);
  // After the connection: an immutable one holds no SQLite locks to drop.
  if (reader_lock_fd_ >= 0) ::close(reader_lock_fd_);
}

Status KeyedFile::LoadAttributes() {
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // Durable commits: the WAL is synced at every commit.
  int rc = sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    Status s = Error(rc, "cannot open");
    if (s.code() == Code::kIoError) s = Status(Code::kNotKeyed, s.message());
    return s;
  }
  sqlite3_stmt* st = nullptr;
  rc = sqlite3_prepare_v2(db_,
                          "SELECT (SELECT application_id FROM pragma_application_id),"
                          " format, record_length, key_length FROM quorvane_file",
                          -1, &st, nullptr);
  if (rc != SQLITE_OK) {
    Status s = Error(rc, "cannot open");
    sqlite3_finalize(st);
    if (s.code() == Code::kIoError) return Status(Code::kNotKeyed, "not a keyed file: " + path_);
    return s;
  }
  rc = sqlite3_step(st);
  bool good = rc == SQLITE_ROW && sqlite3_column_int(st, 0) == kApplicationId &&
              sqlite3_column_int(st, 1) == kFormat;
  if (good) {
    sqlite3_int64 lrecl = sqlite3_column_int64(st, 2);
    sqlite3_int64 keylen = sqlite3_column_int64(st, 3);
    good = lrecl >= 1 && lrecl <= kMaxRecordLength && keylen >= 1 && keylen <= kMaxKeyLength &&
           keylen <= lrecl;
    attrs_.record_length = static_cast<std::uint32_t>(lrecl);
    attrs_.key_length = static_cast<std::uint32_t>(keylen);
  }
  Status s =
      good || rc == SQLITE_ROW || rc == SQLITE_DONE ? Status::Ok() : Error(rc, "cannot open");
  sqlite3_finalize(st);
  if (!s.ok()) return s;
  if (!good) return Status(Code::kNotKeyed, "not a keyed file: " + path_);
  return Status::Ok();
}

Status KeyedFile::Prepare() {
  struct {
    sqlite3_stmt** slot;
    const char* sql;
  } stmts[] = {
      {&get_, "SELECT rec FROM records WHERE k=?1"},
      {&insert_, "INSERT OR IGNORE INTO records(k, rec) VALUES(?1, ?2)"},
      {&replace_, "UPDATE records SET rec=?2 WHERE k=?1"},
      {&put_, "INSERT INTO records(k, rec) VALUES(?1, ?2) ON CONFLICT(k) DO UPDATE SET rec=?2"},
      {&erase_, "DELETE FROM records WHERE k=?1"},
      {&begin_, "BEGIN IMMEDIATE"},
      {&begin_read_, "BEGIN"},
      {&commit_, "COMMIT"},
      {&rollback_, "ROLLBACK"},
  };
  for (auto& s : stmts) {
    int rc = sqlite3_prepare_v3(db_, s.sql, -1, SQLITE_PREPARE_PERSISTENT, s.slot, nullptr);
    if (rc != SQLITE_OK) return Error(rc, "cannot prepare");
  }
  return Status::Ok();
}

Status KeyedFile::Get(std::string_view key, std::string* record, bool* found) {
  *found = false;
  sqlite3_bind_blob(get_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  int rc = sqlite3_step(get_);
  Status s;
  if (rc == SQLITE_ROW) {
    const void* p = sqlite3_column_blob(get_, 0);
    int n = sqlite3_column_bytes(get_, 0);
    record->assign(static_cast<const char*>(p), static_cast<std::size_t>(n));
    *found = true;
  } else if (rc != SQLITE_DONE) {
    s = Error(rc, "cannot read");
  }
  sqlite3_reset(get_);
  return s;
}

Status KeyedFile::GetInto(std::string_view key, void* out, bool* found) {
  *found = false;
  sqlite3_bind_blob(get_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  int rc = sqlite3_step(get_);
  Status s;
  if (rc == SQLITE_ROW) {
    const void* p = sqlite3_column_blob(get_, 0);
    int n = sqlite3_column_bytes(get_, 0);
    if (static_cast<std::uint32_t>(n) != attrs_.record_length) {
      s = Status(Code::kNotKeyed, "damaged record in " + path_);
    } else {
      std::memcpy(out, p, static_cast<std::size_t>(n));
      *found = true;
    }
  } else if (rc != SQLITE_DONE) {
    s = Error(rc, "cannot read");
  }
  sqlite3_reset(get_);
  return s;
}

Status KeyedFile::Count(std::uint64_t* n) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db_, "SELECT count(*) FROM records", -1, &st, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(st);
  Status s;
  if (rc == SQLITE_ROW) {
    *n = static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
  } else {
    s = Error(rc, "cannot count");
  }
  sqlite3_finalize(st);
  return s;
}

namespace {
int StepOnce(sqlite3_stmt* st) {
  int rc = sqlite3_step(st);
  sqlite3_reset(st);
  return rc;
}
}  // namespace

Status KeyedFile::Begin() {
  int rc = StepOnce(begin_);
  return rc == SQLITE_DONE ? Status::Ok() : Error(rc, "cannot begin a change of");
}

Status KeyedFile::BeginRead() {
  int rc = StepOnce(begin_read_);
  return rc == SQLITE_DONE ? Status::Ok() : Error(rc, "cannot begin a read of");
}

void KeyedFile::EndRead() {
  if (!sqlite3_get_autocommit(db_)) StepOnce(rollback_);
}

Status KeyedFile::Commit() {
  int rc = StepOnce(commit_);
  if (rc == SQLITE_DONE) return Status::Ok();
  Status s = Error(rc, "cannot commit");
  if (!sqlite3_get_autocommit(db_)) Rollback();
  return s;
}

void KeyedFile::TakeCheckpoints() {
  // A WAL hook of its own replaces SQLite's automatic checkpoint.
  sqlite3_wal_hook(
      db_,
      [](void* self, sqlite3*, const char*, int frames) {
        static_cast<KeyedFile*>(self)->wal_frames_ = frames;
        return SQLITE_OK;
      },
      this);
}

Status KeyedFile::Checkpoint(bool* whole) {
  int log = 0, copied = 0;
  int rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
  *whole = rc == SQLITE_OK && copied == log;
  return rc == SQLITE_OK ? Status::Ok() : Error(rc, "cannot checkpoint");
}

Status KeyedFile::DeferSyncs() {
  int rc = sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? Status::Ok() : Error(rc, "cannot set up");
}

// Through the connection's own file objects, so that the sync reaches the
// very files SQLite writes (it keeps the WAL open while the connection is).
Status KeyedFile::Sync() {
  for (int op : {SQLITE_FCNTL_JOURNAL_POINTER, SQLITE_FCNTL_FILE_POINTER}) {
    sqlite3_file* file = nullptr;
    int rc = sqlite3_file_control(db_, "main", op, &file);
    // No WAL open: this connection has written nothing to sync.
    if (rc != SQLITE_OK || !file || !file->pMethods) continue;
    errno = 0;
    rc = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL | SQLITE_SYNC_DATAONLY);
    if (rc != SQLITE_OK) {
      return ErrnoStatus(errno == ENOSPC ? Code::kNoSpace : Code::kIoError, {"cannot sync ", path_},
                         errno ? errno : EIO);
    }
  }
  return Status::Ok();
}

Status KeyedFile::Rollback() {
  if (sqlite3_get_autocommit(db_)) return Status::Ok();
  int rc = StepOnce(rollback_);
  return rc == SQLITE_DONE ? Status::Ok() : Error(rc, "cannot roll back");
}

Status KeyedFile::Insert(std::string_view record) {
  if (record.size() != attrs_.record_length) {
    return Status(Code::kBadLength, "record of " + std::to_string(record.size()) +
                                        " bytes, file has " + std::to_string(attrs_.record_length));
  }
  sqlite3_bind_blob(insert_, 1, record.data(), static_cast<int>(attrs_.key_length), SQLITE_STATIC);
  sqlite3_bind_blob(insert_, 2, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
  int rc = sqlite3_step(insert_);
  sqlite3_reset(insert_);
  if (rc != SQLITE_DONE) return Error(rc, "cannot write");
  if (sqlite3_changes(db_) == 0) return Status(Code::kDuplicate, "duplicate key");
  return Status::Ok();
}

Status KeyedFile::Replace(std::string_view record) {
  if (record.size() != attrs_.record_length) {
    return Status(Code::kBadLength, "record of " + std::to_string(record.size()) +
                                        " bytes, file has " + std::to_string(attrs_.record_length));
  }
  sqlite3_bind_blob(replace_, 1, record.data(), static_cast<int>(attrs_.key_length), SQLITE_STATIC);
  sqlite3_bind_blob(replace_, 2, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
  int rc = sqlite3_step(replace_);
  sqlite3_reset(replace_);
  if (rc != SQLITE_DONE) return Error(rc, "cannot rewrite");
  if (sqlite3_changes(db_) == 0) return Status(Code::kNoRecord, "no such record");
  return Status::Ok();
}

Status KeyedFile::Put(std::string_view record) {
  if (record.size() != attrs_.record_length) {
    return Status(Code::kBadLength, "record of " + std::to_string(record.size()) +
                                        " bytes, file has " + std::to_string(attrs_.record_length));
  }
  sqlite3_bind_blob(put_, 1, record.data(), static_cast<int>(attrs_.key_length), SQLITE_STATIC);
  sqlite3_bind_blob(put_, 2, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
  int rc = sqlite3_step(put_);
  sqlite3_reset(put_);
  return rc == SQLITE_DONE ? Status::Ok() : Error(rc, "cannot write");
}

Status KeyedFile::Erase(std::string_view key) {
  if (key.size() != attrs_.key_length) return Status(Code::kBadLength, "wrong key length");
  sqlite3_bind_blob(erase_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  int rc = sqlite3_step(erase_);
  sqlite3_reset(erase_);
  if (rc != SQLITE_DONE) return Error(rc, "cannot delete");
  if (sqlite3_changes(db_) == 0) return Status(Code::kNoRecord, "no such record");
  return Status::Ok();
}

// One statement stepped in key order; SQLite keeps its snapshot until the
// statement ends.
class KeyedFile::Scanner final : public RecordCursor {
 public:
  Scanner(KeyedFile* file, sqlite3_stmt* stmt) : file_(file), stmt_(stmt) {}
  ~Scanner() override { sqlite3_finalize(stmt_); }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  Status Next(std::string_view* record, bool* got) override {
    *got = false;
    if (done_) return Status::Ok();
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) {
      done_ = true;
      return Status::Ok();
    }
    if (rc != SQLITE_ROW) {
      done_ = true;
      return file_->Error(rc, "cannot read");
    }
    const void* p = sqlite3_column_blob(stmt_, 0);
    int n = sqlite3_column_bytes(stmt_, 0);
    if (static_cast<std::uint32_t>(n) != file_->attrs_.record_length) {
      done_ = true;
      return Status(Code::kNotKeyed, "damaged record in " + file_->path_);
    }
    *record = std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n));
    *got = true;
    return Status::Ok();
  }

 private:
  KeyedFile* file_;
  sqlite3_stmt* stmt_;
  bool done_ = false;
};

Status KeyedFile::Scan(std::unique_ptr<RecordCursor>* out) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, "SELECT rec FROM records ORDER BY k", -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return Error(rc, "cannot read");
  }
  *out = std::make_unique<Scanner>(this, stmt);
  return Status::Ok();
}

}  // namespace quorvane::filestore
