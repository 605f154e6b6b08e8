// A unit of work of the buffered store.
//
// The unit's changes live only in `files_` until it commits, so backing out
// is dropping them: nothing reaches the log or a file from a unit that is
// backed out.
// Its own reads see its changes first (after-images and deletions), then the
// committed file. DUPREC and NOTFND are decided against both.
//
// A browse merges the same two (batched_cursor.h): committed records read
// ahead in batches, and the unit's own changes, looked at again at each
// read, so that they are seen however the browse and the changes
// interleave.
#include "app/platform/filestore/buffered_store.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "app/platform/filestore/batched_cursor.h"

namespace quorvane::filestore {

class BufferedFileStore::Unit final : public UnitOfWork {
 public:
  Unit(BufferedFileStore& store, HoldTable::Owner owner, const WorkOptions& options)
      : store_(store),
        source_(store.files_),
        holds_(store.holds_),
        owner_(owner),
        options_(options) {}
  ~Unit() override { Backout(); }

  Status Open(std::string_view dataset, FileAttributes* attrs) override {
    if (const PathAttributes* path = source_.FindPath(dataset)) {
      FileWork* fw = nullptr;
      Status s = Use(path->base, &fw);
      if (!s.ok()) return s;
      const FileAttributes& base = fw->ds->attributes();
      if (!Fits(*path, base)) {
        return Status(Code::kNotKeyed, "path " + path->name + ": its key does not lie within the " +
                                           std::to_string(base.record_length) +
                                           "-byte records of " + path->base);
      }
      *attrs = {base.record_length, path->key_length};
      return Status::Ok();
    }
    FileWork* fw = nullptr;
    Status s = Use(dataset, &fw);
    if (s.ok()) *attrs = fw->ds->attributes();
    return s;
  }

  Status Read(std::string_view dataset, std::string_view key, void* out, bool for_update) override {
    FileWork* fw = nullptr;
    Status s = Use(dataset, &fw);
    if (!s.ok()) return s;
    bool fresh_hold = false;
    if (for_update) {
      s = Hold(dataset, key, &fresh_hold);
      if (!s.ok()) return s;
    }
    bool found = false;
    s = Current(*fw, key, out, &found);
    if (s.ok() && found) return s;
    // A read that delivers no record holds nothing, unless this unit held
    // the key already (it added or deleted it).
    if (fresh_hold) Unhold(dataset, key);
    return s.ok() ? Status(Code::kNoRecord, "no such record") : s;
  }

  Status Write(std::string_view dataset, std::string_view record, HoldWait wait) override {
    FileWork* fw = nullptr;
    Status s = Use(dataset, &fw);
    if (!s.ok()) return s;
    const std::string_view key = record.substr(0, fw->ds->attributes().key_length);
    // The new key is held to the end of the unit, so that two units adding
    // the same key get one success and one kDuplicate.
    bool fresh_hold = false;
    s = Hold(dataset, key, &fresh_hold, wait);
    if (!s.ok()) return s;
    std::string existing(fw->ds->attributes().record_length, '\0');
    bool exists = false;
    s = Current(*fw, key, existing.data(), &exists);
    std::vector<std::string> path_holds;
    if (s.ok() && !exists) s = CheckUniquePaths(*fw, record, &path_holds, wait);
    if (!s.ok() || exists) {
      // Nothing was added: the key is not kept held for it.
      if (fresh_hold) Unhold(dataset, key);
      return s.ok() ? Status(Code::kDuplicate, "duplicate key") : s;
    }
    // A key this unit deleted keeps in_file, so the commit replaces it.
    fw->touched[std::string(key)].record.emplace(record);
    return Status::Ok();
  }

  Status Rewrite(std::string_view dataset, std::string_view record) override {
    FileWork* fw = nullptr;
    Status s = Use(dataset, &fw);
    if (!s.ok()) return s;
    const std::string_view key = record.substr(0, fw->ds->attributes().key_length);
    std::vector<std::string> path_holds;
    s = CheckUniquePaths(*fw, record, &path_holds, HoldWait::kWait);
    if (!s.ok()) return s;
    auto [it, fresh] = fw->touched.try_emplace(std::string(key));
    if (fresh) it->second.in_file = true;  // read for update from the file
    it->second.record.emplace(record);
    return Status::Ok();
  }

  Status Delete(std::string_view dataset, std::string_view key) override {
    FileWork* fw = nullptr;
    Status s = Use(dataset, &fw);
    if (!s.ok()) return s;
    auto [it, fresh] = fw->touched.try_emplace(std::string(key));
    if (fresh) it->second.in_file = true;
    it->second.record.reset();
    return Status::Ok();
  }

  Status Browse(std::string_view dataset, std::unique_ptr<BrowseCursor>* out) override {
    const PathAttributes* path = source_.FindPath(dataset);
    FileWork* fw = nullptr;
    Status s = Use(path ? std::string_view(path->base) : dataset, &fw);
    if (!s.ok()) return s;
    *out = std::make_unique<Cursor>(fw, path);
    return Status::Ok();
  }

