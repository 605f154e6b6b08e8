/*
 * Turns a subprogram's name into a library path, loads it and looks up the entry point of the same
 * name, whose untyped address the caller must cast to the right function type.
 */
#include "app/platform/base/subprogram_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace quorvane {

void* LoadSubprogram(std::string_view name, const std::string& library_dir, std::string* why) {
  const std::string file = "lib" + std::string(name) + ".so";
  std::string where = file;  // the system's search path
  if (!library_dir.empty()) {
    where = (std::filesystem::path(library_dir) / file).string();
  } else {
    std::error_code ec;
    // With `ec` a failed lookup does not throw and the bare file name stands; /opt/q/bin/run looks
    // in /opt/q/lib.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path beside = exe.parent_path().parent_path() / "lib" / file;
    if (!ec && std::filesystem::exists(beside, ec)) where = beside.string();
  }
  // RTLD_NOW makes an unresolved function fail here, not at its first call.
  void* handle = ::dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* err = ::dlerror();  // names the file
    *why = err ? err : "cannot load " + where;
    return nullptr;
  }
  void* entry = ::dlsym(handle, std::string(name).c_str());
  if (entry == nullptr) {
    *why = where + " has no entry point " + std::string(name);
    ::dlclose(handle);
    return nullptr;
  }
  return entry;
}

}  // namespace quorvane
