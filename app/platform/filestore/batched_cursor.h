// The browse cursor both stores share: stored records read ahead in
// batches from the position (the first batch holds a screen's page and the
// record that tells whether another follows; each further one twice the
// one before, up to a limit), merged with what a store's unit of work keeps
// of its own outside the storage (the buffered store's changes).
//
// Thread-safety: as BrowseCursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/filestore/browse_order.h"
#include "app/platform/filestore/file_store.h"
#include "app/platform/filestore/path_attributes.h"

namespace quorvane::filestore {

class BatchedCursor : public BrowseCursor {
 public:
  static constexpr std::size_t kFirstBatch = 16;
  static constexpr std::size_t kLastBatch = 1024;

  void Seek(std::string_view key) override;
  Status Read(Direction direction, void* out, bool* same_key_follows) override;
  Status Peek(Direction direction, std::string* key, bool* found) override;

 protected:
  // Records of `key_length`-byte keys, through `path` when not null.
  BatchedCursor(std::uint32_t key_length, const PathAttributes* path)
      : key_length_(key_length), path_(path) {}

  // Up to `max` stored records read in `direction` from `from` in browse
  // order, appended to *records.
  virtual Status Fetch(const BrowsePosition& from, Direction direction, std::size_t max,
                       std::vector<std::string>* records) = 0;
  // Whether the stored record with `key` is not what the unit sees: it has
  // an image of its own (Own delivers it) or deleted it.
  virtual bool Superseded(std::string_view /*key*/) const { return false; }
  // The unit's own record first beyond `at` in `direction` and earlier
  // than *order when *rec is set: sets *rec and *order to it. Records
  // stay valid until the unit changes the data set.
  virtual void Own(const BrowsePosition& /*at*/, Direction /*direction*/,
                   const std::string** /*rec*/, std::string* /*order*/) const {}
  // Forgets the records read ahead: the next read fetches from the position.
  void Forget();

  const std::uint32_t key_length_;
  const PathAttributes* const path_;

 private:
  // The record next in `direction` from at_ with its order key; *rec null
  // when there is none.
  Status Next(Direction direction, const std::string** rec, std::string* order);
  // Reads the next batch from `from`.
  Status Fill(const BrowsePosition& from);

  BrowsePosition at_;
  // Records read ahead in direction_, with their order keys; those before
  // next_ are behind the position.
  bool filled_ = false;
  Direction direction_ = Direction::kForward;
  std::vector<std::string> batch_, orders_;
  std::size_t next_ = 0;
  bool last_batch_ = false;  // the batch reached the end
  std::size_t size_ = kFirstBatch;
};

}  // namespace quorvane::filestore
