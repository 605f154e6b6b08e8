#include "app/platform/filestore/keyed_data_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "app/platform/filestore/file_store.h"
#include "app/platform/filestore/keyed_file.h"
#include "app/platform/filestore/keyed_file_check.h"
#include "app/platform/filestore/keyed_file_guard.h"
#include "app/platform/filestore/region_lock.h"
#include "app/platform/filestore/unit_log.h"

namespace quorvane::filestore {
namespace {

// Creates the keyed file at `path`; errors name `shown` (the target of a
// writer that builds it under a temporary name).
Status CreateNamed(const std::string& path, const FileAttributes& attrs, const std::string& shown,
                   std::unique_ptr<KeyedFile>* out) {
  Status s = KeyedFile::Create(path, attrs, out);
  if (s.code() == Code::kExists) return Status(Code::kExists, shown + ": already exists");
  if (s.code() == Code::kBadLength) return Status(Code::kBadLength, shown + ": " + s.message());
  return s;
}

// A new keyed file is built as `.<NAME>.load-<PID>` beside its target.
std::string TempPrefix(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return dir + "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".load-";
}

// Removes what writers of `path` killed before the end left behind: the
// temporary files of processes that no longer run.
void RemoveLeftovers(const std::string& path) {
  std::string prefix = TempPrefix(path);
  std::string dir = DirectoryOf(path);
  std::string base =
      prefix.substr(prefix.rfind('/') == std::string::npos ? 0 : prefix.rfind('/') + 1);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(base)) continue;
    std::string_view rest = name.substr(base.size());
    std::size_t digits = rest.find_first_not_of("0123456789");
    if (digits == 0 || (digits != std::string_view::npos && rest.substr(digits) != "-wal" &&
                        rest.substr(digits) != "-shm" && rest.substr(digits) != "-journal")) {
      continue;
    }
    long pid = std::strtol(std::string(rest.substr(0, digits)).c_str(), nullptr, 10);
    if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
      ::unlink((dir + "/" + std::string(name)).c_str());
    }
  }
  ::closedir(d);
}

// The data set name of a keyed file's path ("" for a file not named as a
// region's data set is, <NAME>.db).
std::string DataSetNameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!file.ends_with(".db")) return "";
  file.resize(file.size() - 3);
  return IsValidName(file, 8) ? file : "";
}

// The units of work in the log beside `path` that change its data set, and
// how many of them are unfinished, when no region holds the directory (a
// running region finishes its own).
struct LoggedFor {
  std::string log;
  std::uint64_t units = 0, unfinished = 0;
};
Status UnitsLoggedFor(const std::string& path, LoggedFor* out) {
  *out = {};
  const std::string name = DataSetNameOf(path);
  const std::string dir = DirectoryOf(path);
  if (name.empty() || RegionHoldsDirectory(dir, nullptr)) return Status::Ok();
  out->log = dir + "/" + kUnitLogName;
  std::vector<LoggedUnit> units;
  if (Status s = ReadUnitLog(out->log, &units); !s.ok()) return s;
  for (const LoggedUnit& u : units) {
    for (const LoggedUnit::Part& part : u.parts) {
      if (part.dataset != name) continue;
      ++out->units;
      if (!u.finished) ++out->unfinished;
      break;
    }
  }
  return Status::Ok();
}

std::string Units(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " unit" : " units") + " of work";
}

// Syncs a file or directory to disk.
Status SyncPath(const std::string& path, bool directory) {
  int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return ErrnoStatus(Code::kIoError, {path, ": cannot open to sync"});
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return ErrnoStatus(Code::kIoError, {path, ": cannot sync"}, err);
  return Status::Ok();
}

class KeyedFileWriter final : public DataSetWriter {
 public:
  // Fills the existing file `file`, opened for writing under `guard`.
  KeyedFileWriter(std::string path, std::unique_ptr<WriteGuard> guard,
                  std::unique_ptr<KeyedFile> file)
      : path_(std::move(path)),
        attrs_(file->attributes()),
        guard_(std::move(guard)),
        file_(std::move(file)) {}
  // Builds a new file of shape `attrs` at `path`.
  KeyedFileWriter(std::string path, const FileAttributes& attrs)
      : path_(std::move(path)), attrs_(attrs), created_(true) {}

