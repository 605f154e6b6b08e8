#include "app/platform/filestore/pg_store.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "app/platform/filestore/batched_cursor.h"
#include "app/platform/filestore/holds.h"

namespace quorvane::filestore {

// A path's alternate key as SQL over a record: the same text as its index.
std::string PgPathKeySql(const PathAttributes& path) {
  return "substr(record, " + std::to_string(path.key_offset + 1) + ", " +
         std::to_string(path.key_length) + ")";
}

namespace {

// A keyset page of `table` read in `direction` from a position (browse
// order, browse_order.h), through `path` when not null: $1 the key (the
// alternate key), then on a record read through a path its base key, then
// how many.
std::string PgRangeSql(const std::string& table, const PathAttributes* path, bool on_record,
                       Direction direction) {
  const bool forward = direction == Direction::kForward;
  const char* desc = forward ? "" : " DESC";
  const std::string op = std::string(forward ? ">" : "<") + (on_record ? "" : "=");
  std::string sql = "SELECT record FROM " + table + " WHERE ";
  if (!path) {
    return sql + "key " + op + " $1::bytea ORDER BY key" + desc + " LIMIT $2::int8";
  }
  const std::string e = PgPathKeySql(*path);
  if (on_record) {
    sql += "(" + e + ", key) " + op + " ($1::bytea, $2::bytea)";
  } else {
    sql += e + " " + op + " $1::bytea";
  }
  return sql + " ORDER BY " + e + desc + ", key" + desc + " LIMIT $" + (on_record ? "3" : "2") +
         "::int8";
}

std::string CatalogueLookup(const PgLocation& where) {
  // The lengths are cast to text because Run fetches binary results and ParseShape reads decimal
  // digits.
  return "SELECT record_length::text, key_length::text FROM " + CatalogueTable(where) +
         " WHERE name = $1";
}

// The shape from a catalogue row (text columns).
bool ParseShape(const PgResult& r, FileAttributes* attrs) {
  auto num = [](std::string_view v, std::uint32_t* out) {
    std::uint32_t n = 0;
    // At most six digits, so n stays at or below 999999 and cannot overflow.
    if (v.empty() || v.size() > 6) return false;
    for (char c : v) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    *out = n;
    return true;
  };
  // The two lengths are stored before their ranges are tested, so attrs may be partly filled when
  // this returns false.
  return r.rows() == 1 && num(r.value(0, 0), &attrs->record_length) &&
         num(r.value(0, 1), &attrs->key_length) && attrs->record_length >= 1 &&
         attrs->record_length <= kMaxRecordLength && attrs->key_length >= 1 &&
         attrs->key_length <= kMaxKeyLength && attrs->key_length <= attrs->record_length;
}

}  // namespace

Status LookUpDataSet(PgConnection& conn, const PgLocation& where, std::string_view dataset,
                     FileAttributes* attrs) {
  PgResult r;
  Status s = conn.Run("catalogue", CatalogueLookup(where), {PgParam::Text(dataset)}, &r);
  if (s.code() == Code::kMissing || (s.ok() && r.rows() == 0)) {
    return Status(Code::kMissing, "no data set " + std::string(dataset) + " in " + where.shown);
  }
  if (!s.ok()) return s;
  if (!ParseShape(r, attrs)) {
    return Status(Code::kNotKeyed, "data set " + std::string(dataset) + " in " + where.shown +
                                       " has an impossible shape in the catalogue");
  }
  return Status::Ok();
}

// Maps a key to the 64-bit id of its advisory lock. All processes that share a database must
// compute the same id, or they would not exclude each other, so the steps and constants must not
// change while other instances run. Two keys that happen to share an id are treated as one hold.
std::int64_t PgHoldId(std::string_view schema, std::string_view dataset, std::string_view key) {
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&h](std::string_view bytes) {
    for (unsigned char c : bytes) {
      h ^= c;
      h *= 1099511628211ull;
    }
  };
  mix(schema);
  // The zero byte marks where one part ends, so schema ab with data set C and schema a with data
  // set bC do not feed in the same bytes.
  mix(std::string_view("\0", 1));
  mix(dataset);
  mix(std::string_view("\0", 1));
  mix(key);
  return static_cast<std::int64_t>(h);
}

// ---------------------------------------------------------------------------
// A unit of work: one transaction, begun at its first hold or change.

const std::string kBegin = "BEGIN";
const std::string kCommit = "COMMIT";
const std::string kRollback = "ROLLBACK";
const std::string kTryHold = "SELECT pg_try_advisory_lock($1::int8)";
const std::string kUnlockAll = "SELECT pg_advisory_unlock_all()";
// A boolean column's true, in binary.
constexpr std::string_view kTrue("\x01", 1);