  Status Commit(std::vector<std::string>* committed) override {
    committed->clear();  // the unit commits whole or not at all
    std::vector<DataSetChanges> unit;
    for (auto& [name, fw] : files_) {
      std::vector<Change> changes;
      for (auto& [key, t] : fw.touched) {
        if (t.record) {
          changes.push_back(
              {t.in_file ? Change::Kind::kReplace : Change::Kind::kInsert, std::move(*t.record)});
        } else if (t.in_file) {
          changes.push_back({Change::Kind::kErase, key});
        }
      }
      if (!changes.empty()) unit.push_back({name, fw.ds, std::move(changes)});
    }
    Status s;
    if (!unit.empty()) {
      BlockingScope waiting(options_.blocking);
      std::uint64_t ticket = 0;
      s = store_.CatchUp();
      if (s.ok()) s = source_.Log(unit, &ticket);
      if (s.ok()) {
        // Committed: nothing from here on undoes it.
        std::vector<DataSetChanges> rest;
        for (const DataSetChanges& part : unit) {
          if (!part.ds->Commit(part.changes).ok()) rest.push_back(part);
        }
        if (rest.empty()) {
          source_.Written(ticket);
        } else {
          store_.Keep({ticket, owner_, std::move(held_), std::move(rest)});
          held_.clear();
        }
      }
    }
    // Every data set, or none: the log made the unit one.
    if (s.ok()) {
      for (const DataSetChanges& part : unit) committed->push_back(part.name);
    }
    Backout();  // ends the unit: the holds released (unless kept above)
    return s;
  }

  void Backout() override {
    files_.clear();
    if (held_.empty()) return;
    holds_.Release(owner_, held_);
    held_.clear();
  }

 private:
  // A record this unit has touched in a data set: its after-image (or none
  // when deleted) and whether the file had it when first touched.
  struct Touched {
    std::optional<std::string> record;
    bool in_file = false;
  };
  struct FileWork {
    DataSet* ds = nullptr;
    std::map<std::string, Touched, std::less<>> touched;  // by key
  };

  // A browse over a data set (path null) or a path of it: the committed
  // records with the unit's own changes over them.
  class Cursor final : public BatchedCursor {
   public:
    Cursor(FileWork* fw, const PathAttributes* path)
        : BatchedCursor(fw->ds->attributes().key_length, path), fw_(fw) {}

   private:
    Status Fetch(const BrowsePosition& from, Direction direction, std::size_t max,
                 std::vector<std::string>* records) override {
      return fw_->ds->Range(path_, from, direction, max, records);
    }
    bool Superseded(std::string_view key) const override { return fw_->touched.count(key) != 0; }
    void Own(const BrowsePosition& at, Direction direction, const std::string** rec,
             std::string* order) const override {
      for (const auto& [key, t] : fw_->touched) {
        if (!t.record) continue;
        std::string own = OrderKey(*t.record, key_length_, path_);
        if (!Beyond(own, at, direction) || (*rec && !Earlier(own, *order, direction))) continue;
        *rec = &*t.record;
        *order = std::move(own);
      }
    }

    FileWork* const fw_;
  };

  // Refuses `record` (an add or a rewrite) when a unique path of its data
  // set has the record's alternate key on another record, as the unit sees
  // them. Holds each such alternate key for the unit first, so that two
  // units giving it to different records get one success and one
  // kDuplicate; the holds new to this request are listed in *fresh (and
  // released again when it is refused). `wait` as for Hold.
  Status CheckUniquePaths(FileWork& fw, std::string_view record, std::vector<std::string>* fresh,
                          HoldWait wait) {
    const std::uint32_t key_length = fw.ds->attributes().key_length;
    const std::string_view key = record.substr(0, key_length);
    Status s;
    for (const PathAttributes* path : fw.ds->paths()) {
      if (!path->unique) continue;
      const std::string_view alternate = path->KeyOf(record);
      bool fresh_hold = false;
      s = Hold(path->name, alternate, &fresh_hold, wait);
      if (!s.ok()) break;
      if (fresh_hold) fresh->push_back(HoldTable::HoldKey(path->name, alternate));
      Cursor cursor(&fw, path);
      cursor.Seek(alternate);
      std::string other(fw.ds->attributes().record_length, '\0');
      // The path holds the key once, and the record itself may be one of
      // those read: two reads tell.
      for (int i = 0; i < 2 && s.ok(); ++i) {
        s = cursor.Read(Direction::kForward, other.data(), nullptr);
        if (s.code() == Code::kNoRecord) {
          s = Status::Ok();
          break;
        }
        if (!s.ok() || path->KeyOf(other) != alternate) break;
        if (std::string_view(other).substr(0, key_length) != key) {
          s = Status(Code::kDuplicate, "duplicate key of path " + path->name);
        }
      }
      if (!s.ok()) break;
    }
    if (!s.ok()) {
      for (const std::string& hk : *fresh) {
        held_.erase(std::find(held_.begin(), held_.end(), hk));
      }
      holds_.Release(owner_, *fresh);
      fresh->clear();
    }
    return s;
  }

