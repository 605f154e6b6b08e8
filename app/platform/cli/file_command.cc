// `quorvane file`: creates, loads, unloads and describes keyed files.
//
//   create PATH --lrecl N --keylen K
//   load   PATH --from FLAT [--lrecl N --keylen K] [--lines]
//   unload PATH [--to FILE] [--lines]
//   info   PATH
//   check  PATH
//
// PATH may also be a PostgreSQL data set: the store's URI with dataset=NAME.
//
// Every subcommand either does all of its work or, on any bad input, writes
// one line to standard error, exits with status 1 and leaves the files as
// they were: a load is one transaction, a new keyed file is built under a
// temporary name and put in place only when complete, and an unload to a
// file replaces it only once complete. The readers (unload, info, check)
// leave no trace: see KeyedFile::Mode::kStandaloneRead.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/cli/commands.h"
#include "app/platform/cli/file_command_flat_reader.h"
#include "app/platform/cli/file_command_io.h"
#include "app/platform/cli/file_command_output.h"
#include "app/platform/filestore/keyed_file.h"
#include "app/platform/filestore/pg_store.h"
#include "app/platform/filestore/region_lock.h"

namespace quorvane::cli {
namespace {

using filestore::CheckDepth;
using filestore::CheckResult;
using filestore::FileAttributes;
using filestore::KeyedFile;
using filestore::ShowKey;

// Progress goes to a terminal only, every this many records.
constexpr std::uint64_t kProgressEvery = 1 << 16;

// Moves records between flat files and keyed data sets, either SQLite files on disk or PostgreSQL
// data sets. AddFileCommand binds the options of its subcommands to one shared FileArgs, and each
// callback picks the disk or the PostgreSQL function by the form of PATH. Both kinds meet in
// LoadRecords and UnloadRecords, which know the store only through the functions passed to them.
// Errors travel upwards as a Status, and Finish turns the last one into the error line and the
// exit status. Results are printed only after the work has succeeded.
std::string Records(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " record" : " records");
}

// Opens an existing keyed file, turning the common refusals into one
// message that names the path.
Status OpenKeyed(const std::string& path, KeyedFile::Mode mode, std::unique_ptr<KeyedFile>* out) {
  Status s = KeyedFile::Open(path, mode, out);
  switch (s.code()) {
    case Code::kOk:
      return s;
    case Code::kMissing:
      return Status(Code::kMissing, path + ": no such file");
    case Code::kNotKeyed:
      return Status(Code::kNotKeyed, path + ": not a keyed file");
    // Other failures keep the message that KeyedFile gave them.
    default:
      return s;
  }
}

// Shows "\rloading: N records" on standard error when it is a terminal.
class Progress {
 public:
  explicit Progress(const char* verb) : verb_(verb), tty_(::isatty(STDERR_FILENO) == 1) {}
  // Blanks the progress line with 60 spaces and returns to column one, so that the result or error
  // line printed next does not run into it. The loops that own a Progress end before Finish
  // prints.
  ~Progress() {
    if (shown_) std::fprintf(stderr, "\r%*s\r", 60, "");
  }
  // Draws when n is a multiple of 65536, so a smaller load shows nothing and the destructor then
  // has nothing to erase.
  void Tick(std::uint64_t n) {
    if (!tty_ || n % kProgressEvery != 0) return;
    std::fprintf(stderr, "\r%s: %s", verb_, Records(n).c_str());
    shown_ = true;
  }