// The waits for a server that does not answer: the first pause between
// tries, and the longest (each doubles the one before).
constexpr std::chrono::milliseconds kFirstPause{50};
constexpr std::chrono::milliseconds kLongestPause{1000};
// Every this many commits of a store, one trims the committed units kept
// longer than the larger of kKeepUnits and twice its store wait.
constexpr std::uint64_t kTrimEvery = 4096;
constexpr std::chrono::milliseconds kKeepUnits{60000};

using SteadyClock = std::chrono::steady_clock;

// Sleeps `pause`, at most until `ends`, declared to `blocking`; the next
// pause is twice as long, up to kLongestPause.
void Pause(std::chrono::milliseconds* pause, SteadyClock::time_point ends,
           const std::function<void(bool)>* blocking) {
  const auto left = ends - SteadyClock::now();
  if (left > SteadyClock::duration::zero()) {
    BlockingScope waiting(blocking);
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(*pause, left));
  }
  *pause = std::min(*pause * 2, kLongestPause);
}

std::string Seconds(SteadyClock::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
  return text;
}

// `v` in 8 bytes, the most significant first: as bytea, in number order.
std::string BigEndian(std::uint64_t v) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(v >> (56 - 8 * i));
  return bytes;
}

// The first 8 bytes of the id of a unit committed at `t`: its milliseconds
// since the epoch.
std::string UnitTime(std::chrono::system_clock::time_point t) {
  return BigEndian(static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count()));
}

class PgFileStore::Unit final : public UnitOfWork {
 public:
  Unit(PgFileStore& store, const WorkOptions& options) : store_(store), options_(options) {}
  // A unit dropped without Commit is rolled back here. After Commit or Backout the connection is
  // already gone and End has nothing left to do.
  ~Unit() override { End(); }

  Status Open(std::string_view dataset, FileAttributes* attrs) override {
    const PathAttributes* path = store_.FindPath(dataset);
    const Table* t = nullptr;
    Status s = Use(path ? std::string_view(path->base) : dataset, &t);
    if (!s.ok()) return s;
    *attrs = t->attrs;
    if (!path) return s;
    if (!Fits(*path, t->attrs)) {
      return Status(Code::kNotKeyed, "path " + path->name + ": its key does not lie within the " +
                                         std::to_string(t->attrs.record_length) +
                                         "-byte records of " + path->base);
    }
    attrs->key_length = path->key_length;
    return s;
  }

  Status Read(std::string_view dataset, std::string_view key, void* out, bool for_update) override {
    const Table* t = nullptr;
    if (Status s = Use(dataset, &t); !s.ok()) return s;
    PgResult r;
    if (!for_update) {
      Status s = Retrying([&] { return conn_->Run("READ", t->read, {PgParam::Bytes(key)}, &r); });
      if (!s.ok()) return Explain(s, dataset);
      return Deliver(*t, r, out);
    }
    bool fresh = false, read = false;
    if (Status s = Hold(dataset, key, &fresh, HoldWait::kWait, t, &r, &read); !s.ok()) return s;
    if (read) {
      // Read with the hold: the record, or NULL when there is none.
      const bool found = !r.value(0, 1).empty();
      if (!found && fresh) {
        if (Status u = Unhold(dataset, key); !u.ok()) return u;
      }
      if (!found) return Status(Code::kNoRecord, "no such record");
      return Deliver(*t, r, out, 1);
    }
    Status s;
    {
      // Another client of the database may hold the row: a wait.
      BlockingScope waiting(options_.blocking);
      s = conn_->Run("READ UPDATE", t->read_update, {PgParam::Bytes(key)}, &r);
    }
    if (!s.ok()) return Explain(s, dataset);
    // A read that delivers no record holds nothing, unless this unit held
    // the key already (it added or deleted it).
    if (r.rows() == 0 && fresh) {
      if (Status u = Unhold(dataset, key); !u.ok()) return u;
    }
    return Deliver(*t, r, out);
  }

  Status Write(std::string_view dataset, std::string_view record, HoldWait wait) override {
    const Table* t = nullptr;
    if (Status s = Use(dataset, &t); !s.ok()) return s;
    std::string_view key = record.substr(0, t->attrs.key_length);
    bool fresh = false;
    if (Status s = Hold(dataset, key, &fresh, wait); !s.ok()) return s;
    Status s = CheckUniquePaths(*t, dataset, record, wait);
    PgResult r;
    if (s.ok()) {
      s = conn_->Run("WRITE", t->insert, {PgParam::Bytes(key), PgParam::Bytes(record)}, &r);
      if (!s.ok()) return Explain(s, dataset);
      if (r.affected()) {
        Changed(dataset);
        return Status::Ok();
      }
      s = Status(Code::kDuplicate, "duplicate key");
    }
    // Nothing was added: the key is not kept held for it.
    if (fresh && (s.code() == Code::kDuplicate || s.code() == Code::kHeld)) {
      if (Status u = Unhold(dataset, key); !u.ok()) return u;
    }
    return s;
  }

