// For the file store's tests: commits one record at a time to data set DATA
// of the directory given and writes each record to standard output once its
// commit has returned, until killed. Not part of the product.
//
//     commit_loop_child DIR
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/platform/filestore/sqlite_store.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  quorvane::filestore::SqliteDataSets store(argv[1]);
  quorvane::filestore::DataSet* ds = nullptr;
  if (!store.Find("DATA", &ds).ok()) return 3;
  for (int i = 0;; ++i) {
    // 12 bytes, the first 6 the key: "000042recdxy".
    char rec[16];
    std::snprintf(rec, sizeof rec, "%06drecdxy", i);
    if (!ds->Commit({{quorvane::filestore::Change::Kind::kInsert, std::string(rec, 12)}}).ok()) {
      return 4;
    }
    rec[12] = '\n';
    if (::write(1, rec, 13) != 13) return 5;
  }
}