 private:
  // Not copied: pass a string literal or something else that outlives the object.
  const char* verb_;
  bool tty_;
  bool shown_ = false;
};

// -------------------------------------------------------------------------
// The subcommands.

struct Shape {
  // Empty means that the option was not given. A load into an existing file takes the lengths from
  // the file then; creating a file needs both.
  std::optional<std::int64_t> lrecl, keylen;
};

// Creates the keyed file at `path`; errors name `shown` (the target of a
// load that builds it under a temporary name).
Status CreateFile(const std::string& path, const Shape& shape, const std::string& shown) {
  std::unique_ptr<KeyedFile> file;
  // Both values must be set: create makes the options required, and LoadFile tests them before it
  // gets here. The option ranges end at 32767 and 255, so the casts lose nothing.
  FileAttributes attrs{static_cast<std::uint32_t>(*shape.lrecl),
                       static_cast<std::uint32_t>(*shape.keylen)};
  Status s = KeyedFile::Create(path, attrs, &file);
  if (s.code() == Code::kExists) return Status(Code::kExists, shown + ": already exists");
  // The options are range-checked one by one, so a record length of 10 with a key length of 20
  // gets past the parser. Judging the pair is left to Create.
  if (s.code() == Code::kBadLength) return Status(Code::kBadLength, shown + ": " + s.message());
  return s;
}

// Says whether the duplicate key of a failed load was in the file before
// the load (looked up on a second connection, which sees the file as it was
// before the load's transaction).
std::string DuplicateOrigin(const std::string& path, std::string_view key) {
  // For a load that builds a new file, `path` does not exist yet. The open fails, and the answer
  // is rightly that the key came earlier in the input. Any other failure here gives the same
  // answer, since this only adds detail to an error already found.
  std::unique_ptr<KeyedFile> before;
  std::string rec;
  bool found = false;
  if (KeyedFile::Open(path, KeyedFile::Mode::kReadOnly, &before).ok() &&
      before->Get(key, &rec, &found).ok() && found) {
    return "already in the file";
  }
  return "same key as an earlier record";
}

// Adds one record to the load's transaction; kDuplicate for a key there.
using Insert = std::function<Status(std::string_view record)>;
// Where a duplicate key of a failed load came from.
using Origin = std::function<std::string(std::string_view key)>;

// Feeds the input record by record to `insert` until the input ends or something fails. The
// transaction belongs to the caller, which must roll back or drop it on any status but ok.
// `*loaded` is set only on success. Line and record numbers in messages count from 1.
Status LoadRecords(const FileAttributes& a, FlatReader* in, bool lines, const Insert& insert,
                   const Origin& origin, std::uint64_t* loaded) {
  // One buffer, always of record length, serves all the short lines.
  std::string padded(a.record_length, ' ');
  Progress progress("loading");
  std::uint64_t n = 0;
  for (;;) {
    std::string_view rec;
    bool got = false;
    if (lines) {
      bool too_long = false;
      if (Status s = in->NextLine(a.record_length, &rec, &got, &too_long); !s.ok()) return s;
      if (!got) break;
      if (too_long) {
        // n counts the records already taken, so the line at hand is n + 1.
        return Failure(in->name() + ": line " + std::to_string(n + 1) +
                       " is longer than the record length " + std::to_string(a.record_length));
      }
      if (rec.size() < a.record_length) {
        // Copies the line to the front and then overwrites the whole tail with spaces, so nothing
        // of an earlier, longer line remains. With a record length of 8, the line "k01one" fills
        // positions 0 to 5 and two spaces follow.
        padded.replace(0, rec.size(), rec);
        padded.replace(rec.size(), std::string::npos, a.record_length - rec.size(), ' ');
        // From here rec points into the buffer and holds until the next short line is padded.
        rec = padded;
      }
    } else {
      if (Status s = in->NextRecord(a.record_length, &rec, &got); !s.ok()) return s;
      if (!got) break;
    }
    ++n;
    Status s = insert(rec);
    // The origin is looked up while the load's transaction is still open, so a second connection
    // does not yet see this load's own records.
    if (s.code() == Code::kDuplicate) {
      std::string_view key = rec.substr(0, a.key_length);
      return Status(Code::kDuplicate, in->name() + ": " + (lines ? "line " : "record ") +
                                          std::to_string(n) + ": duplicate key " + ShowKey(key) +
                                          " (" + origin(key) + ")");
    }
    if (!s.ok()) return s;
    progress.Tick(n);
  }
  *loaded = n;
  return Status::Ok();
}

// "a.db" gives ".", "/a.db" gives "/" and "data/a.db" gives "data", so the result can be opened as
// a directory in each case.
std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Refuses a change to the files of a directory that a running region holds:
// its tasks' record holds know nothing of the change.
Status RefuseBesideRegion(const std::string& path) {
  // Asks about the directory rather than the file: a region holds its data directory as a whole,
  // so a data set it has not opened is refused too.
  filestore::RegionHolder holder;
  if (!filestore::RegionHoldsDirectory(DirectoryOf(path), &holder)) return Status::Ok();
  return Status(Code::kBusy, path + ": " + holder.Describe() + " holds the data directory " +
                                 DirectoryOf(path) +
                                 "; stop it first, or give --beside-running-region");
}

// A new keyed file is built as `.<NAME>.load-<PID>` beside its target.
std::string TempPrefix(const std::string& path) {
  // "data/A.db" gives "data/.A.db.load-" and "A.db" gives ".A.db.load-". Staying in the target's
  // directory keeps the final rename within one file system, where it can be atomic.
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return dir + "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".load-";
}

// Removes what loads of `path` killed before the end left behind: the
// temporary files of processes that no longer run.
void RemoveLeftovers(const std::string& path) {
  std::string prefix = TempPrefix(path);
  std::string dir = DirectoryOf(path);
  // readdir returns bare names, so the directory part has to come off the prefix before comparing.
  std::string base =
      prefix.substr(prefix.rfind('/') == std::string::npos ? 0 : prefix.rfind('/') + 1);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(base)) continue;
    std::string_view rest = name.substr(base.size());
    std::size_t digits = rest.find_first_not_of("0123456789");
    // After the prefix there may be a process id alone, or one followed by a suffix that SQLite
    // gives its side files. ".A.db.load-123-wal" qualifies; ".A.db.load-12x" is somebody else's
    // file and stays.
    if (digits == 0 || (digits != std::string_view::npos && rest.substr(digits) != "-wal" &&
                        rest.substr(digits) != "-shm" && rest.substr(digits) != "-journal")) {
      continue;
    }
    long pid = std::strtol(std::string(rest.substr(0, digits)).c_str(), nullptr, 10);
    // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone counts as gone:
    // EPERM means that it runs under another user. Zero and negative numbers are not passed to
    // kill, where they would address process groups. If the number now belongs to another process,
    // the leftover stays for a later load.
    if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
      ::unlink((dir + "/" + std::string(name)).c_str());
    }
  }
  ::closedir(d);
}

