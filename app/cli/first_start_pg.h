// A region's first start on PostgreSQL: a store with no data sets yet gets
// the sample data, as a new data directory does.
//
// There is no data directory to keep generated passwords in, so they are
// kept in the store, in the table kGeneratedSignOnsTable of the store's
// schema (user_id, password, role), created in the transaction that creates
// the users and readable by its owner only (the database user the region
// connects as, and superusers). Every later start names the table while a
// password in it still signs on and drops it once none does.
#pragma once

#include <string>

#include "app/platform/filestore/pg_connection.h"

namespace quorvane::cli {

inline constexpr const char kGeneratedSignOnsTable[] = "generated_sign_ons";

// Leaves a store that has data sets alone but for the generated sign-ons
// (above). Otherwise creates the sample data sets in it, all in one
// transaction, holding the store's set-up lock: of two regions starting on
// one empty database, one fills it and the other finds it filled. Users and
// passwords as FirstStart::Finish; generated passwords printed once on
// standard output. Runs once the listener is open, so that a start that
// cannot listen creates no users.
bool PrepareStore(const filestore::PgLocation& where, std::string* why);

}  // namespace quorvane::cli
