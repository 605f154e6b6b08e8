#include "app/platform/filestore/pg_connection.h"

#include <libpq-fe.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/platform/filestore/file_store.h"

namespace quorvane::filestore {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  // substr clamps to the length of s, so a text shorter than the prefix compares unequal instead
  // of reading past its end.
  return s.substr(0, prefix.size()) == prefix;
}

// A plain identifier that needs no case folding: what a schema may be called.
bool IsPlainIdent(std::string_view s) {
  // PostgreSQL cuts identifiers at 63 bytes by default, so two longer names could end up as the
  // same schema.
  if (s.empty() || s.size() > 63) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // A digit may not come first: s1 passes, 1s does not.
    bool ok = (c >= 'a' && c <= 'z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of one query value; false on a broken escape.
bool Decode(std::string_view in, std::string* out) {
  // Example: %41 gives 4 * 16 + 1 = 65, the letter A. A plus sign stays a plus sign. When an
  // escape is broken, out holds what was decoded before it.
  out->clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out->push_back(in[i]);
      continue;
    }
    // An escape cut off by the end of the text, such as %4, gets -1 for the absent digit and is
    // refused below.
    int hi = i + 1 < in.size() ? HexValue(in[i + 1]) : -1;
    int lo = i + 2 < in.size() ? HexValue(in[i + 2]) : -1;
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    // Skips the two digits; the loop's own step skips the percent sign.
    i += 2;
  }
  return true;
}

}  // namespace

bool IsPgUri(std::string_view s) {
  return StartsWith(s, "postgresql://") || StartsWith(s, "postgres://");
}

namespace {

// A query key whose value libpq takes as a secret (password, sslpassword, a
// client secret), however it is spelled: percent-encoded, in any case. A
// key libpq does not know is hidden too when it reads like one.
bool SecretKey(std::string_view raw) {
  std::string key;
  if (!Decode(raw, &key)) key = std::string(raw);
  for (char& c : key) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return key.find("password") != std::string::npos || key.find("secret") != std::string::npos;
}

// Where the query of `rest` (a URI after "://") starts: the first '?' or '&'
// followed by a key and '=', or npos. A '?' or '&' inside a password
// typed without percent-encoding is not one, unless an '=' follows it
// before the '@'.
std::size_t QueryStart(std::string_view rest) {
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '?' && rest[i] != '&') continue;
    std::size_t j = i + 1;
    while (j < rest.size() &&
           (std::isalnum(static_cast<unsigned char>(rest[j])) || rest[j] == '_' || rest[j] == '%' ||
            rest[j] == '.' || rest[j] == '-')) {
      ++j;
    }
    if (j > i + 1 && j < rest.size() && rest[j] == '=') return i;
  }
  return std::string_view::npos;
}

void KeepSecret(std::string_view raw, std::vector<std::string>* secrets) {
  if (!secrets || raw.empty()) return;
  secrets->emplace_back(raw);
  std::string decoded;
  if (Decode(raw, &decoded) && decoded != raw) secrets->push_back(std::move(decoded));
}

}  // namespace

std::string HidePassword(std::string_view uri, std::vector<std::string>* secrets, bool* unencoded) {
  std::size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos) return std::string(uri);
  const std::size_t start = scheme + 3;
  const std::string_view rest = uri.substr(start);
  std::string out(uri.substr(0, start));
  // The user information ends at the last '@' before the query: a password
  // may hold '/', '?' or '@' unencoded.
  const std::size_t query = QueryStart(rest);
  const std::size_t at = query == 0
                             ? std::string_view::npos
                             : rest.rfind('@', query == std::string_view::npos ? query : query - 1);
  std::string_view tail;
  if (at != std::string_view::npos) {
    const std::string_view userinfo = rest.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    out.append(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) {
      KeepSecret(userinfo.substr(colon + 1), secrets);
      // libpq ends the user information at the first '@' or '/', and the
      // query begins at the first '?'.
      if (unencoded && userinfo.find_first_of("/?@", colon) != std::string_view::npos) {
        *unencoded = true;
      }
    }
    tail = rest.substr(at);
  } else {
    tail = rest;
  }
  const std::size_t q = tail.find('?');
  out.append(tail.substr(0, q));
  if (q == std::string_view::npos) return out;
  std::string_view items = tail.substr(q + 1);
  char sep = '?';
  while (!items.empty()) {
    std::size_t amp = items.find('&');
    std::string_view item = items.substr(0, amp);
    items = amp == std::string_view::npos ? std::string_view() : items.substr(amp + 1);
    const std::size_t eq = item.find('=');
    if (eq != std::string_view::npos && SecretKey(item.substr(0, eq))) {
      KeepSecret(item.substr(eq + 1), secrets);
      continue;
    }
    out.push_back(sep);
    out.append(item);
    sep = '&';
  }
  return out;
}