// Syncs a file or directory to disk.
Status SyncPath(const std::string& path, bool directory) {
  int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return ErrnoFailure(path, "cannot open to sync");
  int rc = ::fsync(fd);
  // Saved at once, because close may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return ErrnoStatus(Code::kIoError, {path, ": cannot sync"}, err);
  return Status::Ok();
}

// Refusals come first: the running region, the input, the state of the existing file, the lengths
// and the input's size are all settled before a record is written. Then one transaction takes the
// records, into the file itself if it exists and otherwise into a temporary file that is synced
// and renamed. The connection must be closed before that sync, or the records might still sit in
// the WAL.
Status LoadFile(const std::string& path, const std::string& from, const Shape& shape, bool lines,
                bool beside_region, std::uint64_t* loaded) {
  if (!beside_region) {
    if (Status s = RefuseBesideRegion(path); !s.ok()) return s;
  }
  std::unique_ptr<FlatReader> in;
  if (Status s = FlatReader::Open(from, &in); !s.ok()) return s;

  // An existing file: no standalone reader may read it while it changes, and
  // a damaged one is not loaded into.
  std::unique_ptr<filestore::WriteGuard> guard;
  // Does not wait: with a limit of 0 ms a file in use is refused at once. Code kMissing is no
  // failure here but selects the path that creates the file.
  Status s = filestore::WriteGuard::Take(path, std::chrono::milliseconds(0), &guard);
  bool create = s.code() == Code::kMissing;
  if (!s.ok() && !create) return s;
  std::unique_ptr<KeyedFile> file;
  if (!create) {
    struct stat st;
    // A directory or a device gets a plain answer here, before the check tries to read it as a
    // database.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return Failure(path + ": not a keyed file");
    }
    CheckResult checked;
    // Runs under the guard and before the file is opened for writing, so a problem found here
    // leaves the file unchanged.
    s = filestore::CheckKeyedFile(path, CheckDepth::kFull, KeyedFile::Mode::kReadOnly, &checked);
    if (s.code() == Code::kNotKeyed) return Status(s.code(), s.message() + "; nothing loaded");
    if (!s.ok()) return s;
    s = OpenKeyed(path, KeyedFile::Mode::kReadWrite, &file);
    if (!s.ok()) return s;
    const FileAttributes& a = file->attributes();
    // The options are not needed for an existing file, but if given they must agree with it.
    // Otherwise the input would be cut at the wrong places.
    if (shape.lrecl && *shape.lrecl != a.record_length) {
      return Failure(path + ": the record length is " + std::to_string(a.record_length) + ", not " +
                     std::to_string(*shape.lrecl));
    }
    if (shape.keylen && *shape.keylen != a.key_length) {
      return Failure(path + ": the key length is " + std::to_string(a.key_length) + ", not " +
                     std::to_string(*shape.keylen));
    }
  } else if (!shape.lrecl || !shape.keylen) {
    return Failure(path + ": no such file; --lrecl and --keylen are needed to create it");
  }
  std::uint64_t lrecl =
      create ? static_cast<std::uint64_t>(*shape.lrecl) : file->attributes().record_length;
  // Done up front when the input's size is known: 1000 bytes with a record length of 300 leave 100
  // over, and the load is refused before a transaction starts. An empty input passes and loads 0
  // records. Lines vary in length, so their total says nothing.
  if (!lines && in->size() && *in->size() % lrecl != 0) {
    return Failure(in->name() + ": " + std::to_string(*in->size()) +
                   " bytes is not a whole number of records of " + std::to_string(lrecl) +
                   " bytes");
  }

  // A new file is built under a temporary name and renamed into place when
  // complete, so that a load killed half-way leaves no data set behind.
  std::string temp;
  if (create) {
    RemoveLeftovers(path);
    temp = TempPrefix(path) + std::to_string(::getpid());
    // RemoveLeftovers spares the files of running processes, and this process is one of them. A
    // leftover from an earlier process that had the same id must therefore be removed here, or
    // Create would find the name taken.
    filestore::RemoveKeyedFile(temp);
    // Built under the temporary name, but errors name the path the user gave.
    if (Status c = CreateFile(temp, shape, path); !c.ok()) return c;
    if (Status o = OpenKeyed(temp, KeyedFile::Mode::kReadWrite, &file); !o.ok()) {
      filestore::RemoveKeyedFile(temp);
      return o;
    }
  }
  s = file->Begin();
  if (s.ok()) {
    s = LoadRecords(
        file->attributes(), in.get(), lines, [&](std::string_view r) { return file->Insert(r); },
        [&](std::string_view key) { return DuplicateOrigin(path, key); }, loaded);
  }
  if (s.ok()) s = file->Commit();
  // Reached after a failed Begin, insert or Commit alike. It must come before the connection is
  // closed below.
  if (!s.ok()) file->Rollback();
  // Closing the only connection checkpoints the WAL into the file.
  file.reset();
  // Released after the connection is closed, because closing still writes to the file and a
  // standalone reader must not read it meanwhile.
  guard.reset();
  if (create) {
    // The contents must be on disk before the name is. In the other order a crash could leave the
    // final name on a file whose data never arrived.
    if (s.ok()) s = SyncPath(temp, false);
    // Never over a file that appeared meanwhile.
    if (s.ok() &&
        ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
      s = errno == EEXIST ? Status(Code::kExists, path + ": appeared while loading; not replaced")
                          : ErrnoFailure(path, "cannot put the loaded file in place");
    }
    if (!s.ok()) {
      // Failed loads of a new file end here, whether the records, the sync or the rename failed,
      // so the temporary file goes in each case.
      filestore::RemoveKeyedFile(temp);
      return s;
    }
    // A rename is a change to the directory, so it survives a crash only once the directory itself
    // is synced.
    s = SyncPath(DirectoryOf(path), true);
  }
  return s;
}

