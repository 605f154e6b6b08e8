// SqliteDataSets: <data dir>/<DATASET>.db per data set, a pool of read
// connections per data set and one writer with group commit.
//
// Group commit: a committing task queues its changes; the first one that
// finds no commit in progress becomes the leader, takes everything queued,
// applies it in one BEGIN IMMEDIATE ... COMMIT (one WAL sync) and wakes the
// others. If any change of the batch fails, the batch is rolled back and
// each task's changes are retried in a transaction of their own, so that one
// failing unit of work never takes others down with it.
//
// Once the directory's log is open (Open), the data sets' commits are not
// synced: the log is (unit_log.h), and the data sets are synced before the
// log is cut back.
#include "app/platform/filestore/sqlite_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <thread>
#include <utility>

#include "app/platform/filestore/keyed_file.h"
#include "app/platform/filestore/keyed_file_check.h"
#include "app/platform/filestore/keyed_file_guard.h"

namespace quorvane::filestore {
namespace {

// Makes the paths of `file` those of `declared` over it: a declared path
// the file lacks (a file made before the path was declared, or loaded
// elsewhere) is built, one whose key moved is built anew, in one
// transaction. Paths the file has and nobody declares are left alone.
Status BuildDeclaredPaths(KeyedFile& file, const std::vector<const PathAttributes*>& declared) {
  std::vector<const PathAttributes*> missing;
  for (const PathAttributes* d : declared) {
    bool built = false;
    if (Status s = file.HasPath(*d, &built); !s.ok()) return s;
    if (!built) missing.push_back(d);
  }
  if (missing.empty()) return Status::Ok();
  Status s = file.Begin();
  for (const PathAttributes* d : missing) {
    if (s.ok()) s = file.BuildPath(*d);
  }
  if (s.ok()) return file.Commit();
  file.Rollback();
  return s;
}

}  // namespace

// How long a reader keeps a read snapshot at most, so that a change made
// beside the region reaches its tasks.
constexpr std::chrono::milliseconds kSnapshotAge{100};
// The WAL's length, in frames, at which a write is followed by a checkpoint,
// and how often, how far apart, one that reads still hold back is tried.
constexpr int kCheckpointFrames = 1000;
constexpr int kCheckpointAttempts = 3;
constexpr std::chrono::microseconds kCheckpointRetry{50};

class SqliteDataSets::SqliteDataSet : public DataSet {
 public:
  SqliteDataSet(std::string path, std::unique_ptr<KeyedFile> writer,
                std::vector<const PathAttributes*> paths)
      : path_(std::move(path)),
        attrs_(writer->attributes()),
        paths_(std::move(paths)),
        unique_paths_(std::any_of(paths_.begin(), paths_.end(),
                                  [](const PathAttributes* p) { return p->unique; })),
        writer_(std::move(writer)) {
    writer_->TakeCheckpoints();
  }

  const FileAttributes& attributes() const override { return attrs_; }
  const std::vector<const PathAttributes*>& paths() const override { return paths_; }

  Status Get(std::string_view key, void* out, bool* found) override {
    return WithReader([&](KeyedFile& f) { return f.GetInto(key, out, found); });
  }

  Status Range(const PathAttributes* path, const BrowsePosition& from, Direction direction,
               std::size_t max, std::vector<std::string>* records) override {
    return WithReader(
        [&](KeyedFile& f) { return f.ReadRange(path, from, direction, max, records); });
  }

  Status Commit(const std::vector<Change>& changes) override { return Queue(changes, false); }
  Status Replay(const std::vector<Change>& changes) override { return Queue(changes, true); }

  // Syncs what this data set's commits wrote, if anything since the last
  // time.
  Status Sync() {
    if (!written_.exchange(false)) return Status::Ok();
    Status s = AsWriter([this] { return writer_->Sync(); });
    if (!s.ok()) written_ = true;
    return s;
  }

  // From now on the log makes the commits durable.
  Status DeferSyncs() {
    return AsWriter([this] { return writer_->DeferSyncs(); });
  }

 private:
  // A committing task's changes; `status` and `done` are under commit_mu_.
  struct Pending {
    const std::vector<Change>* changes;
    bool after_images;
    Status status;
    bool done = false;
  };

  // Runs `work` on the writer connection, no commit running meanwhile.
  template <class Work>
  Status AsWriter(Work work) {
    MutexLock lock(commit_mu_);
    while (leader_active_) commit_cv_.Wait(commit_mu_);
    leader_active_ = true;
    lock.Unlock();
    Status s = work();
    lock.Lock();
    leader_active_ = false;
    commit_cv_.NotifyAll();
    return s;
  }

