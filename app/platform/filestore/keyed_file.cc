// SQLite implementation of the keyed file format.
//
// File format (never change without a new format number):
//   PRAGMA application_id = 0x51525631 ('QRV1')
//   quorvane_file(format INTEGER, record_length INTEGER, key_length INTEGER)  one row
//   records(k BLOB PRIMARY KEY, rec BLOB) STRICT, WITHOUT ROWID
// BLOB keys compare with memcmp, so records come back in key byte order.
#include "app/platform/filestore/keyed_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/platform/filestore/region_lock.h"

namespace quorvane::filestore {
namespace {

constexpr int kApplicationId = 0x51525631;
constexpr int kFormat = 1;
constexpr int kBusyTimeoutMs = 10000;

// "file:" and the path with every byte outside [A-Za-z0-9/._-] escaped, so
// that no character of a path reads as a URI parameter.
std::string FileUri(const std::string& path, const char* params) {
  std::string uri = "file:";
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
        c == '.' || c == '_' || c == '-') {
      uri += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      uri += buf;
    }
  }
  return uri + "?" + params;
}

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string ShowKey(std::string_view key) {
  std::string out = "\"";
  for (unsigned char c : key) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out + "\"";
}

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
  std::string name = path;
  // A standalone reader. An ordinary read-only connection creates the -wal
  // and -shm files when they are missing and leaves them behind (only a
  // writer removes them), and cannot open the file at all in a read-only
  // directory. When no -wal file exists, everything committed is in the
  // main file, and as long as nobody writes, SQLite's `immutable` reading
  // of it takes no locks and creates nothing. Nobody writes when
  //   - no region holds the directory (a region writes through the WAL, and
  //     checkpoints copy WAL pages into the main file under the reader), and
  //   - no `quorvane file load` writes the file: a load takes a WriteGuard,
  //     an exclusive flock of the file, which our shared one keeps off;
  // and both stay true while we read: a region starting takes the directory
  //   and then waits for the WriteGuard of each data set before it opens it.
  // Otherwise (a region runs, a load writes, or a -wal file holds committed
  // changes that a crash left there) the reader shares the WAL like any other
  // connection and so sees every committed change; the -wal and -shm files
  // are then the writer's, which removes them when it closes.
  int reader_lock = -1;
  if (mode == Mode::kStandaloneRead) {
    reader_lock = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader_lock >= 0 && ::flock(reader_lock, LOCK_SH | LOCK_NB) == 0 &&
        !Exists(path + "-wal") && !RegionHoldsDirectory(DirectoryOf(path), nullptr)) {
      name = FileUri(path, "mode=ro&immutable=1");
      flags |= SQLITE_OPEN_URI;
    } else if (reader_lock >= 0) {
      // No connection of ours is open on the file yet, so closing this
      // descriptor drops no SQLite lock.
      ::close(reader_lock);
      reader_lock = -1;
    }
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  std::unique_ptr<KeyedFile> file(new KeyedFile(path, db));
  file->reader_lock_fd_ = reader_lock;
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
  for (sqlite3_stmt* st : {get_, insert_, replace_, erase_, begin_, commit_, rollback_}) {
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
      {&erase_, "DELETE FROM records WHERE k=?1"},
      {&begin_, "BEGIN IMMEDIATE"},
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

std::uint64_t KeyedFile::Count(Status* status) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db_, "SELECT count(*) FROM records", -1, &st, nullptr);
  std::uint64_t n = 0;
  if (rc == SQLITE_OK) rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) {
    n = static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
    *status = Status::Ok();
  } else {
    *status = Error(rc, "cannot count");
  }
  sqlite3_finalize(st);
  return n;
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

