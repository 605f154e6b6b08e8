// The paths of a keyed file (its catalogue of them and their indexes, see
// the format at the top of keyed_file.cc), and browsing it: records from a
// position in key order, or through a path in alternate key order.
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "app/platform/filestore/file_store.h"
#include "app/platform/filestore/keyed_file.h"

namespace quorvane::filestore {
namespace {

// Each path lives in two places that must agree: a row in a catalogue table and an expression
// index on the records. AddPath writes both, DropPath removes both and CheckPaths compares them,
// through the texts of IndexName, IndexSql and PathKeySql, so changing those texts makes the
// indexes of existing files fail the check. ReadRange browses with the same key expression and
// keeps its prepared statements in range_ by their SQL text. Nothing here begins or commits a
// transaction: a caller that wants row and index changed together must hold one.
constexpr char kPathTable[] = "quorvane_paths";

// The index of a path, as its name and as the statement that makes it (the
// text SQLite keeps, and CheckPaths compares).
std::string IndexName(std::string_view path) { return "path_" + std::string(path); }
std::string IndexSql(const PathAttributes& path);

// The alternate key of `path` as SQL over a record: the same text as the
// path's index, so that the planner uses the index.
std::string PathKeySql(const PathAttributes& path) {
  // SQL's substr counts from 1, the attributes from 0: offset 4 and length 2 give substr(rec, 5,
  // 2).
  return "substr(rec, " + std::to_string(path.key_offset + 1) + ", " +
         std::to_string(path.key_length) + ")";
}

// The statement that reads a batch: ?1 the key (a path: the alternate key),
// ?2 on a record read through a path its base key, ?3 how many.
std::string RangeSql(const PathAttributes* path, bool on_record, Direction direction) {
  const bool forward = direction == Direction::kForward;
  const char* order = forward ? "" : " DESC";
  std::string sql = "SELECT rec FROM records WHERE ";
  if (!path) {
    // A start on a record leaves that record out, while any other start takes in an equal key:
    // forward gives k > ?1 on a record and k >= ?1 otherwise.
    sql += std::string("k ") + (forward ? ">" : "<") + (on_record ? "" : "=") + " ?1";
    return sql + " ORDER BY k" + order + " LIMIT ?3";
  }
  const std::string e = PathKeySql(*path);
  // The bound stays inclusive even after a record, because others with the same alternate key may
  // follow. With AA/k1, AA/k2 and BB/k0 and a forward start on AA/k1, it admits all three, and the
  // OR below drops only AA/k1.
  sql += e + (forward ? " >= ?1" : " <= ?1");
  // After a record: later alternate keys, or the same one with later base
  // keys. Written so that the index on the alternate key bounds the scan.
  if (on_record)
    sql += std::string(" AND (") + e + (forward ? " > ?1 OR k > ?2)" : " < ?1 OR k < ?2)");
  // The base key breaks ties between equal alternate keys. Without it, a batch that LIMIT cuts
  // among such records could repeat or skip some when the browse resumes.
  return sql + " ORDER BY " + e + order + ", k" + order + " LIMIT ?3";
}

// A unique path P1 at offset 4, length 2 gives CREATE UNIQUE INDEX "path_P1" ON
// records(substr(rec, 5, 2)). Even a changed space would matter to CheckPaths.
std::string IndexSql(const PathAttributes& path) {
  return std::string("CREATE ") + (path.unique ? "UNIQUE " : "") + "INDEX \"" +
         IndexName(path.name) + "\" ON records(" + PathKeySql(path) + ")";
}

// Runs `sql` on `db` (no parameters, no rows).
int Exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

}  // namespace

Status KeyedFile::Paths(std::vector<PathAttributes>* out) {
  out->clear();
  sqlite3_stmt* st = nullptr;
  // AddPath makes the catalogue with the first path, so a file without the table has no paths.
  // Asking the schema first tells that case from a failed read.
  int rc = sqlite3_prepare_v2(db_,
                              "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND "
                              "name = 'quorvane_paths'",
                              -1, &st, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(st);
  const bool any = rc == SQLITE_ROW && sqlite3_column_int(st, 0) > 0;
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW) return Error(rc, "cannot read the paths of");
  if (!any) return Status::Ok();
  rc = sqlite3_prepare_v2(db_,
                          "SELECT name, key_offset, key_length, is_unique FROM quorvane_paths "
                          "ORDER BY name",
                          -1, &st, nullptr);
  // A failed prepare skips the loop with its code still in rc, so the one test for SQLITE_DONE
  // after the loop covers both prepare and step.
  while ((rc == SQLITE_OK || rc == SQLITE_ROW) && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    // The base member stays empty, since the catalogue does not store it.
    PathAttributes p;
    const unsigned char* name = sqlite3_column_text(st, 0);
    p.name = name ? reinterpret_cast<const char*>(name) : "";
    const sqlite3_int64 offset = sqlite3_column_int64(st, 1), length = sqlite3_column_int64(st, 2);
    p.unique = sqlite3_column_int64(st, 3) != 0;
    // Tested as 64-bit values before the casts below, so that a negative or huge number is
    // reported as damage instead of wrapping into a plausible one. Whether the key fits this
    // file's records is left to CheckPaths.
    if (!IsValidName(p.name, 8) || offset < 0 || offset > kMaxRecordLength || length < 1 ||
        length > kMaxKeyLength) {
      sqlite3_finalize(st);
      return Status(Code::kNotKeyed, path_ + ": damaged catalogue of paths (path \"" + p.name +
                                         "\", key offset " + std::to_string(offset) + ", length " +
                                         std::to_string(length) + ")");
    }
    p.key_offset = static_cast<std::uint32_t>(offset);
    p.key_length = static_cast<std::uint32_t>(length);
    out->push_back(std::move(p));
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return Error(rc, "cannot read the paths of");
  return Status::Ok();
}

// The name, the shape and an existing path are checked before anything is written. The row then
// goes in before the index is built, so undoing a failed build takes a rollback of the caller's
// transaction.
Status KeyedFile::AddPath(const PathAttributes& path) {
  if (!IsValidName(path.name, 8)) return Status(Code::kInvalid, "not a path name: " + path.name);
  if (!Fits(path, attrs_)) {
    return Status(Code::kBadLength, path_ + ": path " + path.name + ": its key (offset " +
                                        std::to_string(path.key_offset) + ", length " +
                                        std::to_string(path.key_length) +
                                        ") does not lie within the " +
                                        std::to_string(attrs_.record_length) + "-byte records");
  }
  std::vector<PathAttributes> existing;
  if (Status s = Paths(&existing); !s.ok()) return s;
  for (const PathAttributes& p : existing) {
    if (p.name == path.name) return Status(Code::kExists, path_ + ": has a path " + path.name);
  }
  int rc = Exec(db_, std::string("CREATE TABLE IF NOT EXISTS ") + kPathTable +
                         "(name TEXT NOT NULL PRIMARY KEY, key_offset INTEGER NOT NULL,"
                         " key_length INTEGER NOT NULL, is_unique INTEGER NOT NULL) STRICT");
  // The name is a checked data set name, the numbers are numbers: the one
  // place they are written into SQL.
  if (rc == SQLITE_OK) {
    rc = Exec(db_, std::string("INSERT INTO ") + kPathTable + " VALUES('" + path.name + "', " +
                       std::to_string(path.key_offset) + ", " + std::to_string(path.key_length) +
                       ", " + (path.unique ? "1" : "0") + ")");
  }
  if (rc != SQLITE_OK) return Error(rc, "cannot add a path to");
  rc = Exec(db_, IndexSql(path));
  // The low byte is the primary result code, so an extended code such as SQLITE_CONSTRAINT_UNIQUE
  // (2067, low byte 19) matches too.
  if ((rc & 0xff) != SQLITE_CONSTRAINT) {
    return rc == SQLITE_OK ? Status::Ok() : Error(rc, "cannot build path " + path.name + " of");
  }
  // A unique path over records that share an alternate key: say which.
  sqlite3_stmt* st = nullptr;
  // Stays empty if the query below fails or finds no row; the duplicate is still reported.
  std::string key;
  const std::string e = PathKeySql(path);
  if (sqlite3_prepare_v2(
          db_, ("SELECT " + e + " FROM records GROUP BY " + e + " HAVING count(*) > 1").c_str(), -1,
          &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    // Copied before the finalize, which frees the blob's memory.
    key.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)),
               static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
  }
  sqlite3_finalize(st);
  return Status(Code::kDuplicate, path_ + ": unique path " + path.name + ": the alternate key " +
                                      ShowKey(key) + " is on more than one record");
}

Status KeyedFile::DropPath(std::string_view name) {
  // AddPath refuses such a name, so there is nothing to remove. The check also keeps quotes out of
  // the statements below, which are joined from strings.
  if (!IsValidName(name, 8)) return Status::Ok();
  std::vector<PathAttributes> existing;
  if (Status s = Paths(&existing); !s.ok()) return s;
  int rc = Exec(db_, "DROP INDEX IF EXISTS \"" + IndexName(name) + "\"");
  // With no paths listed the catalogue table may not exist, and the DELETE would fail. A valid
  // name that is not listed passes through and changes nothing.
  if (rc == SQLITE_OK && !existing.empty()) {
    rc = Exec(db_, std::string("DELETE FROM ") + kPathTable + " WHERE name = '" +
                       std::string(name) + "'");
  }
  return rc == SQLITE_OK ? Status::Ok()
                         : Error(rc, "cannot remove path " + std::string(name) + " of");
}

// Checks both ways: each catalogue row needs an index with exactly the expected text, and each
// path index needs a row. The first mismatch ends the check.
Status KeyedFile::CheckPaths() {
  std::vector<PathAttributes> paths;
  if (Status s = Paths(&paths); !s.ok()) return s;
  sqlite3_stmt* st = nullptr;
  // In LIKE a bare underscore matches any character, hence the escape. The prefix also leaves out
  // the index SQLite makes itself for the catalogue's primary key.
  int rc = sqlite3_prepare_v2(db_,
                              "SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND "
                              "name LIKE 'path\\_%' ESCAPE '\\'",
                              -1, &st, nullptr);
  std::vector<std::pair<std::string, std::string>> indexes;  // name, sql
  while ((rc == SQLITE_OK || rc == SQLITE_ROW) && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    const unsigned char* name = sqlite3_column_text(st, 0);
    const unsigned char* sql = sqlite3_column_text(st, 1);
    indexes.emplace_back(name ? reinterpret_cast<const char*>(name) : "",
                         sql ? reinterpret_cast<const char*>(sql) : "");
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return Error(rc, "cannot check the paths of");
  for (const PathAttributes& p : paths) {
    const std::string which = path_ + ": path " + p.name + ": ";
    if (!Fits(p, attrs_)) {
      return Status(Code::kNotKeyed, which + "its key (offset " + std::to_string(p.key_offset) +
                                         ", length " + std::to_string(p.key_length) +
                                         ") does not lie within the records");
    }
    const std::string* sql = nullptr;
    for (const auto& [name, text] : indexes) {
      if (name == IndexName(p.name)) sql = &text;
    }
    if (!sql) return Status(Code::kNotKeyed, which + "its index is missing");
    // Comparing the whole text catches an offset, length or uniqueness that differs on one side,
    // such as a catalogued length of 3 over an index on substr(rec, 5, 2).
    if (*sql != IndexSql(p)) {
      return Status(Code::kNotKeyed, which + "its index does not match the catalogue");
    }
  }
  for (const auto& [name, text] : indexes) {
    bool listed = false;
    for (const PathAttributes& p : paths) listed = listed || name == IndexName(p.name);
    if (!listed) {
      return Status(Code::kNotKeyed, path_ + ": index " + name + " belongs to no path");
    }
  }
  return Status::Ok();
}

// Appends at most `max` records without clearing the vector; after an error, those already read
// stay in it.
Status KeyedFile::ReadRange(const PathAttributes* path, const BrowsePosition& from,
                            Direction direction, std::size_t max,
                            std::vector<std::string>* records) {
  const std::string sql = RangeSql(path, from.on_record, direction);
  // A reference into the map: a new slot starts null, and the prepare below fills it for later
  // calls.
  sqlite3_stmt*& st = range_[sql];
  if (!st) {
    int rc = sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) {
      Status s = Error(rc, "cannot prepare a browse of");
      // Leaves no null statement in the cache. `st` refers to the erased slot, so it must not be
      // used after this.
      range_.erase(sql);
      return s;
    }
  }
  std::string_view key = from.key;
  std::string_view base_key;
  if (path && from.on_record) {
    // On a path, the position's key is the alternate key followed by the base key: with key_length
    // 2, "AAk1" splits into AA and k1. A key shorter than key_length makes substr throw.
    base_key = key.substr(path->key_length);
    key = key.substr(0, path->key_length);
  }
  // SQLITE_STATIC makes SQLite keep the pointer without copying, so the bytes of `from` must stay
  // put until the bindings are cleared below.
  sqlite3_bind_blob(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  if (path && from.on_record) {
    sqlite3_bind_blob(st, 2, base_key.data(), static_cast<int>(base_key.size()), SQLITE_STATIC);
  }
  sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(max));
  Status s;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const int n = sqlite3_column_bytes(st, 0);
    if (static_cast<std::uint32_t>(n) != attrs_.record_length) {
      s = Status(Code::kNotKeyed, "damaged record in " + path_);
      break;
    }
    records->emplace_back(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                          static_cast<std::size_t>(n));
  }
  if (s.ok() && rc != SQLITE_DONE) s = Error(rc, "cannot read");
  // Reached after damage and errors too: the statement is reused, and one left in mid-read would
  // hold its read transaction open.
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  return s;
}

}  // namespace quorvane::filestore
