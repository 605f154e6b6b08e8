/*
 * Keeps fixed-length keyed records in PostgreSQL, one table per data set, with its record and key
 * lengths in a catalogue table. A load is one transaction: the loader sets up the schema, then
 * creates, inserts and builds path indexes inside it, and only a commit keeps the work, since the
 * destructor otherwise rolls back. Reads go through a separate connection with one snapshot, and a
 * full pass fetches pages in key order. LocatePgDataSet turns a store URI into an object that
 * holds just the location and opens a fresh reader or loader when asked to work.
 */
#include "app/platform/filestore/pg_data_set.h"

#include <cstdlib>
#include <utility>

#include "app/platform/filestore/pg_store.h"

namespace quorvane::filestore {
namespace {

// Serves both as the LIMIT of a page query and as the test for the last page: a page with fewer
// rows ends the pass, so the two uses must stay equal.
constexpr int kPageRows = 1000;

// The index of a path, as its name alone and qualified by the schema.
std::string PathIndex(const PathAttributes& path) { return QuoteIdent("path_" + path.name); }
// Used for looking up, dropping and commenting on the index. CREATE INDEX takes the bare name
// instead, because PostgreSQL puts an index in its table's schema and accepts no schema there.
std::string QualifiedPathIndex(const PgLocation& where, const PathAttributes& path) {
  return QuoteIdent(where.schema) + "." + PathIndex(path);
}

// What a path's index is noted with: the declaration it was built from.
// Made of a checked name and numbers only.
std::string PathNote(const PathAttributes& path) {
  // A unique path over ORDERS at offset 4, length 6 gives "path over ORDERS: offset 4, length 6,
  // unique". The text is compared whole with the stored comment, so changing its wording makes
  // indexes noted earlier count as not built.
  return "path over " + path.base + ": offset " + std::to_string(path.key_offset) + ", length " +
         std::to_string(path.key_length) + (path.unique ? ", unique" : ", not unique");
}

}  // namespace

// Compares the comment stored on the index with the note this declaration would give. to_regclass
// yields null for an absent index and obj_description null for one without a comment; coalesce
// makes both an empty string, which never equals a note. An index of the same name built from
// another declaration therefore also counts as not built.
Status PgPathBuilt(PgConnection& conn, const PgLocation& where, const PathAttributes& path,
                   bool* built) {
  *built = false;
  if (!IsValidName(path.name, 8) || !IsValidName(path.base, 8)) {
    return Status(Code::kInvalid, "not a path name: " + path.name);
  }
  PgResult r;
  Status s = conn.Run("path", "SELECT coalesce(obj_description(to_regclass($1), 'pg_class'), '')",
                      {PgParam::Text(QualifiedPathIndex(where, path))}, &r);
  if (s.ok()) *built = r.rows() == 1 && r.value(0, 0) == PathNote(path);
  return s;
}

// ---------------------------------------------------------------------------
// The loader.

Status PgLoader::Begin(const PgLocation& where, std::unique_ptr<PgLoader>* out) {
  std::unique_ptr<PgConnection> conn;
  if (Status s = PgConnection::Open(where, "quorvane file", &conn); !s.ok()) return s;
  // The loader owns the connection before BEGIN is sent, so each early return below destroys it
  // and rolls back whatever was done.
  std::unique_ptr<PgLoader> loader(new PgLoader(where, std::move(conn)));
  PgConnection& c = *loader->conn_;
  if (Status s = c.Simple("BEGIN", "BEGIN"); !s.ok()) return s;
  // One set-up at a time: the id is no data set's (names are never empty).
  Status s = c.Run("set-up lock", "SELECT pg_advisory_xact_lock($1::int8)",
                   {PgParam::Text(std::to_string(PgHoldId(where.schema, "", "")))});
  // The advisory lock comes first because CREATE ... IF NOT EXISTS can still fail when two
  // sessions create the same object at once. It is a transaction lock, so it is held until this
  // load commits or rolls back, not just during set-up.
  if (s.ok()) s = c.Simple("schema", "CREATE SCHEMA IF NOT EXISTS " + QuoteIdent(where.schema));
  if (s.ok()) {
    s = c.Simple("catalogue", "CREATE TABLE IF NOT EXISTS " + CatalogueTable(where) +
                                  " (name text PRIMARY KEY, record_length integer NOT NULL, "
                                  "key_length integer NOT NULL)");
  }
  if (s.ok()) {
    s = c.Simple("committed units",
                 "CREATE TABLE IF NOT EXISTS " + UnitTable(where) + " (unit bytea PRIMARY KEY)");
  }
  if (!s.ok()) return s;
  *out = std::move(loader);
  return Status::Ok();
}

PgLoader::~PgLoader() {
  // Nothing can be reported from here, so the outcome of the rollback is dropped.
  if (!done_) conn_->Simple("ROLLBACK", "ROLLBACK");
}

Status PgLoader::HasDataSets(bool* any) {
  PgResult r;
  Status s = conn_->Simple("catalogue", "SELECT 1 FROM " + CatalogueTable(where_) + " LIMIT 1", &r);
  if (s.ok()) *any = r.rows() > 0;
  return s;
}

// The first successful look-up is remembered for the loader's life, which spares Insert a query
// per record. Failures are not remembered: a data set that was missing can be created and then
// found.
Status PgLoader::Attributes(std::string_view dataset, FileAttributes* attrs) {
  auto it = shapes_.find(std::string(dataset));
  if (it != shapes_.end()) {
    *attrs = it->second;
    return Status::Ok();
  }
  if (Status s = LookUpDataSet(*conn_, where_, dataset, attrs); !s.ok()) return s;
  shapes_.emplace(std::string(dataset), *attrs);
  return Status::Ok();
}

Status PgLoader::Create(std::string_view dataset, const FileAttributes& a) {
  if (!IsValidName(dataset, 8)) return Status(Code::kInvalid, "not a data set name");
  // A key is the leading part of its record, hence the last test: key length 10 with record length
  // 8 is refused.
  if (a.record_length < 1 || a.record_length > kMaxRecordLength || a.key_length < 1 ||
      a.key_length > kMaxKeyLength || a.key_length > a.record_length) {
    return Status(Code::kBadLength,
                  "record length 1 to 32767, key length 1 to 255 and at most "
                  "the record length");
  }
  FileAttributes existing;
  Status s = Attributes(dataset, &existing);
  if (s.ok()) return Status(Code::kExists, "data set " + std::string(dataset) + " exists");
  // Only kMissing lets the creation go on; another failure does not tell whether the data set
  // exists.
  if (s.code() != Code::kMissing) return s;
  // The lengths are checked numbers: the one place they are written into SQL.
  const std::string k = std::to_string(a.key_length), n = std::to_string(a.record_length);
  // The table itself enforces the record's shape. With key length 4 and record length 80, a row
  // needs a 4-byte key, an 80-byte record, and the record's first 4 bytes (substr counts from 1)
  // equal to the key.
  s = conn_->Simple("create", "CREATE TABLE " + DataSetTable(where_, dataset) +
                                  " (key bytea PRIMARY KEY CHECK (octet_length(key) = " + k +
                                  "), record bytea NOT NULL CHECK (octet_length(record) = " + n +
                                  " AND substr(record, 1, " + k + ") = key))");
  if (s.ok()) {
    // Written in the same transaction as the table, so other sessions see both or neither.
    s = conn_->Run("catalogue",
                   "INSERT INTO " + CatalogueTable(where_) +
                       " (name, record_length, key_length) VALUES ($1, $2::integer, $3::integer)",
                   {PgParam::Text(dataset), PgParam::Text(n), PgParam::Text(k)});
  }
  if (s.ok()) shapes_.emplace(std::string(dataset), a);
  return s;
}

// A key already present is skipped by ON CONFLICT and shows as no row changed. Left to fail, the
// statement would put the whole transaction in the failed state; this way the caller gets
// kDuplicate and can go on loading. The clause covers the primary key only: a clash in a unique
// path's index, or a record of the wrong length, is still an error that fails the transaction.
Status PgLoader::Insert(std::string_view dataset, std::string_view record) {
  FileAttributes a;
  if (Status s = Attributes(dataset, &a); !s.ok()) return s;
  PgResult r;
  Status s =
      conn_->Run("load",
                 "INSERT INTO " + DataSetTable(where_, dataset) +
                     " (key, record) VALUES ($1::bytea, $2::bytea) ON CONFLICT (key) DO "
                     "NOTHING",
                 {PgParam::Bytes(record.substr(0, a.key_length)), PgParam::Bytes(record)}, &r);
  if (s.ok() && !r.affected()) return Status(Code::kDuplicate, "duplicate key");
  return s;
}

// The same test as PgPathBuilt, run inside the load's own transaction, so it also sees an index
// built here and not yet committed.
Status PgLoader::HasPath(const PathAttributes& path, bool* built) {
  *built = false;
  if (!IsValidName(path.name, 8) || !IsValidName(path.base, 8)) {
    return Status(Code::kInvalid, "not a path name: " + path.name);
  }
  PgResult r;
  Status s = conn_->Run("path", "SELECT coalesce(obj_description(to_regclass($1), 'pg_class'), '')",
                        {PgParam::Text(QualifiedPathIndex(where_, path))}, &r);
  if (s.ok()) *built = r.rows() == 1 && r.value(0, 0) == PathNote(path);
  return s;
}

// Can be called again for the same path: an index whose note matches is left alone. One with the
// same name but another declaration, or no note, is dropped and built anew from the records now in
// the table, including those this load inserted.
Status PgLoader::BuildPath(const PathAttributes& path) {
  FileAttributes a;
  Status s = Attributes(path.base, &a);
  if (!s.ok()) return s;
  if (!Fits(path, a)) {
    return Status(Code::kBadLength,
                  "path " + path.name + ": its key (offset " + std::to_string(path.key_offset) +
                      ", length " + std::to_string(path.key_length) + ") does not lie within the " +
                      std::to_string(a.record_length) + "-byte records of " + path.base);
  }
  bool built = false;
  // HasPath also checks both names, which must happen before they are written into the statements
  // below.
  if (s = HasPath(path, &built); !s.ok() || built) return s;
  // Names and numbers checked above: the one place they are written into SQL.
  s = conn_->Simple("path", "DROP INDEX IF EXISTS " + QualifiedPathIndex(where_, path));
  if (s.ok()) {
    s = conn_->Simple("path", std::string("CREATE ") + (path.unique ? "UNIQUE " : "") + "INDEX " +
                                  PathIndex(path) + " ON " + DataSetTable(where_, path.base) +
                                  " (" + PgPathKeySql(path) + ")");
    // The failed CREATE INDEX also fails the transaction, so the load cannot be committed after
    // this, and the old index dropped above comes back with the rollback.
    if (s.code() == Code::kDuplicate) {
      return Status(Code::kDuplicate, "unique path " + path.name +
                                          ": an alternate key is on "
                                          "more than one record of " +
                                          path.base);
    }
  }
  if (s.ok()) {
    // COMMENT ON takes a literal rather than a bound parameter, so the note is written into the
    // statement. It is what HasPath and PgPathBuilt later look for; without it the index would be
    // rebuilt on the next call.
    s = conn_->Simple("path", "COMMENT ON INDEX " + QualifiedPathIndex(where_, path) + " IS '" +
                                  PathNote(path) + "'");
  }
  return s;
}

Status PgLoader::Commit() {
  PgResult r;
  Status s = conn_->Simple("COMMIT", "COMMIT", &r);
  // Set even when COMMIT fails, so the destructor does not send a ROLLBACK after it.
  done_ = true;
  // PostgreSQL answers COMMIT in a failed transaction without an error, but with the tag ROLLBACK.
  // Without this test such a load would be reported as kept.
  if (s.ok() && r.status() != "COMMIT") {
    return Status(Code::kIoError, "the database rolled the load back");
  }
  return s;
}

// ---------------------------------------------------------------------------
// The reader.

PgReader::PgReader(PgLocation where, std::unique_ptr<PgConnection> conn)
    : where_(std::move(where)),
      conn_(std::move(conn)),
      table_(DataSetTable(where_, where_.dataset)) {}

Status PgReader::Open(const PgLocation& where, std::unique_ptr<PgReader>* out) {
  std::unique_ptr<PgConnection> conn;
  if (Status s = PgConnection::Open(where, "quorvane reader", &conn); !s.ok()) return s;
  std::unique_ptr<PgReader> reader(new PgReader(where, std::move(conn)));
  // One snapshot for every page, holding no locks.
  Status s = reader->conn_->Simple("BEGIN", "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  // PostgreSQL takes the snapshot at the first query after BEGIN, not at BEGIN itself; later
  // commits by others stay unseen for the reader's whole life.
  if (s.ok()) s = LookUpDataSet(*reader->conn_, where, where.dataset, &reader->attrs_);
  if (s.code() == Code::kMissing) {
    return Status(Code::kMissing, where.shown + ": no such data set");
  }
  if (!s.ok()) return s;
  *out = std::move(reader);
  return Status::Ok();
}

PgReader::~PgReader() { conn_->Simple("ROLLBACK", "ROLLBACK"); }

Status PgReader::Count(std::uint64_t* n) {
  PgResult r;
  // Results arrive in binary, so the count is cast to text to be parsed as decimal digits.
  Status s = conn_->Run("count", "SELECT count(*)::text FROM " + table_, {}, &r);
  if (!s.ok()) return s;
  *n = std::strtoull(std::string(r.value(0, 0)).c_str(), nullptr, 10);
  return Status::Ok();
}

Status PgReader::Get(std::string_view key, std::string* record, bool* found) {
  PgResult r;
  Status s = conn_->Run("read", "SELECT record FROM " + table_ + " WHERE key = $1::bytea",
                        {PgParam::Bytes(key)}, &r);
  if (!s.ok()) return s;
  *found = r.rows() == 1;
  // Copied, because the value points into the result, which is freed on return.
  if (*found) *record = std::string(r.value(0, 0));
  return Status::Ok();
}

// A pass, a page at a time: the first page from the start, each next one
// from the last key of the one before.
class PgReader::Pages final : public RecordCursor {
 public:
  // Continuing after the last key, rather than by OFFSET, lets the primary key index find each
  // page's start without stepping over the rows already read.
  explicit Pages(PgReader& reader)
      : reader_(reader),
        first_("SELECT key, record FROM " + reader.table_ + " ORDER BY key LIMIT " +
               std::to_string(kPageRows)),
        after_("SELECT key, record FROM " + reader.table_ +
               " WHERE key > $1::bytea ORDER BY key LIMIT " + std::to_string(kPageRows)) {}

  // Hands out one record at a time and queries only when the current page is used up. The view in
  // *record points into that page, so it must be copied if it is needed after the next call. At
  // the end of the pass the result is Ok with *got false, and further calls repeat that without a
  // query.
  Status Next(std::string_view* record, bool* got) override {
    *got = false;
    if (next_row_ >= page_.rows()) {
      if (done_) return Status::Ok();
      PgResult r;
      Status s = started_ ? reader_.conn_->Run("read", after_, {PgParam::Bytes(last_key_)}, &r)
                          : reader_.conn_->Run("read", first_, {}, &r);
      if (!s.ok()) return s;
      started_ = true;
      page_ = std::move(r);
      next_row_ = 0;
      // With 2500 records the pages hold 1000, 1000 and 500, and the short third one ends the
      // pass. With exactly 2000 the second page is full, so a third query is needed and returns no
      // rows.
      if (page_.rows() < kPageRows) done_ = true;
      if (page_.rows() == 0) return Status::Ok();
      last_key_ = std::string(page_.value(page_.rows() - 1, 0));
    }
    *record = page_.value(next_row_++, 1);
    // *got is still false here, so a record that disagrees with the catalogue's length is not
    // delivered.
    if (record->size() != reader_.attrs_.record_length) {
      return Status(Code::kIoError, reader_.where_.shown + ": a record of " +
                                        std::to_string(record->size()) + " bytes");
    }
    *got = true;
    return Status::Ok();
  }

 private:
  // The cursor borrows the reader's connection and snapshot, so it must not outlive the reader.
  PgReader& reader_;
  const std::string first_, after_;
  PgResult page_;
  int next_row_ = 0;
  std::string last_key_;
  bool started_ = false, done_ = false;
};

Status PgReader::Scan(std::unique_ptr<RecordCursor>* out) {
  *out = std::make_unique<Pages>(*this);
  return Status::Ok();
}

// ---------------------------------------------------------------------------
// A data set of the store as a StoredDataSet.

namespace {

// The writing side of one load, holding the loader and with it the open transaction. Destroying
// the writer without Commit destroys the loader, which rolls everything back.
class PgWriter final : public DataSetWriter {
 public:
  PgWriter(PgLocation where, std::unique_ptr<PgLoader> loader, const FileAttributes& attrs,
           bool created)
      : where_(std::move(where)), loader_(std::move(loader)), attrs_(attrs), created_(created) {}

  const FileAttributes& attributes() const override { return attrs_; }
  bool created() const override { return created_; }
  Status Insert(std::string_view record) override {
    return loader_->Insert(where_.dataset, record);
  }
  // A second session sees the data set as it was before the load.
  Status HeldBefore(std::string_view key, bool* held) override {
    *held = false;
    // A table created by this load is invisible to other sessions until the commit, so a reader
    // would answer kMissing; nothing was held before in that case.
    if (created_) return Status::Ok();
    // Each call opens a connection of its own, which makes this costly to ask for every record.
    std::unique_ptr<PgReader> before;
    std::string record;
    Status s = PgReader::Open(where_, &before);
    if (s.ok()) s = before->Get(key, &record, held);
    return s;
  }
  Status BuildPath(const PathAttributes& path) override {
    Status s = loader_->BuildPath(path);
    // These two are passed on unchanged; other failures get the data set's shown URI in front.
    if (s.ok() || s.code() == Code::kUnavailable || s.code() == Code::kLost) return s;
    return Status(s.code(), where_.shown + ": " + s.message());
  }
  Status Commit() override { return loader_->Commit(); }

 private:
  const PgLocation where_;
  std::unique_ptr<PgLoader> loader_;
  const FileAttributes attrs_;
  const bool created_;
};

// Holds no connection, so a database that cannot be reached shows up in the single operations, not
// when the object is made.
class PgDataSet final : public StoredDataSet {
 public:
  explicit PgDataSet(PgLocation where) : where_(std::move(where)) {}

  const std::string& shown() const override { return where_.shown; }
  std::string name() const override { return where_.dataset; }

  // The reader is opened first because the index look-up alone would answer a plain "not built"
  // for a missing data set, the same as for an existing one without the path.
  Status HasPath(const PathAttributes& path, bool* built) override {
    std::unique_ptr<PgReader> reader;  // refuses a data set that is not there
    if (Status s = PgReader::Open(where_, &reader); !s.ok()) return s;
    std::unique_ptr<PgConnection> conn;
    Status s = PgConnection::Open(where_, "quorvane file", &conn);
    if (s.ok()) s = PgPathBuilt(*conn, where_, path, built);
    return s;
  }

  Status Create(const FileAttributes& attrs) override {
    std::unique_ptr<PgLoader> load;
    Status s = PgLoader::Begin(where_, &load);
    if (s.ok()) s = load->Create(where_.dataset, attrs);
    // Returning without Commit destroys the loader, which rolls back the set-up done by Begin too.
    if (s.code() == Code::kExists) return Status(Code::kExists, where_.shown + ": already exists");
    if (s.ok()) s = load->Commit();
    return s;
  }

  Status OpenReader(std::unique_ptr<DataSetReader>* out) override {
    std::unique_ptr<PgReader> reader;
    // On failure the reader stays null, so *out is emptied rather than left as it was.
    Status s = PgReader::Open(where_, &reader);
    *out = std::move(reader);
    return s;
  }

  Status Briefly(const Status& refusal) const override { return refusal; }

  // One transaction: the data set is created in it when missing, so a
  // failed load leaves no trace.
  Status OpenWriter(const std::optional<FileAttributes>& create,
                    std::unique_ptr<DataSetWriter>* out) override {
    // A writer the caller still holds is destroyed before Begin. Its rollback releases the set-up
    // lock, which Begin would otherwise wait for when both use the same schema.
    out->reset();
    std::unique_ptr<PgLoader> load;
    if (Status s = PgLoader::Begin(where_, &load); !s.ok()) return s;
    FileAttributes attrs;
    // For an existing data set the stored attributes win and `create` is not looked at.
    Status s = load->Attributes(where_.dataset, &attrs);
    // Kept apart because Create overwrites the status; the writer needs it later as created().
    const bool missing = s.code() == Code::kMissing;
    if (missing) {
      if (!create) return Status(Code::kMissing, where_.shown + ": no such data set");
      attrs = *create;
      s = load->Create(where_.dataset, attrs);
    }
    if (!s.ok()) return s;
    *out = std::make_unique<PgWriter>(where_, std::move(load), attrs, missing);
    return Status::Ok();
  }

  Status CheckNoRegion() const override { return Status::Ok(); }
  bool StoredIn(const std::string&) const override { return false; }

  Status Check(DataSetCheck*) override {
    return Status(Code::kInvalid, where_.shown +
                                      ": check is for keyed files on disk (PostgreSQL checks "
                                      "its own pages)");
  }

 private:
  const PgLocation where_;
};

}  // namespace

// Only reads the URI and makes no connection: whether the data set exists is found out when it is
// opened. A URI without dataset= names a store as a whole and is refused here.
Status LocatePgDataSet(std::string_view uri, std::unique_ptr<StoredDataSet>* out) {
  PgLocation where;
  if (Status s = ParsePgUri(uri, &where); !s.ok()) return s;
  if (where.dataset.empty()) {
    return Status(Code::kMissing, where.shown + ": no data set named (dataset=NAME)");
  }
  *out = std::make_unique<PgDataSet>(std::move(where));
  return Status::Ok();
}

}  // namespace quorvane::filestore