  Status Queue(const std::vector<Change>& changes, bool after_images) {
    if (changes.empty()) return Status::Ok();
    Pending me{&changes, after_images, Status::Ok(), false};
    MutexLock lock(commit_mu_);
    queue_.push_back(&me);
    while (!me.done) {
      if (leader_active_) {
        commit_cv_.Wait(commit_mu_);
        continue;
      }
      leader_active_ = true;
      std::deque<Pending*> batch;
      batch.swap(queue_);
      lock.Unlock();
      ApplyBatch(batch);
      lock.Lock();
      leader_active_ = false;
      commit_cv_.NotifyAll();
    }
    return me.status;
  }

  // A read connection of the pool, with the read snapshot it keeps between
  // reads: open while `snapshot` is still the number of writes so far, and
  // for kSnapshotAge at most.
  struct Reader {
    std::unique_ptr<KeyedFile> file;
    std::uint64_t snapshot = 0;
    std::chrono::steady_clock::time_point taken;
    bool open = false;

    void End() {
      if (open) file->EndRead();
      open = false;
    }
  };

  // Runs `read` on a read connection of the pool (a new one when all are
  // in use), in its read snapshot when no write has come since it was
  // taken, else in a new one. The region is the writer of its files
  // (region_lock.h): its changes come through ApplyBatch, which counts each
  // before any task hears that it is committed, so a read begun after that
  // sees it. A load beside the running region (`quorvane file load
  // --beside-running-region`) is seen once the snapshots before it have
  // aged out.
  template <typename F>
  Status WithReader(F read) {
    Reader r;
    {
      MutexLock lock(pool_mu_);
      if (!pool_.empty()) {
        r = std::move(pool_.back());
        pool_.pop_back();
      }
    }
    if (!r.file) {
      Status s = KeyedFile::Open(path_, KeyedFile::Mode::kReadOnly, &r.file);
      if (!s.ok()) return s;
    }
    // Counted before the snapshot is taken, so that a write landing in
    // between only makes the next read take a new one.
    const std::uint64_t writes = writes_.load(std::memory_order_acquire);
    const auto now = std::chrono::steady_clock::now();
    if (r.open && (r.snapshot != writes || now - r.taken > kSnapshotAge)) r.End();
    if (!r.open && r.file->BeginRead().ok()) {
      r.open = true;
      r.snapshot = writes;
      r.taken = now;
    }
    Status s = read(*r.file);
    if (!s.ok() || r.snapshot != writes_.load(std::memory_order_acquire)) r.End();
    MutexLock lock(pool_mu_);
    pool_.push_back(std::move(r));
    return s;
  }

  // Ends the snapshots of the idle readers (readers in use end theirs when
  // they come back after a write): before a checkpoint, so that it can copy
  // every page back, and before the write after a whole one, which starts
  // the WAL again from its beginning unless a snapshot still reads it. Held
  // on, snapshots would keep the WAL growing.
  void EndIdleSnapshots() {
    MutexLock lock(pool_mu_);
    for (Reader& r : pool_) r.End();
  }

  // After a write: the checkpoint SQLite would otherwise run inside the
  // commit, once the WAL holds kCheckpointFrames (SQLite's own default). A
  // read that began before the write still holds it back: it ends within
  // microseconds, so the checkpoint is tried again shortly, a few times (a
  // standalone reader's long snapshot is waited for no longer; the next
  // write tries again). A whole one is counted as a write: every reader
  // then takes a new snapshot, which reads the file alone, and the next
  // write starts the WAL from its beginning.
  void CheckpointWhenDue() {
    if (writer_->wal_frames() < kCheckpointFrames) return;
    EndIdleSnapshots();
    for (int attempt = 0; attempt < kCheckpointAttempts; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(kCheckpointRetry);
      bool whole = false;
      if (!writer_->Checkpoint(&whole).ok()) return;
      if (whole) {
        Wrote();
        restart_due_ = true;
        return;
      }
    }
  }

  // Counts a write of the file (whether or not it committed), before the
  // writers are told of its outcome.
  void Wrote() { writes_.fetch_add(1, std::memory_order_acq_rel); }

  Status ApplyOne(const Pending& p) {
    if (unique_paths_) return ApplyMovingKeys(p);
    for (const Change& c : *p.changes) {
      Status s;
      switch (c.kind) {
        case Change::Kind::kInsert:
          s = p.after_images ? writer_->Put(c.bytes) : writer_->Insert(c.bytes);
          break;
        case Change::Kind::kReplace:
          s = p.after_images ? writer_->Put(c.bytes) : writer_->Replace(c.bytes);
          break;
        case Change::Kind::kErase:
          s = writer_->Erase(c.bytes);
          if (p.after_images && s.code() == Code::kNoRecord) s = Status::Ok();
          break;
      }
      if (!s.ok()) return s;
    }
    return Status::Ok();
  }