  ~KeyedFileWriter() override {
    if (file_) file_->Rollback();
    // The connection before the guard (see WriteGuard). Closing the only
    // connection checkpoints the WAL into the file.
    file_.reset();
    guard_.reset();
    if (!temp_.empty()) RemoveKeyedFile(temp_);
  }
  KeyedFileWriter(const KeyedFileWriter&) = delete;
  KeyedFileWriter& operator=(const KeyedFileWriter&) = delete;

  const FileAttributes& attributes() const override { return attrs_; }
  bool created() const override { return created_; }

  Status Insert(std::string_view record) override {
    if (Status s = Ready(); !s.ok()) return s;
    return file_->Insert(record);
  }

  // A second connection sees the file as it was before this writer's
  // transaction.
  Status HeldBefore(std::string_view key, bool* held) override {
    *held = false;
    if (created_) return Status::Ok();
    std::unique_ptr<KeyedFile> before;
    std::string record;
    Status s = KeyedFile::Open(path_, KeyedFile::Mode::kReadOnly, &before);
    if (s.ok()) s = before->Get(key, &record, held);
    return s;
  }

  Status BuildPath(const PathAttributes& path) override {
    if (Status s = Ready(); !s.ok()) return s;
    Status s = file_->BuildPath(path);
    if (s.code() == Code::kBadLength || s.code() == Code::kDuplicate) {
      return Status(s.code(), path_ + ": " + s.message().substr(s.message().find(": ") + 2));
    }
    return s;
  }

  Status Commit() override {
    Status s = Ready();
    if (s.ok()) s = file_->Commit();
    if (!s.ok() && file_) file_->Rollback();
    file_.reset();
    guard_.reset();
    if (!created_) return s;
    if (s.ok()) s = SyncPath(temp_, false);
    // Never over a file that appeared meanwhile.
    if (s.ok() &&
        ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) {
      s = errno == EEXIST
              ? Status(Code::kExists, path_ + ": appeared while loading; not replaced")
              : ErrnoStatus(Code::kIoError, {path_, ": cannot put the loaded file in place"});
    }
    if (!s.ok()) return s;  // the destructor removes the temporary file
    temp_.clear();
    return SyncPath(DirectoryOf(path_), true);
  }

 private:
  // The file (a new one built at the first call), in a transaction.
  Status Ready() {
    if (!file_) {
      RemoveLeftovers(path_);
      std::string temp = TempPrefix(path_) + std::to_string(::getpid());
      RemoveKeyedFile(temp);
      if (Status s = CreateNamed(temp, attrs_, path_, &file_); !s.ok()) return s;
      temp_ = std::move(temp);
    }
    if (in_transaction_) return Status::Ok();
    Status s = file_->Begin();
    in_transaction_ = s.ok();
    return s;
  }

  const std::string path_;
  const FileAttributes attrs_;
  const bool created_ = false;
  std::unique_ptr<WriteGuard> guard_;
  std::unique_ptr<KeyedFile> file_;
  std::string temp_;  // the new file being built, removed unless put in place
  bool in_transaction_ = false;
};

class KeyedDataSet final : public StoredDataSet {
 public:
  explicit KeyedDataSet(std::string path) : path_(std::move(path)) {}

  const std::string& shown() const override { return path_; }

  std::string name() const override {
    std::string_view file = path_;
    file.remove_prefix(file.rfind('/') == std::string_view::npos ? 0 : file.rfind('/') + 1);
    if (!file.ends_with(".db")) return "";
    file.remove_suffix(3);
    return IsValidName(file, 8) ? std::string(file) : "";
  }

  Status HasPath(const PathAttributes& path, bool* built) override {
    *built = false;
    std::unique_ptr<KeyedFile> file;
    Status s = KeyedFile::Open(path_, KeyedFile::Mode::kStandaloneRead, &file);
    if (!s.ok()) return Briefly(s);
    return file->HasPath(path, built);
  }

  Status Create(const FileAttributes& attrs) override {
    std::unique_ptr<KeyedFile> file;
    return CreateNamed(path_, attrs, path_, &file);
  }

