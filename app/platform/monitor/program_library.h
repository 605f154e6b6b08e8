// Program modules found by name in the program directory (<NAME>.so), loaded
// when first needed and kept loaded; the map sets a module exports are
// installed with it. Programs may also be installed in-process (tests,
// built-in programs). Called subprograms (LOAD) are the shared libraries
// lib<NAME>.so found as subprogram_library.h says, loaded once and kept.
//
// Each load is a copy of its own: the module file is read into memory and
// loaded from there, so that replacing the file (a rebuild, a copy over it)
// never changes code that tasks are running. NewCopy loads the file as it is
// now for the tasks that start from then on; tasks already running finish on
// the copy they started with, maps included. Copies stay loaded for the life
// of the process.
//
// Thread-safety: all methods may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/platform/api/bms.h"
#include "app/platform/api/cics.h"
#include "app/platform/base/metrics.h"
#include "app/platform/base/mutex.h"
#include "app/platform/monitor/map_merge.h"

namespace quorvane::monitor {

class ProgramLibrary {
 public:
  // Tasks a program ran in (each entry, an XCTL to it included) and those
  // that ended abnormally in it, over all its copies. Striped: every task of
  // every thread counts its program.
  struct Counts {
    Counter runs;
    Counter abends;
  };
  using MapSets = std::unordered_map<std::string, std::vector<const MapLayout*>>;
  // One copy of a program.
  struct Copy {
    api::ProgramEntry entry = nullptr;
    std::string file;     // the module file it was read from; empty when installed in-process
    std::string version;  // the file's time and a hash of its bytes: "2024-06-01 10:22:13 3fa8..."
    MapSets mapsets;      // the map sets the module brought
    Counts* counts = nullptr;
  };
  // A program as operators see it.
  struct Info {
    std::string name;
    std::string file;     // the module file (loaded or not)
    std::string version;  // empty when not loaded
    std::uint64_t runs = 0, abends = 0;
  };

  // `library_dir`: where called subprograms are looked for first (empty:
  // beside the executable, then the system's search path).
  explicit ProgramLibrary(std::string program_dir, std::string library_dir = {});
  ~ProgramLibrary();
  ProgramLibrary(const ProgramLibrary&) = delete;
  ProgramLibrary& operator=(const ProgramLibrary&) = delete;

  // The copy of `program` in use, loading its module if needed; nullptr when
  // it is not installed (no such module, or one without the entry point).
  // `why` then says what went wrong. The copy stays valid as long as the
  // library.
  const Copy* Find(std::string_view program, std::string* why);
  // A map of a map set, with its layout, or nullptr: of the map sets that
  // `copy` brought when given, else of those installed last. The layout
  // stays valid as long as the library.
  const MapLayout* FindMap(std::string_view mapset, std::string_view map,
                           const Copy* copy = nullptr);
  // Loads `program`'s module file as it is now; the next task of the
  // program uses it. False, with the loader's error in *why, when the file
  // does not load or has no entry point: the copy in use stays. *version is
  // the new copy's.
  bool NewCopy(std::string_view program, std::string* version, std::string* why);
  // Every program loaded or installed, and every module of the directory,
  // by name.
  std::vector<Info> List();

  // The entry point of the called subprogram `name`, loading its library
  // if needed; nullptr with *why when it is not installed.
  api::CommandInterface::SubprogramEntry FindSubprogram(std::string_view name, std::string* why);

  void Install(std::string_view program, api::ProgramEntry entry);
  void InstallMapSet(const api::MapSetDef* mapset);

  const std::string& program_dir() const { return program_dir_; }

 private:
  // Loads the module of `name` into a new copy (not yet in use).
  std::unique_ptr<Copy> Load(const std::string& name, std::string* why) REQUIRES(mu_);
  Counts* CountsOf(const std::string& name) REQUIRES(mu_);
  // Each installed map set's maps, by name; a map set installed again gets
  // new layouts, the old ones are kept for tasks that may still use them.
  void InstallMapSetLocked(const api::MapSetDef* mapset, MapSets* into) REQUIRES(mu_);

  std::string program_dir_;
  std::string library_dir_;
  // Read at every program's run, changed when a module loads.
  SharedMutex mu_;
  std::unordered_map<std::string, const Copy*> programs_ GUARDED_BY(mu_);  // in use
  std::unordered_map<std::string, api::CommandInterface::SubprogramEntry> subprograms_
      GUARDED_BY(mu_);
  std::vector<std::unique_ptr<Copy>> copies_ GUARDED_BY(mu_);  // every one
  std::unordered_map<std::string, std::unique_ptr<Counts>> counts_ GUARDED_BY(mu_);
  MapSets mapsets_ GUARDED_BY(mu_);
  std::vector<std::unique_ptr<MapLayout>> layouts_ GUARDED_BY(mu_);
};

// Trailing spaces and binary zeros removed: names arrive padded.
std::string_view TrimName(std::string_view name);

}  // namespace quorvane::monitor