  Status Rewrite(std::string_view dataset, std::string_view record) override {
    const Table* t = nullptr;
    if (Status s = Use(dataset, &t); !s.ok()) return s;
    std::string_view key = record.substr(0, t->attrs.key_length);
    if (Status s = CheckUniquePaths(*t, dataset, record, HoldWait::kWait); !s.ok()) return s;
    PgResult r;
    Status s = conn_->Run("REWRITE", t->update, {PgParam::Bytes(key), PgParam::Bytes(record)}, &r);
    if (!s.ok()) return Explain(s, dataset);
    if (!r.affected())
      return Status(Code::kIoError,
                    "REWRITE of " + std::string(dataset) + ": the record held is not there");
    Changed(dataset);
    return Status::Ok();
  }

  Status Delete(std::string_view dataset, std::string_view key) override {
    const Table* t = nullptr;
    if (Status s = Use(dataset, &t); !s.ok()) return s;
    PgResult r;
    Status s = conn_->Run("DELETE", t->erase, {PgParam::Bytes(key)}, &r);
    if (!s.ok()) return Explain(s, dataset);
    if (!r.affected())
      return Status(Code::kIoError,
                    "DELETE of " + std::string(dataset) + ": the record held is not there");
    Changed(dataset);
    return Status::Ok();
  }

  Status Browse(std::string_view dataset, std::unique_ptr<BrowseCursor>* out) override {
    const PathAttributes* path = store_.FindPath(dataset);
    const std::string_view base = path ? std::string_view(path->base) : dataset;
    const Table* t = nullptr;
    if (Status s = Use(base, &t); !s.ok()) return s;
    const Ranges* ranges = &t->by_key;
    if (path) {
      auto it = t->by_path.find(path->name);
      if (it == t->by_path.end()) return Status(Code::kMissing, "no path " + path->name);
      ranges = &it->second;
    }
    *out = std::make_unique<Cursor>(*this, *t, std::string(base), path, *ranges);
    return Status::Ok();
  }

  Status Commit(std::vector<std::string>* committed) override {
    committed->clear();
    Status result;
    if (conn_ && in_transaction_ && !conn_->Alive()) {
      // The session is gone (a restart while the task ran): the COMMIT does
      // not go out, and nothing of the unit was committed.
      result = Status(Code::kLost, "the connection was lost before the commit");
    } else if (conn_ && in_transaction_) {
      // The unit's id goes in with the commit of its changes; the holds are
      // released in the same round trip, once the commit is done, and now
      // and then the old ids are trimmed. One sync point for all, so that
      // the server answers them together: a COMMIT that fails leaves the
      // release not run, and the unit's end releases the holds instead.
      const bool changes = !changed_.empty();
      bool trim = false;
      const std::string id = changes ? store_.NextUnitId(&trim) : std::string();
      const std::string cutoff = trim ? TrimBefore() : std::string();
      PgRequest steps[4];
      int count = 0;
      const int unit = changes ? count++ : -1;
      if (unit >= 0) steps[unit] = PgRequest("unit id", store_.unit_insert_, PgParam::Bytes(id));
      const int commit = count++;
      steps[commit] = PgRequest("COMMIT", kCommit);
      const int release = held_.empty() ? -1 : count++;
      if (release >= 0) steps[release] = PgRequest("release", kUnlockAll);
      if (trim) steps[count++] = PgRequest("trim", store_.unit_trim_, PgParam::Bytes(cutoff));
      const int old_pid = conn_->backend_pid();
      const std::int64_t old_start = conn_->backend_start();
      conn_->TakeWarnings();
      {
        BlockingScope waiting(options_.blocking);
        std::function<void()> sent;
        if (store_.options_.commit_sent) sent = [this] { store_.options_.commit_sent(*conn_); };
        conn_->Pipeline(steps, count, sent ? &sent : nullptr);
      }
      in_transaction_ = false;
      if (release >= 0 && steps[release].status.ok()) held_.clear();
      const Status& done = steps[commit].status;
      std::string warning;
      if (!changes) {
        // Nothing to commit: whatever became of the COMMIT, nothing is lost
        // (the holds go with a lost session).
        if (done.code() != Code::kLost && !done.ok()) result = done;
      } else if (done.code() == Code::kLost) {
        // The commit may or may not have taken before the answer was lost.
        result = Resolve(id, old_pid, old_start, done.message());
      } else if (!steps[unit].status.ok()) {
        // The server answered the unit's id with an error, so the COMMIT
        // after it did not run: nothing was committed. A session that ended
        // there (a switchover ends them all) is one lost before the commit.
        const Status& why = steps[unit].status;
        result =
            why.code() == Code::kLost
                ? Status(Code::kLost, "the connection was lost before the commit: " + why.message())
                : Status(Code::kIoError, "commit refused: " + why.message());
      } else if (done.ok() && steps[commit].result.status() != "COMMIT") {
        // The database turns COMMIT of a failed transaction into ROLLBACK.
        result = Status(Code::kIoError,
                        "commit refused: an earlier request failed and the database rolled "
                        "the unit of work back");
      } else if (!done.ok()) {
        result = done;
      } else if (conn_->TakeWarnings(&warning) > 0) {
        // Committed on this server, but maybe nowhere else (a cancelled wait
        // for synchronous replication): only the primary found after a
        // reconnect can say whether the unit stays.
        result = Resolve(id, old_pid, old_start, "the commit came with a warning: " + warning);
      }
    }
    // One transaction: every changed data set committed, or none.
    if (result.ok()) committed->assign(changed_.begin(), changed_.end());
    End();
    return result;
  }

