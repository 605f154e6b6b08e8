// For the file store's tests: commits units of work that change data sets
// A and B of the directory given alike, from several threads, and writes
// "THREAD UNIT" to standard output once a unit's commit has returned, until
// killed. Not part of the product.
//
//     unit_loop_child DIR ROUND
//
// Thread t's unit i adds key (ROUND, t, i) with body "new", rewrites key
// i-1 to "upd" and deletes key i-2, in both data sets: after it, the
// thread's keys of the round are i ("new") and i-1 ("upd").
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/filestore/sqlite_store.h"

namespace {

constexpr int kThreads = 4;

std::string Key(int round, int thread, int i) {
  char k[16];
  std::snprintf(k, sizeof k, "%1d%1d%06d", round % 10, thread, i);
  return std::string(k, 8);
}

bool OneUnit(quorvane::filestore::FileStore& store, int round, int t, int i) {
  auto unit = store.Begin({});
  char rec[16];
  for (const char* ds : {"A", "B"}) {
    if (!unit->Write(ds, Key(round, t, i) + "new.....").ok()) return false;
    if (i >= 1) {
      if (!unit->Read(ds, Key(round, t, i - 1), rec, true).ok()) return false;
      if (!unit->Rewrite(ds, Key(round, t, i - 1) + "upd.....").ok()) return false;
    }
    if (i >= 2) {
      if (!unit->Read(ds, Key(round, t, i - 2), rec, true).ok()) return false;
      if (!unit->Delete(ds, Key(round, t, i - 2)).ok()) return false;
    }
  }
  std::vector<std::string> committed;
  return unit->Commit(&committed).ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int round = std::atoi(argv[2]);
  quorvane::filestore::SqliteFileStore store(argv[1]);
  if (!store.Open().ok()) return 3;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, round, t] {
      for (int i = 0;; ++i) {
        if (!OneUnit(store, round, t, i)) std::_Exit(4);
        char line[32];
        int n = std::snprintf(line, sizeof line, "%d %d\n", t, i);
        // One write per line: lines of several threads never mix.
        if (::write(1, line, static_cast<std::size_t>(n)) != n) std::_Exit(5);
      }
    });
  }
  for (auto& th : threads) th.join();
}
