#include "app/platform/cli/first_start_pg.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/platform/cli/first_start.h"
#include "app/platform/cli/sampledata/sample_data.h"
#include "app/platform/filestore/keyed_file.h"
#include "app/platform/filestore/pg_data_set.h"

namespace quorvane::cli {
namespace {

using filestore::PgConnection;
using filestore::PgParam;
using filestore::PgResult;

// Copies the sample data sets written as keyed files in `dir` into the
// loader's transaction.
Status CopyDataSets(const std::string& dir, filestore::PgLoader& loader) {
  for (const char* name : sampledata::kDataSets) {
    std::unique_ptr<filestore::KeyedFile> file;
    std::string path = dir + "/" + name + ".db";
    Status st = filestore::KeyedFile::Open(path, filestore::KeyedFile::Mode::kReadOnly, &file);
    if (st.ok()) st = loader.Create(name, file->attributes());
    std::unique_ptr<filestore::RecordCursor> scan;
    if (st.ok()) st = file->Scan(&scan);
    for (bool got = st.ok(); got;) {
      std::string_view rec;
      st = scan->Next(&rec, &got);
      if (st.ok() && got) st = loader.Insert(name, rec);
      if (!st.ok()) break;
    }
    if (!st.ok()) return st;
  }
  return Status::Ok();
}

// Builds the declared paths whose base the store has, in the loader's
// transaction (each only when it is not built as declared).
Status BuildPaths(filestore::PgLoader& loader) {
  for (const filestore::PathAttributes& p : sampledata::DeclaredPaths()) {
    filestore::FileAttributes base;
    Status s = loader.Attributes(p.base, &base);
    if (s.code() == Code::kMissing) continue;
    if (s.ok()) s = loader.BuildPath(p);
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

Status KeepSignOns(PgConnection& c, const std::string& table, const std::vector<SignOn>& sign_ons) {
  Status s = c.Simple("sign-ons", "CREATE TABLE " + table +
                                      " (user_id text PRIMARY KEY, password text NOT NULL, "
                                      "role text NOT NULL)");
  // Only the owner reads it, whatever default privileges the schema grants.
  if (s.ok()) s = c.Simple("sign-ons", "REVOKE ALL ON " + table + " FROM PUBLIC");
  for (const SignOn& so : sign_ons) {
    if (!s.ok()) break;
    s = c.Run("sign-ons", "INSERT INTO " + table + " (user_id, password, role) VALUES ($1, $2, $3)",
              {PgParam::Text(so.id), PgParam::Text(so.password), PgParam::Text(so.role)});
  }
  return s;
}

// A later start: drops the sign-ons whose passwords no longer sign on, the
// table once none is left, and names it otherwise.
Status ReviewSignOns(const filestore::PgLocation& where, PgConnection& c, const std::string& table,
                     const std::string& shown) {
  PgResult r;
  Status s = c.Run("sign-ons", "SELECT to_regclass($1) IS NOT NULL", {PgParam::Text(table)}, &r);
  if (!s.ok()) return s;
  if (r.rows() != 1 || r.value(0, 0) != std::string_view("\x01", 1)) return Status::Ok();
  PgResult rows;
  s = c.Run("sign-ons", "SELECT user_id, password, role FROM " + table, {}, &rows);
  if (!s.ok()) return s;
  const std::string read_user =
      "SELECT record FROM " + filestore::DataSetTable(where, "USRSEC") + " WHERE key = $1::bytea";
  const UserLookup lookup = [&](const std::string& id, std::string* record, bool* unreadable) {
    PgResult u;
    if (!c.Run("sign-ons", read_user, {PgParam::Bytes(id)}, &u).ok()) {
      *unreadable = true;
      return false;
    }
    if (u.rows() == 0) return false;
    *record = std::string(u.value(0, 0));
    return true;
  };
  int kept = 0;
  for (int i = 0; s.ok() && i < rows.rows(); ++i) {
    const SignOn so{std::string(rows.value(i, 0)), std::string(rows.value(i, 1)),
                    std::string(rows.value(i, 2))};
    // A failed read leaves the transaction unusable: keep what is there.
    if (StillSignsOn(lookup, so)) {
      ++kept;
    } else {
      s = c.Run("sign-ons", "DELETE FROM " + table + " WHERE user_id = $1", {PgParam::Text(so.id)});
    }
  }
  if (s.ok() && kept == 0) s = c.Simple("sign-ons", "DROP TABLE " + table);
  if (!s.ok()) return s;
  if (kept == 0) {
    std::printf("Removed table %s from %s: its passwords have been changed.\n", table.c_str(),
                shown.c_str());
  } else {
    std::printf("Generated sign-ons: table %s in %s (owner-only; drop it once you have them)\n",
                table.c_str(), shown.c_str());
  }
  std::fflush(stdout);
  return Status::Ok();
}

}  // namespace

bool PrepareStore(const filestore::PgLocation& where, std::string* why) {
  std::unique_ptr<filestore::PgLoader> loader;
  bool any = false;
  Status s = filestore::PgLoader::Begin(where, &loader);
  if (s.ok()) s = loader->HasDataSets(&any);
  const std::string table = filestore::QuoteIdent(where.schema) + "." + kGeneratedSignOnsTable;
  if (s.ok() && any) {
    s = ReviewSignOns(where, loader->connection(), table, where.shown);
    if (s.ok()) s = loader->Commit();
    // The review is a courtesy: a store that cannot be reviewed still serves.
    if (!s.ok())
      std::fprintf(stderr, "quorvane region: generated sign-ons: %s\n", s.message().c_str());
    // A store filled before a path was declared gets it now.
    loader.reset();
    s = filestore::PgLoader::Begin(where, &loader);
    if (s.ok()) s = BuildPaths(*loader);
    if (s.ok()) s = loader->Commit();
    if (!s.ok()) *why = "cannot build the paths in " + where.shown + ": " + s.message();
    return s.ok();
  }
  if (!s.ok()) {
    *why = s.message();
    return false;
  }
  SampleUsers users;
  if (!ChooseSampleUsers(&users, why)) return false;
  // The sample data is written as keyed files in a private scratch
  // directory, then copied into the store with the generated sign-ons, in
  // one transaction: users and their passwords exist together or not at all.
  std::string scratch = (std::filesystem::temp_directory_path() / "quorvane-first.XXXXXX").string();
  if (!::mkdtemp(scratch.data())) {
    *why = ErrnoStatus(Code::kIoError, {"cannot make a scratch directory ", scratch}).message();
    return false;
  }
  const std::string dir = scratch + "/data";
  s = sampledata::CreateSampleData(dir, users.admin, users.user);
  if (s.ok()) s = CopyDataSets(dir, *loader);
  if (s.ok()) s = BuildPaths(*loader);
  if (s.ok() && !users.generated.empty())
    s = KeepSignOns(loader->connection(), table, users.generated);
  if (s.ok()) s = loader->Commit();
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  if (!s.ok()) {
    *why = "cannot create the sample data in " + where.shown + ": " + s.message();
    return false;
  }
  ShowSampleUsers(where.shown, users, "table " + table + " (owner-only)");
  return true;
}

}  // namespace quorvane::cli