Status ParsePgUri(std::string_view uri, PgLocation* out) {
  *out = PgLocation{};
  std::vector<std::string> secrets;
  bool unencoded = false;
  out->shown = HidePassword(uri, &secrets, &unencoded);
  if (!IsPgUri(uri)) {
    return Status(Code::kInvalid, out->shown + ": not a postgresql:// URI");
  }
  if (unencoded) {
    return Status(Code::kInvalid, out->shown +
                                      ": the password holds '/', '?' or '@': write them "
                                      "percent-encoded (%2F, %3F, %40)");
  }
  std::size_t q = uri.find('?');
  std::string conninfo(uri.substr(0, q));
  if (q != std::string_view::npos) {
    std::string_view query = uri.substr(q + 1);
    char sep = '?';
    while (!query.empty()) {
      std::size_t amp = query.find('&');
      std::string_view item = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      std::string value;
      if (StartsWith(item, "dataset=")) {
        if (!Decode(item.substr(8), &value) || !IsValidName(value, 8)) {
          return Status(Code::kInvalid,
                        out->shown + ": dataset= takes a data set name (1 to 8 of A-Z 0-9 @ # $)");
        }
        out->dataset = value;
        continue;
      }
      if (StartsWith(item, "schema=")) {
        if (!Decode(item.substr(7), &value) || !IsPlainIdent(value)) {
          return Status(Code::kInvalid, out->shown +
                                            ": schema= takes a name of lower-case letters, digits "
                                            "and _ (at most 63)");
        }
        out->schema = value;
        continue;
      }
      conninfo.push_back(sep);
      conninfo.append(item);
      sep = '&';
    }
  }
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
  if (!opts) {
    std::string why = err ? err : "out of memory";
    if (err) PQfreemem(err);
    while (!why.empty() && why.back() == '\n') why.pop_back();
    // libpq quotes what it could not take, which may hold a secret (or a
    // piece of one, split where libpq split the URI): with a secret in the
    // URI, what it quotes is left out.
    if (!secrets.empty()) {
      std::string kept;
      bool quoted = false;
      for (char c : why) {
        if (c == '"') {
          kept += quoted ? "...\"" : "\"";
          quoted = !quoted;
        } else if (!quoted) {
          kept.push_back(c);
        }
      }
      why = std::move(kept);
    }
    return Status(Code::kInvalid, out->shown + ": " + why);
  }
  PQconninfoFree(opts);
  out->conninfo = std::move(conninfo);
  return Status::Ok();
}

std::string QuoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // An embedded quote is doubled, so a"b becomes "a""b" and cannot end the identifier early.
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

std::string DataSetTable(const PgLocation& where, std::string_view dataset) {
  // Quoting also keeps the case: PostgreSQL would fold an unquoted upper-case data set name to
  // lower case.
  return QuoteIdent(where.schema) + "." + QuoteIdent(dataset);
}

std::string CatalogueTable(const PgLocation& where) {
  return QuoteIdent(where.schema) + ".data_sets";
}

std::string UnitTable(const PgLocation& where) {
  return QuoteIdent(where.schema) + ".committed_units";
}

// ---------------------------------------------------------------------------

PgResult::~PgResult() {
  if (r_) PQclear(r_);
}