// Checks the file first and opens it afterwards only to read the lengths for the result line.
// Nothing is printed until both have succeeded.
Status CheckFile(const std::string& path) {
  CheckResult r;
  Status s =
      filestore::CheckKeyedFile(path, CheckDepth::kFull, KeyedFile::Mode::kStandaloneRead, &r);
  if (s.code() == Code::kMissing) return Status(Code::kMissing, path + ": no such file");
  if (!s.ok()) return s;
  std::unique_ptr<KeyedFile> file;
  if (Status o = OpenKeyed(path, KeyedFile::Mode::kStandaloneRead, &file); !o.ok()) return o;
  std::printf("%s: ok, %s of %u bytes, keys of %u\n", path.c_str(), Records(r.records).c_str(),
              file->attributes().record_length, file->attributes().key_length);
  return Status::Ok();
}

// One pass over a data set in key order, and a way to start one.
using Pass = std::function<Status(std::string_view* record, bool* got)>;
using OpenPass = std::function<Status(Pass* pass)>;

// Writes the records of one data set to `to`, or to standard output if that is empty. `path`
// serves only to name the data set in messages. `open` may be called twice, and each call must
// start again at the first record.
Status UnloadRecords(const std::string& path, std::uint32_t key_length, const OpenPass& open,
                     const std::string& to, bool lines, std::uint64_t* unloaded);

