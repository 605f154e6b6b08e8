// What the end-to-end tests on PostgreSQL share (they need QUORVANE_TEST_PG,
// the test command's throwaway cluster): a fixture with a schema of its own
// on that cluster, dropped at the end, with SQL on it; and a real region on
// the fixture's store.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/filestore/pg_store.h"
#include "app/platform/testing/process.h"
#include "app/platform/testing/region_process.h"
#include "app/platform/testing/scratch.h"

namespace quorvane::pg_e2e {

namespace fs = std::filesystem;

inline constexpr const char* kUser = "USER01";
inline constexpr const char* kPassword = "SECRET2";

class PgStoreE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* uri = std::getenv("QUORVANE_TEST_PG");
    if (!uri || !*uri) GTEST_SKIP() << "QUORVANE_TEST_PG is not set: no PostgreSQL to test against";
    static std::atomic<int> counter{0};
    schema_ = "e2e_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    store_ = std::string(uri) + (std::strchr(uri, '?') ? "&" : "?") + "schema=" + schema_;
    dir_ = testing::FreshTestDir("qv-pg-e2e-");
  }
  void TearDown() override {
    if (schema_.empty()) return;
    filestore::PgLocation where;
    std::unique_ptr<filestore::PgConnection> c;
    if (filestore::ParsePgUri(store_, &where).ok() &&
        filestore::PgConnection::Open(where, "test", &c).ok()) {
      c->Simple("drop", "DROP SCHEMA IF EXISTS " + filestore::QuoteIdent(schema_) + " CASCADE");
    }
    fs::remove_all(dir_);
  }

  testing::ProcessResult Quorvane(std::vector<std::string> args,
                                  std::vector<std::string> env = {}) {
    args.insert(args.begin(), std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane");
    return testing::RunProcess({.argv = args, .env = env});
  }

  // One SQL statement on the test's store with up to two text parameters;
  // the rows with fields separated by '|'. Columns that are not text are
  // cast to text by the statement (results of statements with parameters
  // come in binary).
  std::vector<std::string> Sql(const std::string& sql, std::vector<std::string> params = {}) {
    filestore::PgLocation where;
    std::unique_ptr<filestore::PgConnection> c;
    EXPECT_TRUE(filestore::ParsePgUri(store_, &where).ok());
    EXPECT_TRUE(filestore::PgConnection::Open(where, "test", &c).ok());
    if (!c) return {};
    std::vector<filestore::PgParam> bound;
    for (const std::string& p : params) bound.push_back(filestore::PgParam::Text(p));
    filestore::PgResult r;
    Status st;
    switch (bound.size()) {
      case 0:
        st = c->Simple("test", sql, &r);
        break;
      case 1:
        st = c->Run("test", sql, {bound[0]}, &r);
        break;
      default:
        st = c->Run("test", sql, {bound[0], bound[1]}, &r);
        break;
    }
    EXPECT_TRUE(st.ok()) << sql << ": " << st.message();
    std::vector<std::string> rows;
    for (int i = 0; st.ok() && i < r.rows(); ++i) {
      std::string row;
      for (int j = 0; j < PQnfields(r.get()); ++j) {
        if (j) row += "|";
        row += std::string(r.value(i, j));
      }
      rows.push_back(row);
    }
    return rows;
  }

  // A regular user `id` with `password`, added to the store's USRSEC.
  void AddUser(const std::string& id, const std::string& password) {
    Sql("INSERT INTO " + schema_ +
            ".\"USRSEC\" (key, record) SELECT convert_to(rpad($1, 8), 'UTF8'), "
            "convert_to(rpad($1, 8) || rpad('Test', 20) || rpad('User', 20) || rpad($2, 8) || "
            "'U' || repeat(' ', 23), 'UTF8')",
        {id, password});
  }
  // The password stored for `id`.
  std::string PasswordOf(const std::string& id) {
    const std::vector<std::string> rows =
        Sql("SELECT rtrim(convert_from(substr(record, 49, 8), 'UTF8')) FROM " + schema_ +
                ".\"USRSEC\" WHERE key = convert_to(rpad($1, 8), 'UTF8')",
            {id});
    return rows.size() == 1 ? rows[0] : "";
  }
  // Every change of a user record takes `seconds` inside its transaction:
  // a task that rewrites a user is caught in the middle, holding its locks.
  void SlowUserUpdates(double seconds) {
    Sql("CREATE OR REPLACE FUNCTION " + schema_ +
        ".slow() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN PERFORM pg_sleep(" +
        std::to_string(seconds) + "); RETURN NEW; END$$");
    Sql("CREATE OR REPLACE TRIGGER slow BEFORE UPDATE ON " + schema_ +
        ".\"USRSEC\" FOR EACH ROW EXECUTE FUNCTION " + schema_ + ".slow()");
  }
  // Whether a session of region `applid` is at `wait_event` (PgSleep: in
  // the slow update; advisory: waiting for a hold).
  bool RegionWaits(const std::string& applid, const std::string& wait_event) {
    return Sql("SELECT count(*)::text FROM pg_stat_activity WHERE application_name = $1 AND "
               "wait_event = $2",
               {"quorvane " + applid, wait_event}) != std::vector<std::string>{"0"};
  }

  std::string schema_, store_;
  fs::path dir_;
};

// A region on the test's store, on a port the system picks. Up once it
// says it started (after a first start has filled the store); its
// console() is the console file alone.
class Region : public testing::RegionProcess {
 public:
  // `env` replaces the sample users' settings: by default the user's
  // password is set and the administrator's generated.
  // `extra` more region flags.
  Region(const std::string& store, const fs::path& console,
         std::vector<std::string> env = {std::string("QUORVANE_USER_ID=") + kUser,
                                         std::string("QUORVANE_USER_PASSWORD=") + kPassword},
         std::vector<std::string> extra = {"--hold-wait", "1"})
      : testing::RegionProcess({.binary = std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane",
                                .store = store,
                                .console = console,
                                .extra = WithPrograms(std::move(extra)),
                                .env = std::move(env),
                                .unset_env = {"QUORVANE_ADMIN_ID", "QUORVANE_ADMIN_PASSWORD",
                                              "QUORVANE_USER_ID", "QUORVANE_USER_PASSWORD"},
                                .ready_text = " started: data "}) {}
  std::string console() const { return console_file(); }

 private:
  static std::vector<std::string> WithPrograms(std::vector<std::string> extra) {
    extra.insert(extra.begin(), {"--programs", QUORVANE_TEST_PROGRAM_DIR});
    return extra;
  }
};

}  // namespace quorvane::pg_e2e
