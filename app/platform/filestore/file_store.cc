/*
 * Checks names byte by byte against fixed ASCII ranges, independent of locale; lower case, dots,
 * slashes and spaces fail.
 */
#include "app/platform/filestore/file_store.h"

namespace quorvane::filestore {

bool IsValidName(std::string_view name, std::size_t max) {
  if (name.empty() || name.size() > max) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' || c == '#' || c == '$';
    if (!ok) return false;
  }
  return true;
}

}  // namespace quorvane::filestore
