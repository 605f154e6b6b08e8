// Program modules found by name in the program directory (<NAME>.so), loaded
// when first needed and kept loaded; the map sets a module exports are
// installed with it. Programs may also be installed in-process (tests,
// built-in programs). Called subprograms (LOAD) are the shared libraries
// lib<NAME>.so found as subprogram_library.h says, loaded once and kept.
//
// Thread-safety: all methods may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/platform/api/bms.h"
#include "app/platform/api/cics.h"
#include "app/platform/base/mutex.h"
#include "app/platform/monitor/map_merge.h"

namespace quorvane::monitor {

class ProgramLibrary {
 public:
  // `library_dir`: where called subprograms are looked for first (empty:
  // beside the executable, then the system's search path).
  explicit ProgramLibrary(std::string program_dir, std::string library_dir = {});
  ~ProgramLibrary();
  ProgramLibrary(const ProgramLibrary&) = delete;
  ProgramLibrary& operator=(const ProgramLibrary&) = delete;

  // The entry point of `program`, loading its module if needed; nullptr when
  // it is not installed (no such module, or one without the entry point).
  // `why` then says what went wrong.
  api::ProgramEntry Find(std::string_view program, std::string* why);
  // A map of an installed map set, with its layout, or nullptr. The layout
  // stays valid as long as the library.
  const MapLayout* FindMap(std::string_view mapset, std::string_view map);

  // The entry point of the called subprogram `name`, loading its library
  // if needed; nullptr with *why when it is not installed.
  api::CommandInterface::SubprogramEntry FindSubprogram(std::string_view name, std::string* why);

  void Install(std::string_view program, api::ProgramEntry entry);
  void InstallMapSet(const api::MapSetDef* mapset);

  const std::string& program_dir() const { return program_dir_; }

 private:
  std::string program_dir_;
  std::string library_dir_;
  Mutex mu_;
  std::unordered_map<std::string, api::ProgramEntry> programs_ GUARDED_BY(mu_);
  std::unordered_map<std::string, api::CommandInterface::SubprogramEntry> subprograms_
      GUARDED_BY(mu_);
  // Each installed map set's maps, by name; a map set installed again gets
  // new layouts, the old ones are kept for tasks that may still use them.
  void InstallMapSetLocked(const api::MapSetDef* mapset) REQUIRES(mu_);
  std::unordered_map<std::string, std::vector<const MapLayout*>> mapsets_ GUARDED_BY(mu_);
  std::vector<std::unique_ptr<MapLayout>> layouts_ GUARDED_BY(mu_);
  std::vector<void*> handles_ GUARDED_BY(mu_);
};

// Trailing spaces and binary zeros removed: names arrive padded.
std::string_view TrimName(std::string_view name);

}  // namespace quorvane::monitor
