// What the PostgreSQL store adds to the store's contract (file_store_test.cc
// runs that against it): its URIs, and what happens when the database ends a
// session, two units deadlock, the answer to a commit is lost or comes with
// a warning, and no host of the URI is a primary. The database cases need
// QUORVANE_TEST_PG (and QUORVANE_TEST_PG_CTL for clusters of their own).
#include "app/platform/filestore/pg_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/platform/filestore/pg_data_set.h"
#include "app/platform/testing/pg_own_cluster.h"

namespace quorvane::filestore {
namespace {

TEST(PgUri, OurParametersAreTakenOutAndTheRestChecked) {
  struct Case {
    const char* uri;
    Code want;
    const char *conninfo = "", *schema = "", *dataset = "";
  } cases[] = {
      {"postgresql://db.example:5432/cards?dataset=ACCTFILE", Code::kOk,
       "postgresql://db.example:5432/cards", "quorvane", "ACCTFILE"},
      {"postgresql://h1,h2/cards?target_session_attrs=read-write&dataset=A%23B&schema=site_1",
       Code::kOk, "postgresql://h1,h2/cards?target_session_attrs=read-write", "site_1", "A#B"},
      {"postgres:///db?host=/run/pg&port=5433", Code::kOk, "postgres:///db?host=/run/pg&port=5433",
       "quorvane", ""},
      {"postgresql://h/db?dataset=acct", Code::kInvalid},         // not a data set name
      {"postgresql://h/db?dataset=TOOLONGNAME", Code::kInvalid},  // more than 8
      {"postgresql://h/db?schema=Bad\"name", Code::kInvalid},
      {"postgresql://h/db?schema=x%2", Code::kInvalid},
      {"postgresql://h/db?bogus=1", Code::kInvalid},  // libpq refuses what it does not know
      {"/var/data/ACCTFILE.db", Code::kInvalid},
  };
  for (const Case& c : cases) {
    PgLocation where;
    Status s = ParsePgUri(c.uri, &where);
    EXPECT_EQ(s.code(), c.want) << c.uri << ": " << s.message();
    if (!s.ok()) continue;
    EXPECT_EQ(where.conninfo, c.conninfo) << c.uri;
    EXPECT_EQ(where.schema, c.schema) << c.uri;
    EXPECT_EQ(where.dataset, c.dataset) << c.uri;
  }
}

TEST(PgUri, APasswordIsNeverShown) {
  struct Case {
    const char* uri;
    const char* shown;
  } cases[] = {
      {"postgresql://app:s3cret@db:5432/cards?dataset=X",
       "postgresql://app@db:5432/cards?dataset=X"},
      {"postgresql://db/cards?user=app&password=s3cret&sslmode=require",
       "postgresql://db/cards?user=app&sslmode=require"},
      {"postgresql://app:s3cret@db", "postgresql://app@db"},
      {"postgresql://db/cards", "postgresql://db/cards"},
      // However libpq would take it, or the operator meant it.
      {"postgresql://db/cards?pass%77ord=s3cret&user=app", "postgresql://db/cards?user=app"},
      {"postgresql://db/cards?PASSWORD=s3cret", "postgresql://db/cards"},
      {"postgresql://db/cards?sslmode=require&sslpassword=s3cret",
       "postgresql://db/cards?sslmode=require"},
      {"postgresql://db/cards?%73slpassword=s3cret", "postgresql://db/cards"},
      {"postgresql://app:s3/cret@db/cards", "postgresql://app@db/cards"},
      {"postgresql://app:s3?cret@db/cards?dataset=X", "postgresql://app@db/cards?dataset=X"},
      {"postgresql://app:s3@cret@db/cards", "postgresql://app@db/cards"},
      {"postgresql://app:s3&cret@db/cards", "postgresql://app@db/cards"},
      {"postgresql://app:s3cret@db?password=s3cret&password=s3cret", "postgresql://app@db"},
      // An '@' in a query value is not user information.
      {"postgresql://db:5432/cards?user=app@corp", "postgresql://db:5432/cards?user=app@corp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HidePassword(c.uri), c.shown);
    // Nor in libpq's refusals, which quote what they could not take.
    for (const std::string& bad : {std::string(c.uri) + "&bogus=1", std::string(c.uri) + "%zz"}) {
      PgLocation where;
      Status s = ParsePgUri(bad, &where);
      EXPECT_EQ(s.message().find("s3"), std::string::npos) << s.message();
      EXPECT_EQ(s.message().find("cret"), std::string::npos) << s.message();
    }
  }
  // A password libpq would split is refused, with how to write it.
  for (const char* uri : {"postgresql://app:s3/cret@db/cards", "postgresql://app:s3?cret@db",
                          "postgresql://app:s3@cret@db"}) {
    PgLocation where;
    const Status s = ParsePgUri(uri, &where);
    EXPECT_EQ(s.code(), Code::kInvalid) << uri;
    EXPECT_EQ(s.message(),
              "postgresql://app@db" + std::string(std::strstr(uri, "/cards") ? "/cards" : "") +
                  ": the password holds '/', '?' or '@': write them percent-encoded (%2F, %3F, "
                  "%40)");
  }
}

TEST(PgHoldId, DependsOnEveryPart) {
  const std::int64_t base = PgHoldId("quorvane", "USRSEC", "ADMIN01 ");
  EXPECT_EQ(base, PgHoldId("quorvane", "USRSEC", "ADMIN01 "));
  EXPECT_NE(base, PgHoldId("other", "USRSEC", "ADMIN01 "));
  EXPECT_NE(base, PgHoldId("quorvane", "USRSE", "CADMIN01 "));
  EXPECT_NE(base, PgHoldId("quorvane", "USRSEC", "ADMIN02 "));
}

// A store on a schema of its own with DATA (8-byte records, 3-byte keys)
// holding K01 and K02.
// Polls `sql` (a one-value query on `conn`, `param` its one text parameter)
// until it answers `want`; false when it never does.
bool Sees(PgConnection& conn, const std::string& sql, const std::string& param,
          std::string_view want) {
  for (int i = 0; i < 2000; ++i) {
    PgResult r;
    if (conn.Run("poll", sql, {PgParam::Text(param)}, &r).ok() && r.rows() == 1 &&
        r.value(0, 0) == want) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A unit of `store` that reads K01 for update, rewrites it as K01new.. and
// commits: the commit's answer. A read or rewrite that fails fails the test
// (and is answered instead).
Status RewriteK01(PgFileStore& store, const WorkOptions& options,
                  std::vector<std::string>* committed) {
  std::unique_ptr<UnitOfWork> unit = store.Begin(options);
  std::string rec(8, '\0');
  Status s = unit->Read("DATA", "K01", rec.data(), true);
  if (s.ok()) s = unit->Rewrite("DATA", "K01new..");
  if (!s.ok()) {
    ADD_FAILURE() << "before the commit: " << s.message();
    return s;
  }
  return unit->Commit(committed);
}

class PgStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* uri = std::getenv("QUORVANE_TEST_PG");
    if (!uri || !*uri) GTEST_SKIP() << "QUORVANE_TEST_PG is not set: no PostgreSQL to test against";
    static std::atomic<int> counter{0};
    schema_ = "pgst_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    ASSERT_TRUE(
        ParsePgUri(std::string(uri) + (std::strchr(uri, '?') ? "&" : "?") + "schema=" + schema_,
                   &where_)
            .ok());
    std::unique_ptr<PgLoader> load;
    Status s = PgLoader::Begin(where_, &load);
    if (s.ok()) s = load->Create("DATA", {8, 3});
    for (const char* r : {"K01aaaaa", "K02bbbbb"}) {
      if (s.ok()) s = load->Insert("DATA", r);
    }
    if (s.ok()) s = load->Commit();
    ASSERT_TRUE(s.ok()) << s.message();
    store_ = std::make_unique<PgFileStore>(where_, PgStoreOptions{4, schema_, {}, {}, {}});
    ASSERT_TRUE(PgConnection::Open(where_, "test", &admin_).ok());
  }
  void TearDown() override {
    store_.reset();
    if (admin_) admin_->Simple("drop", "DROP SCHEMA IF EXISTS " + QuoteIdent(schema_) + " CASCADE");
  }
  // Ends every session of the store, as a database restart would.
  void EndSessions() {
    ASSERT_TRUE(admin_
                    ->Run("terminate",
                          "SELECT count(pg_terminate_backend(pid))::text FROM pg_stat_activity "
                          "WHERE application_name = $1",
                          {PgParam::Text(schema_)})
                    .ok());
    // pg_terminate_backend only signals: wait until they are gone.
    for (;;) {
      PgResult r;
      ASSERT_TRUE(
          admin_
              ->Run("sessions",
                    "SELECT count(*)::text FROM pg_stat_activity WHERE application_name = $1",
                    {PgParam::Text(schema_)}, &r)
              .ok());
      if (r.value(0, 0) == "0") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // A trigger on one of the store's tables and its plpgsql function, both
  // named `name`: `when` is what comes between CREATE TRIGGER name and
  // EXECUTE FUNCTION ("BEFORE INSERT ON t FOR EACH ROW"), `body` the
  // function's statements.
  void AddTrigger(const std::string& name, const std::string& when, const std::string& body,
                  bool constraint = false) {
    const std::string fn = QuoteIdent(schema_) + "." + name;
    ASSERT_TRUE(admin_
                    ->Simple("function", "CREATE FUNCTION " + fn +
                                             "() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN " +
                                             body + " END$$")
                    .ok());
    ASSERT_TRUE(admin_
                    ->Simple("trigger", std::string(constraint ? "CREATE CONSTRAINT TRIGGER "
                                                               : "CREATE TRIGGER ") +
                                            name + " " + when + " EXECUTE FUNCTION " + fn + "()")
                    .ok());
  }
  // Sees on the admin connection.
  bool AdminSees(const std::string& sql, const std::string& param, std::string_view want) {
    return Sees(*admin_, sql, param, want);
  }
  std::string Record(const char* key) {
    std::unique_ptr<UnitOfWork> u = store_->Begin({});
    std::string out(8, '\0');
    Status s = u->Read("DATA", key, out.data(), false);
    EXPECT_TRUE(s.ok()) << s.message();
    return out;
  }

  std::string schema_;
  PgLocation where_;
  std::unique_ptr<PgFileStore> store_;
  std::unique_ptr<PgConnection> admin_;
};

TEST_F(PgStoreTest, ALostSessionFailsTheUnitAndTheStoreCarriesOn) {
  std::unique_ptr<UnitOfWork> unit = store_->Begin({});
  std::string rec(8, '\0');
  ASSERT_TRUE(unit->Read("DATA", "K01", rec.data(), true).ok());
  ASSERT_TRUE(unit->Rewrite("DATA", "K01new..").ok());
  EndSessions();
  // The change went with the session: the unit must not be told it committed.
  Status s = unit->Write("DATA", "K05eeeee");
  EXPECT_EQ(s.code(), Code::kLost) << s.message();
  std::vector<std::string> committed;
  s = unit->Commit(&committed);
  EXPECT_EQ(s.code(), Code::kLost) << s.message();
  unit.reset();
  // A session that ends between the last request and the commit: the
  // COMMIT does not go out, and nothing needs looking up.
  unit = store_->Begin({});
  ASSERT_TRUE(unit->Read("DATA", "K02", rec.data(), true).ok());
  ASSERT_TRUE(unit->Rewrite("DATA", "K02new..").ok());
  EndSessions();
  s = unit->Commit(&committed);
  EXPECT_EQ(s.code(), Code::kLost) << s.message();
  EXPECT_TRUE(committed.empty());
  const PgFileStore::Figures f = store_->figures();
  EXPECT_EQ(f.found_committed + f.found_backed_out + f.undecided, 0);
  unit.reset();
  // Stale idle connections are noticed; new units work at once.
  EXPECT_EQ(Record("K01"), "K01aaaaa");
  EndSessions();
  EXPECT_EQ(Record("K02"), "K02bbbbb");
  std::unique_ptr<UnitOfWork> again = store_->Begin({});
  ASSERT_TRUE(again->Read("DATA", "K01", rec.data(), true).ok());
  ASSERT_TRUE(again->Rewrite("DATA", "K01new..").ok());
  ASSERT_TRUE(again->Commit(&committed).ok());
  EXPECT_EQ(Record("K01"), "K01new..");
}

// After a restart every pooled connection is stale. The first found dead
// takes the idle ones with it (they went to the same server): no unit fails
// for them, however many the pool holds.
TEST_F(PgStoreTest, StaleConnectionsInThePoolFailNoUnit) {
  {
    std::vector<std::unique_ptr<UnitOfWork>> units;
    for (int i = 0; i < 4; ++i) {  // the whole pool, then idle
      units.push_back(store_->Begin({}));
      std::string rec(8, '\0');
      ASSERT_TRUE(units.back()->Read("DATA", "K01", rec.data(), false).ok());
    }
  }
  EndSessions();
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(Record(i % 2 ? "K01" : "K02"), i % 2 ? "K01aaaaa" : "K02bbbbb") << i;
}

// Every wait on the database is declared to the unit's blocking hook, so
// that the thread's other terminals are served meanwhile: a row another
// client of the database holds, and a pool whose connections are all lent.
TEST_F(PgStoreTest, WaitsOnTheDatabaseAreDeclared) {
  std::atomic<int> waiting{0};
  const std::function<void(bool)> hook = [&](bool blocking) { waiting += blocking ? 1 : -1; };
  const auto declared = [&] {
    for (int i = 0; i < 2000 && waiting.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return waiting.load() > 0;
  };
  const struct {
    const char* what;
    // Makes the unit's next request wait; answers what ends the wait.
    std::function<std::function<void()>()> block;
  } cases[] = {
      {"a row held by another client",
       [&]() -> std::function<void()> {
         EXPECT_TRUE(admin_->Simple("begin", "BEGIN").ok());
         EXPECT_TRUE(admin_
                         ->Run("hold the row",
                               "SELECT record FROM " + DataSetTable(where_, "DATA") +
                                   " WHERE key = $1::bytea FOR UPDATE",
                               {PgParam::Bytes("K01")})
                         .ok());
         return [&] { EXPECT_TRUE(admin_->Simple("rollback", "ROLLBACK").ok()); };
       }},
      {"every pooled connection lent",
       [&]() -> std::function<void()> {
         auto lent = std::make_shared<std::vector<std::unique_ptr<UnitOfWork>>>();
         for (int i = 0; i < 4; ++i) {  // the store's pool
           lent->push_back(store_->Begin({}));
           std::string rec(8, '\0');
           EXPECT_TRUE(lent->back()->Read("DATA", "K02", rec.data(), false).ok());
         }
         return [lent] { lent->front()->Backout(); };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::function<void()> release = c.block();
    std::unique_ptr<UnitOfWork> unit = store_->Begin({std::chrono::seconds(30), &hook});
    Status read;
    std::string rec(8, '\0');
    std::thread t([&] { read = unit->Read("DATA", "K01", rec.data(), true); });
    EXPECT_TRUE(declared()) << "the wait is declared while it lasts";
    release();
    t.join();
    EXPECT_TRUE(read.ok()) << read.message();
    EXPECT_EQ(rec, "K01aaaaa");
    EXPECT_EQ(waiting.load(), 0) << "and ended";
    unit->Backout();
    waiting = 0;
  }
}

// A read for update whose hold another session has waits for it without
// locking the record's row meanwhile: the holder may still want the row
// (a unit reads for update after its hold), and would wait for the waiter.
TEST_F(PgStoreTest, AUnitWaitingForAHoldLocksNoRowMeanwhile) {
  const std::string id = std::to_string(PgHoldId(schema_, "DATA", "K01"));
  ASSERT_TRUE(admin_->Run("hold", "SELECT pg_advisory_lock($1::int8)", {PgParam::Text(id)}).ok());
  std::unique_ptr<UnitOfWork> unit = store_->Begin({std::chrono::seconds(30)});
  Status read;
  std::string rec(8, '\0');
  std::thread t([&] { read = unit->Read("DATA", "K01", rec.data(), true); });
  // Until the unit's session waits for the hold.
  for (int i = 0;; ++i) {
    PgResult r;
    ASSERT_TRUE(admin_
                    ->Run("waiting",
                          "SELECT count(*)::text FROM pg_stat_activity WHERE application_name = "
                          "$1 AND wait_event = 'advisory'",
                          {PgParam::Text(schema_)}, &r)
                    .ok());
    if (r.value(0, 0) == "1") break;
    ASSERT_LT(i, 2000) << "the unit never waited for the hold";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::unique_ptr<PgConnection> other;
  ASSERT_TRUE(PgConnection::Open(where_, "test", &other).ok());
  ASSERT_TRUE(other->Simple("begin", "BEGIN").ok());
  const Status row = other->Run("row",
                                "SELECT record FROM " + DataSetTable(where_, "DATA") +
                                    " WHERE key = $1::bytea FOR UPDATE NOWAIT",
                                {PgParam::Bytes("K01")});
  EXPECT_TRUE(row.ok()) << "the waiting unit locked the row: " << row.message();
  ASSERT_TRUE(other->Simple("rollback", "ROLLBACK").ok());
  ASSERT_TRUE(
      admin_->Run("release", "SELECT pg_advisory_unlock($1::int8)", {PgParam::Text(id)}).ok());
  t.join();
  EXPECT_TRUE(read.ok()) << read.message();
  EXPECT_EQ(rec, "K01aaaaa");
  std::vector<std::string> committed;
  EXPECT_TRUE(unit->Commit(&committed).ok());
}

// A read for update that waits too long for a row another client of the
// database has locked ends with a time-out and leaves no hold behind: once
// the unit is over, a unit on another session holds the record at once.
TEST_F(PgStoreTest, AReadThatTimesOutOnARowLeavesNoHold) {
  ASSERT_TRUE(admin_->Simple("begin", "BEGIN").ok());
  ASSERT_TRUE(admin_
                  ->Run("hold the row",
                        "SELECT record FROM " + DataSetTable(where_, "DATA") +
                            " WHERE key = $1::bytea FOR UPDATE",
                        {PgParam::Bytes("K01")})
                  .ok());
  std::string rec(8, '\0');
  {
    std::unique_ptr<UnitOfWork> unit = store_->Begin({std::chrono::milliseconds(100)});
    const Status s = unit->Read("DATA", "K01", rec.data(), true);
    EXPECT_EQ(s.code(), Code::kTimedOut) << s.message();
  }
  ASSERT_TRUE(admin_->Simple("rollback", "ROLLBACK").ok());
  // The session the unit ran on is lent to a reader meanwhile (on it, a
  // hold still had would not show).
  std::unique_ptr<UnitOfWork> reader = store_->Begin({});
  ASSERT_TRUE(reader->Read("DATA", "K02", rec.data(), false).ok());
  std::unique_ptr<UnitOfWork> next = store_->Begin({std::chrono::milliseconds(200)});
  const Status held = next->Read("DATA", "K01", rec.data(), true);
  EXPECT_TRUE(held.ok()) << held.message();
  EXPECT_EQ(rec, "K01aaaaa");
}

TEST_F(PgStoreTest, ADeadlockEndsOneUnitAsATimeOut) {
  std::unique_ptr<UnitOfWork> a = store_->Begin({std::chrono::seconds(30)});
  std::unique_ptr<UnitOfWork> b = store_->Begin({std::chrono::seconds(30)});
  std::string rec(8, '\0');
  ASSERT_TRUE(a->Read("DATA", "K01", rec.data(), true).ok());
  ASSERT_TRUE(b->Read("DATA", "K02", rec.data(), true).ok());
  Status sa, sb;
  std::thread t([&] {
    std::string r(8, '\0');
    sa = a->Read("DATA", "K02", r.data(), true);
    if (!sa.ok()) a->Backout();
  });
  sb = b->Read("DATA", "K01", rec.data(), true);
  if (!sb.ok()) b->Backout();
  t.join();
  // Exactly one is chosen, and gets the answer that ends its task (AKCS).
  EXPECT_NE(sa.ok(), sb.ok()) << sa.message() << " / " << sb.message();
  const Status& lost = sa.ok() ? sb : sa;
  EXPECT_EQ(lost.code(), Code::kTimedOut);
  EXPECT_NE(lost.message().find("deadlock"), std::string::npos) << lost.message();
}

TEST_F(PgStoreTest, ACommitAfterAFailedRequestIsRefused) {
  std::unique_ptr<UnitOfWork> unit = store_->Begin({});
  std::string rec(8, '\0');
  ASSERT_TRUE(unit->Read("DATA", "K01", rec.data(), true).ok());
  ASSERT_TRUE(unit->Rewrite("DATA", "K01new..").ok());
  // A record the table refuses (of the wrong length) fails
  // the statement, and with it the database transaction.
  EXPECT_EQ(unit->Rewrite("DATA", "K01x").code(), Code::kIoError);
  std::vector<std::string> committed;
  EXPECT_FALSE(unit->Commit(&committed).ok());
  EXPECT_EQ(Record("K01"), "K01aaaaa");
  // The refused commit gave its hold back: another unit holds the record at
  // once, on a connection of the pool.
  std::unique_ptr<UnitOfWork> next = store_->Begin({std::chrono::milliseconds(200)});
  EXPECT_TRUE(next->Read("DATA", "K01", rec.data(), true).ok());
  EXPECT_TRUE(next->Commit(&committed).ok());
}

// Whatever the server sends on `conn` from now on is lost: its socket is
// replaced by one whose peer is gone (which closes the server's end too).
void Cut(PgConnection& conn) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_GE(::dup2(pair[0], conn.socket()), 0);
  ::close(pair[0]);
  ::close(pair[1]);
}

// The answer to a COMMIT is lost (the test cuts the connection, or ends the
// session, once the COMMIT has gone out): the unit looks its id up on a new
// connection once its old session has left the server, and answers by what
// it finds; while the old session is still there (its commit still runs)
// nothing is decided, and a wait that runs out says the outcome is unknown.
TEST_F(PgStoreTest, ACommitWhoseAnswerIsLostIsLookedUp) {
  // Every change of DATA sleeps at the commit for as long as the one row of
  // commit_sleep says.
  const std::string sleep_table = QuoteIdent(schema_) + ".commit_sleep";
  for (const std::string& sql : {"CREATE TABLE " + sleep_table + " (seconds float8)",
                                 "INSERT INTO " + sleep_table + " VALUES (0)"}) {
    ASSERT_TRUE(admin_->Simple("slow commit", sql).ok()) << sql;
  }
  ASSERT_NO_FATAL_FAILURE(
      AddTrigger("slow_commit",
                 "AFTER UPDATE ON " + DataSetTable(where_, "DATA") +
                     " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW",
                 "PERFORM pg_sleep((SELECT seconds FROM " + sleep_table + ")); RETURN NULL;",
                 /*constraint=*/true));
  const std::string waits_for =
      "SELECT coalesce(wait_event, '') FROM pg_stat_activity WHERE pid = $1::int4";
  const std::string k01 = "SELECT convert_from(substr(record, 4), 'UTF8') FROM " +
                          DataSetTable(where_, "DATA") +
                          " WHERE key = 'K01'::bytea AND $1::text <> ''";
  enum class Loss { kAfterTheCommit, kSessionEndedInIt, kWhileItRuns };
  const struct {
    const char* what;
    const char* commit_sleep;  // seconds
    Loss loss;
    std::chrono::milliseconds store_wait;
    Code want;
    const char* said;
  } cases[] = {
      {"the commit took, its answer was lost", "0", Loss::kAfterTheCommit, std::chrono::seconds(30),
       Code::kOk, "a commit whose answer was lost took"},
      {"the session ended in the commit", "30", Loss::kSessionEndedInIt, std::chrono::seconds(30),
       Code::kBackedOut, "a commit whose answer was lost did not take"},
      {"the commit still runs when the wait runs out", "1", Loss::kWhileItRuns,
       std::chrono::milliseconds(100), Code::kUnavailable, "is unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(admin_
                    ->Run("sleep", "UPDATE " + sleep_table + " SET seconds = $1::float8",
                          {PgParam::Text(c.commit_sleep)})
                    .ok());
    std::vector<std::string> said;
    PgStoreOptions o{4, schema_, {}, {}, {}};
    o.say = [&said](const std::string& line) { said.push_back(line); };
    o.commit_sent = [&](PgConnection& conn) {
      const std::string pid = std::to_string(conn.backend_pid());
      switch (c.loss) {
        case Loss::kAfterTheCommit:
          EXPECT_TRUE(AdminSees(k01, pid, "new.."));  // committed: others see it
          Cut(conn);
          break;
        case Loss::kSessionEndedInIt:
          EXPECT_TRUE(AdminSees(waits_for, pid, "PgSleep"));
          EXPECT_TRUE(
              admin_
                  ->Run("end", "SELECT pg_terminate_backend($1::int4)::text", {PgParam::Text(pid)})
                  .ok());
          break;
        case Loss::kWhileItRuns:
          EXPECT_TRUE(AdminSees(waits_for, pid, "PgSleep"));
          Cut(conn);
          break;
      }
    };
    auto store = std::make_unique<PgFileStore>(where_, o);
    std::vector<std::string> committed;
    const Status s =
        RewriteK01(*store, {std::chrono::seconds(30), nullptr, c.store_wait}, &committed);
    EXPECT_EQ(s.code(), c.want) << s.message();
    EXPECT_EQ(committed.size(), c.want == Code::kOk ? 1u : 0u);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(c.said), std::string::npos) << said[0];
    const PgFileStore::Figures f = store->figures();
    EXPECT_EQ(f.found_committed, c.want == Code::kOk ? 1 : 0);
    EXPECT_EQ(f.found_backed_out, c.want == Code::kBackedOut ? 1 : 0);
    EXPECT_EQ(f.undecided, c.want == Code::kUnavailable ? 1 : 0);
    store.reset();
    // The record as the case left it, once every session of the case is
    // over; then as it was, for the next case.
    EXPECT_TRUE(AdminSees("SELECT count(*)::text FROM pg_stat_activity WHERE application_name = $1",
                          schema_, "0"));
    if (c.want != Code::kUnavailable) {
      EXPECT_TRUE(AdminSees(k01, "-", c.want == Code::kOk ? "new.." : "aaaaa"));
    }
    ASSERT_TRUE(admin_->Simple("sleep", "UPDATE " + sleep_table + " SET seconds = 0").ok());
    ASSERT_TRUE(admin_
                    ->Simple("reset", "UPDATE " + DataSetTable(where_, "DATA") +
                                          " SET record = 'K01aaaaa'::bytea WHERE key = 'K01'")
                    .ok());
  }
}

// A cluster of the test's own, initialised and started with `settings`; with
// `where` not null, with DATA holding K01 as PgStoreTest has it, in schema
// own (*where). Null (the test skipped or failed) when it cannot be had.
std::unique_ptr<testing::OwnCluster> OwnClusterWithData(std::vector<std::string> settings,
                                                        PgLocation* where) {
  const std::filesystem::path bin = testing::TestPgBin();
  if (bin.empty()) return nullptr;
  auto pg = std::make_unique<testing::OwnCluster>(bin, std::move(settings));
  const ::testing::AssertionResult up = pg->InitAndStart();
  EXPECT_TRUE(up);
  if (!up) return nullptr;
  if (!where) return pg;
  EXPECT_TRUE(ParsePgUri(pg->uri() + "&schema=own", where).ok());
  std::unique_ptr<PgLoader> load;
  Status s = PgLoader::Begin(*where, &load);
  if (s.ok()) s = load->Create("DATA", {8, 3});
  if (s.ok()) s = load->Insert("DATA", "K01aaaaa");
  if (s.ok()) s = load->Commit();
  EXPECT_TRUE(s.ok()) << s.message();
  return s.ok() ? std::move(pg) : nullptr;
}

// A commit acknowledged with a warning (its wait for a synchronous standby,
// which never comes, cancelled) is not taken as done: the unit looks its id
// up like that of a lost answer, and is told it committed only by the
// primary it reaches after reconnecting.
TEST(PgStoreWarningTest, ACommitWithACancelledReplicationWaitIsLookedUp) {
  PgLocation where;
  std::unique_ptr<testing::OwnCluster> pg = OwnClusterWithData({}, &where);
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster of the test's own (QUORVANE_TEST_PG_CTL)";
  std::unique_ptr<PgConnection> admin;
  ASSERT_TRUE(PgConnection::Open(where, "test", &admin).ok());
  // From now on a commit waits for a standby that does not exist.
  ASSERT_TRUE(admin->Simple("sync", "ALTER SYSTEM SET synchronous_standby_names = 'nobody'").ok());
  ASSERT_TRUE(admin->Simple("sync", "SELECT pg_reload_conf()").ok());
  ASSERT_TRUE(admin->Simple("sync", "SET synchronous_commit = local").ok());
  std::vector<std::string> said;
  PgStoreOptions o{2, "warned", {}, {}, {}};
  o.say = [&said](const std::string& line) { said.push_back(line); };
  o.commit_sent = [&](PgConnection& conn) {
    const std::string pid = std::to_string(conn.backend_pid());
    EXPECT_TRUE(Sees(*admin,
                     "SELECT coalesce(wait_event, '') FROM pg_stat_activity WHERE pid = $1::int4",
                     pid, "SyncRep"));
    EXPECT_TRUE(
        admin->Run("cancel", "SELECT pg_cancel_backend($1::int4)::text", {PgParam::Text(pid)})
            .ok());
  };
  PgFileStore store(where, o);
  std::vector<std::string> committed;
  const Status s = RewriteK01(store, {}, &committed);
  // Committed on the server, which is the primary the lookup reached.
  EXPECT_TRUE(s.ok()) << s.message();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("took"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("warning"), std::string::npos) << said[0];
  EXPECT_EQ(store.figures().found_committed, 1);
}

// With every host of the URI named, the store finds the primary: past a
// host that refuses (no server) and one that is read-only (as a standby
// is). With no primary among them, a unit waits for one up to its store
// wait and then answers kUnavailable; the console hears of it once.
TEST_F(PgStoreTest, TheStoreFindsThePrimaryAmongTheHosts) {
  std::unique_ptr<testing::OwnCluster> ro =
      OwnClusterWithData({"-c default_transaction_read_only=on"}, nullptr);
  if (!ro) GTEST_SKIP() << "no PostgreSQL cluster of the test's own (QUORVANE_TEST_PG_CTL)";
  // The primary: the test command's cluster, from its URI's host and port.
  const std::string shared = std::getenv("QUORVANE_TEST_PG");
  auto param = [&](const std::string& key) {
    const std::size_t at = shared.find(key + "=");
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + key.size() + 1;
    return shared.substr(from, shared.find('&', from) - from);
  };
  const std::string dead = (ro->dir() / "none").string();
  const std::string ro_port = std::to_string(testing::OwnCluster::kPort);
  const struct {
    const char* what;
    std::string hosts, ports;
    bool primary;
  } cases[] = {
      {"a dead host, a read-only one, the primary",
       dead + "," + ro->dir().string() + "," + param("host"),
       "5432," + ro_port + "," + param("port"), true},
      {"a dead host and a read-only one", dead + "," + ro->dir().string(), "5432," + ro_port,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PgLocation where;
    ASSERT_TRUE(ParsePgUri("postgresql:///postgres?host=" + c.hosts + "&port=" + c.ports +
                               "&user=postgres&target_session_attrs=read-write&schema=" + schema_,
                           &where)
                    .ok());
    std::vector<std::string> said;
    PgStoreOptions o{4, schema_, {}, {}, {}};
    o.say = [&said](const std::string& line) { said.push_back(line); };
    PgFileStore store(where, o);
    std::atomic<int> declared{0};
    const std::function<void(bool)> hook = [&](bool blocking) { declared += blocking ? 1 : 0; };
    for (int i = 0; i < 2; ++i) {
      std::unique_ptr<UnitOfWork> unit =
          store.Begin({std::chrono::seconds(30), &hook, std::chrono::milliseconds(200)});
      std::string rec(8, '\0');
      Status s = unit->Read("DATA", "K01", rec.data(), true);
      if (s.ok()) s = unit->Rewrite("DATA", "K01new..");
      std::vector<std::string> committed;
      if (s.ok()) s = unit->Commit(&committed);
      if (c.primary) {
        EXPECT_TRUE(s.ok()) << s.message();
      } else {
        EXPECT_EQ(s.code(), Code::kUnavailable) << s.message();
        EXPECT_NE(s.message().find("no server answered within"), std::string::npos) << s.message();
      }
    }
    if (c.primary) {
      EXPECT_EQ(Record("K01"), "K01new..");
      EXPECT_TRUE(said.empty()) << said.front();
      EXPECT_TRUE(store.figures().available);
    } else {
      ASSERT_EQ(said.size(), 1u) << "once per outage";
      EXPECT_TRUE(said[0].starts_with("store unavailable: ")) << said[0];
      EXPECT_GT(declared.load(), 0) << "the wait is declared";
      const PgFileStore::Figures f = store.figures();
      EXPECT_FALSE(f.available);
      EXPECT_EQ(f.outages, 1);
      EXPECT_EQ(f.waiting, 0);
    }
  }
}

// The session ends while the unit's id goes in, before its COMMIT has run
// (a switchover ends every session so): nothing was committed, and the
// commit answers kLost, as for a session lost before the commit, with
// nothing to look up, so that the task may run again.
TEST_F(PgStoreTest, ASessionEndedBeforeItsCommitRanIsLost) {
  ASSERT_NO_FATAL_FAILURE(AddTrigger("slow_unit",
                                     "BEFORE INSERT ON " + UnitTable(where_) + " FOR EACH ROW",
                                     "PERFORM pg_sleep(30); RETURN NEW;"));
  std::vector<std::string> said;
  PgStoreOptions o{4, schema_, {}, {}, {}};
  o.say = [&said](const std::string& line) { said.push_back(line); };
  o.commit_sent = [&](PgConnection& conn) {
    const std::string pid = std::to_string(conn.backend_pid());
    EXPECT_TRUE(
        AdminSees("SELECT coalesce(wait_event, '') FROM pg_stat_activity WHERE pid = $1::int4", pid,
                  "PgSleep"));
    EXPECT_TRUE(
        admin_->Run("end", "SELECT pg_terminate_backend($1::int4)::text", {PgParam::Text(pid)})
            .ok());
  };
  PgFileStore store(where_, o);
  std::vector<std::string> committed;
  const Status s = RewriteK01(store, {}, &committed);
  EXPECT_EQ(s.code(), Code::kLost) << s.message();
  EXPECT_TRUE(committed.empty());
  EXPECT_TRUE(said.empty()) << said.front();
  const PgFileStore::Figures f = store.figures();
  EXPECT_EQ(f.found_committed + f.found_backed_out + f.undecided, 0);
  EXPECT_EQ(Record("K01"), "K01aaaaa");
}

// A commit the database itself refuses (here a deferred check that fails at
// COMMIT) changes nothing and gives the unit's holds back: a unit on
// another session holds the record at once.
TEST_F(PgStoreTest, ACommitTheDatabaseRefusesGivesItsHoldsBack) {
  ASSERT_NO_FATAL_FAILURE(AddTrigger("refuse",
                                     "AFTER UPDATE ON " + DataSetTable(where_, "DATA") +
                                         " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW",
                                     "RAISE EXCEPTION 'refused at commit';", /*constraint=*/true));
  std::vector<std::string> committed;
  const Status s = RewriteK01(*store_, {}, &committed);
  EXPECT_EQ(s.code(), Code::kIoError) << s.message();
  EXPECT_NE(s.message().find("refused at commit"), std::string::npos) << s.message();
  EXPECT_TRUE(committed.empty());
  std::string rec(8, '\0');
  // The session that committed is lent to a reader meanwhile (advisory
  // locks are the session's: on it, a hold still had would not show).
  std::unique_ptr<UnitOfWork> reader = store_->Begin({});
  ASSERT_TRUE(reader->Read("DATA", "K02", rec.data(), false).ok());
  EXPECT_EQ(Record("K01"), "K01aaaaa");
  std::unique_ptr<UnitOfWork> next = store_->Begin({std::chrono::milliseconds(200)});
  const Status held = next->Read("DATA", "K01", rec.data(), true);
  EXPECT_TRUE(held.ok()) << held.message();
  EXPECT_TRUE(next->Commit(&committed).ok());
}

// A process (a region, say) commits changes one unit at a time, reporting
// each commit on a pipe, and is killed with SIGKILL in the middle of a unit
// that holds a record. Every reported commit is there, and the held record
// is free at once: its session, and with it the hold, went with the process.
TEST_F(PgStoreTest, AKilledProcessLosesNoCommitAndLeavesNoHold) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    PgFileStore store(where_, PgStoreOptions{2, schema_, {}, {}, {}});
    std::string rec(8, '\0');
    for (int i = 100;; ++i) {
      std::unique_ptr<UnitOfWork> u = store.Begin({});
      if (!u->Read("DATA", "K01", rec.data(), true).ok()) ::_exit(2);
      if (!u->Rewrite("DATA", "K01" + std::to_string(i) + "..").ok()) ::_exit(3);
      if (!u->Write("DATA", std::to_string(i) + "xxxxx").ok()) ::_exit(4);
      std::vector<std::string> committed;
      if (!u->Commit(&committed).ok()) ::_exit(5);
      if (::write(fds[1], &i, sizeof i) != sizeof i) ::_exit(6);
      // The next unit holds K01 when the kill comes, or soon after.
      u = store.Begin({});
      if (!u->Read("DATA", "K01", rec.data(), true).ok()) ::_exit(7);
      if (!u->Rewrite("DATA", "K01lost.").ok()) ::_exit(8);
      if (i >= 160) ::pause();
    }
  }
  ::close(fds[1]);
  int last = -1, got;
  while (last < 160 && ::read(fds[0], &got, sizeof got) == sizeof got) last = got;
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(fds[0]);
  ASSERT_EQ(last, 160) << "the child ended early: " << status;
  // The database notices the dead client when its socket closes.
  std::unique_ptr<UnitOfWork> u = store_->Begin({std::chrono::seconds(5)});
  std::string rec(8, '\0');
  ASSERT_TRUE(u->Read("DATA", "K01", rec.data(), true).ok());
  EXPECT_EQ(rec, "K01160..");
  for (int i = 100; i <= last; ++i) {
    EXPECT_TRUE(u->Read("DATA", std::to_string(i), rec.data(), false).ok()) << i;
  }
  std::vector<std::string> committed;
  ASSERT_TRUE(u->Commit(&committed).ok());
  PgLocation one = where_;
  one.dataset = "DATA";
  std::unique_ptr<PgReader> reader;
  ASSERT_TRUE(PgReader::Open(one, &reader).ok());
  std::uint64_t n = 0;
  ASSERT_TRUE(reader->Count(&n).ok());
  EXPECT_EQ(n, 2u + static_cast<unsigned>(last - 100 + 1));
}

}  // namespace
}  // namespace quorvane::filestore
