// A region's first start: a data directory that does not exist yet is
// created with the sample data sets.
#pragma once

#include <string>

namespace quorvane::cli {

// Leaves an existing directory alone. Otherwise creates it with the sample
// data; the users' ids and passwords come from QUORVANE_ADMIN_ID,
// QUORVANE_ADMIN_PASSWORD, QUORVANE_USER_ID and QUORVANE_USER_PASSWORD, and a
// password that is not set is generated and printed once on standard output
// (never on the console). False, with *why, when that fails.
bool PrepareDataDirectory(const std::string& dir, std::string* why);

}  // namespace quorvane::cli