  Status OpenReader(std::unique_ptr<DataSetReader>* out) override {
    std::unique_ptr<KeyedFile> file;
    Status s = KeyedFile::Open(path_, KeyedFile::Mode::kStandaloneRead, &file);
    *out = std::move(file);
    return s;
  }

  Status Briefly(const Status& refusal) const override {
    switch (refusal.code()) {
      case Code::kMissing:
        return Status(Code::kMissing, path_ + ": no such file");
      case Code::kNotKeyed:
        return Status(Code::kNotKeyed, path_ + ": not a keyed file");
      default:
        return refusal;
    }
  }

  Status OpenWriter(const std::optional<FileAttributes>& create,
                    std::unique_ptr<DataSetWriter>* out) override {
    out->reset();
    // An existing file: no standalone reader may read it while it changes,
    // and a damaged one is not filled.
    std::unique_ptr<WriteGuard> guard;
    Status s = WriteGuard::Take(path_, std::chrono::milliseconds(0), &guard);
    if (s.code() == Code::kMissing) {
      if (!create) return Status(Code::kMissing, path_ + ": no such file");
      *out = std::make_unique<KeyedFileWriter>(path_, *create);
      return Status::Ok();
    }
    if (!s.ok()) return s;
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return Status(Code::kNotKeyed, path_ + ": not a keyed file");
    }
    // The next region start writes the log's units again: over records
    // loaded meanwhile, were they not refused.
    LoggedFor logged;
    if (s = UnitsLoggedFor(path_, &logged); !s.ok()) return s;
    if (logged.units > 0) {
      return Status(Code::kBusy, path_ + ": " + logged.log + " holds " + Units(logged.units) +
                                     " of the last region that changed it; start the region " +
                                     "once (it writes " + (logged.units == 1 ? "it" : "them") +
                                     ") before loading");
    }
    CheckResult checked;
    s = CheckKeyedFile(path_, CheckDepth::kFull, KeyedFile::Mode::kReadOnly, &checked);
    if (s.code() == Code::kNotKeyed) return Status(s.code(), s.message() + "; nothing loaded");
    if (!s.ok()) return s;
    std::unique_ptr<KeyedFile> file;
    s = KeyedFile::Open(path_, KeyedFile::Mode::kReadWrite, &file);
    if (!s.ok()) return Briefly(s);
    *out = std::make_unique<KeyedFileWriter>(path_, std::move(guard), std::move(file));
    return Status::Ok();
  }

  Status CheckNoRegion() const override {
    RegionHolder holder;
    const std::string dir = DirectoryOf(path_);
    if (!RegionHoldsDirectory(dir, &holder)) return Status::Ok();
    return Status(Code::kBusy,
                  path_ + ": " + holder.Describe() + " holds the data directory " + dir);
  }

  bool StoredIn(const std::string& path) const override {
    struct stat mine, theirs;
    return ::stat(path_.c_str(), &mine) == 0 && ::stat(path.c_str(), &theirs) == 0 &&
           mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
  }

  Status Check(DataSetCheck* result) override {
    CheckResult r;
    Status s = CheckKeyedFile(path_, CheckDepth::kFull, KeyedFile::Mode::kStandaloneRead, &r);
    if (s.code() == Code::kMissing) return Status(Code::kMissing, path_ + ": no such file");
    if (!s.ok()) return s;
    *result = {r.attributes, r.records, {}};
    LoggedFor logged;
    if (s = UnitsLoggedFor(path_, &logged); !s.ok()) return s;
    if (logged.unfinished > 0) {
      result->pending =
          Units(logged.unfinished) + " in " + logged.log +
          " not written to this data set in full (the last region ended first); " +
          "the next region start on " + DirectoryOf(path_) +
          (logged.unfinished == 1 ? " finishes it, and this file lacks its changes until then"
                                  : " finishes them, and this file lacks their "
                                    "changes until then");
    }
    return Status::Ok();
  }

 private:
  const std::string path_;
};

}  // namespace

std::unique_ptr<StoredDataSet> LocateKeyedFile(std::string path) {
  return std::make_unique<KeyedDataSet>(std::move(path));
}

}  // namespace quorvane::filestore