  void Backout() override { End(); }

 private:
  // A browse: keyset pages read ahead. The unit's own changes are in its
  // transaction, so a page read before one of them is read again.
  class Cursor final : public BatchedCursor {
   public:
    Cursor(Unit& unit, const Table& table, std::string dataset, const PathAttributes* path,
           const Ranges& ranges)
        : BatchedCursor(table.attrs.key_length, path),
          unit_(unit),
          table_(table),
          dataset_(std::move(dataset)),
          ranges_(ranges),
          seen_changes_(unit.changes_) {}

    Status Read(Direction direction, void* out, bool* same_key_follows) override {
      Refresh();
      return BatchedCursor::Read(direction, out, same_key_follows);
    }
    Status Peek(Direction direction, std::string* key, bool* found) override {
      Refresh();
      return BatchedCursor::Peek(direction, key, found);
    }

   private:
    void Refresh() {
      if (seen_changes_ == unit_.changes_) return;
      Forget();
      seen_changes_ = unit_.changes_;
    }

    Status Fetch(const BrowsePosition& from, Direction direction, std::size_t max,
                 std::vector<std::string>* records) override {
      const std::string& sql =
          ranges_.sql[direction == Direction::kForward ? 0 : 1][from.on_record ? 1 : 0];
      const std::string limit = std::to_string(max);
      std::string_view key = from.key;
      PgResult r;
      Status s;
      if (path_ && from.on_record) {
        const std::string_view alternate = key.substr(0, path_->key_length);
        const std::string_view base_key = key.substr(path_->key_length);
        s = unit_.Retrying([&] {
          return unit_.conn_->Run(
              "browse", sql,
              {PgParam::Bytes(alternate), PgParam::Bytes(base_key), PgParam::Text(limit)}, &r);
        });
      } else {
        s = unit_.Retrying([&] {
          return unit_.conn_->Run("browse", sql, {PgParam::Bytes(key), PgParam::Text(limit)}, &r);
        });
      }
      if (!s.ok()) return unit_.Explain(s, dataset_);
      for (int i = 0; i < r.rows(); ++i) {
        std::string_view rec = r.value(i, 0);
        if (rec.size() != table_.attrs.record_length) {
          return Status(Code::kIoError, "a record of " + std::to_string(rec.size()) +
                                            " bytes where the data set has " +
                                            std::to_string(table_.attrs.record_length));
        }
        records->emplace_back(rec);
      }
      return Status::Ok();
    }

    Unit& unit_;
    const Table& table_;
    const std::string dataset_;
    const Ranges& ranges_;
    std::uint64_t seen_changes_;
  };

  void Changed(std::string_view dataset) {
    changed_.emplace(dataset);
    ++changes_;
  }

  // Refuses `record` when a unique path of its data set has the record's
  // alternate key on another record. Holds the alternate key first (see
  // the store's comment), waiting for it as `wait` says; a refusal keeps no
  // hold it took.
  Status CheckUniquePaths(const Table& t, std::string_view dataset, std::string_view record,
                          HoldWait wait) {
    const std::string_view key = record.substr(0, t.attrs.key_length);
    std::vector<std::pair<std::string_view, std::string_view>> fresh;  // path, alternate key
    Status s;
    for (const auto& [path, sql] : t.unique) {
      const std::string_view alternate = path->KeyOf(record);
      bool fresh_hold = false;
      s = Hold(path->name, alternate, &fresh_hold, wait);
      if (!s.ok()) break;
      if (fresh_hold) fresh.emplace_back(path->name, alternate);
      PgResult r;
      s = conn_->Run("unique path", sql, {PgParam::Bytes(alternate), PgParam::Bytes(key)}, &r);
      if (!s.ok()) {
        s = Explain(s, dataset);
        break;
      }
      if (r.rows() > 0) {
        s = Status(Code::kDuplicate, "duplicate key of path " + path->name);
        break;
      }
    }
    if (s.code() == Code::kDuplicate || s.code() == Code::kHeld) {
      for (const auto& [name, alternate] : fresh) {
        if (Status u = Unhold(name, alternate); !u.ok()) return u;
      }
    }
    return s;
  }

  // Connects the unit (a pooled connection) and finds the data set.
  Status Use(std::string_view dataset, const Table** out) {
    if (!conn_) {
      if (Status s = store_.Acquire(&conn_, options_, Ends()); !s.ok()) return s;
    }
    return Retrying([&] { return store_.Find(*conn_, dataset, out); });
  }