Status UnloadFile(const std::string& path, const std::string& to, bool lines,
                  std::uint64_t* unloaded) {
  std::unique_ptr<KeyedFile> file;
  if (Status s = OpenKeyed(path, KeyedFile::Mode::kStandaloneRead, &file); !s.ok()) return s;
  struct stat from_st, to_st;
  // Compares device and inode, so another spelling of the path, a symbolic link or a hard link to
  // the keyed file is recognised too. If the target does not exist yet, the second stat fails and
  // there is nothing to compare.
  if (!to.empty() && ::stat(path.c_str(), &from_st) == 0 && ::stat(to.c_str(), &to_st) == 0 &&
      from_st.st_dev == to_st.st_dev && from_st.st_ino == to_st.st_ino) {
    return Failure(to + ": is the keyed file being unloaded");
  }
  // Borrows `file` by reference, so it must not be called after UnloadFile returns.
  OpenPass open = [&](Pass* pass) {
    // std::function needs a callable that can be copied, and a lambda that owns a unique_ptr
    // cannot be. Hence the move into a shared_ptr, which also keeps the scanner alive as long as
    // the pass.
    std::shared_ptr<KeyedFile::Scanner> scan;
    std::unique_ptr<KeyedFile::Scanner> sc;
    Status s = file->Scan(&sc);
    scan = std::move(sc);
    *pass = [scan](std::string_view* r, bool* got) { return scan->Next(r, got); };
    // If Scan failed, the pass set above has no usable scanner. Callers test this status before
    // calling it.
    return s;
  };
  return UnloadRecords(path, file->attributes().key_length, open, to, lines, unloaded);
}

Status UnloadRecords(const std::string& path, std::uint32_t key_length, const OpenPass& open,
                     const std::string& to, bool lines, std::uint64_t* unloaded) {
  // Opened before any record is read, because the kind of output decides whether a checking pass
  // is needed.
  std::unique_ptr<Output> out;
  if (Status s = Output::Open(to, &out); !s.ok()) return s;

  // Reports the first record that cannot stand on a line of its own.
  auto check_line = [&](std::string_view rec, std::uint64_t n) -> Status {
    // Records are fixed-length bytes and may hold any value, including 0x0A. With --lines such a
    // record would come out as two lines and could not be loaded back.
    if (rec.find('\n') == std::string_view::npos) return Status::Ok();
    return Failure(path + ": record " + std::to_string(n) + " (key " +
                   ShowKey(rec.substr(0, key_length)) +
                   ") holds a newline byte; unload it without --lines");
  };
  // Output that the reader sees at once is checked in a first pass, so that
  // a refused unload writes nothing.
  if (lines && out->direct()) {
    // This scan ends with the block. The writing pass below starts a new one from the first
    // record.
    Pass scan;
    if (Status s = open(&scan); !s.ok()) return s;
    std::string_view rec;
    bool got = false;
    for (std::uint64_t n = 1;; ++n) {
      if (Status s = scan(&rec, &got); !s.ok()) return s;
      if (!got) break;
      if (Status s = check_line(rec, n); !s.ok()) return s;
    }
  }

  Pass scan;
  if (Status s = open(&scan); !s.ok()) return s;
  Progress progress("unloading");
  std::uint64_t n = 0;
  for (;;) {
    std::string_view rec;
    bool got = false;
    if (Status s = scan(&rec, &got); !s.ok()) return s;
    if (!got) break;
    ++n;
    if (lines) {
      // For output that is not direct this is the first check. Returning here skips Finish, so the
      // target file is not replaced.
      if (Status s = check_line(rec, n); !s.ok()) return s;
    }
    if (Status s = out->Write(rec); !s.ok()) return s;
    if (lines) {
      if (Status s = out->Write("\n"); !s.ok()) return s;
    }
    progress.Tick(n);
  }
  *unloaded = n;
  // The output counts as complete only if this succeeds. The count is already set by then, so
  // callers must look at the status before they use it.
  return out->Finish();
}

Status InfoFile(const std::string& path) {
  std::unique_ptr<KeyedFile> file;
  if (Status s = OpenKeyed(path, KeyedFile::Mode::kStandaloneRead, &file); !s.ok()) return s;
  Status s;
  // The count comes back as the result and the failure through the pointer, so the number means
  // nothing until s has been tested.
  std::uint64_t count = file->Count(&s);
  if (!s.ok()) return s;
  // PgInfoFile prints the same three lines. Change both together, so that scripts reading them
  // need not know the kind of store.
  std::printf("record length: %u\nkey length: %u\nrecords: %llu\n",
              file->attributes().record_length, file->attributes().key_length,
              static_cast<unsigned long long>(count));
  return Status::Ok();
}

// -------------------------------------------------------------------------
// The same on a PostgreSQL data set (the store's URI with dataset=NAME).

