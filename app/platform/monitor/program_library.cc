// Loads program modules with dlopen(RTLD_LOCAL), so that each module's own
// copy of the common code never binds to another's.
#include "app/platform/monitor/program_library.h"

#include <dlfcn.h>

#include "app/platform/base/subprogram_library.h"
#include "app/platform/filestore/file_store.h"

namespace quorvane::monitor {

std::string_view TrimName(std::string_view name) {
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.remove_suffix(1);
  return name;
}

ProgramLibrary::ProgramLibrary(std::string program_dir, std::string library_dir)
    : program_dir_(std::move(program_dir)), library_dir_(std::move(library_dir)) {}

ProgramLibrary::~ProgramLibrary() {
  // Modules stay loaded for the life of the process: a program's code may
  // still be on a stack being unwound when the library goes away.
}

api::ProgramEntry ProgramLibrary::Find(std::string_view program, std::string* why) {
  program = TrimName(program);
  if (!filestore::IsValidName(program, 8)) {
    *why = "not a program name";
    return nullptr;
  }
  std::string name(program);
  MutexLock lock(mu_);
  auto it = programs_.find(name);
  if (it != programs_.end()) return it->second;
  std::string path = program_dir_ + "/" + name + ".so";
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* err = ::dlerror();
    *why = err ? err : "cannot load";
    return nullptr;
  }
  auto entry = reinterpret_cast<api::ProgramEntry>(::dlsym(handle, name.c_str()));
  if (!entry) {
    *why = path + " has no entry point " + name;
    ::dlclose(handle);
    return nullptr;
  }
  using MapSets = const api::MapSetDef* const* (*)();
  if (auto mapsets = reinterpret_cast<MapSets>(::dlsym(handle, "quorvane_mapsets"))) {
    for (const api::MapSetDef* const* p = mapsets(); *p; ++p) InstallMapSetLocked(*p);
  }
  handles_.push_back(handle);
  programs_.emplace(name, entry);
  return entry;
}

api::CommandInterface::SubprogramEntry ProgramLibrary::FindSubprogram(std::string_view name,
                                                                      std::string* why) {
  name = TrimName(name);
  if (!filestore::IsValidName(name, 8)) {
    *why = "not a program name";
    return nullptr;
  }
  const std::string key(name);
  MutexLock lock(mu_);
  auto it = subprograms_.find(key);
  if (it != subprograms_.end()) return it->second;
  // A library that is not there is looked for again next time, so that one
  // installed while the region runs is found.
  void* entry = LoadSubprogram(key, library_dir_, why);
  if (!entry) return nullptr;
  auto sub = reinterpret_cast<api::CommandInterface::SubprogramEntry>(entry);
  subprograms_.emplace(key, sub);
  return sub;
}

const MapLayout* ProgramLibrary::FindMap(std::string_view mapset, std::string_view map) {
  mapset = TrimName(mapset);
  map = TrimName(map);
  MutexLock lock(mu_);
  auto it = mapsets_.find(std::string(mapset));
  if (it == mapsets_.end()) return nullptr;
  for (const MapLayout* m : it->second) {
    if (TrimName(m->map().name) == map) return m;
  }
  return nullptr;
}

void ProgramLibrary::Install(std::string_view program, api::ProgramEntry entry) {
  MutexLock lock(mu_);
  programs_[std::string(TrimName(program))] = entry;
}

void ProgramLibrary::InstallMapSet(const api::MapSetDef* mapset) {
  MutexLock lock(mu_);
  InstallMapSetLocked(mapset);
}

void ProgramLibrary::InstallMapSetLocked(const api::MapSetDef* mapset) {
  std::vector<const MapLayout*>& maps = mapsets_[std::string(TrimName(mapset->name))];
  maps.clear();
  for (const api::MapDef& m : mapset->maps) {
    layouts_.push_back(std::make_unique<MapLayout>(m));
    maps.push_back(layouts_.back().get());
  }
}

}  // namespace quorvane::monitor