  // Where the unit's wait for the server ends (unset until a wait begins).
  SteadyClock::time_point* Ends() {
    return options_.store_wait_ends ? options_.store_wait_ends : &own_ends_;
  }

  // Runs `request` again on a new connection, as long as the store wait
  // lasts, when the one it ran on turned out to be gone and the unit had
  // done nothing on it that could be lost: after a database restart the
  // pool's connections are stale, and after a failover they went to a
  // server that is no longer the primary.
  template <typename F>
  Status Retrying(F request) {
    std::chrono::milliseconds pause = kFirstPause;
    for (int tries = 0;; ++tries) {
      Status s = request();
      if (s.code() != Code::kLost || in_transaction_ || !held_.empty()) return s;
      store_.Release(std::move(conn_));
      SteadyClock::time_point* ends = Ends();
      const auto now = SteadyClock::now();
      if (now >= StoreWaitEnds(ends, options_.store_wait, now)) {
        return Status(Code::kUnavailable, s.message());
      }
      // A server that takes connections and loses them again is not
      // hammered.
      if (tries > 0) Pause(&pause, *ends, options_.blocking);
      if (Status a = store_.Acquire(&conn_, options_, ends); !a.ok()) return a;
    }
  }

  // The outcome of the commit of unit `id` that was sent on the session
  // (`old_pid`, `old_start`) and whose answer is lost or not to be trusted
  // (`why`): on a new connection to a primary, once the old session has
  // left pg_stat_activity there, Ok when the id is there, kBackedOut when not;
  // kUnavailable when that cannot be told within the store wait.
  Status Resolve(const std::string& id, int old_pid, std::int64_t old_start,
                 const std::string& why) {
    // The old session must end before a lookup on its server can decide.
    conn_.reset();
    held_.clear();
    store_.Release(nullptr);
    SteadyClock::time_point* ends = Ends();
    StoreWaitEnds(ends, options_.store_wait, SteadyClock::now());
    const std::string pid = std::to_string(old_pid), start = std::to_string(old_start);
    std::chrono::milliseconds pause = kFirstPause;
    std::string last = why;
    for (;;) {
      if (!conn_) {
        if (Status a = store_.Acquire(&conn_, options_, ends); !a.ok()) {
          last = a.message();
          break;
        }
      }
      PgResult r;
      Status s = conn_->Run("commit outcome", store_.unit_lookup_,
                            {PgParam::Text(pid), PgParam::Text(start), PgParam::Bytes(id)}, &r);
      if (s.ok() && r.rows() == 1) {
        const bool standby = r.value(0, 0) == kTrue;
        const bool old_session = r.value(0, 1) == kTrue;
        const bool found = r.value(0, 2) == kTrue;
        if (!standby && !old_session) {
          const std::string on = " (looked up on " + conn_->server() + "; " + why + ")";
          if (found) {
            store_.Resolved(Code::kOk, "a commit whose answer was lost took" + on);
            return Status::Ok();
          }
          store_.Resolved(Code::kBackedOut, "a commit whose answer was lost did not take" + on);
          return Status(Code::kBackedOut, "the commit did not take: " + why);
        }
        last = standby ? "the server is a standby" : "the old session is still on the server";
        if (standby) {
          conn_.reset();
          store_.Release(nullptr);
        }
      } else if (s.code() == Code::kLost) {
        store_.Release(std::move(conn_));
        last = s.message();
      } else {
        last = s.message();
        break;
      }
      if (SteadyClock::now() >= *ends) break;
      Pause(&pause, *ends, options_.blocking);
    }
    store_.Resolved(
        Code::kUnavailable,
        "the outcome of a commit whose answer was lost is unknown: " + why + "; " + last);
    return Status(Code::kUnavailable, "commit outcome unknown: " + why);
  }

  // The ids older than those a lost answer may still ask about: the larger
  // of kKeepUnits and twice the store wait, as the first 8 bytes of an id.
  std::string TrimBefore() const {
    const auto keep = std::max(kKeepUnits, 2 * options_.store_wait);
    return UnitTime(std::chrono::system_clock::now() - keep);
  }

  // Sets the hold wait as the session's lock wait, once per connection.
  Status LockWait() {
    const std::int64_t ms = std::max<std::int64_t>(1, options_.hold_wait.count());
    if (conn_->lock_wait_ms == ms) return Status::Ok();
    Status s = conn_->Run("lock wait", "SELECT set_config('lock_timeout', $1, false)",
                          {PgParam::Text(std::to_string(ms) + "ms")});
    if (s.ok()) conn_->lock_wait_ms = ms;
    return s;
  }