Status PgLocate(const std::string& uri, filestore::PgLocation* where) {
  Status s = filestore::ParsePgUri(uri, where);
  // A URI without dataset=NAME parses well, since it still names a store. The file subcommands
  // need one data set in it.
  if (s.ok() && where->dataset.empty()) {
    return Failure(where->shown + ": no data set named (dataset=NAME)");
  }
  return s;
}

// Both lengths must be set, as for CreateFile. The data set comes to exist only with the Commit;
// an earlier return drops the loader uncommitted.
Status PgCreateFile(const std::string& uri, const Shape& shape) {
  filestore::PgLocation where;
  if (Status s = PgLocate(uri, &where); !s.ok()) return s;
  std::unique_ptr<filestore::PgLoader> load;
  Status s = filestore::PgLoader::Begin(where, &load);
  if (s.ok()) {
    s = load->Create(where.dataset, {static_cast<std::uint32_t>(*shape.lrecl),
                                     static_cast<std::uint32_t>(*shape.keylen)});
  }
  if (s.code() == Code::kExists) return Status(Code::kExists, where.shown + ": already exists");
  if (s.ok()) s = load->Commit();
  return s;
}

// One transaction: the data set is created in it when missing, so a failed
// load leaves no trace.
Status PgLoadFile(const std::string& uri, const std::string& from, const Shape& shape, bool lines,
                  std::uint64_t* loaded) {
  filestore::PgLocation where;
  if (Status s = PgLocate(uri, &where); !s.ok()) return s;
  std::unique_ptr<FlatReader> in;
  // The input is opened before the session, so a wrong file name is reported without connecting to
  // the server.
  if (Status s = FlatReader::Open(from, &in); !s.ok()) return s;
  std::unique_ptr<filestore::PgLoader> load;
  if (Status s = filestore::PgLoader::Begin(where, &load); !s.ok()) return s;
  FileAttributes a;
  Status s = load->Attributes(where.dataset, &a);
  // Decides where the lengths come from: a missing data set takes them from the options, an
  // existing one from the store, with the options only compared. After this chain `a` holds the
  // lengths that the rest of the load uses.
  if (s.code() == Code::kMissing) {
    if (!shape.lrecl || !shape.keylen) {
      return Failure(where.shown +
                     ": no such data set; --lrecl and --keylen are needed to "
                     "create it");
    }
    a = {static_cast<std::uint32_t>(*shape.lrecl), static_cast<std::uint32_t>(*shape.keylen)};
    // Runs in the load's own transaction, so a later duplicate or a bad line undoes the creation
    // as well.
    s = load->Create(where.dataset, a);
  } else if (s.ok() && shape.lrecl && *shape.lrecl != a.record_length) {
    return Failure(where.shown + ": the record length is " + std::to_string(a.record_length) +
                   ", not " + std::to_string(*shape.lrecl));
  } else if (s.ok() && shape.keylen && *shape.keylen != a.key_length) {
    return Failure(where.shown + ": the key length is " + std::to_string(a.key_length) + ", not " +
                   std::to_string(*shape.keylen));
  }
  if (!s.ok()) return s;
  // The same early test as in LoadFile. Returning here leaves the transaction uncommitted,
  // including a data set just created in it.
  if (!lines && in->size() && *in->size() % a.record_length != 0) {
    return Failure(in->name() + ": " + std::to_string(*in->size()) +
                   " bytes is not a whole number of records of " + std::to_string(a.record_length) +
                   " bytes");
  }
  // A second session sees the data set as it was before the load.
  auto origin = [&](std::string_view key) -> std::string {
    // If this load created the data set, the second session cannot see it. Its open or lookup then
    // finds nothing, and the duplicate is put down to the input.
    std::unique_ptr<filestore::PgReader> before;
    std::string rec;
    bool found = false;
    if (filestore::PgReader::Open(where, &before).ok() && before->Get(key, &rec, &found).ok() &&
        found) {
      return "already in the file";
    }
    return "same key as an earlier record";
  };
  s = LoadRecords(
      a, in.get(), lines, [&](std::string_view r) { return load->Insert(where.dataset, r); },
      origin, loaded);
  // Without this call nothing stays: on failure the loader is destroyed with its transaction open.
  if (s.ok()) s = load->Commit();
  return s;
}

