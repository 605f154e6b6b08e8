/*
 * Steps through records in either direction from a position, at_, reading them in batches that
 * double in size up to kLastBatch. Read and Peek both get their record from Next, which scans the
 * current batch, calls Fill when it runs out, and lets Own have the last word on the result. Only
 * Seek and Read move at_, so a Peek can be repeated.
 */
#include "app/platform/filestore/batched_cursor.h"

#include <algorithm>
#include <cstring>

namespace quorvane::filestore {

void BatchedCursor::Seek(std::string_view key) {
  at_ = {std::string(key), false};
  Forget();
}

void BatchedCursor::Forget() {
  filled_ = false;
  batch_.clear();
  orders_.clear();
  next_ = 0;
  size_ = kFirstBatch;
}

Status BatchedCursor::Read(Direction direction, void* out, bool* same_key_follows) {
  if (same_key_follows) *same_key_follows = false;
  const std::string* rec = nullptr;
  std::string order;
  Status s = Next(direction, &rec, &order);
  if (!s.ok()) return s;
  if (!rec) return Status(Code::kNoRecord, "no record beyond");
  std::memcpy(out, rec->data(), rec->size());
  // The bytes are copied out before this point because the Next below may refill the batch that
  // rec points into. Moving at_ first makes that call look past the record just returned.
  at_ = {std::move(order), true};
  if (same_key_follows && path_ && !path_->unique) {
    std::string following;
    s = Next(direction, &rec, &following);
    if (!s.ok()) return s;
    const std::size_t n = path_->key_length;
    *same_key_follows = rec && following.compare(0, n, at_.key, 0, n) == 0;
  }
  return Status::Ok();
}

Status BatchedCursor::Peek(Direction direction, std::string* key, bool* found) {
  const std::string* rec = nullptr;
  std::string order;
  Status s = Next(direction, &rec, &order);
  *found = s.ok() && rec;
  if (*found) *key = order.substr(0, path_ ? path_->key_length : key_length_);
  return s;
}

Status BatchedCursor::Next(Direction direction, const std::string** rec, std::string* order) {
  *rec = nullptr;
  // An end met in a batch read before this call is looked at again: what
  // others added meanwhile is met by its key.
  bool fresh = false;
  for (;;) {
    if (!filled_ || direction_ != direction) {
      Forget();
      direction_ = direction;
      if (Status s = Fill(at_); !s.ok()) return s;
      fresh = true;
    }
    for (; next_ < batch_.size(); ++next_) {
      // Behind the position, or not what the unit sees.
      if (!Beyond(orders_[next_], at_, direction) ||
          Superseded(std::string_view(batch_[next_]).substr(0, key_length_))) {
        continue;
      }
      *rec = &batch_[next_];
      *order = orders_[next_];
      // next_ stays on the record handed out: after a Peek it is found again, after a Read the
      // moved at_ puts it behind.
      break;
    }
    if (*rec || (last_batch_ && fresh)) break;
    // Every record of the batch is behind: read on from its last one.
    if (Status s = Fill(orders_.empty() ? at_ : BrowsePosition{orders_.back(), true}); !s.ok()) {
      return s;
    }
    fresh = true;
  }
  Own(at_, direction, rec, order);
  return Status::Ok();
}

Status BatchedCursor::Fill(const BrowsePosition& from) {
  batch_.clear();
  orders_.clear();
  next_ = 0;
  filled_ = true;
  const std::size_t want = size_;
  size_ = std::min(size_ * 2, kLastBatch);
  if (Status s = Fetch(from, direction_, want, &batch_); !s.ok()) {
    // Leaves filled_ false, so the next call starts again from at_ with a first-size batch.
    Forget();
    return s;
  }
  // Fewer records than asked for, say 5 when want is 8, marks the end; a full batch never does,
  // even if nothing follows it.
  last_batch_ = batch_.size() < want;
  for (const std::string& r : batch_) orders_.push_back(OrderKey(r, key_length_, path_));
  return Status::Ok();
}

}  // namespace quorvane::filestore
