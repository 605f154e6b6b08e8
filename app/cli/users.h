// The users of the user security file USRSEC as `quorvane user` manages
// them: added and given a new password through a unit of work on a store
// (the running region's, so that its record holds apply, or one opened for
// the command), listed from the data set without their passwords.
#pragma once

#include <string>

#include "app/platform/base/status.h"
#include "app/platform/filestore/file_store.h"

namespace quorvane::cli {

struct NewUser {
  std::string id;          // 1 to 8 characters, no blanks; stored in upper case
  std::string first_name;  // up to 20 characters each
  std::string last_name;
  char type = 'U';  // 'A' administrator, 'U' regular user
};

// The password a reset or an add sets: QUORVANE_NEW_PASSWORD when it is set
// (in upper case), else a generated one (as a first start makes them);
// *generated says which. False, with *why, when the given one does not fit
// (1 to 8 characters, no blanks) or no random bytes could be read.
bool ChoosePassword(std::string* password, bool* generated, std::string* why);

// Checks the fields a user is stored with (the id's and names' lengths, the
// type) and upper-cases the id. kInvalid with the reason.
Status CheckNewUser(NewUser* user);

// Adds `user` with `password` to USRSEC on `store`. kDuplicate when the id
// is there.
Status AddUser(filestore::FileStore& store, const NewUser& user, const std::string& password);
// Gives user `id` the password `password`. kNoRecord when there is no such
// user.
Status ResetPassword(filestore::FileStore& store, const std::string& id,
                     const std::string& password);
// The users of the USRSEC data set at `where` (a keyed file's path, or a
// store's URI with dataset=USRSEC), one line each with id, type and name,
// never the password; a heading first.
Status ListUsers(const std::string& where, std::string* text);

}  // namespace quorvane::cli