Status PgUnloadFile(const std::string& uri, const std::string& to, bool lines,
                    std::uint64_t* unloaded) {
  filestore::PgLocation where;
  if (Status s = PgLocate(uri, &where); !s.ok()) return s;
  std::unique_ptr<filestore::PgReader> first;
  if (Status s = filestore::PgReader::Open(where, &first); !s.ok()) return s;
  // Read before the lambda below takes the reader away.
  const std::uint32_t key_length = first->attributes().key_length;
  OpenPass open = [&](Pass* pass) {
    // The first call takes over the reader already opened for the key length and leaves `first`
    // null. A second call, made when --lines goes to direct output, finds it null and opens a new
    // reader, since the old one has been read to its end.
    std::shared_ptr<filestore::PgReader> reader = std::move(first);
    if (!reader) {
      std::unique_ptr<filestore::PgReader> r;
      if (Status s = filestore::PgReader::Open(where, &r); !s.ok()) return s;
      reader = std::move(r);
    }
    *pass = [reader](std::string_view* r, bool* got) { return reader->Next(r, got); };
    return Status::Ok();
  };
  return UnloadRecords(where.shown, key_length, open, to, lines, unloaded);
}

Status PgInfoFile(const std::string& uri) {
  filestore::PgLocation where;
  if (Status s = PgLocate(uri, &where); !s.ok()) return s;
  std::unique_ptr<filestore::PgReader> reader;
  if (Status s = filestore::PgReader::Open(where, &reader); !s.ok()) return s;
  std::uint64_t count = 0;
  if (Status s = reader->Count(&count); !s.ok()) return s;
  std::printf("record length: %u\nkey length: %u\nrecords: %llu\n",
              reader->attributes().record_length, reader->attributes().key_length,
              static_cast<unsigned long long>(count));
  return Status::Ok();
}

// The path as it may be shown: a URI without its password.
std::string Shown(const std::string& path) {
  // Use this for PATH in anything printed: the raw argument may carry a password.
  return filestore::IsPgUri(path) ? filestore::HidePassword(path) : path;
}

// Ends a subcommand: its one error line, or nothing, and the exit status.
void Finish(const char* sub, const Status& s, int* exit_status) {
  if (s.ok()) {
    *exit_status = 0;
    return;
  }
  // Goes to standard error, so the standard output of an unload holds nothing but records.
  std::fprintf(stderr, "quorvane file %s: %s\n", sub, s.message().c_str());
  *exit_status = 1;
}

// One set of values for all the subcommands of `file`. They can share it because a command line
// runs exactly one of them, so a field such as path is filled once.
struct FileArgs {
  std::string path, from, to;
  Shape shape;
  bool lines = false;
  bool beside_region = false;
};

// The options write straight into args->shape during parsing, so args must still exist then.
// AddFileCommand sees to that by holding it in a shared_ptr which the callbacks copy.
void AddShapeOptions(CLI::App* sub, FileArgs* args, bool required) {
  auto* l = sub->add_option("--lrecl", args->shape.lrecl, "record length in bytes (1 to 32767)")
                ->check(CLI::Range(1, 32767));
  auto* k = sub->add_option("--keylen", args->shape.keylen,
                            "key length in bytes (1 to 255, at most the record length); the key "
                            "is the first K bytes of each record")
                ->check(CLI::Range(1, 255));
  // With `required` the parser guarantees both values, which CreateFile and PgCreateFile rely on
  // when they dereference them.
  if (required) {
    l->required();
    k->required();
  }
}

}  // namespace

