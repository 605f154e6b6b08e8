/*
 * Makes sure a data directory exists before use, filling a new one with sample data and two
 * sign-on users. An existing directory is accepted at once, without reading the settings or
 * touching its contents. Otherwise ids and passwords come from the environment, with default ids
 * and generated passwords where nothing is set, and the result is reported on standard output. On
 * failure the reason goes to *why and nothing is printed.
 */
#include "app/platform/cli/first_start.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/platform/cli/sampledata/sample_data.h"

namespace quorvane::cli {
namespace {

// A variable that is set but empty counts as unset.
std::string Setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

}  // namespace

bool PrepareDataDirectory(const std::string& dir, std::string* why) {
  std::error_code ec;
  if (std::filesystem::exists(dir, ec)) {
    if (std::filesystem::is_directory(dir, ec)) return true;
    *why = dir + " is not a directory";
    return false;
  }
  sampledata::SampleUser admin{Setting("QUORVANE_ADMIN_ID", "ADMIN01"),
                               Setting("QUORVANE_ADMIN_PASSWORD", ""), "Quorvane", "Administrator",
                               'A'};
  sampledata::SampleUser user{Setting("QUORVANE_USER_ID", "USER01"),
                              Setting("QUORVANE_USER_PASSWORD", ""), "Regular", "User", 'U'};
  // Shown as stored: the sign-on compares upper-case ids and passwords.
  for (std::string* v : {&admin.id, &admin.password, &user.id, &user.password}) {
    // The cast matters because toupper is undefined for negative char values.
    for (char& c : *v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Noted before the passwords are filled in; afterwards they are no longer empty and their origin
  // could not be told.
  bool admin_generated = admin.password.empty(), user_generated = user.password.empty();
  if (admin_generated) admin.password = sampledata::GeneratePassword();
  if (user_generated) user.password = sampledata::GeneratePassword();
  Status s = sampledata::CreateSampleData(dir, admin, user);
  if (!s.ok()) {
    *why = "cannot create the sample data in " + dir + ": " + s.message();
    return false;
  }
  // Generated passwords are shown here once, on standard output only.
  std::printf("Created %s with sample data.\n", dir.c_str());
  // Prints a password only if it was generated; otherwise it names the variable it came from.
  auto show = [](const char* role, const sampledata::SampleUser& u, bool generated,
                 const char* env) {
    if (generated) {
      std::printf("  %-13s %-8s password %s (generated; %s sets it on a first start)\n", role,
                  u.id.c_str(), u.password.c_str(), env);
    } else {
      std::printf("  %-13s %-8s password from %s\n", role, u.id.c_str(), env);
    }
  };
  show("administrator", admin, admin_generated, "QUORVANE_ADMIN_PASSWORD");
  show("user", user, user_generated, "QUORVANE_USER_PASSWORD");
  std::fflush(stdout);
  return true;
}

}  // namespace quorvane::cli
