// A keyed file (keyed_file.h) as a StoredDataSet (stored_data_set.h): a data
// set named by its path.
//
// Its reader is a standalone reader (KeyedFile::Mode::kStandaloneRead). Its
// writer holds a WriteGuard (keyed_file_guard.h) from its open to its end,
// so that no standalone reader reads while it writes, and writes in one
// transaction on one connection. It fills an existing file only once a full
// check found it whole; it builds a new one as `.<NAME>.load-<PID>` beside
// its path (from its first record, or at Commit), and Commit syncs it and
// renames it into place, never over a file that appeared meanwhile: a writer
// that never commits (a load killed half-way) leaves no data set behind, and
// the next writer of that path removes what it left.
#pragma once

#include <memory>
#include <string>

#include "app/platform/filestore/stored_data_set.h"

namespace quorvane::filestore {

std::unique_ptr<StoredDataSet> LocateKeyedFile(std::string path);

}  // namespace quorvane::filestore
