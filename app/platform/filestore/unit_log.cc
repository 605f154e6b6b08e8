// The unit-of-work log: its records (encoding, checksum, reading up to a
// torn tail) and its writer (group commit of unit records, finished
// records, trimming). unit_log.h has the format and the order of
// operations.
#include "app/platform/filestore/unit_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "app/platform/filestore/keyed_file_guard.h"

namespace quorvane::filestore {
namespace {

constexpr char kMagic[] = "QRVULOG1";
constexpr std::size_t kMagicSize = 8;
constexpr std::size_t kHeaderSize = kMagicSize + 8;  // magic, generation
// The log is kept at least this long, written with zeros once: a sync of a
// record written into it then flushes data only, no file size.
constexpr std::uint64_t kPreparedBytes = 2 * UnitLog::kTrimBytes;
constexpr std::size_t kRecordHeaderSize = 4 + 4;  // length, CRC-32C
// No unit is this big (a record is at most 32767 bytes); a length past it
// is a damaged record, not a reason to allocate.
constexpr std::uint32_t kMaxPayload = 1u << 30;

// Payload types and change kinds as stored: never change them.
enum : std::uint8_t { kUnitRecord = 1, kFinishedRecord = 2 };
enum : std::uint8_t { kStoredInsert = 1, kStoredReplace = 2, kStoredErase = 3 };

// CRC-32C (Castagnoli), reflected, table driven.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// The checksum of a record: over the log's generation, then the payload, so
// that a record left from before the log was last cut back does not check.
std::uint32_t Checksum(std::uint64_t generation, std::string_view payload) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (int i = 0; i < 8; ++i) {
    c = kCrcTable[(c ^ ((generation >> (8 * i)) & 0xFF)) & 0xFF] ^ (c >> 8);
  }
  for (unsigned char b : payload) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void PutFixed(std::string* out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads a little-endian number of `bytes` from the front of *in; false
// when it is shorter.
bool GetFixed(std::string_view* in, int bytes, std::uint64_t* v) {
  if (in->size() < static_cast<std::size_t>(bytes)) return false;
  *v = 0;
  for (int i = 0; i < bytes; ++i) {
    *v |= static_cast<std::uint64_t>(static_cast<unsigned char>((*in)[i])) << (8 * i);
  }
  in->remove_prefix(static_cast<std::size_t>(bytes));
  return true;
}

bool GetBytes(std::string_view* in, std::size_t n, std::string_view* out) {
  if (in->size() < n) return false;
  *out = in->substr(0, n);
  in->remove_prefix(n);
  return true;
}

// Appends `payload` framed: its length and checksum before it.
void AppendFramed(std::uint64_t generation, std::string_view payload, std::string* out) {
  PutFixed(out, payload.size(), 4);
  PutFixed(out, Checksum(generation, payload), 4);
  out->append(payload);
}

std::string Header(std::uint64_t generation) {
  std::string h(kMagic, kMagicSize);
  PutFixed(&h, generation, 8);
  return h;
}

// A unit record's payload.
std::string EncodeUnit(std::uint64_t id, const std::vector<DataSetChanges>& unit) {
  std::string p;
  p.push_back(static_cast<char>(kUnitRecord));
  PutFixed(&p, id, 8);
  PutFixed(&p, unit.size(), 2);
  for (const DataSetChanges& part : unit) {
    p.push_back(static_cast<char>(part.name.size()));
    p += part.name;
    PutFixed(&p, part.changes.size(), 4);
    for (const Change& c : part.changes) {
      p.push_back(static_cast<char>(c.kind == Change::Kind::kInsert    ? kStoredInsert
                                    : c.kind == Change::Kind::kReplace ? kStoredReplace
                                                                       : kStoredErase));
      PutFixed(&p, c.bytes.size(), 4);
      p += c.bytes;
    }
  }
  return p;
}

std::string EncodeFinished(std::uint64_t id) {
  std::string p;
  p.push_back(static_cast<char>(kFinishedRecord));
  PutFixed(&p, id, 8);
  return p;
}

// Parses a unit record's payload after its type; false when it does not
// read to its end exactly.
bool DecodeUnit(std::string_view in, LoggedUnit* u) {
  std::uint64_t parts = 0;
  if (!GetFixed(&in, 8, &u->id) || !GetFixed(&in, 2, &parts)) return false;
  for (std::uint64_t i = 0; i < parts; ++i) {
    std::uint64_t name_len = 0, n = 0;
    std::string_view name;
    if (!GetFixed(&in, 1, &name_len) || !GetBytes(&in, name_len, &name) || !GetFixed(&in, 4, &n)) {
      return false;
    }
    LoggedUnit::Part part{std::string(name), {}};
    for (std::uint64_t k = 0; k < n; ++k) {
      std::uint64_t kind = 0, len = 0;
      std::string_view bytes;
      if (!GetFixed(&in, 1, &kind) || !GetFixed(&in, 4, &len) || !GetBytes(&in, len, &bytes)) {
        return false;
      }
      Change c{Change::Kind::kInsert, std::string(bytes)};
      switch (kind) {
        case kStoredInsert:
          break;
        case kStoredReplace:
          c.kind = Change::Kind::kReplace;
          break;
        case kStoredErase:
          c.kind = Change::Kind::kErase;
          break;
        default:
          return false;
      }
      part.changes.push_back(std::move(c));
    }
    u->parts.push_back(std::move(part));
  }
  return in.empty();
}

Status SyncDirectoryOf(const std::string& path) {
  std::string dir = DirectoryOf(path);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrnoStatus(Code::kIoError, {"cannot open ", dir, " to sync"});
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  return rc == 0 ? Status::Ok() : ErrnoStatus(Code::kIoError, {"cannot sync ", dir}, err);
}

Code WriteCode(int err) { return err == ENOSPC || err == EDQUOT ? Code::kNoSpace : Code::kIoError; }

}  // namespace

Status ReadUnitLog(const std::string& path, std::vector<LoggedUnit>* units) {
  units->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Status::Ok();
    return ErrnoStatus(Code::kNoAccess, {"cannot open ", path});
  }
  std::string data;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Status s = ErrnoStatus(Code::kIoError, {"cannot read ", path});
      ::close(fd);
      return s;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (data.size() < kHeaderSize) return Status::Ok();  // created, cut short before its header
  if (data.compare(0, kMagicSize, kMagic, kMagicSize) != 0) {
    return Status(Code::kNotKeyed, path + ": not a unit-of-work log");
  }
  std::string_view in(data);
  in.remove_prefix(kMagicSize);
  std::uint64_t generation = 0;
  GetFixed(&in, 8, &generation);
  for (;;) {
    std::uint64_t len = 0, crc = 0;
    std::string_view payload, view = in;
    if (!GetFixed(&view, 4, &len) || !GetFixed(&view, 4, &crc) || len > kMaxPayload || len == 0 ||
        !GetBytes(&view, len, &payload) || Checksum(generation, payload) != crc) {
      break;  // the end (zeros, or a record of an earlier generation), or a torn tail
    }
    const auto type = static_cast<std::uint8_t>(payload[0]);
    payload.remove_prefix(1);
    if (type == kUnitRecord) {
      LoggedUnit u;
      if (!DecodeUnit(payload, &u)) break;
      units->push_back(std::move(u));
    } else if (type == kFinishedRecord) {
      std::uint64_t id = 0;
      if (!GetFixed(&payload, 8, &id) || !payload.empty()) break;
      for (LoggedUnit& u : *units) {
        if (u.id == id) u.finished = true;
      }
    } else {
      break;
    }
    in = view;
  }
  return Status::Ok();
}

// ---------------------------------------------------------------------------
// The writer.

namespace {

// Writes all of `data` at `at`: 0, or the errno of the failure.
int WriteAll(int fd, std::string_view data, std::uint64_t at) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// The generation in the header of the log at `fd`, or 0.
std::uint64_t GenerationOf(int fd) {
  char h[kHeaderSize];
  if (::pread(fd, h, kHeaderSize, 0) != static_cast<ssize_t>(kHeaderSize) ||
      std::memcmp(h, kMagic, kMagicSize) != 0) {
    return 0;
  }
  std::string_view in(h + kMagicSize, 8);
  std::uint64_t g = 0;
  GetFixed(&in, 8, &g);
  return g;
}

}  // namespace

Status UnitLog::Open(const std::string& path, SyncDataSets sync, std::unique_ptr<UnitLog>* out) {
  out->reset();
  struct stat st;
  const bool fresh = ::stat(path.c_str(), &st) != 0;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return ErrnoStatus(Code::kNoAccess, {"cannot open ", path});
  // A new generation: every record there is (written again by now) stops
  // checking. The zeros after the header are written once, so that the
  // first record's zero length ends the log until one is written.
  const std::uint64_t generation = GenerationOf(fd) + 1;
  int err = ::fstat(fd, &st) != 0 ? errno : 0;
  if (err == 0 && static_cast<std::uint64_t>(st.st_size) < kPreparedBytes) {
    const std::string zeros(1 << 16, '\0');
    for (std::uint64_t at = 0; err == 0 && at < kPreparedBytes; at += zeros.size()) {
      err = WriteAll(fd, zeros, at);
    }
    // No room for it: a log that grows as it is written works all the same.
    if (WriteCode(err) == Code::kNoSpace && ::ftruncate(fd, kHeaderSize) == 0) err = 0;
  } else if (err == 0) {
    err = WriteAll(fd, std::string(kRecordHeaderSize, '\0'), kHeaderSize);
  }
  if (err == 0) err = WriteAll(fd, Header(generation), 0);
  if (err == 0 && ::fdatasync(fd) != 0) err = errno;
  Status s;
  if (err != 0) s = ErrnoStatus(WriteCode(err), {"cannot set up ", path}, err);
  if (s.ok() && fresh) s = SyncDirectoryOf(path);
  if (!s.ok()) {
    ::close(fd);
    return s;
  }
  out->reset(new UnitLog(path, fd, generation, std::move(sync)));
  return Status::Ok();
}

UnitLog::UnitLog(std::string path, int fd, std::uint64_t generation, SyncDataSets sync)
    : path_(std::move(path)), fd_(fd), sync_(std::move(sync)) {
  MutexLock lock(mu_);
  generation_ = generation;
  end_ = kHeaderSize;
}

UnitLog::~UnitLog() { ::close(fd_); }

void UnitLog::BecomeWriter() {
  while (writing_) cv_.Wait(mu_);
  writing_ = true;
}

void UnitLog::StopWriting() {
  writing_ = false;
  cv_.NotifyAll();
}

Status UnitLog::WriteAtEnd(const std::string& bytes, bool sync) {
  std::uint64_t at;
  {
    MutexLock lock(mu_);
    at = end_;
  }
  // A zero length after the records keeps a later start from reading past
  // them (into what an earlier generation left, which does not check).
  int err = WriteAll(fd_, bytes + std::string(4, '\0'), at);
  if (err == 0 && sync && ::fdatasync(fd_) != 0) err = errno;
  MutexLock lock(mu_);
  if (err == 0) {
    end_ = at + bytes.size();
    return Status::Ok();
  }
  Status s = ErrnoStatus(WriteCode(err), {"cannot write the unit-of-work log ", path_}, err);
  if (s.code() == Code::kNoSpace) s = Status(s.code(), s.message() + " (disk full)");
  // Nothing of this write may stay: a later start would take it for
  // committed. Once the zero length over its first record is synced it is
  // gone, whatever reached the disk.
  if (WriteAll(fd_, std::string(kRecordHeaderSize, '\0'), at) != 0 || ::fdatasync(fd_) != 0) {
    broken_ = true;
    return Status(Code::kUnavailable,
                  s.message() + ", nor put back; it takes no more units until a restart");
  }
  return s;
}

std::string UnitLog::TakeFinished() {
  std::string bytes;
  for (std::uint64_t id : finished_) AppendFramed(generation_, EncodeFinished(id), &bytes);
  finished_.clear();
  return bytes;
}

Status UnitLog::Append(const std::vector<DataSetChanges>& unit, std::uint64_t* id) {
  Pending me;
  {
    MutexLock lock(mu_);
    me.id = next_id_++;
  }
  me.payload = EncodeUnit(me.id, unit);
  MutexLock lock(mu_);
  queue_.push_back(&me);
  while (!me.done) {
    if (writing_) {
      cv_.Wait(mu_);
      continue;
    }
    writing_ = true;
    if (end_ >= kForceTrimBytes && !broken_) {
      // A load that never pauses: let the units in flight finish, then cut.
      const auto deadline = std::chrono::steady_clock::now() + kForceTrimWait;
      cut_waiting_ = true;
      while (!in_flight_.empty() && cv_.WaitUntil(mu_, deadline)) {
      }
      cut_waiting_ = false;
      TrimIfIdle(kForceTrimBytes);
    }
    std::vector<Pending*> batch;
    batch.swap(queue_);
    const std::vector<std::uint64_t> finished = finished_;
    std::string bytes = TakeFinished();
    for (const Pending* p : batch) AppendFramed(generation_, p->payload, &bytes);
    Status s;
    if (broken_) {
      s = Status(Code::kUnavailable,
                 "the unit-of-work log " + path_ + " takes no more units until a restart");
    } else {
      lock.Unlock();
      s = WriteAtEnd(bytes, /*sync=*/true);
      lock.Lock();
    }
    if (s.ok()) {
      for (const Pending* p : batch) in_flight_.push_back(p->id);
    } else {
      finished_.insert(finished_.begin(), finished.begin(), finished.end());
    }
    for (Pending* p : batch) {
      p->status = s;
      p->done = true;
    }
    StopWriting();
  }
  if (me.status.ok()) *id = me.id;
  return me.status;
}

void UnitLog::Finished(std::uint64_t id) {
  MutexLock lock(mu_);
  auto it = std::find(in_flight_.begin(), in_flight_.end(), id);
  if (it != in_flight_.end()) in_flight_.erase(it);
  finished_.push_back(id);
  if (cut_waiting_ && in_flight_.empty()) cv_.NotifyAll();
  // It goes out with the next unit records; when no unit is in flight (no
  // next batch may come soon) this thread writes it, without a sync: it is
  // only a hint for `file check`.
  if (writing_ || broken_ || !in_flight_.empty()) return;
  writing_ = true;
  std::string bytes = TakeFinished();
  lock.Unlock();
  WriteAtEnd(bytes, /*sync=*/false);
  lock.Lock();
  TrimIfIdle(kTrimBytes);
  StopWriting();
}

void UnitLog::TrimIfIdle(std::uint64_t bytes) {
  if (!in_flight_.empty() || end_ < bytes || broken_) return;
  const std::uint64_t next = generation_ + 1;
  mu_.Unlock();
  Status s = Trim(next);
  mu_.Lock();
  if (!s.ok()) return;
  // No unit is in flight: the finished records left are of units the cut
  // dropped.
  finished_.clear();
  generation_ = next;
  end_ = kHeaderSize;
}

void UnitLog::Close() {
  MutexLock lock(mu_);
  BecomeWriter();
  TrimIfIdle(kHeaderSize + 1);
  StopWriting();
}

Status UnitLog::Trim(std::uint64_t generation) {
  Status s = sync_();
  if (!s.ok()) return s;
  // The new generation's header, and a zero length where its first record
  // goes: what follows is an earlier generation's and does not check.
  int err = WriteAll(fd_, std::string(kRecordHeaderSize, '\0'), kHeaderSize);
  if (err == 0) err = WriteAll(fd_, Header(generation), 0);
  if (err == 0 && ::fdatasync(fd_) != 0) err = errno;
  if (err != 0) return ErrnoStatus(Code::kIoError, {"cannot cut back ", path_}, err);
  return Status::Ok();
}

}  // namespace quorvane::filestore