  // With a unique path an alternate key may move from one record to another
  // within the changes, and the file's unique index checks each statement:
  // every record deleted or replaced goes first, then the new images come.
  // After-images (a replay) may find any of their records there or not:
  // every key goes first, then the images come.
  Status ApplyMovingKeys(const Pending& p) {
    for (const Change& c : *p.changes) {
      if (c.kind == Change::Kind::kInsert && !p.after_images) continue;
      Status s = writer_->Erase(std::string_view(c.bytes).substr(0, attrs_.key_length));
      if (p.after_images && s.code() == Code::kNoRecord) s = Status::Ok();
      if (!s.ok()) return s;
    }
    for (const Change& c : *p.changes) {
      if (c.kind == Change::Kind::kErase) continue;
      Status s = writer_->Insert(c.bytes);
      if (!s.ok()) return s;
    }
    return Status::Ok();
  }

  // Runs on the leader's thread only: the writer connection is not shared.
  void ApplyBatch(std::deque<Pending*>& batch) {
    if (restart_due_) EndIdleSnapshots();
    restart_due_ = false;
    Status s = writer_->Begin();
    if (s.ok()) {
      for (Pending* p : batch) {
        s = ApplyOne(*p);
        if (!s.ok()) break;
      }
      if (s.ok())
        s = writer_->Commit();
      else
        writer_->Rollback();
    }
    Wrote();
    if (s.ok()) written_ = true;
    CheckpointWhenDue();
    if (s.ok() || batch.size() == 1) {
      for (Pending* p : batch) Finish(p, s);
      return;
    }
    for (Pending* p : batch) {
      Status one = writer_->Begin();
      if (one.ok()) {
        one = ApplyOne(*p);
        if (one.ok())
          one = writer_->Commit();
        else
          writer_->Rollback();
      }
      Wrote();
      if (one.ok()) written_ = true;
      CheckpointWhenDue();
      Finish(p, one);
    }
  }

  void Finish(Pending* p, const Status& s) EXCLUDES(commit_mu_) {
    MutexLock lock(commit_mu_);
    p->status = s;
    p->done = true;
  }

  const std::string path_;
  const FileAttributes attrs_;
  const std::vector<const PathAttributes*> paths_;
  const bool unique_paths_;

  Mutex pool_mu_;
  std::vector<Reader> pool_ GUARDED_BY(pool_mu_);
  std::atomic<std::uint64_t> writes_{0};  // writes of the file so far (ApplyBatch)

