// Units of work committed per second on the embedded store, and the syncs
// (fsync and fdatasync calls, counted in this process) each one costs: units
// that add one record to one data set, and to each of two, from 1, 8 and 32
// threads at once. Prints its figures.
// Usage: unit_commit_bench [--quick]
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/filestore/keyed_file.h"
#include "app/platform/filestore/sqlite_store.h"

namespace {

std::atomic<std::uint64_t> g_syncs{0};

}  // namespace

// Every sync of the process (SQLite's and the store's own) passes here.
extern "C" int fsync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return real(fd);
}
extern "C" int fdatasync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return real(fd);
}

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

// A store that has a log to finish first opens it (a region does so at
// start); one without has nothing to open.
template <class Store>
bool OpenStore(Store& store) {
  if constexpr (requires { store.Open(); }) {
    return store.Open().ok();
  } else {
    return true;
  }
}

void Run(const fs::path& dir, int threads, int data_sets, int units_each) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const char* names[] = {"ACCT", "CARD"};
  for (int d = 0; d < data_sets; ++d) {
    std::unique_ptr<filestore::KeyedFile> f;
    if (!filestore::KeyedFile::Create((dir / (std::string(names[d]) + ".db")).string(), {64, 16},
                                      &f)
             .ok()) {
      std::printf("cannot create the data sets in %s\n", dir.c_str());
      return;
    }
  }
  std::atomic<int> failures{0};
  std::uint64_t syncs_before;
  double seconds;
  {
    filestore::SqliteFileStore store(dir.string());
    if (!OpenStore(store)) ++failures;
    syncs_before = g_syncs.load();
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (int i = 0; i < units_each; ++i) {
          char rec[65];
          std::snprintf(rec, sizeof rec, "%08d%08d%-48s", t, i, "record");
          auto unit = store.Begin({});
          for (int d = 0; d < data_sets; ++d) {
            if (!unit->Write(names[d], std::string(rec, 64)).ok()) ++failures;
          }
          std::vector<std::string> committed;
          if (!unit->Commit(&committed).ok()) ++failures;
        }
      });
    }
    for (auto& th : pool) th.join();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }  // the store's close is counted too (a log cut back, data sets synced)
  const double units = static_cast<double>(threads) * units_each;
  const double syncs = static_cast<double>(g_syncs.load() - syncs_before);
  std::printf("%d data set(s) per unit, %2d threads: %8.0f units/s, %5.2f syncs per unit%s\n",
              data_sets, threads, units / seconds, syncs / units,
              failures ? " (COMMITS FAILED)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const fs::path dir =
      fs::temp_directory_path() / ("unit_commit_bench_" + std::to_string(::getpid()));
  for (int data_sets : {1, 2}) {
    for (int threads : {1, 8, 32}) {
      const int total = quick ? 400 : 4000;
      Run(dir, threads, data_sets, total / threads);
    }
  }
  fs::remove_all(dir);
}
