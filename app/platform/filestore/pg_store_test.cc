// What the PostgreSQL store adds to the store's contract (file_store_test.cc
// runs that against it): its URIs, and what happens when the database ends a
// session or two units deadlock. The database cases need QUORVANE_TEST_PG.
#include "app/platform/filestore/pg_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "app/platform/filestore/pg_data_set.h"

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
    store_ = std::make_unique<PgFileStore>(where_, PgStoreOptions{4, schema_, {}});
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
  EXPECT_EQ(s.code(), Code::kUnavailable) << s.message();
  std::vector<std::string> committed;
  s = unit->Commit(&committed);
  EXPECT_FALSE(s.ok());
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
// makes the pool check the others before it lends them: no unit fails for
// them, however many the pool holds.
TEST_F(PgStoreTest, AConnectionFoundDeadMakesThePoolCheckTheOthers) {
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

// A commit the database itself refuses (here a deferred check that fails at
// COMMIT) changes nothing and gives the unit's holds back: a unit on
// another session holds the record at once.
TEST_F(PgStoreTest, ACommitTheDatabaseRefusesGivesItsHoldsBack) {
  const std::string fn = QuoteIdent(schema_) + ".refuse";
  ASSERT_TRUE(admin_
                  ->Simple("function", "CREATE FUNCTION " + fn +
                                           "() RETURNS trigger LANGUAGE plpgsql AS "
                                           "$$BEGIN RAISE EXCEPTION 'refused at commit'; END$$")
                  .ok());
  ASSERT_TRUE(admin_
                  ->Simple("trigger", "CREATE CONSTRAINT TRIGGER refuse AFTER UPDATE ON " +
                                          DataSetTable(where_, "DATA") +
                                          " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW "
                                          "EXECUTE FUNCTION " +
                                          fn + "()")
                  .ok());
  std::string rec(8, '\0');
  std::vector<std::string> committed;
  {
    std::unique_ptr<UnitOfWork> unit = store_->Begin({});
    ASSERT_TRUE(unit->Read("DATA", "K01", rec.data(), true).ok());
    ASSERT_TRUE(unit->Rewrite("DATA", "K01new..").ok());
    const Status s = unit->Commit(&committed);
    EXPECT_EQ(s.code(), Code::kIoError) << s.message();
    EXPECT_NE(s.message().find("refused at commit"), std::string::npos) << s.message();
    EXPECT_TRUE(committed.empty());
  }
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
    PgFileStore store(where_, PgStoreOptions{2, schema_, {}});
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