// Only registers. The callbacks run later, while the command line is parsed, so exit_status must
// point to something that lives until then.
void AddFileCommand(CLI::App& app, int* exit_status) {
  auto args = std::make_shared<FileArgs>();
  CLI::App* file =
      app.add_subcommand("file", "create, load, unload, describe and check keyed files");
  // Exactly one subcommand: none or two are a parse error.
  file->require_subcommand(1);
  file->footer(
      "\nExample:\n  quorvane file info quorvane-data/ACCTFILE.db\nEvery command has --help.");

  CLI::App* create = file->add_subcommand("create", "create an empty keyed file (owner-only)");
  create
      ->add_option("PATH", args->path,
                   "the keyed file to create, or a postgresql:// URI with dataset=NAME")
      ->required();
  AddShapeOptions(create, args.get(), true);
  create->footer("\nExample:\n  quorvane file create my-accounts.db --lrecl 300 --keylen 11");
  create->callback([args, exit_status] {
    Finish("create",
           filestore::IsPgUri(args->path) ? PgCreateFile(args->path, args->shape)
                                          : CreateFile(args->path, args->shape, args->path),
           exit_status);
  });

  CLI::App* load = file->add_subcommand(
      "load",
      "add the records of a flat file to a keyed file in one transaction, creating it if needed; "
      "a duplicate key loads nothing; prints the number of records loaded");
  load->add_option("PATH", args->path, "the keyed file, or a postgresql:// URI with dataset=NAME")
      ->required();
  load->add_option("--from", args->from, "the flat file to read (- for standard input)")
      ->required();
  // Optional here, because an existing data set knows its own lengths. The load functions ask for
  // them when they have to create one.
  AddShapeOptions(load, args.get(), false);
  load->footer(
      "\nExamples:\n"
      "  quorvane file load my-accounts.db --from accounts.dat --lrecl 300 --keylen 11\n"
      "  quorvane file load my-users.db --from users.txt --lines --lrecl 80 --keylen 8\n"
      "  quorvane file load 'postgresql://db.example/cards?dataset=ACCTFILE' --from accounts.dat "
      "--lrecl 300 --keylen 11");
  load->add_flag("--lines", args->lines,
                 "one record per line, shorter lines padded with spaces (default: records back "
                 "to back with no separator)");
  load->add_flag("--beside-running-region", args->beside_region,
                 "load even while a region holds the data directory (refused otherwise): the "
                 "region's tasks do not see the load, and a record a task holds for update can "
                 "be replaced under it");
  load->callback([args, exit_status] {
    std::uint64_t n = 0;
    Status s =
        filestore::IsPgUri(args->path)
            ? PgLoadFile(args->path, args->from, args->shape, args->lines, &n)
            : LoadFile(args->path, args->from, args->shape, args->lines, args->beside_region, &n);
    if (s.ok()) {
      std::printf("loaded %s into %s\n", Records(n).c_str(), Shown(args->path).c_str());
    }
    Finish("load", s, exit_status);
  });

  CLI::App* unload = file->add_subcommand(
      "unload", "write every record in key order to standard output or a file");
  unload->add_option("PATH", args->path, "the keyed file, or a postgresql:// URI with dataset=NAME")
      ->required();
  unload->add_option("--to", args->to,
                     "write to this file (created owner-only, replaced when complete) instead "
                     "of standard output");
  unload->add_flag("--lines", args->lines,
                   "end each record with a newline (refused if a record holds one)");
  unload->footer(
      "\nExamples:\n"
      "  quorvane file unload quorvane-data/ACCTFILE.db > accounts.dat\n"
      "  quorvane file unload quorvane-data/USRSEC.db --lines --to users.txt");
  unload->callback([args, exit_status] {
    std::uint64_t n = 0;
    Status s = filestore::IsPgUri(args->path) ? PgUnloadFile(args->path, args->to, args->lines, &n)
                                              : UnloadFile(args->path, args->to, args->lines, &n);
    // Without --to the records themselves are the standard output, and a count line would end up
    // among them.
    if (s.ok() && !args->to.empty()) {
      std::printf("unloaded %s to %s\n", Records(n).c_str(), args->to.c_str());
    }
    Finish("unload", s, exit_status);
  });

  CLI::App* info = file->add_subcommand(
      "info",
      "describe a keyed file on three lines: \"record length: N\", \"key length: K\", "
      "\"records: COUNT\"");
  info->add_option("PATH", args->path, "the keyed file, or a postgresql:// URI with dataset=NAME")
      ->required();
  info->footer("\nExample:\n  quorvane file info quorvane-data/ACCTFILE.db");
  info->callback([args, exit_status] {
    Finish("info", filestore::IsPgUri(args->path) ? PgInfoFile(args->path) : InfoFile(args->path),
           exit_status);
  });

  CLI::App* check = file->add_subcommand(
      "check",
      "check a keyed file in full: every page (SQLite's integrity check) and every record (of "
      "the record length, its key its first bytes, keys in order); prints one line \"PATH: ok, "
      "N records ...\" and exits 0, or names the first problem and exits 1");
  check->add_option("PATH", args->path, "the keyed file")->required();
  check->footer(
      "\nExample:\n  quorvane file check quorvane-data/ACCTFILE.db\n  "
      "quorvane-data/ACCTFILE.db: ok, 6 records of 300 bytes, keys of 11");
  check->callback([args, exit_status] {
    // A URI is refused with an ordinary error status and so leaves through Finish like other
    // failures, with exit status 1.
    Finish("check",
           filestore::IsPgUri(args->path)
               ? Failure(Shown(args->path) +
                         ": check is for keyed files on disk (PostgreSQL checks its own pages)")
               : CheckFile(args->path),
           exit_status);
  });
}

}  // namespace quorvane::cli
