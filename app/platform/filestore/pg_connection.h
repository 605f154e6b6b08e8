// PostgreSQL underneath the keyed store: where a store lives (its URI), one
// libpq connection with its prepared statements, and what its errors mean
// to the store.
//
// A store URI is a libpq connection URI (postgresql://..., several hosts and
// target_session_attrs as libpq reads them) with up to two parameters of our
// own, taken out before libpq sees it: schema=NAME (default quorvane) and
// dataset=NAME, which names one data set of the store.
//
// Thread-safety: a PgConnection is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/platform/base/status.h"

struct pg_conn;
struct pg_result;

namespace quorvane::filestore {

struct PgLocation {
  std::string conninfo;             // for libpq: the URI without our parameters
  std::string schema = "quorvane";  // a plain lower-case identifier
  std::string dataset;              // dataset=NAME, empty when not given
  std::string shown;                // the whole URI as it may be shown: no password
};

// True when `s` is written as a PostgreSQL URI (postgresql:// or postgres://).
bool IsPgUri(std::string_view s);
// Splits a store URI. kInvalid, with a message fit to show, when it is not
// one, when its password holds '/', '?' or '@' unencoded, when schema or
// dataset is not a valid name, or when libpq refuses
// what is left.
Status ParsePgUri(std::string_view uri, PgLocation* out);
// `uri` with every secret libpq would take from it taken out, however it is
// spelled: the password of user:secret@ (one holding '/', '?' or '@'
// unencoded too), and query items such as password=, PASSWORD=,
// pass%77ord= and sslpassword=. The secrets found go to `secrets` (as
// written and decoded), and `unencoded` is set when the password of
// user:secret@ holds a '/', '?' or '@' that libpq would split it at.
std::string HidePassword(std::string_view uri, std::vector<std::string>* secrets = nullptr,
                         bool* unencoded = nullptr);

// "NAME" with embedded quotes doubled: a quoted SQL identifier.
std::string QuoteIdent(std::string_view name);
// The quoted table of data set `dataset` in `schema`, and the catalogue.
std::string DataSetTable(const PgLocation& where, std::string_view dataset);
std::string CatalogueTable(const PgLocation& where);
// The units of work committed lately, by id (unit bytea PRIMARY KEY): a
// unit's id is added in its own transaction, so that after a commit whose
// answer was lost the row tells whether it committed (PgFileStore).
std::string UnitTable(const PgLocation& where);

// One result; owns the PGresult.
class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(pg_result* r) : r_(r) {}
  ~PgResult();
  PgResult(PgResult&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  PgResult& operator=(PgResult&& o) noexcept;
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;

  int rows() const;
  std::string_view value(int row, int col) const;  // raw bytes (binary results)
  bool affected() const;                           // one or more rows changed
  std::string status() const;                      // the command tag: "COMMIT"
  pg_result* get() const { return r_; }

 private:
  pg_result* r_ = nullptr;
};

// A bound parameter: bytes sent as they are (bytea), or text.
struct PgParam {
  std::string_view value;
  bool binary = false;
  static PgParam Bytes(std::string_view v) { return {v, true}; }
  static PgParam Text(std::string_view v) { return {v, false}; }
};

// One statement of a pipeline (PgConnection::Pipeline): its SQL, prepared
// once per connection as Run prepares it, and up to two parameters.
struct PgRequest {
  PgRequest() = default;
  PgRequest(std::string_view what, const std::string& sql) : what(what), sql(&sql) {}
  PgRequest(std::string_view what, const std::string& sql, PgParam param)
      : what(what), sql(&sql), params{param}, param_count(1) {}

  std::string_view what;  // names the request for messages
  const std::string* sql = nullptr;
  PgParam params[2] = {};
  int param_count = 0;
  // A sync point after this request: a failure before it does not keep the
  // requests after it from running (the last request always ends one).
  bool sync_after = false;
  // Filled in by Pipeline: the outcome (as Run's) and the result.
  Status status;
  PgResult result;
};

class PgConnection {
 public:
  // Connects. kUnavailable when the database cannot be reached (with
  // target_session_attrs=read-write: when no host is a primary).
  static Status Open(const PgLocation& where, std::string_view application_name,
                     std::unique_ptr<PgConnection>* out);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs `sql` with `params`, prepared once per connection (statements are
  // kept by their text), results in binary. `what` names the request for
  // messages. Outcomes as in Classify.
  Status Run(std::string_view what, const std::string& sql, std::initializer_list<PgParam> params,
             PgResult* out = nullptr);
  // A statement without parameters, not prepared (BEGIN, COMMIT, DDL).
  Status Simple(std::string_view what, const std::string& sql, PgResult* out = nullptr);
  // Sends `requests` together and reads their answers: one round trip for
  // all (libpq's pipeline mode), the statements run in order. Within the
  // stretch up to a sync point, the requests after a failed one are not run
  // and answer kIoError ("not run"), as does a transaction's statement the
  // database refuses once the transaction has failed. The first failure, or
  // Ok; each request's own outcome is in its status. `on_sent` (may be
  // null) runs once the requests have gone out, before their answers are
  // read.
  Status Pipeline(PgRequest* requests, int count, const std::function<void()>* on_sent = nullptr);

  // Still connected and outside any transaction: fit to lend to a new unit.
  // Reads what the server sent meanwhile, so a connection the server ended
  // (a restart) is noticed here, not at the unit's first request.
  bool Reusable();
  // Outside any transaction and not known to be lost, by what was read so
  // far: no read of the socket, which Reusable does when the connection is
  // lent again.
  bool Idle() const;
  // The connection is gone (the server went away or ended it).
  bool Lost() const;
  // Still connected, by what the server sent meanwhile (no round trip): a
  // session the server ended is noticed here.
  bool Alive();

  // The session's server process and when it started, in microseconds since
  // the epoch (pg_stat_activity's pid and backend_start): once no row of
  // pg_stat_activity has both, the session is over on that server.
  int backend_pid() const;
  std::int64_t backend_start() const { return backend_start_; }
  // The host (or socket directory) and port the connection went to.
  std::string server() const;
  // The connection's socket (tests cut it to lose an answer).
  int socket() const;
  // How many WARNING notices the server sent since the last call (a commit
  // whose wait for synchronous replication was cancelled sends one); the
  // first one's text in *first.
  int TakeWarnings(std::string* first = nullptr);

  // The lock wait set on the session, in milliseconds (-1: not set yet).
  std::int64_t lock_wait_ms = -1;

 private:
  PgConnection(pg_conn* conn, std::string shown) : conn_(conn), shown_(std::move(shown)) {}
  static void Noticed(void* self, const pg_result* notice);
  Status Check(std::string_view what, PgResult& r);
  // The name `sql` is prepared under on this connection, preparing it first.
  Status Prepared(std::string_view what, const std::string& sql, const std::string** name);

  pg_conn* conn_;
  std::string shown_;
  bool broken_ = false;  // left with answers unread, or read-only: not to be used again
  bool ended_ = false;   // the server said it ends the session (FATAL)
  std::int64_t backend_start_ = 0;
  int warnings_ = 0;
  std::string first_warning_;
  std::unordered_map<std::string, std::string> prepared_;  // SQL -> statement name
};

}  // namespace quorvane::filestore