PgResult& PgResult::operator=(PgResult&& o) noexcept {
  if (this != &o) {
    // The old result is freed before the new one is taken over; the test for self-assignment keeps
    // that from freeing the result being moved.
    if (r_) PQclear(r_);
    r_ = o.r_;
    o.r_ = nullptr;
  }
  return *this;
}

// An empty PgResult counts as no rows, which lets PgReader start with a page it has not read yet.
int PgResult::rows() const { return r_ ? PQntuples(r_) : 0; }

std::string_view PgResult::value(int row, int col) const {
  // The view points into the PGresult and ends with it. The length comes from libpq because binary
  // values may contain NUL bytes.
  return std::string_view(PQgetvalue(r_, row, col),
                          static_cast<std::size_t>(PQgetlength(r_, row, col)));
}

bool PgResult::affected() const {
  const char* n = r_ ? PQcmdTuples(r_) : "";
  // libpq gives the count as text, empty for commands that have none. An INSERT skipped by ON
  // CONFLICT DO NOTHING gives 0, so this returns false.
  return *n && std::strcmp(n, "0") != 0;
}

std::string PgResult::status() const { return r_ ? PQcmdStatus(r_) : ""; }

// ---------------------------------------------------------------------------

Status PgConnection::Open(const PgLocation& where, std::string_view application_name,
                          std::unique_ptr<PgConnection>* out) {
  std::string app(application_name);
  // The URI's own settings win over these defaults (later keywords override).
  const char* keys[] = {"application_name", "connect_timeout", "dbname", nullptr};
  const char* values[] = {app.c_str(), "10", where.conninfo.c_str(), nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 1);
  if (!conn) return Status(Code::kUnavailable, where.shown + ": out of memory");
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string why = PQerrorMessage(conn);
    PQfinish(conn);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    for (char& c : why) {
      if (c == '\n') c = ' ';
    }
    return Status(Code::kUnavailable, "cannot connect to " + where.shown + ": " + why);
  }
  // Notices ("already exists, skipping") are no news to the store; a
  // warning is counted (TakeWarnings).
  std::unique_ptr<PgConnection> c(new PgConnection(conn, where.shown));
  PQsetNoticeReceiver(conn, &PgConnection::Noticed, c.get());
  // When the session began, so that its end can be told after the
  // connection is lost (backend_start).
  PgResult r;
  Status s = c->Simple("session",
                       "SELECT (extract(epoch FROM backend_start) * 1000000)::int8 FROM "
                       "pg_stat_activity WHERE pid = pg_backend_pid()",
                       &r);
  if (!s.ok()) {
    if (s.code() == Code::kLost) s = Status(Code::kUnavailable, s.message());
    return s;
  }
  if (r.rows() == 1) {
    c->backend_start_ = std::strtoll(std::string(r.value(0, 0)).c_str(), nullptr, 10);
  }
  *out = std::move(c);
  return Status::Ok();
}

void PgConnection::Noticed(void* self, const PGresult* notice) {
  auto* c = static_cast<PgConnection*>(self);
  const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (!severity) return;
  if (std::strcmp(severity, "FATAL") == 0 || std::strcmp(severity, "PANIC") == 0) {
    c->ended_ = true;  // the server ends the session
    return;
  }
  if (std::strcmp(severity, "WARNING") != 0) return;
  if (c->warnings_++ == 0) {
    const char* text = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
    c->first_warning_ = text ? text : "";
  }
}

int PgConnection::TakeWarnings(std::string* first) {
  const int n = warnings_;
  if (first) *first = std::move(first_warning_);
  warnings_ = 0;
  first_warning_.clear();
  return n;
}

int PgConnection::backend_pid() const { return PQbackendPID(conn_); }

int PgConnection::socket() const { return PQsocket(conn_); }

std::string PgConnection::server() const {
  const char* host = PQhost(conn_);
  const char* port = PQport(conn_);
  return std::string(host ? host : "") + ":" + (port ? port : "");
}