  // Holds the key for the unit, in its transaction, waiting up to the hold
  // wait, or with HoldWait::kNoWait answering kHeld at once while another
  // session has the lock; sets *fresh when the hold is new to the unit. The
  // transaction begins in the round trip that asks for the hold.
  // With `read_from`, a new hold is tried together with the read for
  // update of the key (Table::hold_read_update): when the hold is had at
  // once, *read is set and *out holds that statement's row. A record held
  // elsewhere is not read (nor its row locked) before its hold is had.
  Status Hold(std::string_view dataset, std::string_view key, bool* fresh,
              HoldWait wait = HoldWait::kWait, const Table* read_from = nullptr,
              PgResult* out = nullptr, bool* read = nullptr) {
    const std::int64_t id = PgHoldId(store_.where_.schema, dataset, key);
    *fresh = std::find(held_.begin(), held_.end(), id) == held_.end();
    if (!*fresh) return Status::Ok();  // only a unit in its transaction holds
    const std::string text = std::to_string(id);
    PgRequest steps[2] = {PgRequest("BEGIN", kBegin),
                          PgRequest("hold", kTryHold, PgParam::Text(text))};
    if (read_from) {
      steps[1] = PgRequest("READ UPDATE", read_from->hold_read_update, PgParam::Bytes(key));
      steps[1].params[1] = PgParam::Text(text);
      steps[1].param_count = 2;
    }
    const int first = in_transaction_ ? 1 : 0;
    Status s;
    {
      // The read may wait for a row another client of the database holds.
      std::optional<BlockingScope> waiting;
      if (read_from) waiting.emplace(options_.blocking);
      s = Retrying([&]() -> Status {
        if (first == 0) {
          if (Status l = LockWait(); !l.ok()) {
            steps[0].status = l;
            return l;
          }
        }
        return conn_->Pipeline(steps + first, 2 - first);
      });
    }
    if (first == 0) {
      if (!steps[0].status.ok()) return steps[0].status;
      in_transaction_ = true;
    }
    if (!steps[1].status.ok()) {
      // The read may have failed after its hold was had (a row lock wait
      // that ran out), and a session's lock outlives the statement: kept
      // as held, so that the unit's end releases it.
      if (read_from) held_.push_back(id);
      return Explain(steps[1].status, dataset);
    }
    const PgResult& r = steps[1].result;
    const bool at_once = r.rows() == 1 && r.value(0, 0) == kTrue;
    if (!at_once) {
      if (wait == HoldWait::kNoWait) {
        return Status(Code::kHeld,
                      "a record of " + std::string(dataset) + " is held by another unit of work");
      }
      BlockingScope waiting(options_.blocking);
      s = conn_->Run("hold", "SELECT pg_advisory_lock($1::int8)", {PgParam::Text(text)});
      if (!s.ok()) return Explain(s, dataset);
    }
    held_.push_back(id);
    if (read_from && at_once) {
      *out = std::move(steps[1].result);
      *read = true;
    }
    return Status::Ok();
  }

  // Releases one hold before the unit ends, which is possible because the lock belongs to the
  // session and not to the transaction. The id must be in held_; callers make sure by calling this
  // only for a fresh hold.
  Status Unhold(std::string_view dataset, std::string_view key) {
    const std::int64_t id = PgHoldId(store_.where_.schema, dataset, key);
    Status s = conn_->Run("release", "SELECT pg_advisory_unlock($1::int8)",
                          {PgParam::Text(std::to_string(id))});
    if (!s.ok()) return Explain(s, dataset);
    held_.erase(std::find(held_.begin(), held_.end(), id));
    return Status::Ok();
  }

  // The record in column `column` of the first row.
  Status Deliver(const Table& t, const PgResult& r, void* out, int column = 0) {
    if (r.rows() == 0) return Status(Code::kNoRecord, "no such record");
    std::string_view rec = r.value(0, column);
    if (rec.size() != t.attrs.record_length) {
      return Status(Code::kIoError, "a record of " + std::to_string(rec.size()) +
                                        " bytes where the data set has " +
                                        std::to_string(t.attrs.record_length));
    }
    std::memcpy(out, rec.data(), rec.size());
    return Status::Ok();
  }

  // The store's words for a wait that ran out.
  Status Explain(const Status& s, std::string_view dataset) {
    if (s.code() != Code::kTimedOut) return s;
    // Check reports deadlocks and timeouts under one code; only the server's text tells which it
    // was.
    if (s.message().find("deadlock") != std::string::npos) {
      return Status(Code::kTimedOut,
                    "deadlock with another unit of work over records of " + std::string(dataset));
    }
    return Status(Code::kTimedOut, "waited " + std::to_string(options_.hold_wait.count()) +
                                       " ms for a record of " + std::string(dataset) +
                                       " held by another unit of work");
  }