  Status Use(std::string_view dataset, FileWork** out) {
    auto it = files_.find(dataset);
    if (it == files_.end()) {
      DataSet* ds = nullptr;
      Status s = source_.Find(dataset, &ds);
      if (!s.ok()) return s;
      it = files_.emplace(std::string(dataset), FileWork{ds, {}}).first;
    }
    *out = &it->second;
    return Status::Ok();
  }

  // Holds the record for the unit, waiting up to the hold wait, or with
  // HoldWait::kNoWait answering kHeld at once while another unit holds it.
  // Sets *fresh when the hold is new to the unit.
  Status Hold(std::string_view dataset, std::string_view key, bool* fresh,
              HoldWait wait = HoldWait::kWait) {
    // A committed unit left unwritten keeps its holds until it is written:
    // try first, so that a record it holds comes free as soon as it can.
    if (store_.behind_.load(std::memory_order_acquire)) {
      BlockingScope waiting(options_.blocking);
      store_.CatchUp();
    }
    std::string hk = HoldTable::HoldKey(dataset, key);
    const HoldTable::Result got =
        wait == HoldWait::kNoWait
            ? holds_.TryAcquire(hk, owner_)
            : holds_.Acquire(hk, owner_, std::chrono::steady_clock::now() + options_.hold_wait,
                             options_.blocking);
    switch (got) {
      case HoldTable::Result::kAlreadyHeld:
        *fresh = false;
        return Status::Ok();
      case HoldTable::Result::kAcquired:
        held_.push_back(std::move(hk));
        *fresh = true;
        return Status::Ok();
      case HoldTable::Result::kBusy:
        return Status(Code::kHeld,
                      "a record of " + std::string(dataset) + " is held by another unit of work");
      case HoldTable::Result::kTimedOut:
        break;
    }
    return Status(Code::kTimedOut, "waited " + std::to_string(options_.hold_wait.count()) +
                                       " ms for a record of " + std::string(dataset) +
                                       " held by another unit of work");
  }

  void Unhold(std::string_view dataset, std::string_view key) {
    std::string hk = HoldTable::HoldKey(dataset, key);
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (*it != hk) continue;
      held_.erase(it);
      holds_.Release(owner_, {hk});
      return;
    }
  }

  // The record as this unit sees it: its own change, else the file's.
  Status Current(FileWork& fw, std::string_view key, void* out, bool* found) {
    auto it = fw.touched.find(key);
    if (it != fw.touched.end()) {
      *found = it->second.record.has_value();
      if (*found) std::memcpy(out, it->second.record->data(), it->second.record->size());
      return Status::Ok();
    }
    return fw.ds->Get(key, out, found);
  }

  BufferedFileStore& store_;
  DataSets& source_;
  HoldTable& holds_;
  const HoldTable::Owner owner_;
  const WorkOptions options_;
  std::map<std::string, FileWork, std::less<>> files_;  // by data set name: commits in name order
  std::vector<std::string> held_;                       // hold keys, see HoldTable::HoldKey
};

BufferedFileStore::~BufferedFileStore() = default;

namespace {

// Owners are numbered across every store of the process, and taken a block
// at a time, so that the threads beginning units do not all bump one cache
// line.
constexpr HoldTable::Owner kOwnerBlock = 1024;
std::atomic<HoldTable::Owner> next_owner_block{1};

HoldTable::Owner NewOwner() {
  struct Block {
    HoldTable::Owner next = 0, end = 0;
  };
  thread_local Block block;
  if (block.next == block.end) {
    block.next = next_owner_block.fetch_add(kOwnerBlock, std::memory_order_relaxed);
    block.end = block.next + kOwnerBlock;
  }
  return block.next++;
}

}  // namespace

std::unique_ptr<UnitOfWork> BufferedFileStore::Begin(const WorkOptions& options) {
  return std::make_unique<Unit>(*this, NewOwner(), options);
}

void BufferedFileStore::Keep(Unwritten u) {
  MutexLock lock(behind_mu_);
  unwritten_.push_back(std::move(u));
  behind_.store(true, std::memory_order_release);
}

Status BufferedFileStore::CatchUp() {
  if (!behind_.load(std::memory_order_acquire)) return Status::Ok();
  MutexLock lock(behind_mu_);
  while (!unwritten_.empty()) {
    Unwritten& u = unwritten_.front();
    while (!u.parts.empty()) {
      // The unit's holds keep every other unit off its records: its
      // after-images are what they must hold, whatever a failed write left.
      DataSetChanges& part = u.parts.back();
      Status s = part.ds->Replay(part.changes);
      if (!s.ok()) {
        return Status(s.code(), "a committed unit of work is not written to " + part.name +
                                    " yet (" + s.message() + "); no change is taken until it is");
      }
      u.parts.pop_back();
    }
    holds_.Release(u.owner, u.held);
    files_.Written(u.ticket);
    unwritten_.erase(unwritten_.begin());
  }
  behind_.store(false, std::memory_order_release);
  return Status::Ok();
}

}  // namespace quorvane::filestore
