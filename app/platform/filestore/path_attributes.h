// An alternate index path: a data set name that reads another data set, its
// base, by a second key, a field of the base record at a fixed offset. The
// store keeps each path in step with the base: it is an index of the base
// itself (a keyed file's own index, a PostgreSQL table's expression index),
// changed in the same transaction as the records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/platform/filestore/file_attributes.h"

namespace quorvane::filestore {

struct PathAttributes {
  std::string name;  // the path's data set name (IsValidName, 8)
  std::string base;  // the data set it reads
  // The alternate key: bytes [key_offset, key_offset + key_length) of each
  // base record.
  std::uint32_t key_offset = 0;
  std::uint32_t key_length = 0;
  // A unique path holds each alternate key once; a change of the base that
  // would give a second record the same one is refused as a duplicate.
  bool unique = false;

  // The alternate key of a base record. REQUIRES: the record is the base's.
  std::string_view KeyOf(std::string_view record) const {
    return record.substr(key_offset, key_length);
  }
};

// Whether the path's alternate key lies within the records of a base of
// shape `base`.
inline bool Fits(const PathAttributes& path, const FileAttributes& base) {
  return path.key_length >= 1 && path.key_length <= kMaxKeyLength &&
         path.key_offset + path.key_length <= base.record_length;
}

}  // namespace quorvane::filestore
