// The unit-of-work log of a data directory (`<data dir>/units.log`): what
// makes a unit of work that changes several data sets atomic on the
// embedded store, where each data set is a database of its own.
//
// Order of operations for a unit of work (BufferedFileStore::Commit):
//   1. its changes, as after-images by data set, go to the log as one
//      record, and the log is synced (fdatasync) once: the commit point.
//      Units that commit at the same time share the write and the sync
//      (group commit): one sync per batch, however many data sets.
//   2. each data set gets its part in one SQLite transaction, in name
//      order. These commits are not synced (synchronous=NORMAL in WAL: a
//      killed process loses none of them; a power loss may lose the last
//      ones, which the log still holds).
//   3. once every part is written, a "finished" record is appended (not
//      synced; it only tells `quorvane file check` which units are done),
//      with the next batch of step 1, or at once when no unit is in flight.
//      A killed process may thus leave the last few units written in full
//      but not marked so: the next start writes them again, changing
//      nothing.
//   4. when no unit is between 1 and 3 and the log has grown past
//      kTrimBytes (or past kForceTrimBytes, new units waiting meanwhile),
//      and when the store closes, every data set written since the last
//      trim is synced and the log is cut back to its header.
//
// Recovery: the store's open (before a region serves anything) reads the
// log up to its first torn or damaged record and writes every unit in it
// again, in log order, to its data sets as after-images (a record put
// whether it is there or not, a deletion of a missing key is none), so
// that writing a unit twice changes nothing; then it syncs the data sets
// and cuts the log back. A unit is thus whole after any crash: it was
// logged in full (and is written at the next start), or its record is torn
// and its task was never told it committed (and nothing of it was
// written). Record holds keep two units from changing one record at once,
// so log order is the order of their writes to each record, and writing
// them all again in that order leaves every record as the last unit made
// it.
//
// File format (little-endian; never change without a new magic):
//   header   8 bytes "QRVULOG1", u64 generation
//   record   u32 length of the payload (0: the end), u32 CRC-32C of the
//            generation's 8 bytes and the payload, payload
//   payload  u8 type, then
//     kUnit      u64 unit id, u16 parts; per part: u8 name length, name,
//                u32 changes; per change: u8 kind (1 add, 2 replace,
//                3 delete), u32 length, bytes (the record, or the key)
//     kFinished  u64 unit id
// A record whose length runs past the end of the file, or whose checksum
// or payload does not check, ends the log: a write cut short by a crash is
// ignored with everything after it. The file is kept at least 512 KiB long,
// zeros written once, so that the sync of a record written into it flushes
// no change of its size; cutting it back is a new generation in the header
// (and a zero length after it), so that the records of an earlier one, left
// behind, no longer check.
//
// Readers beside a running region (the batch listings, `quorvane file
// unload`) read each data set on its own: they may see one data set of a
// unit changed and another not yet, a moment apart (between steps 2 of
// the same unit); a region never serves that state to its own tasks (the
// unit's record holds last until its last data set is written).
//
// Thread-safety: UnitLog may be used from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/base/mutex.h"
#include "app/platform/base/status.h"
#include "app/platform/filestore/buffered_store.h"

namespace quorvane::filestore {

// The log's file name in a data directory (not `.db`: it is no data set).
inline constexpr char kUnitLogName[] = "units.log";

// A unit of work as the log holds it.
struct LoggedUnit {
  struct Part {
    std::string dataset;
    std::vector<Change> changes;
  };
  std::uint64_t id = 0;
  std::vector<Part> parts;
  bool finished = false;  // a finished record follows it
};

// Reads the log at `path`: its whole unit records in log order. No file,
// or one cut short before its header, holds none. kNotKeyed when the file
// is not a unit-of-work log.
Status ReadUnitLog(const std::string& path, std::vector<LoggedUnit>* units);

// Appends to the log of a data directory. Open it only after the units it
// holds are written again (the store's open does so): it starts empty.
class UnitLog {
 public:
  // Past this, the log is cut back once no unit is in flight.
  static constexpr std::uint64_t kTrimBytes = 256u << 10;
  // Past this, new units wait (up to kForceTrimWait) for those in flight,
  // so that the log stays small under a load that never pauses.
  static constexpr std::uint64_t kForceTrimBytes = 16u << 20;
  static constexpr auto kForceTrimWait = std::chrono::seconds(1);

  // Syncs every data set written since the last call; the log is cut back
  // only once it succeeded.
  using SyncDataSets = std::function<Status()>;

  // Creates the log at `path` or cuts an existing one back to its header.
  static Status Open(const std::string& path, SyncDataSets sync, std::unique_ptr<UnitLog>* out);
  ~UnitLog();
  UnitLog(const UnitLog&) = delete;
  UnitLog& operator=(const UnitLog&) = delete;

  // The commit point of `unit`: its record is written and synced, shared
  // with the units appended at the same time. On success *id names it for
  // Finished. On failure nothing of it is in the log (kIoError, kNoSpace),
  // or kUnavailable when that cannot be known; the log then takes no more.
  Status Append(const std::vector<DataSetChanges>& unit, std::uint64_t* id);
  // Every part of unit `id` is written to its data set.
  void Finished(std::uint64_t id);
  // Cuts the log back when no unit is in flight. Called when the store
  // closes.
  void Close();

 private:
  struct Pending {
    std::uint64_t id = 0;
    std::string payload;
    Status status;
    bool done = false;
  };
  UnitLog(std::string path, int fd, std::uint64_t generation, SyncDataSets sync);

  // Writes `bytes` at the end, syncing when `sync`. REQUIRES: the caller is
  // the writer (writing_ set by it).
  Status WriteAtEnd(const std::string& bytes, bool sync) EXCLUDES(mu_);
  // Syncs the data sets and cuts the log back to the start of `generation`.
  // REQUIRES: as WriteAtEnd, and no unit in flight.
  Status Trim(std::uint64_t generation) EXCLUDES(mu_);
  // The finished records not yet written, framed; none are left.
  std::string TakeFinished() REQUIRES(mu_);
  // Becomes the writer, waiting for the one there is.
  void BecomeWriter() REQUIRES(mu_);
  void StopWriting() REQUIRES(mu_);
  // Cuts back if nothing is in flight and the log is past `bytes`.
  // REQUIRES: as WriteAtEnd.
  void TrimIfIdle(std::uint64_t bytes) REQUIRES(mu_);

  const std::string path_;
  const int fd_;
  const SyncDataSets sync_;

  mutable Mutex mu_;
  CondVar cv_;
  bool writing_ GUARDED_BY(mu_) = false;      // one thread writes the file at a time
  bool broken_ GUARDED_BY(mu_) = false;       // a failed write could not be undone
  bool cut_waiting_ GUARDED_BY(mu_) = false;  // a forced cut waits for in_flight_
  std::uint64_t end_ GUARDED_BY(mu_) = 0;
  std::uint64_t next_id_ GUARDED_BY(mu_) = 1;
  std::vector<Pending*> queue_ GUARDED_BY(mu_);
  std::uint64_t generation_ GUARDED_BY(mu_) = 0;         // since the last cut
  std::vector<std::uint64_t> finished_ GUARDED_BY(mu_);  // not yet written
  std::vector<std::uint64_t> in_flight_ GUARDED_BY(mu_);
};

}  // namespace quorvane::filestore