  std::unique_ptr<KeyedFile> writer_;  // used by the commit leader only
  bool restart_due_ = false;           // the last checkpoint was whole (commit leader only)
  std::atomic<bool> written_{false};   // committed since the last Sync
  Mutex commit_mu_;
  CondVar commit_cv_;
  std::deque<Pending*> queue_ GUARDED_BY(commit_mu_);
  bool leader_active_ GUARDED_BY(commit_mu_) = false;
};

SqliteDataSets::SqliteDataSets(std::string data_dir, std::vector<PathAttributes> paths)
    : data_dir_(std::move(data_dir)), paths_(std::move(paths)) {}

SqliteDataSets::~SqliteDataSets() {
  if (UnitLog* log = log_.load()) log->Close();
}

Status SqliteDataSets::Open(Recovery* recovery) {
  MutexLock lock(open_mu_);
  if (!opened_) {
    opened_ = true;
    open_status_ = OpenLocked(recovery);
  }
  return open_status_;
}

Status SqliteDataSets::OpenLocked(Recovery* recovery) {
  const std::string path = data_dir_ + "/" + kUnitLogName;
  std::vector<LoggedUnit> units;
  if (Status s = ReadUnitLog(path, &units); !s.ok()) return s;
  std::vector<SqliteDataSet*> open;
  {
    MutexLock lock(mu_);
    logged_ = true;
    for (auto& [name, ds] : open_) open.push_back(ds.get());
  }
  for (SqliteDataSet* ds : open) {
    if (Status s = ds->DeferSyncs(); !s.ok()) return s;
  }
  // Each data set's changes of every unit, in log order: in one transaction
  // they leave each record as the last unit made it.
  std::map<std::string, std::vector<Change>> by_data_set;
  Recovery found;
  for (LoggedUnit& u : units) {
    ++found.units;
    if (!u.finished) ++found.unfinished;
    for (LoggedUnit::Part& part : u.parts) {
      std::vector<Change>& all = by_data_set[part.dataset];
      for (Change& c : part.changes) all.push_back(std::move(c));
    }
  }
  for (const auto& [name, changes] : by_data_set) {
    DataSet* ds = nullptr;
    Status s = Find(name, &ds);
    if (s.ok()) s = ds->Replay(changes);
    if (!s.ok()) {
      std::string why = "cannot finish the units of work in " + path;
      why.append(": data set ").append(name).append(": ").append(s.message());
      return Status(s.code(), std::move(why));
    }
  }
  if (Status s = SyncWritten(); !s.ok()) return s;
  std::unique_ptr<UnitLog> log;
  if (Status s = UnitLog::Open(
          path, [this] { return SyncWritten(); }, &log);
      !s.ok())
    return s;
  log_owner_ = std::move(log);
  log_ = log_owner_.get();
  if (recovery) *recovery = found;
  return Status::Ok();
}

Status SqliteDataSets::SyncWritten() {
  std::vector<SqliteDataSet*> open;
  {
    MutexLock lock(mu_);
    for (auto& [name, ds] : open_) open.push_back(ds.get());
  }
  for (SqliteDataSet* ds : open) {
    if (Status s = ds->Sync(); !s.ok()) return s;
  }
  // A WAL file created since: its name must last too.
  int fd = ::open(data_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrnoStatus(Code::kIoError, {"cannot open ", data_dir_, " to sync"});
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  return rc == 0 ? Status::Ok() : ErrnoStatus(Code::kIoError, {"cannot sync ", data_dir_}, err);
}

Status SqliteDataSets::Log(const std::vector<DataSetChanges>& unit, std::uint64_t* ticket) {
  UnitLog* log = log_.load();
  if (!log) {
    if (Status s = Open(); !s.ok()) return s;
    log = log_.load();
  }
  return log->Append(unit, ticket);
}

void SqliteDataSets::Written(std::uint64_t ticket) {
  if (UnitLog* log = log_.load()) log->Finished(ticket);
}

const PathAttributes* SqliteDataSets::FindPath(std::string_view name) const {
  for (const PathAttributes& p : paths_) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

Status SqliteDataSets::Find(std::string_view name, DataSet** out) {
  *out = nullptr;
  if (!IsValidName(name, 8)) return Status(Code::kMissing, "not a data set name");
  MutexLock lock(mu_);
  auto it = open_.find(std::string(name));
  if (it != open_.end()) {
    *out = it->second.get();
    return Status::Ok();
  }
  // Not cached: a data set that failed to open is tried again next time, so
  // a file put in place while the region runs becomes usable.
  std::string path = data_dir_ + "/" + std::string(name) + ".db";
  std::unique_ptr<KeyedFile> writer;
  Status s = KeyedFile::Open(path, KeyedFile::Mode::kReadWrite, &writer);
  if (s.ok() && logged_) s = writer->DeferSyncs();
  if (!s.ok()) return s;
  std::vector<const PathAttributes*> paths;
  for (const PathAttributes& p : paths_) {
    if (p.base == name) paths.push_back(&p);
  }
  if (s = BuildDeclaredPaths(*writer, paths); !s.ok()) return s;
  auto ds = std::make_unique<SqliteDataSet>(path, std::move(writer), std::move(paths));
  *out = ds.get();
  open_.emplace(std::string(name), std::move(ds));
  return Status::Ok();
}

Status CheckDataDirectory(const std::string& dir, std::uint64_t full_bytes,
                          std::chrono::milliseconds reader_wait, std::vector<std::string>* names) {
  names->clear();
  std::vector<std::pair<std::uint64_t, std::string>> by_size;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return ErrnoStatus(Code::kNoAccess, {"cannot read ", dir});
  while (dirent* e = ::readdir(d)) {
    std::string_view file = e->d_name;
    if (!file.ends_with(".db")) continue;
    std::string name(file.substr(0, file.size() - 3));
    if (!IsValidName(name, 8)) continue;
    struct stat st;
    std::string path = dir + "/" + std::string(file);
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    by_size.emplace_back(static_cast<std::uint64_t>(st.st_size), name);
    names->push_back(name);
  }
  ::closedir(d);
  std::sort(names->begin(), names->end());
  std::sort(by_size.begin(), by_size.end());
  std::uint64_t checked = 0;
  for (const auto& [size, name] : by_size) {
    std::string path = dir;
    path.append("/").append(name).append(".db");
    std::unique_ptr<WriteGuard> guard;
    Status s = WriteGuard::Take(path, reader_wait, &guard);
    CheckDepth depth = checked + size <= full_bytes ? CheckDepth::kFull : CheckDepth::kQuick;
    CheckResult result;
    if (s.ok()) s = CheckKeyedFile(path, depth, KeyedFile::Mode::kReadWrite, &result);
    if (!s.ok()) return Status(s.code(), "data set " + name + ": " + s.message());
    if (depth == CheckDepth::kFull) checked += size;
  }
  return Status::Ok();
}

}  // namespace quorvane::filestore
