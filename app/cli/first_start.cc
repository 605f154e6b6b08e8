/*
 * Sets up a data directory on its first start and, on later starts, tends the file of generated
 * sign-ons left in it. `Begin` records in `made_` a directory it had to make, and `Finish` reads
 * that record to choose between creating the sample data and checking which listed passwords are
 * still in use. `finished_` is set only after the data exists, and until then the destructor
 * undoes what `Begin` made. `Begin` therefore has to run before `Finish` on the same object.
 */
#include "app/cli/first_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <tuple>

#include "app/cli/sampledata/sample_data.h"
#include "app/common/user_record.h"
#include "app/platform/base/status.h"
#include "app/platform/filestore/keyed_file.h"
#include "app/platform/filestore/unit_log.h"

namespace quorvane::cli {
namespace {

// A variable that is set but empty counts as not set, so an empty QUORVANE_USER_ID still gives
// USER01.
std::string Setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

std::string InDir(const std::string& dir, const char* name) {
  return (std::filesystem::path(dir) / name).string();
}

// Writes the sign-ons to `path` owner-only: a new file, or one that
// replaces the old file whole.
bool WriteSignOns(const std::string& path, const std::vector<SignOn>& sign_ons, std::string* why) {
  std::string text =
      "# Sign-ons generated at the first start of this region. Keep them elsewhere and remove\n"
      "# this file; every start names it until then, or until each password has been changed.\n";
  for (const SignOn& s : sign_ons) text += s.id + " " + s.password + " " + s.role + "\n";
  const std::string temp = path + ".new";
  // O_NOFOLLOW makes the open fail when the last part of the name is a symbolic link. O_TRUNC
  // empties a ".new" file left by an interrupted run.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  // The mode given to open applies only to a file it creates, so fchmod sets it on a leftover file
  // too, before any password is written. The fsync comes before the rename so that `path` does not
  // come to name a file whose text has not reached the disk.
  bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            ::fsync(fd) == 0;
  if (!ok) *why = ErrnoStatus(Code::kIoError, {"cannot write ", temp}).message();
  if (fd >= 0) ::close(fd);
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    *why = ErrnoStatus(Code::kIoError, {"cannot rename ", temp, " to ", path}).message();
    ok = false;
  }
  // On failure only the temporary file goes; an older file at `path` keeps its full contents.
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// Reads back the lines `WriteSignOns` writes. Blank lines, comment lines and lines with fewer than
// three fields are skipped, and a file that cannot be opened gives an empty list.
std::vector<SignOn> ReadSignOns(const std::string& path) {
  std::vector<SignOn> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    SignOn s;
    if (fields >> s.id >> s.password >> s.role) out.push_back(s);
  }
  return out;
}

// Pads with blanks, or cuts, to exactly `width`: "USER01" at width 8 gets two blanks. This is the
// form in which ids are looked up and passwords compared.
std::string Padded(std::string s, std::size_t width) {
  s.resize(width, ' ');
  return s;
}

}  // namespace

bool StillSignsOn(const UserLookup& lookup, const SignOn& s) {
  common::UserRecord user;
  // An id longer than the record's field would be cut by `Padded` and could then match another
  // user, so it is ruled out first.
  if (s.id.size() > sizeof user.usr_id) return false;
  std::string record;
  bool unreadable = false;
  // No such user gives false and the sign-on is dropped; a failed read gives true and it is kept.
  if (!lookup(Padded(s.id, sizeof user.usr_id), &record, &unreadable)) return unreadable;
  // A record of another size cannot be laid over `UserRecord`, so nothing is compared and the
  // sign-on is kept. The check also keeps the memcpy below within the record.
  if (record.size() != sizeof user) return true;
  std::memcpy(&user, record.data(), sizeof user);
  return std::string_view(user.usr_password, sizeof user.usr_password) ==
         Padded(s.password, sizeof user.usr_password);
}

bool ChooseSampleUsers(SampleUsers* out, std::string* why) {
  SampleUsers& u = *out;
  u.admin = {Setting("QUORVANE_ADMIN_ID", "ADMIN01"), Setting("QUORVANE_ADMIN_PASSWORD", ""),
             "Quorvane", "Administrator", 'A'};
  u.user = {Setting("QUORVANE_USER_ID", "USER01"), Setting("QUORVANE_USER_PASSWORD", ""), "Regular",
            "User", 'U'};
  // Shown as stored: the sign-on compares upper-case ids and passwords.
  for (std::string* v : {&u.admin.id, &u.admin.password, &u.user.id, &u.user.password}) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : *v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Both flags are taken before the loop below fills in the passwords; afterwards neither would be
  // empty.
  u.admin_generated = u.admin.password.empty();
  u.user_generated = u.user.password.empty();
  u.generated.clear();
  // The tuples hold pointers into `*out`, so a generated password lands in the caller's struct as
  // well as in `generated`.
  for (auto [su, is_generated, role] : {std::tuple{&u.admin, u.admin_generated, "administrator"},
                                        std::tuple{&u.user, u.user_generated, "user"}}) {
    if (!is_generated) continue;
    su->password = sampledata::GeneratePassword();
    if (su->password.empty()) {
      *why = "cannot read random bytes from /dev/urandom for a password";
      return false;
    }
    u.generated.push_back({su->id, su->password, role});
  }
  return true;
}

