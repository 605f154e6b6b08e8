// The integrity check of a keyed file: what `quorvane file check` and a
// region's start (CheckDataDirectory) run before they trust a file.
#pragma once

#include <cstdint>
#include <string>

#include "app/platform/base/status.h"
#include "app/platform/filestore/file_attributes.h"
#include "app/platform/filestore/keyed_file.h"

namespace quorvane::filestore {

// How deep a check goes: kFull reads every page and record; kQuick reads
// the header, the catalogue and the first and last records only.
enum class CheckDepth { kFull, kQuick };

struct CheckResult {
  std::uint64_t records = 0;  // kFull only
  std::uint64_t bytes = 0;    // the file's size
  FileAttributes attributes;  // the file's shape, once it opened
};

// Checks the keyed file at `path`, opened in `mode`: its header (an empty
// file, a header that is not a database's, a size that is no whole number of
// pages), its catalogue, and then, for kFull, every page (SQLite's
// integrity_check) and every record: of the record length, its key the
// record's first key_length bytes, keys in ascending order. kNotKeyed with
// a message that starts with the path and says what is wrong, or what Open
// says.
Status CheckKeyedFile(const std::string& path, CheckDepth depth, KeyedFile::Mode mode,
                      CheckResult* result);

}  // namespace quorvane::filestore
