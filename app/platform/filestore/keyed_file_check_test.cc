// The integrity check of a keyed file, on each kind of damage.
#include "app/platform/filestore/keyed_file_check.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/platform/testing/scratch.h"

namespace quorvane::filestore {
namespace {

namespace fs = std::filesystem;

// Runs the check at both depths over a table of damage cases. Each case builds its own file of
// 3000 records and two paths, closes it, damages it through raw bytes or plain SQL, and compares
// the message with the text expected for that depth. A null text means that depth must pass, which
// also pins down what a quick check does not notice.
class KeyedFileCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = ::quorvane::testing::FreshTestDir("kfc_"); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }

  fs::path dir_;
};

// Writes `bytes` at `offset` of `path`.
void Overwrite(const std::string& path, long offset, const std::string& bytes) {
  // Opening for both in and out keeps the existing contents, so only the bytes at the offset
  // change; out alone would truncate the file.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs SQL on the file behind the keyed file format's back.
void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
  sqlite3_free(err);
  sqlite3_close(db);
}

TEST_F(KeyedFileCheckTest, FindsEachKindOfDamage) {
  // Enough records for several pages, so that a page in the middle holds some.
  std::vector<std::string> records;
  // Keys run from "0000" to "2999", so the insert order is already key order and record N has key
  // N - 1.
  for (int i = 0; i < 3000; ++i) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "%04d", i);
    records.emplace_back(buf);
  }
  // Truncating to 5000 bytes leaves 904 past the first 4096-byte page, while 8192 is exactly two
  // pages and is caught only by the header's page count. The overwritten page is the fifth, which
  // the quick check is expected to miss.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    const char* full;   // what the full check says
    const char* quick;  // what the quick check says, or null when it sees nothing
  } cases[] = {
      {"Sound", [](const std::string&) {}, nullptr, nullptr},
      {"Empty", [](const std::string& p) { fs::resize_file(p, 0); }, "empty file (0 bytes)",
       "empty file"},
      {"HeaderOverwritten", [](const std::string& p) { Overwrite(p, 0, "NOT A DATABASE!!"); },
       "not a keyed file (no database header)", "no database header"},
      {"PageSizeOverwritten",
       [](const std::string& p) { Overwrite(p, 16, std::string("\x00\x03", 2)); },
       "damaged header: page size 3", "page size"},
      {"TruncatedMidPage", [](const std::string& p) { fs::resize_file(p, 5000); },
       "not a whole number of pages", "not a whole number"},
      {"TruncatedToWholePages", [](const std::string& p) { fs::resize_file(p, 8192); },
       "truncated to 2 of", "truncated"},
      {"PageOverwritten",
       [](const std::string& p) { Overwrite(p, 4 * 4096, std::string(4096, '\x5a')); },
       "damaged page", nullptr},
      {"RecordOfWrongLength",
       [](const std::string& p) {
         // Puts the five bytes "10001" under key "1000". That key is the 1001st and lies between
         // the two ends, so the quick check does not read it.
         Sql(p, "UPDATE records SET rec=x'3130303031' WHERE k=x'31303030'");
       },
       "record 1001 (key \"1000\"): 5 bytes, the record length is 4", nullptr},
      {"KeyNotTheRecordsStart",
       [](const std::string& p) {
         // Puts "9999" under key "0000". This is the first record, so both depths report it.
         Sql(p, "UPDATE records SET rec=x'39393939' WHERE k=x'30303030'");
       },
       "record 1 (key \"0000\"): the key is not the record's first 4 bytes", "the key is not"},
      // The paths P1 and P2 every file here has.
      {"PathIndexMissing", [](const std::string& p) { Sql(p, "DROP INDEX path_P2"); },
       "path P2: its index is missing", "path P2: its index is missing"},
      {"PathIndexNotAsCatalogued",
       [](const std::string& p) {
         // The index still covers two bytes while the catalogue now says one.
         Sql(p, "UPDATE quorvane_paths SET key_length = 1 WHERE name = 'P1'");
       },
       "path P1: its index does not match the catalogue", "does not match the catalogue"},
      {"IndexOfNoPath", [](const std::string& p) { Sql(p, "DELETE FROM quorvane_paths"); },
       "index path_P1 belongs to no path", "belongs to no path"},
      {"PathIndexDisagreesWithTheRecords",
       // Catalogue and index say offset 1 while the index holds the keys
       // at offset 2: only reading every page sees it.
       [](const std::string& p) {
         // SQL's substr counts from 1, so offset 2 is substr(rec, 3, 2). For record "1234" the
         // index holds "34" while its changed definition gives "23". Both descriptions are changed
         // together, or the comparison with the catalogue would fail first.
         Sql(p,
             "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = "
             "replace(sql, 'substr(rec, 3, 2)', 'substr(rec, 2, 2)') WHERE name = 'path_P1'; "
             "UPDATE quorvane_paths SET key_offset = 1 WHERE name = 'P1'");
       },
       "path_P1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Path(std::string(c.name) + ".db");
    std::unique_ptr<KeyedFile> f;
    // Record and key are both 4 bytes, so each record is all key.
    ASSERT_TRUE(KeyedFile::Create(path, {4, 4}, &f).ok());
    ASSERT_TRUE(f->Begin().ok());
    for (const auto& r : records) ASSERT_TRUE(f->Insert(r).ok());
    ASSERT_TRUE(f->AddPath({"P1", "", 2, 2, false}).ok());
    // Many records share these path keys, "000" for instance starting ten of them, so a unique
    // path would be refused with kDuplicate.
    ASSERT_TRUE(f->AddPath({"P2", "", 0, 3, false}).ok());
    ASSERT_TRUE(f->Commit().ok());
    // Closes the only connection before the damage, at which SQLite copies the WAL into the main
    // file. Otherwise the raw edits could miss changes that are still in the WAL.
    f.reset();
    c.damage(path);
    for (CheckDepth depth : {CheckDepth::kFull, CheckDepth::kQuick}) {
      const char* says = depth == CheckDepth::kFull ? c.full : c.quick;
      CheckResult r;
      Status s = CheckKeyedFile(path, depth, KeyedFile::Mode::kStandaloneRead, &r);
      if (!says) {
        EXPECT_TRUE(s.ok()) << s.message();
        continue;
      }
      EXPECT_EQ(s.code(), Code::kNotKeyed) << s.message();
      EXPECT_NE(s.message().find(says), std::string::npos) << s.message();
      // Messages must stay on one line, although SQLite's own integrity report can span several.
      EXPECT_EQ(s.message().find('\n'), std::string::npos) << s.message();
      EXPECT_TRUE(s.message().starts_with(path)) << s.message();
    }
  }
}

}  // namespace
}  // namespace quorvane::filestore
