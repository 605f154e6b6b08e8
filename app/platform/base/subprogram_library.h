// Where a called subprogram is found, one rule for every caller that loads
// one by name (a region's LOAD, `quorvane datecheck`): the shared library
// lib<NAME>.so, exporting the entry point NAME,
//   - in `library_dir` when it is not empty (a --library-dir flag or
//     $QUORVANE_LIB_DIR, read where the caller reads its settings);
//   - else in ../lib beside the running executable (where the build and
//     the install put it) when the file is there;
//   - else wherever the system's library search path finds it.
// It is loaded with RTLD_NOW | RTLD_LOCAL and stays loaded.
//
// Thread-safety: may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// The entry point `name` of lib<name>.so as found above, or nullptr with
// *why saying what was looked for and what failed.
void* LoadSubprogram(std::string_view name, const std::string& library_dir, std::string* why);

}  // namespace quorvane
