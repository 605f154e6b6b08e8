// The embedded store: <data dir>/<DATASET>.db per data set (keyed_file.h),
// a pool of read connections per data set and one writer with group commit,
// under the buffered store's units of work and record holds, with the
// directory's unit-of-work log (unit_log.h) making each unit whole.
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/platform/base/mutex.h"
#include "app/platform/filestore/buffered_store.h"
#include "app/platform/filestore/unit_log.h"

namespace quorvane::filestore {

// What the store's open found in the log of an earlier run.
struct Recovery {
  std::uint64_t units = 0;       // units of work written again
  std::uint64_t unfinished = 0;  // of them, those not written in full before
};

// The keyed files of one directory as data sets, with the paths declared
// over them (each an index of its base file, see keyed_file_paths.cc), and
// the directory's log. A base file opened without a declared path, or with
// one whose key is not the declared one, gets it built as declared before
// it is used.
class SqliteDataSets final : public DataSets {
 public:
  explicit SqliteDataSets(std::string data_dir, std::vector<PathAttributes> paths = {});
  // Cuts the log back when no unit is in flight (a clean stop leaves it
  // empty).
  ~SqliteDataSets() override;
  // Writes again every unit of work the log holds from an earlier run (so
  // that each is whole), syncs them and starts the log afresh. Done once;
  // the first Log does it when nobody did before. The first problem,
  // naming the data set or the log; nothing can commit then.
  Status Open(Recovery* recovery = nullptr);
  Status Find(std::string_view name, DataSet** out) override;
  const PathAttributes* FindPath(std::string_view name) const override;
  Status Log(const std::vector<DataSetChanges>& unit, std::uint64_t* ticket) override;
  void Written(std::uint64_t ticket) override;

 private:
  class SqliteDataSet;
  Status OpenLocked(Recovery* recovery) REQUIRES(open_mu_);
  // Syncs every data set written since the last call (and the directory).
  Status SyncWritten();

  std::string data_dir_;
  const std::vector<PathAttributes> paths_;
  Mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<SqliteDataSet>> open_ GUARDED_BY(mu_);
  // Whether commits are synced by the log (set once at Open, read by Find).
  bool logged_ GUARDED_BY(mu_) = false;

  Mutex open_mu_;
  Status open_status_ GUARDED_BY(open_mu_);
  bool opened_ GUARDED_BY(open_mu_) = false;
  std::atomic<UnitLog*> log_{nullptr};  // set once Open succeeded
  std::unique_ptr<UnitLog> log_owner_ GUARDED_BY(open_mu_);
};

class SqliteFileStore final : public FileStore {
 public:
  explicit SqliteFileStore(std::string data_dir, std::vector<PathAttributes> paths = {})
      : files_(std::move(data_dir), std::move(paths)), store_(files_) {}
  // Finishes what an earlier run left in the log (SqliteDataSets::Open):
  // call it before serving anything. A unit's commit does it otherwise.
  Status Open(Recovery* recovery = nullptr) { return files_.Open(recovery); }
  std::unique_ptr<UnitOfWork> Begin(const WorkOptions& options) override {
    return store_.Begin(options);
  }
  const PathAttributes* FindPath(std::string_view name) const override {
    return store_.FindPath(name);
  }
  // The files underneath (for a test store that fails some of them).
  DataSets& data_sets() { return files_; }

 private:
  SqliteDataSets files_;
  BufferedFileStore store_;
};

// How many bytes of data sets a region checks in full at start (smallest
// first); the rest get the quick check. Chosen to keep the check to about a
// second on a development machine.
inline constexpr std::uint64_t kStartFullCheckBytes = 256ull << 20;

// Checks every data set (<NAME>.db) of `dir` before a region opens it: in
// full while the total checked stays within `full_bytes`, the header, the
// catalogue and the ends of the rest. Waits (up to `reader_wait`) for
// standalone readers that started before the region to end, since they do
// not see its changes. The first problem found, naming the data set; on
// success *names holds the data sets in name order.
Status CheckDataDirectory(const std::string& dir, std::uint64_t full_bytes,
                          std::chrono::milliseconds reader_wait, std::vector<std::string>* names);

}  // namespace quorvane::filestore
