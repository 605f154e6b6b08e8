// One data set read or filled from outside a region (by `quorvane file` and
// by the batch listings), wherever it is stored: a keyed file named by its
// path (keyed_data_set.h) or a data set of a PostgreSQL store named by the
// store's URI with dataset=NAME (pg_data_set.h). Callers see only the
// classes below and never which store is underneath.
//
//   StoredDataSet  a data set named, not yet opened: created, checked, or
//                  opened for reading or for filling
//   DataSetReader  its shape, a record by key, the count, passes in key order
//   RecordCursor   one pass, positioned by the last key it delivered
//   DataSetWriter  records added in one transaction, kept only by Commit
//
// Thread-safety: each object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/base/status.h"
#include "app/platform/filestore/file_attributes.h"
#include "app/platform/filestore/path_attributes.h"

namespace quorvane::filestore {

// A pass over a data set's records in ascending key order, in its reader's
// snapshot. Memory stays flat whatever the data set's size.
class RecordCursor {
 public:
  virtual ~RecordCursor() = default;
  // Sets *got and points *record at the next record (record_length bytes,
  // valid until the next call); *got is false at the end. A record of
  // another length ends the pass with an error.
  virtual Status Next(std::string_view* record, bool* got) = 0;
};

// A data set opened for reading. It sees the data set as it was committed
// when it opened (a keyed file read alone) or as it is committed (a keyed
// file beside a writer, see keyed_file_guard.cc); a PostgreSQL reader keeps
// one snapshot from its open to its end.
class DataSetReader {
 public:
  virtual ~DataSetReader() = default;

  virtual const FileAttributes& attributes() const = 0;
  virtual Status Count(std::uint64_t* n) = 0;
  // Sets *found; on found, *record holds the record.
  // REQUIRES: key.size() == key_length.
  virtual Status Get(std::string_view key, std::string* record, bool* found) = 0;
  // A new pass from the first record. Several passes may be open at once;
  // they share the reader, which must outlive them.
  virtual Status Scan(std::unique_ptr<RecordCursor>* out) = 0;
};

// Records added to a data set, and a data set created, in one transaction:
// nothing of it is seen by anyone until Commit succeeds, and a writer
// destroyed before that leaves the data set as it was (or not there).
class DataSetWriter {
 public:
  virtual ~DataSetWriter() = default;

  virtual const FileAttributes& attributes() const = 0;
  // True when the data set is new: created by this writer.
  virtual bool created() const = 0;
  // Adds a record of record_length bytes; kDuplicate when its key is there
  // already (in the data set or added before), the transaction staying
  // usable.
  virtual Status Insert(std::string_view record) = 0;
  // Whether the data set held `key` before this writer changed it.
  virtual Status HeldBefore(std::string_view key, bool* held) = 0;
  // Builds `path` (whose base is this data set) over the records in the
  // same transaction, unless it is there with that alternate key already
  // (the store then keeps it in step with every insert). kBadLength when
  // its key does not lie within the records; kDuplicate for a unique path
  // whose alternate key is on more than one record.
  virtual Status BuildPath(const PathAttributes& path) = 0;
  // Ends the writer, keeping what it did only on success. Nothing but its
  // destruction may follow.
  virtual Status Commit() = 0;
};

// What a full check of a data set found.
struct DataSetCheck {
  FileAttributes attributes;
  std::uint64_t records = 0;
  // Empty, or what the data set is still to get: a keyed file whose
  // directory's unit-of-work log holds units of work that an earlier region
  // did not write to it in full.
  std::string pending;
};

class StoredDataSet {
 public:
  virtual ~StoredDataSet() = default;

  // The path, or the URI without its password.
  virtual const std::string& shown() const = 0;
  // The data set's name: a keyed file's name without ".db" (empty when that
  // is no data set name), the URI's dataset=NAME.
  virtual std::string name() const = 0;

  // kExists ("NAME: already exists") when there is one; kBadLength for an
  // impossible shape.
  virtual Status Create(const FileAttributes& attrs) = 0;
  // Opens the data set for reading without changing it by a byte.
  // kMissing, kNoAccess or kNotKeyed when it cannot be read, with the
  // store's own words.
  virtual Status OpenReader(std::unique_ptr<DataSetReader>* out) = 0;
  // The refusal of OpenReader as the tools give it: a keyed file that is
  // not there or not a keyed file is "PATH: no such file" or "PATH: not a
  // keyed file"; anything else as it is.
  virtual Status Briefly(const Status& refusal) const = 0;
  // Opens the data set for adding records, creating it with `create` when it
  // is not there. kMissing ("NAME: no such file" or "no such data set")
  // without `create`; kBusy when a program reading a keyed file keeps it;
  // kNotKeyed when it is damaged (a keyed file is checked in full first).
  virtual Status OpenWriter(const std::optional<FileAttributes>& create,
                            std::unique_ptr<DataSetWriter>* out) = 0;
  // kBusy, naming the region, when a running region uses the data set and
  // would not know of a writer from outside: a region holding a keyed
  // file's directory, whose record holds know nothing of such a writer. A
  // PostgreSQL store holds records in the database: never.
  virtual Status CheckNoRegion() const = 0;
  // True when `path` is the very file that holds the data set.
  virtual bool StoredIn(const std::string& path) const = 0;
  // Whether `path` (whose base is this data set) is built with that
  // alternate key. kMissing, kNoAccess or kNotKeyed as OpenReader.
  virtual Status HasPath(const PathAttributes& path, bool* built) = 0;
  // Checks the data set in full (for a keyed file: every page and every
  // record, see keyed_file_check.h). kNotKeyed naming the first problem;
  // kInvalid for a store that checks its own pages.
  virtual Status Check(DataSetCheck* result) = 0;
};

// The data set at `where`: a keyed file's path, or a store's URI with
// dataset=NAME. kInvalid when `where` is written as a URI but is not a
// store's; kMissing when the URI names no data set.
Status LocateDataSet(std::string_view where, std::unique_ptr<StoredDataSet>* out);

}  // namespace quorvane::filestore
