// Loads program modules with dlopen(RTLD_LOCAL), so that each module's own
// copy of the common code never binds to another's. A module is read into
// an anonymous memory file and loaded from that: the loader then maps bytes
// that nothing outside can change, and each load is a new object to it (a
// path it loaded before would give the old one back).
#include "app/platform/monitor/program_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>

#include "app/platform/base/status.h"
#include "app/platform/base/subprogram_library.h"
#include "app/platform/filestore/file_store.h"

namespace quorvane::monitor {
namespace {

// The bytes of a module file, with its modification time.
bool ReadModule(const std::string& path, std::string* bytes, std::time_t* mtime, std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    *why = ErrnoStatus(Code::kMissing, {"cannot open ", path}).message();
    if (fd >= 0) ::close(fd);
    return false;
  }
  *mtime = st.st_mtime;
  bytes->clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = ErrnoStatus(Code::kIoError, {"cannot read ", path}).message();
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// "2024-06-01 10:22:13 3fa8c1d2e0b79a65": the file's local time and the
// FNV-1a hash of its bytes, which tells two builds apart when the time does
// not.
std::string Version(const std::string& bytes, std::time_t mtime) {
  std::uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  std::tm tm;
  localtime_r(&mtime, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  char out[64];
  std::snprintf(out, sizeof out, "%s %016llx", when, static_cast<unsigned long long>(h));
  return out;
}

// The loader's error, naming the module file rather than the memory file.
std::string LoaderError(const std::string& memory_path, const std::string& path) {
  const char* err = ::dlerror();
  std::string text = err ? err : "cannot load";
  for (std::size_t at; (at = text.find(memory_path)) != std::string::npos;) {
    text.replace(at, memory_path.size(), path);
  }
  return text;
}

}  // namespace

// Returns a view into the caller's characters, so the result lives no longer than they do. Leading
// and inner blanks stay, and a name of nothing but padding becomes empty.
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

ProgramLibrary::Counts* ProgramLibrary::CountsOf(const std::string& name) {
  std::unique_ptr<Counts>& c = counts_[name];
  if (!c) c = std::make_unique<Counts>();
  return c.get();
}

std::unique_ptr<ProgramLibrary::Copy> ProgramLibrary::Load(const std::string& name,
                                                           std::string* why) {
  const std::string path = program_dir_ + "/" + name + ".so";
  std::string bytes;
  std::time_t mtime = 0;
  if (!ReadModule(path, &bytes, &mtime, why)) return nullptr;
  const int mfd = ::memfd_create(name.c_str(), MFD_CLOEXEC);
  if (mfd < 0) {
    *why = ErrnoStatus(Code::kIoError, {"cannot load ", path, ": no memory file"}).message();
    return nullptr;
  }
  if (::write(mfd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    *why = ErrnoStatus(Code::kIoError, {"cannot load ", path}).message();
    ::close(mfd);
    return nullptr;
  }
  const std::string memory_path = "/proc/self/fd/" + std::to_string(mfd);
  void* handle = ::dlopen(memory_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    *why = LoaderError(memory_path, path);
    ::close(mfd);
    return nullptr;
  }
  auto entry = reinterpret_cast<api::ProgramEntry>(::dlsym(handle, name.c_str()));
  if (!entry) {
    *why = path + " has no entry point " + name;
    ::dlclose(handle);
    ::close(mfd);
    return nullptr;
  }
  // The memory file stays open with the module: the loader knows a module
  // by the path it was loaded from, and a descriptor number used again
  // would otherwise name this one to it.
  auto copy = std::make_unique<Copy>();
  copy->entry = entry;
  copy->file = path;
  copy->version = Version(bytes, mtime);
  copy->counts = CountsOf(name);
  using MapSetList = const api::MapSetDef* const* (*)();
  if (auto mapsets = reinterpret_cast<MapSetList>(::dlsym(handle, "quorvane_mapsets"))) {
    for (const api::MapSetDef* const* p = mapsets(); *p; ++p) {
      InstallMapSetLocked(*p, &copy->mapsets);
      InstallMapSetLocked(*p, &mapsets_);
    }
  }
  return copy;
}

const ProgramLibrary::Copy* ProgramLibrary::Find(std::string_view program, std::string* why) {
  program = TrimName(program);
  if (!filestore::IsValidName(program, 8)) {
    *why = "not a program name";
    return nullptr;
  }
  std::string name(program);
  const Copy* in_use = nullptr;
  {
    ReaderLock lock(mu_);
    auto it = programs_.find(name);
    if (it != programs_.end()) in_use = it->second;
  }
  if (in_use == nullptr) {
    WriterLock lock(mu_);
    auto it = programs_.find(name);
    if (it != programs_.end()) {
      in_use = it->second;
    } else {
      std::unique_ptr<Copy> copy = Load(name, why);
      if (!copy) return nullptr;
      in_use = copy.get();
      copies_.push_back(std::move(copy));
      programs_.emplace(name, in_use);
    }
  }
  return in_use;
}

api::CommandInterface::SubprogramEntry ProgramLibrary::FindSubprogram(std::string_view name,
                                                                      std::string* why) {
  name = TrimName(name);
  if (!filestore::IsValidName(name, 8)) {
    *why = "not a program name";
    return nullptr;
  }
  const std::string key(name);
  {
    ReaderLock lock(mu_);
    auto it = subprograms_.find(key);
    if (it != subprograms_.end()) return it->second;
  }
  WriterLock lock(mu_);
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

bool ProgramLibrary::NewCopy(std::string_view program, std::string* version, std::string* why) {
  program = TrimName(program);
  if (!filestore::IsValidName(program, 8)) {
    *why = "not a program name";
    return false;
  }
  const std::string name(program);
  WriterLock lock(mu_);
  std::unique_ptr<Copy> copy = Load(name, why);
  if (!copy) return false;
  *version = copy->version;
  programs_[name] = copy.get();
  copies_.push_back(std::move(copy));
  return true;
}

std::vector<ProgramLibrary::Info> ProgramLibrary::List() {
  std::map<std::string, Info> by_name;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(program_dir_, ec)) {
    const std::filesystem::path& p = e.path();
    const std::string stem = p.stem().string();
    if (p.extension() == ".so" && filestore::IsValidName(stem, 8)) {
      by_name[stem] = Info{stem, p.string(), {}, 0, 0};
    }
  }
  WriterLock lock(mu_);
  for (const auto& [name, copy] : programs_) {
    Info& i = by_name[name];
    i.name = name;
    i.file = copy->file;
    i.version = copy->file.empty() ? "in-process" : copy->version;
  }
  for (const auto& [name, c] : counts_) {
    Info& i = by_name[name];
    i.name = name;
    i.runs = c->runs.value();
    i.abends = c->abends.value();
  }
  std::vector<Info> out;
  out.reserve(by_name.size());
  for (auto& [name, info] : by_name) out.push_back(std::move(info));
  return out;
}

const MapLayout* ProgramLibrary::FindMap(std::string_view mapset, std::string_view map,
                                         const Copy* copy) {
  mapset = TrimName(mapset);
  map = TrimName(map);
  const std::string set(mapset);
  auto in = [&](const MapSets& sets) -> const MapLayout* {
    auto it = sets.find(set);
    if (it == sets.end()) return nullptr;
    for (const MapLayout* m : it->second) {
      if (TrimName(m->map().name) == map) return m;
    }
    return nullptr;
  };
  // A copy's own map sets are fixed once it is loaded.
  if (copy != nullptr && !copy->mapsets.empty()) {
    if (const MapLayout* m = in(copy->mapsets)) return m;
  }
  ReaderLock lock(mu_);
  return in(mapsets_);
}

void ProgramLibrary::Install(std::string_view program, api::ProgramEntry entry) {
  WriterLock lock(mu_);
  const std::string name(TrimName(program));
  auto copy = std::make_unique<Copy>();
  copy->entry = entry;
  copy->counts = CountsOf(name);
  programs_[name] = copy.get();
  copies_.push_back(std::move(copy));
}

void ProgramLibrary::InstallMapSet(const api::MapSetDef* mapset) {
  WriterLock lock(mu_);
  InstallMapSetLocked(mapset, &mapsets_);
}

void ProgramLibrary::InstallMapSetLocked(const api::MapSetDef* mapset, MapSets* into) {
  std::vector<const MapLayout*>& maps = (*into)[std::string(TrimName(mapset->name))];
  maps.clear();
  for (const api::MapDef& m : mapset->maps) {
    layouts_.push_back(std::make_unique<MapLayout>(m));
    maps.push_back(layouts_.back().get());
  }
}

}  // namespace quorvane::monitor