  // Rolls back what is open, releases the holds, gives the connection back.
  // A connection whose locks could not be released is closed, which
  // releases them.
  void End() {
    changed_.clear();
    if (!conn_) return;
    bool clean = true;
    PgRequest steps[2] = {PgRequest("ROLLBACK", kRollback), PgRequest("release", kUnlockAll)};
    steps[0].sync_after = true;
    const int first = in_transaction_ ? 0 : 1, end = held_.empty() ? 1 : 2;
    if (first < end) clean = conn_->Pipeline(steps + first, end - first).ok();
    in_transaction_ = false;
    held_.clear();
    if (!clean) conn_.reset();
    if (conn_) {
      store_.Release(std::move(conn_));
    } else {
      store_.Release(nullptr);
    }
  }

  PgFileStore& store_;
  const WorkOptions options_;
  std::unique_ptr<PgConnection> conn_;
  bool in_transaction_ = false;
  std::vector<std::int64_t> held_;              // advisory lock ids, each once
  std::set<std::string, std::less<>> changed_;  // data sets changed, in name order
  std::uint64_t changes_ = 0;                   // records changed so far
  SteadyClock::time_point own_ends_{};          // see Ends()
};

// ---------------------------------------------------------------------------

PgFileStore::PgFileStore(PgLocation where, PgStoreOptions options)
    : where_(std::move(where)),
      options_(std::move(options)),
      unit_insert_("INSERT INTO " + UnitTable(where_) + " (unit) VALUES ($1::bytea)"),
      unit_trim_("DELETE FROM " + UnitTable(where_) + " WHERE unit < $1::bytea"),
      unit_lookup_(
          "SELECT pg_is_in_recovery(), EXISTS (SELECT 1 FROM pg_stat_activity WHERE pid = "
          "$1::int4 AND (extract(epoch FROM backend_start) * 1000000)::int8 = $2::int8), "
          "EXISTS (SELECT 1 FROM " +
          UnitTable(where_) + " WHERE unit = $3::bytea)"),
      unit_seed_((static_cast<std::uint64_t>(std::random_device{}()) << 32) ^
                 std::random_device{}()) {}

PgFileStore::~PgFileStore() = default;

std::unique_ptr<UnitOfWork> PgFileStore::Begin(const WorkOptions& options) {
  return std::make_unique<Unit>(*this, options);
}

