// Data sets of the PostgreSQL store (pg_store.h) read and filled from
// outside a region: the loader that creates and fills them (a region's first
// start, `quorvane file load`), the reader (`unload`, `info`, the batch
// listings), and both as a StoredDataSet (stored_data_set.h) named by the
// store's URI with dataset=NAME.
//
// Thread-safety: each object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/platform/filestore/path_attributes.h"
#include "app/platform/filestore/pg_connection.h"
#include "app/platform/filestore/stored_data_set.h"

namespace quorvane::filestore {

// Creating and filling data sets, in one transaction on a connection of its
// own, holding the store's set-up lock (so that two regions starting on one
// empty database do not both fill it). The schema and the catalogue are
// created when missing. Nothing is kept unless Commit succeeds.
class PgLoader {
 public:
  static Status Begin(const PgLocation& where, std::unique_ptr<PgLoader>* out);
  ~PgLoader();  // rolls back what is not committed

  // Whether the store has any data set yet.
  Status HasDataSets(bool* any);
  // The shape of `dataset`; kMissing when there is none.
  Status Attributes(std::string_view dataset, FileAttributes* attrs);
  // kExists when there is one already; kBadLength for an impossible shape.
  Status Create(std::string_view dataset, const FileAttributes& attrs);
  // Adds a record (REQUIRES: the data set's record length); kDuplicate when
  // the key is there, the transaction staying usable.
  Status Insert(std::string_view dataset, std::string_view record);
  // Builds `path` over its base: the expression index "path_NAME" on the
  // base's table, noted with the declaration it was built from. An index
  // already built from that declaration is left as it is; one built from
  // another is built anew. kMissing when there is no base; kBadLength when
  // the key does not lie within its records; kDuplicate for a unique path
  // whose alternate key is on more than one record.
  Status BuildPath(const PathAttributes& path);
  // Whether `path`'s index is there as `path` declares it.
  Status HasPath(const PathAttributes& path, bool* built);
  Status Commit();
  // The loader's connection, for statements of its own in the same
  // transaction.
  PgConnection& connection() { return *conn_; }

 private:
  PgLoader(PgLocation where, std::unique_ptr<PgConnection> conn)
      : where_(std::move(where)), conn_(std::move(conn)) {}
  PgLocation where_;
  std::unique_ptr<PgConnection> conn_;
  std::unordered_map<std::string, FileAttributes> shapes_;
  bool done_ = false;
};

// One data set read in one snapshot (a read-only repeatable-read
// transaction on a connection of its own), holding no locks. A pass reads a
// page of records at a time, each page a keyset query on the primary key
// from the last key delivered: memory stays flat whatever the table's size.
class PgReader final : public DataSetReader {
 public:
  // REQUIRES: where.dataset set. kMissing when there is no such data set.
  static Status Open(const PgLocation& where, std::unique_ptr<PgReader>* out);
  ~PgReader() override;

  const FileAttributes& attributes() const override { return attrs_; }
  Status Count(std::uint64_t* n) override;
  // The committed record with `key`, as of the reader's snapshot.
  Status Get(std::string_view key, std::string* record, bool* found) override;
  Status Scan(std::unique_ptr<RecordCursor>* out) override;

 private:
  class Pages;
  PgReader(PgLocation where, std::unique_ptr<PgConnection> conn);

  PgLocation where_;
  std::unique_ptr<PgConnection> conn_;
  FileAttributes attrs_;
  const std::string table_;  // the data set's quoted table
};

// The data set that `uri` (a store's URI) names with dataset=NAME. kInvalid
// when `uri` is not a store's; kMissing when it names no data set.
Status LocatePgDataSet(std::string_view uri, std::unique_ptr<StoredDataSet>* out);

}  // namespace quorvane::filestore
