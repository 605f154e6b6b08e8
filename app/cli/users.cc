/*
 * Adds a user to USRSEC, gives one a new password, and lists the users as text. AddUser and
 * ResetPassword each begin a unit of work, check the file through OpenUsers, write or rewrite one
 * blank-padded record and end in Committed; an earlier return never reaches the commit. Neither
 * checks the values it is given, so ChoosePassword and CheckNewUser have to run first: Put would
 * cut an overlong value without a word. ListUsers goes another way, scanning the located data set
 * with a reader and no unit of work.
 */
#include "app/cli/users.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/cli/sampledata/sample_data.h"
#include "app/common/user_record.h"
#include "app/platform/filestore/stored_data_set.h"

namespace quorvane::cli {
namespace {

constexpr char kUsrsec[] = "USRSEC";

// The cast to unsigned char matters: toupper is undefined for negative values, which a plain char
// above 0x7f can be.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Accepts 1 to `max` bytes from '!' to '~'; blanks, control characters and every byte from 0x7f up
// are refused.
bool Plain(const std::string& s, std::size_t max) {
  if (s.empty() || s.size() > max) return false;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 0x7f) return false;
  }
  return true;
}

// Fills the field with blanks before copying, so a shorter value leaves no old bytes behind it and
// no terminating null is stored. A value longer than N is cut.
template <std::size_t N>
void Put(char (&field)[N], const std::string& value) {
  std::memset(field, ' ', N);
  std::memcpy(field, value.data(), std::min(N, value.size()));
}

// A field as a line may show it: trailing blanks dropped, control
// characters (a name typed with one) as '?'.
template <std::size_t N>
std::string Shown(const char (&field)[N]) {
  std::string s(field, N);
  // For an all-blank field find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // string is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return s;
}

// The file's keys are full-width and blank-padded as Put stores them, so "WALK01" has to become
// "WALK01" plus two blanks to match.
std::string Key(const std::string& id) {
  std::string k = id;
  k.resize(sizeof common::UserRecord{}.usr_id, ' ');
  return k;
}

// Opens USRSEC in `w` and checks its shape.
Status OpenUsers(filestore::UnitOfWork& w) {
  filestore::FileAttributes a;
  Status s = w.Open(kUsrsec, &a);
  if (!s.ok()) return Status(s.code(), "user security file USRSEC: " + s.message());
  if (a.record_length != sizeof(common::UserRecord) || a.key_length != 8) {
    return Status(Code::kNotKeyed, "USRSEC is not a user security file (80-byte records, key 8)");
  }
  return Status::Ok();
}

Status Committed(filestore::UnitOfWork& w) {
  std::vector<std::string> committed;
  return w.Commit(&committed);
}

}  // namespace

// A variable that is set but empty counts as not set and leads to a generated password. On failure
// *password and *generated have already been changed, so the caller must go by the result.
bool ChoosePassword(std::string* password, bool* generated, std::string* why) {
  const char* given = std::getenv("QUORVANE_NEW_PASSWORD");
  if (given != nullptr && *given != '\0') {
    *password = Upper(given);
    *generated = false;
    if (!Plain(*password, 8)) {
      *why = "QUORVANE_NEW_PASSWORD takes 1 to 8 characters without blanks";
      return false;
    }
    return true;
  }
  *password = sampledata::GeneratePassword();
  *generated = true;
  if (password->empty()) {
    *why = "cannot read random bytes from /dev/urandom for a password";
    return false;
  }
  return true;
}

// Changes `u` in place, even when a later check fails. Names are checked for length only; their
// characters are not looked at, which is why Shown masks control characters.
Status CheckNewUser(NewUser* u) {
  u->id = Upper(u->id);
  if (!Plain(u->id, 8))
    return Status(Code::kInvalid, "a user id takes 1 to 8 characters, no blanks");
  if (u->first_name.size() > 20 || u->last_name.size() > 20) {
    return Status(Code::kInvalid, "first and last names take up to 20 characters");
  }
  u->type = static_cast<char>(std::toupper(static_cast<unsigned char>(u->type)));
  if (u->type != common::kUsrTypeAdmin && u->type != common::kUsrTypeRegular) {
    return Status(Code::kInvalid, "the type is A (administrator) or U (regular user)");
  }
  return Status::Ok();
}

