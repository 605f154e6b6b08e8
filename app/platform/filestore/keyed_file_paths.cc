// Browsing a keyed file: records from a position in key order, or through
// one of its paths in alternate key order.
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "app/platform/filestore/keyed_file.h"

namespace quorvane::filestore {
namespace {

// The alternate key of `path` as SQL over a record: the same text as the
// path's index, so that the planner uses the index.
std::string PathKeySql(const PathAttributes& path) {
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
    sql += std::string("k ") + (forward ? ">" : "<") + (on_record ? "" : "=") + " ?1";
    return sql + " ORDER BY k" + order + " LIMIT ?3";
  }
  const std::string e = PathKeySql(*path);
  sql += e + (forward ? " >= ?1" : " <= ?1");
  // After a record: later alternate keys, or the same one with later base
  // keys. Written so that the index on the alternate key bounds the scan.
  if (on_record)
    sql += std::string(" AND (") + e + (forward ? " > ?1 OR k > ?2)" : " < ?1 OR k < ?2)");
  return sql + " ORDER BY " + e + order + ", k" + order + " LIMIT ?3";
}

}  // namespace

Status KeyedFile::ReadRange(const PathAttributes* path, const BrowsePosition& from,
                            Direction direction, std::size_t max,
                            std::vector<std::string>* records) {
  const std::string sql = RangeSql(path, from.on_record, direction);
  sqlite3_stmt*& st = range_[sql];
  if (!st) {
    int rc = sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) {
      Status s = Error(rc, "cannot prepare a browse of");
      range_.erase(sql);
      return s;
    }
  }
  std::string_view key = from.key;
  std::string_view base_key;
  if (path && from.on_record) {
    base_key = key.substr(path->key_length);
    key = key.substr(0, path->key_length);
  }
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
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  return s;
}

}  // namespace quorvane::filestore