const PathAttributes* PgFileStore::FindPath(std::string_view name) const {
  for (const PathAttributes& p : options_.paths) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

Status PgFileStore::Acquire(std::unique_ptr<PgConnection>* out, const WorkOptions& work,
                            SteadyClock::time_point* ends) {
  // Declared once Acquire has to wait (for a connection, or to connect),
  // and until it returns; ends after the pool's lock is released.
  std::optional<BlockingScope> waiting;
  bool counted = false;  // among the units waiting for the server
  auto uncount = [&] {
    if (!counted) return;
    MutexLock state(state_mu_);
    --figures_.waiting;
  };
  std::chrono::milliseconds pause = kFirstPause;
  MutexLock lock(mu_);
  for (;;) {
    if (!idle_.empty()) {
      std::unique_ptr<PgConnection> c = std::move(idle_.back());
      idle_.pop_back();
      lock.Unlock();
      if (c->Reusable()) {
        *out = std::move(c);
        uncount();
        return Status::Ok();
      }
      // Ended by the server meanwhile: a restart or a failover ended the
      // others too, so they go without a round trip each.
      c.reset();
      Release(nullptr);
      lock.Lock();
      continue;
    }
    if (open_ < std::max(1, options_.connections)) {
      ++open_;
      lock.Unlock();
      if (!waiting) waiting.emplace(work.blocking);
      Status s = PgConnection::Open(where_, options_.application_name, out);
      if (s.ok()) {
        Reached(**out);
        uncount();
        return s;
      }
      lock.Lock();
      --open_;
      freed_.NotifyOne();
      lock.Unlock();
      const auto now = SteadyClock::now();
      StoreWaitEnds(ends, work.store_wait, now);
      Unreachable(s);
      if (now >= *ends || s.code() != Code::kUnavailable) {
        uncount();
        if (s.code() == Code::kUnavailable) {
          MutexLock state(state_mu_);
          ++failed_;
          if (work.store_wait.count() > 0) {
            s = Status(Code::kUnavailable, "no server answered within " + Seconds(work.store_wait) +
                                               ": " + s.message());
          }
        }
        return s;
      }
      if (!counted) {
        counted = true;
        MutexLock state(state_mu_);
        ++figures_.waiting;
        ++waited_;
      }
      Pause(&pause, *ends, nullptr);  // declared already
      lock.Lock();
      continue;
    }
    // Every connection is lent to a unit that holds it to its end; none of
    // them waits for a connection, so one comes back.
    if (!waiting) {
      lock.Unlock();  // the hook may start a thread: not under the pool's lock
      waiting.emplace(work.blocking);
      lock.Lock();
      continue;  // one may have come back meanwhile
    }
    freed_.Wait(mu_);
  }
}

void PgFileStore::Release(std::unique_ptr<PgConnection> conn) {
  // What the server sent meanwhile is read when the connection is lent
  // again (Acquire).
  if (conn && !conn->Idle()) conn.reset();
  std::vector<std::unique_ptr<PgConnection>> stale;
  {
    MutexLock lock(mu_);
    if (conn) {
      idle_.push_back(std::move(conn));
    } else {
      // Found dead, or closed for a failure: the idle ones went to the same
      // server, and go too.
      --open_;
      stale.swap(idle_);
      open_ -= static_cast<int>(stale.size());
    }
    if (stale.empty()) {
      freed_.NotifyOne();
    } else {
      freed_.NotifyAll();
    }
  }
}

std::string PgFileStore::NextUnitId(bool* trim) {
  const std::uint64_t n = units_.fetch_add(1, std::memory_order_relaxed) + 1;
  *trim = n % kTrimEvery == 0;
  // splitmix64 of the store's seed and the count: distinct within the store.
  std::uint64_t x = unit_seed_ + n * 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  return UnitTime(std::chrono::system_clock::now()) + BigEndian(x);
}

void PgFileStore::Say(const std::string& line) const {
  if (options_.say) options_.say(line);
}

void PgFileStore::Unreachable(const Status& why) {
  {
    MutexLock state(state_mu_);
    if (unreachable_) return;
    unreachable_ = true;
    unreachable_since_ = SteadyClock::now();
    waited_ = failed_ = 0;
    ++figures_.outages;
  }
  Say("store unavailable: " + why.message() + "; tasks wait for it");
}

void PgFileStore::Reached(const PgConnection& conn) {
  std::string line;
  {
    MutexLock state(state_mu_);
    if (!unreachable_) return;
    unreachable_ = false;
    line = "store available again after " + Seconds(SteadyClock::now() - unreachable_since_) +
           ": " + conn.server() + " answered; " + std::to_string(waited_) +
           " tasks waited for it, " + std::to_string(failed_) + " gave up";
  }
  Say(line);
}

void PgFileStore::Resolved(Code outcome, const std::string& text) {
  {
    MutexLock state(state_mu_);
    switch (outcome) {
      case Code::kOk:
        ++figures_.found_committed;
        break;
      case Code::kBackedOut:
        ++figures_.found_backed_out;
        break;
      default:
        ++figures_.undecided;
        break;
    }
  }
  Say(text);
}

PgFileStore::Figures PgFileStore::figures() const {
  MutexLock state(state_mu_);
  Figures f = figures_;
  f.available = !unreachable_;
  return f;
}

Status PgFileStore::Find(PgConnection& conn, std::string_view dataset, const Table** out) {
  if (!IsValidName(dataset, 8)) return Status(Code::kMissing, "not a data set name");
  {
    MutexLock lock(mu_);
    auto it = tables_.find(std::string(dataset));
    if (it != tables_.end()) {
      *out = it->second.get();
      return Status::Ok();
    }
  }
  // Not cached until found: a data set created while the region runs
  // becomes usable.
  auto t = std::make_unique<Table>();
  if (Status s = LookUpDataSet(conn, where_, dataset, &t->attrs); !s.ok()) return s;
  const std::string table = DataSetTable(where_, dataset);
  t->read = "SELECT record FROM " + table + " WHERE key = $1::bytea";
  t->read_update = t->read + " FOR UPDATE";
  // The CASE runs the sub-select only when the hold was had.
  t->hold_read_update = "SELECT h.held, CASE WHEN h.held THEN (" + t->read_update +
                        ") END FROM (SELECT pg_try_advisory_lock($2::int8) AS held OFFSET 0) h";
  t->insert = "INSERT INTO " + table +
              " (key, record) VALUES ($1::bytea, $2::bytea) ON CONFLICT (key) DO NOTHING";
  t->update = "UPDATE " + table + " SET record = $2::bytea WHERE key = $1::bytea";
  t->erase = "DELETE FROM " + table + " WHERE key = $1::bytea";
  auto ranges = [&](const PathAttributes* path, Ranges* out) {
    for (Direction d : {Direction::kForward, Direction::kBackward}) {
      for (bool on_record : {false, true}) {
        out->sql[d == Direction::kForward ? 0 : 1][on_record ? 1 : 0] =
            PgRangeSql(table, path, on_record, d);
      }
    }
  };
  ranges(nullptr, &t->by_key);
  for (const PathAttributes& p : options_.paths) {
    if (p.base != dataset || !Fits(p, t->attrs)) continue;  // Open refuses such a path
    ranges(&p, &t->by_path[p.name]);
    if (p.unique) {
      t->unique.emplace_back(&p, "SELECT key FROM " + table + " WHERE " + PgPathKeySql(p) +
                                     " = $1::bytea AND key <> $2::bytea LIMIT 1");
    }
  }
  MutexLock lock(mu_);
  auto [it, fresh] = tables_.emplace(std::string(dataset), std::move(t));
  *out = it->second.get();
  return Status::Ok();
}

}  // namespace quorvane::filestore
