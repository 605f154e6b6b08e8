// `quorvane datecheck DATE MASK`: calls the date validation service the way
// a caller program does (libKUCALV0R.so loaded by name, KUCALV0R called with
// 10 + 10 bytes), prints its 80-character result message and exits with its
// return code.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/platform/base/subprogram_library.h"
#include "app/platform/cli/commands.h"

namespace quorvane::cli {
namespace {

constexpr char kEntryPoint[] = "KUCALV0R";
constexpr std::size_t kFieldWidth = 10;
constexpr std::size_t kResultWidth = 80;
// Exit status when the check could not run, and when the return code does
// not fit in an exit status.
constexpr int kExitNotRun = 1;
constexpr int kExitOutOfRange = 255;

using EntryPoint = int (*)(const char*, const char*, char*);

constexpr char kFooter[] = R"(
Example:
  quorvane datecheck 2024-02-29 YYYY-MM-DD

DATE and MASK are at most 10 characters each and are padded with spaces to 10.
MASK is a picture string such as YYYY-MM-DD, MM/DD/YY or YYYYDDD; a blank MASK
means MM/DD/YY.

The library is libKUCALV0R.so from --library-dir, else $QUORVANE_LIB_DIR, else
the lib directory beside the executable's (../lib), else the system's library
search path.

Exit status: the service's return code, 0 when the date is valid and 3 when it
is not (the message says why); 255 for a return code outside 0-254; 1 when the
check could not run (bad arguments, library not found). The service itself
never returns 1, so 1 always means the check did not run.)";

// Loads the library and finds its entry point as every caller does
// (subprogram_library.h); on failure returns null and says why in *error.
EntryPoint LoadService(const std::string& library_dir, std::string* error) {
  std::string why;
  void* entry = LoadSubprogram(kEntryPoint, library_dir, &why);
  if (entry == nullptr) {
    *error = "cannot load the date service: " + why;
    return nullptr;
  }
  return reinterpret_cast<EntryPoint>(entry);
}

struct DatecheckArgs {
  std::string date;
  std::string mask;
  std::string library_dir;
};

int RunDatecheck(const DatecheckArgs& args) {
  std::string error;
  const EntryPoint kucalv0r = LoadService(args.library_dir, &error);
  if (kucalv0r == nullptr) {
    std::fprintf(stderr, "quorvane datecheck: %s\n", error.c_str());
    return kExitNotRun;
  }
  char dv_date[kFieldWidth], dv_mask[kFieldWidth], dv_result[kResultWidth];
  std::string(args.date).append(kFieldWidth - args.date.size(), ' ').copy(dv_date, kFieldWidth);
  std::string(args.mask).append(kFieldWidth - args.mask.size(), ' ').copy(dv_mask, kFieldWidth);
  const int rc = kucalv0r(dv_date, dv_mask, dv_result);
  std::fwrite(dv_result, 1, kResultWidth, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return rc >= 0 && rc < kExitOutOfRange ? rc : kExitOutOfRange;
}

const CLI::Validator kTenBytes(
    [](std::string& s) -> std::string {
      if (s.size() <= kFieldWidth) return {};
      return "is " + std::to_string(s.size()) + " bytes long; at most 10 are allowed";
    },
    "");

}  // namespace

void AddDatecheckCommand(CLI::App& app, int* exit_status) {
  auto args = std::make_shared<DatecheckArgs>();
  CLI::App* cmd = app.add_subcommand(
      "datecheck", "Check a date under a picture mask with the date validation service");
  cmd->add_option("DATE", args->date, "the date text (at most 10 characters)")
      ->required()
      ->check(kTenBytes);
  cmd->add_option("MASK", args->mask, "the picture mask the date is read under (at most 10)")
      ->required()
      ->check(kTenBytes);
  cmd->add_option("--library-dir", args->library_dir, "directory holding libKUCALV0R.so")
      ->envname("QUORVANE_LIB_DIR");
  cmd->footer(kFooter);
  cmd->callback([args, exit_status] { *exit_status = RunDatecheck(*args); });
}

}  // namespace quorvane::cli