// Closing the session makes the server roll back an open transaction and drop the session's
// advisory locks; the store relies on this when a clean-up fails.
PgConnection::~PgConnection() { PQfinish(conn_); }

bool PgConnection::Lost() const { return broken_ || ended_ || PQstatus(conn_) != CONNECTION_OK; }

bool PgConnection::Alive() {
  if (Lost()) return false;
  // A session the server ends gets its last words (FATAL) before the end of
  // the stream: read and parsed, they come to Noticed while the connection
  // is idle.
  if (PQconsumeInput(conn_) == 0) return false;
  PQisBusy(conn_);
  return !ended_ && PQstatus(conn_) == CONNECTION_OK;
}

bool PgConnection::Reusable() { return Alive() && PQtransactionStatus(conn_) == PQTRANS_IDLE; }

bool PgConnection::Idle() const { return !Lost() && PQtransactionStatus(conn_) == PQTRANS_IDLE; }

Status PgConnection::Check(std::string_view what, PgResult& r) {
  ExecStatusType st = r.get() ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return Status::Ok();
  const char* state = r.get() ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
  std::string code = state ? state : "";
  std::string why = r.get() ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn_);
  if (why.empty()) why = PQerrorMessage(conn_);
  while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
  for (char& c : why) {
    if (c == '\n') c = ' ';
  }
  std::string msg = std::string(what) + ": " + why;
  // A lost session first: whatever the statement was, the transaction is
  // gone with it.
  if (Lost() || code.substr(0, 2) == "08" || code == "57P01" || code == "57P02" ||
      code == "57P03" || code == "25P03") {
    return Status(Code::kLost, "connection to " + shown_ + " lost: " + msg);
  }
  // A server that became a standby under the session: no use for changes.
  if (code == "25006") {
    broken_ = true;
    return Status(Code::kLost, "connection to " + shown_ + " is read-only: " + msg);
  }
  if (code == "55P03") return Status(Code::kTimedOut, msg);
  if (code == "40P01") return Status(Code::kTimedOut, msg);
  if (code == "23505") return Status(Code::kDuplicate, msg);
  if (code == "42P01" || code == "3F000") return Status(Code::kMissing, msg);
  if (code == "42501") return Status(Code::kNoAccess, msg);
  return Status(Code::kIoError, msg);
}

Status PgConnection::Prepared(std::string_view what, const std::string& sql,
                              const std::string** name) {
  auto it = prepared_.find(sql);
  if (it == prepared_.end()) {
    std::string fresh = "q" + std::to_string(prepared_.size() + 1);
    PgResult r(PQprepare(conn_, fresh.c_str(), sql.c_str(), 0, nullptr));
    if (Status s = Check(what, r); !s.ok()) return s;
    it = prepared_.emplace(sql, std::move(fresh)).first;
  }
  *name = &it->second;
  return Status::Ok();
}

Status PgConnection::Run(std::string_view what, const std::string& sql,
                         std::initializer_list<PgParam> params, PgResult* out) {
  const std::string* name = nullptr;
  if (Status s = Prepared(what, sql, &name); !s.ok()) return s;
  constexpr int kMax = 8;
  const char* values[kMax];
  int lengths[kMax], formats[kMax];
  int n = 0;
  for (const PgParam& p : params) {
    if (n == kMax) return Status(Code::kInvalid, std::string(what) + ": too many parameters");
    // libpq reads text parameters up to their NUL: text values are copied
    // from std::string, so they are terminated; bytes go by length.
    values[n] = p.value.data();
    lengths[n] = static_cast<int>(p.value.size());
    formats[n] = p.binary ? 1 : 0;
    ++n;
  }
  std::vector<std::string> texts;  // NUL-terminated copies of text values
  texts.reserve(static_cast<std::size_t>(n));
  int i = 0;
  for (const PgParam& p : params) {
    if (!p.binary) {
      texts.emplace_back(p.value);
      values[i] = texts.back().c_str();
    }
    ++i;
  }
  PgResult r(PQexecPrepared(conn_, name->c_str(), n, values, lengths, formats, 1));
  Status s = Check(what, r);
  if (s.ok() && out) *out = std::move(r);
  return s;
}