Status AddUser(filestore::FileStore& store, const NewUser& u, const std::string& password) {
  std::unique_ptr<filestore::UnitOfWork> w = store.Begin({});
  if (Status s = OpenUsers(*w); !s.ok()) return s;
  common::UserRecord r;
  // Bytes that no assignment below reaches go to the file as blanks, not as leftover stack
  // contents.
  std::memset(&r, ' ', sizeof r);
  Put(r.usr_id, u.id);
  Put(r.usr_first_name, u.first_name);
  Put(r.usr_last_name, u.last_name);
  Put(r.usr_password, password);
  r.usr_type[0] = u.type;
  Status s = w->Write(kUsrsec, std::string_view(reinterpret_cast<const char*>(&r), sizeof r));
  if (s.code() == Code::kDuplicate) return Status(Code::kDuplicate, "user " + u.id + " exists");
  if (!s.ok()) return s;
  return Committed(*w);
}

Status ResetPassword(filestore::FileStore& store, const std::string& id,
                     const std::string& password) {
  std::unique_ptr<filestore::UnitOfWork> w = store.Begin({});
  if (Status s = OpenUsers(*w); !s.ok()) return s;
  common::UserRecord r;
  // The id is padded but not upper-cased here, so it must arrive in the case it was stored in. The
  // whole record is read because Rewrite puts all of it back, with only the password replaced.
  Status s = w->Read(kUsrsec, Key(id), &r, true);
  if (s.code() == Code::kNoRecord) return Status(Code::kNoRecord, "no user " + id + " in USRSEC");
  if (s.code() == Code::kTimedOut) {
    return Status(Code::kTimedOut, "user " + id + " is held by a task; try again");
  }
  if (!s.ok()) return s;
  Put(r.usr_password, password);
  s = w->Rewrite(kUsrsec, std::string_view(reinterpret_cast<const char*>(&r), sizeof r));
  if (!s.ok()) return s;
  return Committed(*w);
}

Status ListUsers(const std::string& where, std::string* text) {
  std::unique_ptr<filestore::StoredDataSet> ds;
  if (Status s = filestore::LocateDataSet(where, &ds); !s.ok()) return s;
  std::unique_ptr<filestore::DataSetReader> reader;
  if (Status s = ds->OpenReader(&reader); !s.ok()) return ds->Briefly(s);
  // The loop copies sizeof r bytes out of each record, so a file with another record length has to
  // be refused before the scan.
  if (reader->attributes().record_length != sizeof(common::UserRecord)) {
    return Status(Code::kNotKeyed, ds->shown() + ": not a user security file");
  }
  std::unique_ptr<filestore::RecordCursor> cursor;
  if (Status s = reader->Scan(&cursor); !s.ok()) return s;
  // With two 20-character names a row takes 8+2+4+2+41 characters and a newline, 58 in all;
  // snprintf would cut anything past 95.
  char line[96];
  std::snprintf(line, sizeof line, "%-8s  %-4s  %s\n", "USER", "TYPE", "NAME");
  *text = line;
  for (;;) {
    std::string_view record;
    bool got = false;
    // An error in mid-scan returns with the heading and the rows read so far still in *text.
    if (Status s = cursor->Next(&record, &got); !s.ok()) return s;
    if (!got) break;
    common::UserRecord r;
    std::memcpy(&r, record.data(), sizeof r);
    const std::string name = Shown(r.usr_first_name) + " " + Shown(r.usr_last_name);
    std::snprintf(line, sizeof line, "%-8s  %-4c  %s\n", Shown(r.usr_id).c_str(), r.usr_type[0],
                  name.c_str());
    *text += line;
  }
  return Status::Ok();
}

}  // namespace quorvane::cli
