// The integrity check of a keyed file: first what can be seen without
// SQLite (the header of the main file), then the catalogue, the pages and
// the records through a connection.
#include "app/platform/filestore/keyed_file_check.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace quorvane::filestore {

// Checks a keyed file from the outside in and stops at the first problem. CheckKeyedFile tests the
// raw header and size, then opens the file and hands over to Check. For a full check that runs
// SQLite's page check first; both depths then pass rows to CheckRecord and end with CheckPaths.
// The result fills along the way, so a failed check can still leave the size and attributes in it,
// while the record count is set only when a full check passes.
std::string KeyedFile::RecordName(std::string_view key, std::uint64_t n) const {
  return path_ + ": record " + std::to_string(n) + " (key " + ShowKey(key) + ")";
}

// The two lengths are tested first, so the last comparison is between exactly key_length bytes of
// a record of full length.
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
  // Only what Error classes as kNotKeyed is reworded as a damaged page; any other failure goes
  // back unchanged, so that it is not reported as damage.
  auto damaged = [&](int rc) {
    Status s = Error(rc, "cannot check");
    if (s.code() != Code::kNotKeyed) return s;
    return Status(Code::kNotKeyed, path_ + ": damaged page: " + sqlite3_errmsg(db_));
  };
  sqlite3_stmt* st = nullptr;
  int rc;
  if (depth == CheckDepth::kFull) {
    // The 1 makes SQLite stop after one problem, which is enough as only the first is reported.
    rc = sqlite3_prepare_v2(db_, "PRAGMA integrity_check(1)", -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    if (rc != SQLITE_ROW) {
      sqlite3_finalize(st);
      return damaged(rc);
    }
    // Copied before the finalize, which frees the column's text.
    std::string verdict = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    if (verdict != "ok") {
      // On one line, without SQLite's "*** in database main ***" heading.
      std::string line;
      for (std::size_t at = 0; at < verdict.size();) {
        // On the last line find gives npos, which min turns into the size, so that line is still
        // taken and the loop then ends. A heading followed by "row 3 missing" leaves just "row 3
        // missing".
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
    // Both views point into SQLite's memory for the current row and are invalid after the next
    // step.
    std::string_view key(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                         static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
    std::string_view rec(static_cast<const char*>(sqlite3_column_blob(st, 1)),
                         static_cast<std::size_t>(sqlite3_column_bytes(st, 1)));
    s = CheckRecord(key, rec, n);
    // A repeated key fails too, as the order must be strictly ascending. A quick check skips this
    // because a file of one record yields that record twice, once from each end.
    if (s.ok() && depth == CheckDepth::kFull && n > 1 && !(std::string_view(previous) < key)) {
      s = Status(Code::kNotKeyed, RecordName(key, n) + ": out of key order");
    }
    if (!s.ok()) break;
    // A copy, since the view's bytes are gone once the loop steps to the next row.
    previous.assign(key);
  }
  // A failed record leaves the loop with rc still SQLITE_ROW, so s is tested first to keep that
  // record's message.
  if (s.ok() && rc != SQLITE_DONE) s = damaged(rc);
  sqlite3_finalize(st);
  if (s.ok()) s = CheckPaths();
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
  // The 16 bytes compared are the 15 characters and the terminating NUL, which belongs to SQLite's
  // header string.
  if (got < static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header, "SQLite format 3", 16) != 0) {
    return Status(Code::kNotKeyed, path + ": not a keyed file (no database header)");
  }
  // Stored big-endian: bytes 0x10 0x00 give 4096. The size 65536 does not fit in two bytes, so
  // SQLite stores it as 1.
  std::uint32_t page = (header[16] << 8) | header[17];
  if (page == 1) page = 65536;
  // A power of two has a single bit set, so page & (page - 1) is zero. This also rules out zero
  // before the divisions below.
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
    // Each byte is widened to unsigned before the shift, so a high byte of 0x80 or more cannot
    // overflow an int.
    return (std::uint32_t{header[at]} << 24) | (std::uint32_t{header[at + 1]} << 16) |
           (std::uint32_t{header[at + 2]} << 8) | header[at + 3];
  };
  std::uint64_t pages = be32(28);
  // For example, 8192 bytes with 4096-byte pages hold 2 pages, so a valid header count of 3 or
  // more means the end is gone.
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
  // Set even when Check failed, so the caller learns the shape of a damaged file that could still
  // be opened.
  result->attributes = file->attributes();
  return s;
}

}  // namespace quorvane::filestore