void ShowSampleUsers(const std::string& shown, const SampleUsers& users,
                     const std::string& kept_in) {
  std::printf("Created %s with sample data.\n", shown.c_str());
  auto show = [](const char* role, const sampledata::SampleUser& u, bool is_generated,
                 const char* env) {
    // Only a generated password is printed; for one from the environment just the variable's name
    // appears.
    if (is_generated) {
      std::printf("  %-13s %-8s password %s (generated; %s sets it on a first start)\n", role,
                  u.id.c_str(), u.password.c_str(), env);
    } else {
      std::printf("  %-13s %-8s password from %s\n", role, u.id.c_str(), env);
    }
  };
  show("administrator", users.admin, users.admin_generated, "QUORVANE_ADMIN_PASSWORD");
  show("user", users.user, users.user_generated, "QUORVANE_USER_PASSWORD");
  if (!users.generated.empty()) {
    std::printf("  The generated passwords are kept in %s until you remove it.\n", kept_in.c_str());
  }
  std::fflush(stdout);
}

FirstStart::~FirstStart() {
  // Does nothing for a directory that was already there or after a successful `Finish`. Otherwise
  // the files go first, since rmdir removes only an empty directory; anything else left inside
  // makes it stay.
  if (made_.empty() || finished_) return;
  // What this start put into the directory it made: the region's lock file
  // and the store's (empty) unit-of-work log.
  ::unlink(InDir(dir_, ".region.lock").c_str());
  ::unlink(InDir(dir_, filestore::kUnitLogName).c_str());
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::rmdir(it->c_str());
}

bool FirstStart::Begin(std::string* why) {
  std::error_code ec;
  if (std::filesystem::exists(dir_, ec)) {
    // `made_` stays empty here, which is what makes `Finish` treat this as a later start.
    if (std::filesystem::is_directory(dir_, ec)) return true;
    *why = dir_ + " is not a directory";
    return false;
  }
  // Only the directory itself is made: a missing parent is more likely a
  // mistyped path than a tree to create.
  std::filesystem::path path = std::filesystem::path(dir_).lexically_normal();
  // For "a/b/" the parent would otherwise come out as "a/b", the very directory that is missing;
  // with the slash dropped it is "a".
  if (!path.has_filename()) path = path.parent_path();  // "dir/"
  std::filesystem::path parent = path.parent_path();
  // A bare name such as "data" has an empty parent, meaning the current directory.
  if (parent.empty()) parent = ".";
  if (!std::filesystem::is_directory(parent, ec)) {
    *why = "cannot create " + dir_ + ": " + parent.string() +
           (std::filesystem::exists(parent, ec) ? " is not a directory" : " does not exist");
    return false;
  }
  if (::mkdir(dir_.c_str(), 0700) != 0) {
    *why = ErrnoStatus(Code::kNoAccess, {"cannot create ", dir_}).message();
    return false;
  }
  // Recorded before the chmod, so that the destructor removes the directory even if the chmod
  // fails.
  made_.push_back(dir_);
  // The umask may have taken more than the group and other bits.
  if (::chmod(dir_.c_str(), 0700) != 0) {
    *why = ErrnoStatus(Code::kNoAccess, {"cannot set the mode of ", dir_}).message();
    return false;
  }
  return true;
}

bool FirstStart::Finish(std::string* why) {
  const std::string sign_ons_path = InDir(dir_, kGeneratedSignOns);
  if (!first_start()) {
    std::error_code ec;
    if (!std::filesystem::exists(sign_ons_path, ec)) return true;
    std::unique_ptr<filestore::KeyedFile> usrsec;
    // The status is not looked at: if no file is opened, `usrsec` stays null and the lookup below
    // reports every user as unreadable, which keeps the sign-ons.
    filestore::KeyedFile::Open(InDir(dir_, "USRSEC.db"), filestore::KeyedFile::Mode::kReadOnly,
                               &usrsec);
    const UserLookup lookup = [&](const std::string& id, std::string* record, bool* unreadable) {
      bool found = false;
      if (usrsec == nullptr || !usrsec->Get(id, record, &found).ok()) *unreadable = true;
      return found && !*unreadable;
    };
    const std::vector<SignOn> listed = ReadSignOns(sign_ons_path);
    std::vector<SignOn> kept;
    for (const SignOn& s : listed) {
      if (StillSignsOn(lookup, s)) kept.push_back(s);
    }
    // Closes the user file. `lookup` refers to `usrsec`, so its answers are of use only before
    // this point.
    usrsec.reset();
    std::string ignored;
    if (kept.empty()) {
      ::unlink(sign_ons_path.c_str());
      std::printf("Removed %s: its passwords have been changed.\n", sign_ons_path.c_str());
    } else {
      // Rewritten only when some sign-on dropped out, say one kept of two listed. A failure here
      // does not stop the start, as the old file then stays whole with the longer list.
      if (kept.size() != listed.size()) WriteSignOns(sign_ons_path, kept, &ignored);
      std::printf("Generated sign-ons: %s (owner-only; remove it once you have them)\n",
                  sign_ons_path.c_str());
    }
    std::fflush(stdout);
    return true;
  }

  SampleUsers users;
  if (!ChooseSampleUsers(&users, why)) return false;
  const std::vector<SignOn>& generated = users.generated;
  // Kept before the users exist, so that there are never users whose
  // passwords are nowhere.
  if (!generated.empty() && !WriteSignOns(sign_ons_path, generated, why)) return false;
  const Status s = sampledata::CreateSampleData(dir_, users.admin, users.user);
  if (!s.ok()) {
    ::unlink(sign_ons_path.c_str());
    *why = "cannot create the sample data in " + dir_ + ": " + s.message();
    return false;
  }
  // From here on the destructor leaves the directory and its data in place.
  finished_ = true;
  // Generated passwords are shown here once, on standard output only.
  ShowSampleUsers(dir_, users, sign_ons_path + " (owner-only)");
  return true;
}

}  // namespace quorvane::cli