Status KeyedFile::Commit() {
  int rc = StepOnce(commit_);
  if (rc == SQLITE_DONE) return Status::Ok();
  Status s = Error(rc, "cannot commit");
  if (!sqlite3_get_autocommit(db_)) Rollback();
  return s;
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

Status KeyedFile::Erase(std::string_view key) {
  if (key.size() != attrs_.key_length) return Status(Code::kBadLength, "wrong key length");
  sqlite3_bind_blob(erase_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  int rc = sqlite3_step(erase_);
  sqlite3_reset(erase_);
  if (rc != SQLITE_DONE) return Error(rc, "cannot delete");
  if (sqlite3_changes(db_) == 0) return Status(Code::kNoRecord, "no such record");
  return Status::Ok();
}

Status KeyedFile::Scan(std::unique_ptr<Scanner>* out) {
  std::unique_ptr<Scanner> sc(new Scanner(this));
  int rc = sqlite3_prepare_v2(db_, "SELECT rec FROM records ORDER BY k", -1, &sc->stmt_, nullptr);
  if (rc != SQLITE_OK) return Error(rc, "cannot read");
  *out = std::move(sc);
  return Status::Ok();
}

KeyedFile::Scanner::~Scanner() { sqlite3_finalize(stmt_); }

Status KeyedFile::Scanner::Next(std::string_view* record, bool* got) {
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

std::string KeyedFile::RecordName(std::string_view key, std::uint64_t n) const {
  return path_ + ": record " + std::to_string(n) + " (key " + ShowKey(key) + ")";
}

Status KeyedFile::CheckRecord(std::string_view key, std::string_view rec, std::uint64_t n) const {
  // Built only for a record that fails: this runs for every record checked.
  auto which = [&] { return RecordName(key, n); };
  if (key.size() != attrs_.key_length) {
    return Status(Code::kNotKeyed, which() + ": key of " + std::to_string(key.size()) +
                                       " bytes, the key length is " +
                                       std::to_string(attrs_.key_length));
  }
  if (rec.size() != attrs_.record_length) {
    return Status(Code::kNotKeyed, which() + ": " + std::to_string(rec.size()) +
                                       " bytes, the record length is " +
                                       std::to_string(attrs_.record_length));
  }
  if (rec.substr(0, key.size()) != key) {
    return Status(Code::kNotKeyed, which() + ": the key is not the record's first " +
                                       std::to_string(attrs_.key_length) + " bytes");
  }
  return Status::Ok();
}

Status KeyedFile::Check(CheckDepth depth, CheckResult* result) {
  auto damaged = [&](int rc) {
    Status s = Error(rc, "cannot check");
    if (s.code() != Code::kNotKeyed) return s;
    return Status(Code::kNotKeyed, path_ + ": damaged page: " + sqlite3_errmsg(db_));
  };
  sqlite3_stmt* st = nullptr;
  int rc;
  if (depth == CheckDepth::kFull) {
    rc = sqlite3_prepare_v2(db_, "PRAGMA integrity_check(1)", -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    if (rc != SQLITE_ROW) {
      sqlite3_finalize(st);
      return damaged(rc);
    }
    std::string verdict = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    if (verdict != "ok") {
      // On one line, without SQLite's "*** in database main ***" heading.
      std::string line;
      for (std::size_t at = 0; at < verdict.size();) {
        std::size_t end = std::min(verdict.find('\n', at), verdict.size());
        std::string_view part(verdict.data() + at, end - at);
        if (!part.empty() && !part.starts_with("***"))
          line += (line.empty() ? "" : "; ") + std::string(part);
        at = end + 1;
      }
      return Status(Code::kNotKeyed, path_ + ": damaged page: " + line);
    }
  }
  // Natural order of the table is key order; a full check reads it all, a
  // quick one the two ends.
  const char* sql = depth == CheckDepth::kFull
                        ? "SELECT k, rec FROM records"
                        : "SELECT * FROM (SELECT k, rec FROM records ORDER BY k LIMIT 1) UNION ALL"
                          " SELECT * FROM (SELECT k, rec FROM records ORDER BY k DESC LIMIT 1)";
  rc = sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
  if (rc != SQLITE_OK) return damaged(rc);
  std::string previous;
  std::uint64_t n = 0;
  Status s;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    ++n;
    std::string_view key(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                         static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
    std::string_view rec(static_cast<const char*>(sqlite3_column_blob(st, 1)),
                         static_cast<std::size_t>(sqlite3_column_bytes(st, 1)));
    s = CheckRecord(key, rec, n);
    if (s.ok() && depth == CheckDepth::kFull && n > 1 && !(std::string_view(previous) < key)) {
      s = Status(Code::kNotKeyed, RecordName(key, n) + ": out of key order");
    }
    if (!s.ok()) break;
    previous.assign(key);
  }
  if (s.ok() && rc != SQLITE_DONE) s = damaged(rc);
  sqlite3_finalize(st);
  if (!s.ok()) return s;
  if (depth == CheckDepth::kFull) result->records = n;
  return Status::Ok();
}

Status CheckKeyedFile(const std::string& path, CheckDepth depth, KeyedFile::Mode mode,
                      CheckResult* result) {
  *result = CheckResult{};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return ErrnoStatus(errno == ENOENT ? Code::kMissing : Code::kNoAccess, {"cannot open ", path});
  }
  struct stat st;
  unsigned char header[100];
  ssize_t got = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = ::pread(fd, header, sizeof header, 0);
  // Nothing of SQLite is open on the file yet: closing drops no lock.
  ::close(fd);
  if (got < 0) return Status(Code::kNotKeyed, path + ": not a regular file");
  result->bytes = static_cast<std::uint64_t>(st.st_size);
  if (st.st_size == 0) return Status(Code::kNotKeyed, path + ": empty file (0 bytes)");
  if (got < static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header, "SQLite format 3", 16) != 0) {
    return Status(Code::kNotKeyed, path + ": not a keyed file (no database header)");
  }
  std::uint32_t page = (header[16] << 8) | header[17];
  if (page == 1) page = 65536;
  if (page < 512 || (page & (page - 1)) != 0) {
    return Status(Code::kNotKeyed, path + ": damaged header: page size " + std::to_string(page));
  }
  if (result->bytes % page != 0) {
    return Status(Code::kNotKeyed, path + ": damaged: " + std::to_string(result->bytes) +
                                       " bytes is not a whole number of pages of " +
                                       std::to_string(page));
  }
  // The header's page count, when valid (its change counter matches), is
  // what the last checkpoint wrote; the file holds at least that many.
  auto be32 = [&](int at) {
    return (std::uint32_t{header[at]} << 24) | (std::uint32_t{header[at + 1]} << 16) |
           (std::uint32_t{header[at + 2]} << 8) | header[at + 3];
  };
  std::uint64_t pages = be32(28);
  if (be32(24) == be32(92) && pages > result->bytes / page) {
    return Status(Code::kNotKeyed, path + ": damaged: truncated to " +
                                       std::to_string(result->bytes / page) + " of " +
                                       std::to_string(pages) + " pages");
  }
  std::unique_ptr<KeyedFile> file;
  Status s = KeyedFile::Open(path, mode, &file);
  if (s.code() == Code::kNotKeyed) {
    return Status(Code::kNotKeyed, path + ": damaged header or catalogue: " + s.message());
  }
  if (!s.ok()) return s;
  std::uint64_t bytes = result->bytes;
  s = file->Check(depth, result);
  result->bytes = bytes;
  return s;
}

Status WriteGuard::Take(const std::string& path, std::chrono::milliseconds wait,
                        std::unique_ptr<WriteGuard>* out) {
  out->reset();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return ErrnoStatus(errno == ENOENT ? Code::kMissing : Code::kNoAccess, {"cannot open ", path});
  }
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      Status s = ErrnoStatus(Code::kIoError, {"cannot lock ", path});
      ::close(fd);
      return s;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return Status(Code::kBusy, path +
                                     ": being read by another program (an unload, info, check "
                                     "or a listing); try again when it has ended");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  out->reset(new WriteGuard(fd));
  return Status::Ok();
}

WriteGuard::~WriteGuard() { ::close(fd_); }

}  // namespace quorvane::filestore