Status PgConnection::Pipeline(PgRequest* requests, int count,
                              const std::function<void()>* on_sent) {
  for (int i = 0; i < count; ++i) {
    requests[i].status = Status::Ok();
    requests[i].result = PgResult();
  }
  // Statements new to the connection are prepared first, one round trip
  // each, once.
  std::vector<const std::string*> names(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (Status s = Prepared(requests[i].what, *requests[i].sql, &names[i]); !s.ok()) {
      for (int j = i; j < count; ++j) requests[j].status = s;
      return s;
    }
  }
  auto lost = [this](std::string_view what) {
    std::string why = PQerrorMessage(conn_);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    for (char& c : why) {
      if (c == '\n') c = ' ';
    }
    return Status(Code::kLost,
                  "connection to " + shown_ + " lost: " + std::string(what) + ": " + why);
  };
  if (PQenterPipelineMode(conn_) != 1) {
    Status s = Lost() ? lost(requests[0].what)
                      : Status(Code::kIoError, std::string(requests[0].what) +
                                                   ": the connection is busy with another request");
    for (int i = 0; i < count; ++i) requests[i].status = s;
    return s;
  }
  int sent = 0, syncs = 0;
  bool sending = true;
  for (; sent < count && sending; ++sent) {
    const PgRequest& r = requests[sent];
    const char* values[2];
    int lengths[2], formats[2];
    std::string texts[2];  // NUL-terminated copies of text values
    for (int k = 0; k < r.param_count && k < 2; ++k) {
      const PgParam& p = r.params[k];
      if (p.binary) {
        values[k] = p.value.data();
      } else {
        texts[k] = std::string(p.value);
        values[k] = texts[k].c_str();
      }
      lengths[k] = static_cast<int>(p.value.size());
      formats[k] = p.binary ? 1 : 0;
    }
    if (PQsendQueryPrepared(conn_, names[sent]->c_str(), std::min(r.param_count, 2), values,
                            lengths, formats, 1) != 1) {
      sending = false;
      break;
    }
    if (r.sync_after || sent + 1 == count) {
      if (PQpipelineSync(conn_) != 1) {
        sending = false;
        ++sent;
        break;
      }
      ++syncs;
    }
  }
  if (on_sent && *on_sent) (*on_sent)();
  // The answers, in order: each request's result and the NULL after it,
  // and one PGRES_PIPELINE_SYNC per sync point. Two NULLs in a row: nothing
  // more is coming (the connection failed).
  int next = 0, nulls = 0;
  while ((next < sent || syncs > 0) && nulls < 2) {
    PgResult res(PQgetResult(conn_));
    if (!res.get()) {
      ++nulls;
      continue;
    }
    nulls = 0;
    const ExecStatusType st = PQresultStatus(res.get());
    if (st == PGRES_PIPELINE_SYNC) {
      --syncs;
      continue;
    }
    if (next >= sent) continue;  // not expected: nothing left to answer
    PgRequest& r = requests[next++];
    if (st == PGRES_PIPELINE_ABORTED) {
      r.status =
          Status(Code::kIoError, std::string(r.what) + ": not run (an earlier request failed)");
    } else {
      r.status = Check(r.what, res);
      if (r.status.ok()) r.result = std::move(res);
    }
  }
  for (; next < count; ++next) requests[next].status = lost(requests[next].what);
  // Answers left unread: the connection is no longer fit for use.
  if (PQexitPipelineMode(conn_) != 1) broken_ = true;
  for (int i = 0; i < count; ++i) {
    if (!requests[i].status.ok()) return requests[i].status;
  }
  return Status::Ok();
}

Status PgConnection::Simple(std::string_view what, const std::string& sql, PgResult* out) {
  PgResult r(PQexec(conn_, sql.c_str()));
  Status s = Check(what, r);
  // Unlike Run, this hands the result over on failure too.
  if (out) *out = std::move(r);
  return s;
}

}  // namespace quorvane::filestore
