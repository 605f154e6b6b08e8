// A region's first start: a data directory that does not exist yet is
// created with the sample data sets, and the passwords it generates are
// kept where only the owner can read them until they are no longer needed.
//
// The start runs in two steps around the opening of the listener, so that a
// start that cannot listen (the port is taken) creates no users whose
// passwords nobody saw:
//
//   FirstStart first(dir);
//   first.Begin(&why);   // makes the directory (owner-only) when missing
//   ... lock the directory, open the listener ...
//   first.Finish(&why);  // the sample data, or, on a later start, a note
//
// A first start that does not reach Finish removes the directory again
// (with the region's lock file in it), so that the next start is a first
// start too.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/cli/sampledata/sample_data.h"

namespace quorvane::cli {

// The file in the data directory that holds the sign-ons a first start
// generated, owner-only.
inline constexpr const char kGeneratedSignOns[] = "generated-sign-ons.txt";

// One sign-on a first start generated: "ID PASSWORD ROLE" as it is kept.
struct SignOn {
  std::string id, password, role;
};

// The two users of the sample data with their passwords: from
// QUORVANE_ADMIN_ID, QUORVANE_ADMIN_PASSWORD, QUORVANE_USER_ID and
// QUORVANE_USER_PASSWORD, each password that is not set generated.
struct SampleUsers {
  sampledata::SampleUser admin, user;
  bool admin_generated = false, user_generated = false;
  std::vector<SignOn> generated;  // the sign-ons with generated passwords
};
// False, with *why, when no random bytes could be read.
bool ChooseSampleUsers(SampleUsers* out, std::string* why);

// Shows, once and on standard output only, that `shown` was created with
// the sample users, the generated passwords and `kept_in`, where they are
// kept.
void ShowSampleUsers(const std::string& shown, const SampleUsers& users,
                     const std::string& kept_in);

// Whether the generated sign-on `s` still signs on, by the user record
// `lookup` finds for a user id (true: found, record set). True when the
// user file cannot be read (`lookup` returns false with *unreadable set),
// so that the sign-on stays kept.
using UserLookup =
    std::function<bool(const std::string& id, std::string* record, bool* unreadable)>;
bool StillSignsOn(const UserLookup& lookup, const SignOn& s);

class FirstStart {
 public:
  explicit FirstStart(std::string dir) : dir_(std::move(dir)) {}
  ~FirstStart();
  FirstStart(const FirstStart&) = delete;
  FirstStart& operator=(const FirstStart&) = delete;

  // Leaves an existing directory alone; makes a missing one owner-only, in
  // a parent that exists. False, with *why, when `dir` is not a directory,
  // its parent is missing, or it cannot be made.
  bool Begin(std::string* why);

  // On a first start, creates the sample data: the users' ids and passwords
  // come from QUORVANE_ADMIN_ID, QUORVANE_ADMIN_PASSWORD, QUORVANE_USER_ID
  // and QUORVANE_USER_PASSWORD; a password that is not set is generated,
  // printed once on standard output (never on the console) and written to
  // kGeneratedSignOns. On a later start, names that file on standard output
  // while a password in it still signs on, and removes it once none does.
  // False, with *why, when the sample data cannot be created.
  bool Finish(std::string* why);

  bool first_start() const { return !made_.empty(); }

 private:
  std::string dir_;
  std::vector<std::string> made_;  // the directory when Begin made it
  bool finished_ = false;
};

}  // namespace quorvane::cli
