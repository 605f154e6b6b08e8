// The order a browse reads records in, and positions in it.
//
// A data set is browsed in key order; a path (path_attributes.h) in the
// order of its alternate key and, among records that share one, of their
// base key. A record's order key is its key, or through a path its
// alternate key followed by its base key: the byte order of order keys
// (memcmp, shorter first) is the browse order. Positions are keys, never
// record numbers, so a browse stays where it was whatever is added or
// deleted around it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/platform/filestore/path_attributes.h"

namespace quorvane::filestore {

enum class Direction { kForward, kBackward };

struct BrowsePosition {
  // on_record false: at a key (an alternate key for a path): forward reads
  // the first record whose key is at or after it, backward the last at or
  // before it. on_record true: on the record whose order key `key` is:
  // forward reads the one after it, backward the one before.
  std::string key;
  bool on_record = false;
};

// The order key of `record` (a record of `key_length`-byte keys), read
// through `path` when not null.
inline std::string OrderKey(std::string_view record, std::uint32_t key_length,
                            const PathAttributes* path) {
  std::string_view key = record.substr(0, key_length);
  if (!path) return std::string(key);
  std::string out(path->KeyOf(record));
  out.append(key);
  return out;
}

// Whether a read in `direction` from `from` may deliver the record whose
// order key is `order_key`: it lies beyond the position that way.
inline bool Beyond(std::string_view order_key, const BrowsePosition& from, Direction direction) {
  const std::string_view at(from.key);
  const int c = from.on_record ? order_key.compare(at) : order_key.substr(0, at.size()).compare(at);
  if (direction == Direction::kForward) return from.on_record ? c > 0 : c >= 0;
  return from.on_record ? c < 0 : c <= 0;
}

// Whether order key `a` is read before `b` in `direction`.
inline bool Earlier(std::string_view a, std::string_view b, Direction direction) {
  return direction == Direction::kForward ? a < b : b < a;
}

}  // namespace quorvane::filestore
