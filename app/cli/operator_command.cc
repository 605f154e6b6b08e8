// The operator commands: `quorvane inquire`, `quorvane set`, `quorvane
// region drain` and `quorvane user`. Each talks to the region running on a
// data directory or store through its control socket (control_place.h);
// `user` works on the data directory or store itself when no region runs
// there.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/cli/commands.h"
#include "app/cli/control_place.h"
#include "app/cli/sampledata/sample_data.h"
#include "app/cli/users.h"
#include "app/platform/control/control_socket.h"
#include "app/platform/filestore/pg_store.h"
#include "app/platform/filestore/region_lock.h"
#include "app/platform/filestore/sqlite_store.h"

namespace quorvane::cli {
namespace {

// Where the region is: the same settings as `quorvane region` takes.
void AddPlaceOptions(CLI::App* cmd, RegionPlace* p) {
  // Each option writes straight into `*p` while the command line is parsed, so `p` must live until
  // then; the callers keep it in a shared_ptr that their callbacks hold. An option left off the
  // command line takes its value from the environment variable named beside it.
  cmd->add_option("--data", p->data_dir, "The region's data directory")
      ->envname("QUORVANE_DATA")
      ->capture_default_str();
  cmd->add_option("--store", p->store, "The region's PostgreSQL store, instead of --data")
      ->envname("QUORVANE_STORE");
  cmd->add_option("--run-dir", p->run_dir,
                  "On --store: the directory of the region's control socket")
      ->envname("QUORVANE_RUN_DIR");
  cmd->add_option("--applid", p->applid, "On --store: the region's application id")
      ->envname("QUORVANE_APPLID")
      ->capture_default_str();
}

// Adds the newline itself, so `why` comes without one and each failure stays on one line. It goes
// to standard error, which leaves standard output to the answers.
void Fail(const std::string& command, const std::string& why) {
  std::fprintf(stderr, "quorvane %s: %s\n", command.c_str(), why.c_str());
}

// Asks the region; prints its answer. The exit status.
int AskRegion(const std::string& command, const RegionPlace& place,
              const std::vector<std::string>& words) {
  std::string answer;
  const Status s = control::Ask(ControlSocketPath(place), words, &answer);
  // kMissing is told apart from other failures because it means that nothing answers at the
  // socket: the message then names both the place and the socket path, so that a wrong --data or
  // --run-dir shows. Any other failure carries its own text in the status.
  if (s.code() == Code::kMissing) {
    Fail(command, "no region runs on " + PlaceShown(place) + " (nothing answers on " +
                      ControlSocketPath(place) + ")");
    return 1;
  }
  if (!s.ok()) {
    Fail(command, s.message());
    return 1;
  }
  // Printed as it came, with no newline added: the answer must bring its own line ends.
  std::fputs(answer.c_str(), stdout);
  return 0;
}

void AddInquire(CLI::App& app, int* exit_status) {
  // The callback runs after this function has returned, so the values that the options fill are
  // held in shared_ptrs captured by value. A reference to a local would dangle by then.
  auto place = std::make_shared<RegionPlace>();
  auto what = std::make_shared<std::string>();
  CLI::App* cmd = app.add_subcommand("inquire",
                                     "Show a running region's terminals, tasks, "
                                     "programs or data sets");
  cmd->add_option("what", *what, "terminals, tasks, programs or files")
      ->required()
      ->check(CLI::IsMember({"terminals", "tasks", "programs", "files"}));
  AddPlaceOptions(cmd, place.get());
  cmd->footer(
      "\nWhat each shows:\n"
      "  terminals  id, listener (tn3270, web), client address, signed-on user, transaction,\n"
      "             idle time\n"
      "  tasks      running tasks and what they wait for (a record another task holds, their\n"
      "             commit, the store)\n"
      "  programs   program, loaded version (module time and hash), tasks run, abends, module\n"
      "  files      data sets: name, store, records, open or closed\n"
      "Example:\n"
      "  quorvane inquire terminals --data quorvane-data");
  cmd->callback([place, what, exit_status] {
    *exit_status = AskRegion("inquire", *place, {"inquire", *what});
  });
}

void AddSet(CLI::App& app, int* exit_status) {
  auto place = std::make_shared<RegionPlace>();
  CLI::App* cmd = app.add_subcommand("set",
                                     "Cancel a terminal or put a new copy of a program "
                                     "in use, in a running region");
  // Exactly one of the targets below must be named. This is also what lets them share one `place`:
  // a single run fills it for one target only.
  cmd->require_subcommand(1);
  cmd->footer(
      "\nExamples:\n"
      "  quorvane set terminal T0007 cancel\n"
      "  quorvane set program KOPST01R newcopy");
  // One row for each thing that can be set. `noun` serves both as the subcommand's name and as the
  // second word sent to the region, so changing it changes the request too.
  struct Target {
    const char* noun;
    const char* action;
    const char* help;
    const char* footer;
  };
  for (const Target& t :
       {Target{"terminal", "cancel",
               "Drop a terminal; its running task ends, backing out its changes",
               "\nExample:\n  quorvane set terminal T0007 cancel   # ids: quorvane inquire "
               "terminals"},
        Target{"program", "newcopy",
               "Load a program's module file as it is now for the next task; running tasks "
               "finish on their copy, and a module that does not load leaves the copy in use",
               "\nExample:\n  quorvane set program KOPST01R newcopy"}}) {
    auto name = std::make_shared<std::string>();
    auto action = std::make_shared<std::string>();
    CLI::App* sub = cmd->add_subcommand(t.noun, t.help);
    sub->add_option("name", *name, std::string("The ") + t.noun)->required();
    // The action is typed out although each noun accepts just one. `set terminal T0007 cancel`
    // passes and is sent as the four words set, terminal, T0007, cancel; `set terminal T0007
    // newcopy` is refused while parsing, before any region is asked.
    sub->add_option("action", *action, t.action)->required()->check(CLI::IsMember({t.action}));
    AddPlaceOptions(sub, place.get());
    sub->footer(t.footer);
    // Copied because `t` refers to an element of the loop's temporary list, which is gone when the
    // callback runs.
    const std::string noun = t.noun;
    sub->callback([place, name, action, noun, exit_status] {
      *exit_status = AskRegion("set " + noun, *place, {"set", noun, *name, *action});
    });
  }
}

void AddDrain(CLI::App& app, int* exit_status) {
  // get_subcommand throws when there is no such subcommand, so `region` has to be registered on
  // `app` before this runs.
  CLI::App* region = app.get_subcommand("region");
  auto place = std::make_shared<RegionPlace>();
  auto timeout = std::make_shared<long>(0);
  CLI::App* cmd = region->add_subcommand(
      "drain",
      "Take a running region out of service: no new terminals or sign-ons, conversations go on "
      "until they end, then the region stops");
  // The upper bound is 7 * 24 * 3600 = 604800 seconds, a week. The number travels as decimal text:
  // --timeout 600 sends the words drain and 600, and without the option the second word is 0.
  cmd->add_option("--timeout", *timeout,
                  "Seconds to wait for the conversations; then the region stops all the same "
                  "(0: no limit)")
      ->check(CLI::Range(0L, 7L * 24 * 3600))
      ->capture_default_str();
  AddPlaceOptions(cmd, place.get());
  cmd->footer(
      "\nNew connections read a line saying the region is draining; readiness (/readyz) is "
      "false at once.\nExample:\n  quorvane region drain --timeout 600");
  cmd->callback([place, timeout, exit_status] {
    *exit_status = AskRegion("region drain", *place, {"drain", std::to_string(*timeout)});
  });
}

// Runs `work` on the store of `place` itself, no region running there. A
// data directory is locked as a region locks it meanwhile, so that none
// starts on it.
int OnStoreItself(const std::string& command, const RegionPlace& place,
                  const std::function<Status(filestore::FileStore&)>& work) {
  Status s;
  if (place.store.empty()) {
    const std::string lock_path = place.data_dir + "/" + filestore::kRegionLockName;
    // Opened without O_CREAT: a directory that has no lock file is reported as probably not a
    // region's, instead of gaining a lock file by mistake.
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      Fail(command, ErrnoStatus(Code::kMissing, {"cannot open ", lock_path}).message() + " (is " +
                        place.data_dir + " a region's data directory?)");
      return 1;
    }
    // LOCK_NB makes a held lock fail at once instead of hanging the command. This catches a region
    // that holds the directory while its socket is silent, and one that started after the caller
    // found nothing answering. Closing `fd` gives the lock up again.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      Fail(command, "a region holds " + place.data_dir +
                        " but does not answer on its control socket (starting or stopping?); "
                        "try again");
      return 1;
    }
    filestore::SqliteFileStore store(place.data_dir, sampledata::DeclaredPaths());
    s = work(store);
    ::close(fd);
  } else {
    filestore::PgLocation where;
    // A URI that does not parse leaves its error in `s`: `work` is skipped and the report below
    // prints the reason.
    s = filestore::ParsePgUri(place.store, &where);
    if (s.ok()) {
      filestore::PgFileStore store(
          where,
          filestore::PgStoreOptions{1, "quorvane user", sampledata::DeclaredPaths(), {}, {}});
      s = work(store);
    }
  }
  if (!s.ok()) {
    Fail(command, s.message());
    return 1;
  }
  return 0;
}

// Whether a region answers on `place`.
bool RegionAnswers(const RegionPlace& place) {
  std::string ignored;
  // Asks for something that changes nothing, just to see whether anyone replies. Any status but
  // kMissing counts as a region, even an error, so a region that is there but refuses or fails is
  // not bypassed by writing to its store directly.
  return control::Ask(ControlSocketPath(place), {"inquire", "terminals"}, &ignored).code() !=
         Code::kMissing;
}

// The password chosen shown once: a generated one on standard output.
void ShowPassword(const std::string& id, const std::string& password, bool generated) {
  if (generated) {
    std::printf("Password of %s: %s (generated; shown only now)\n", id.c_str(), password.c_str());
  } else {
    // A password from the environment is not repeated on the terminal; only its source is named.
    std::printf("Password of %s set from QUORVANE_NEW_PASSWORD\n", id.c_str());
  }
}

void AddUser(CLI::App& app, int* exit_status) {
  auto place = std::make_shared<RegionPlace>();
  CLI::App* cmd = app.add_subcommand(
      "user", "Add users, reset a password or list the users, with or without a region running");
  cmd->require_subcommand(1);
  cmd->footer(
      "\nThrough the region when one runs on the data directory or store, else on it directly.\n"
      "A password is never given on the command line: set QUORVANE_NEW_PASSWORD, or one is\n"
      "generated and printed once.\n"
      "Examples:\n"
      "  quorvane user reset-password ADMIN01\n"
      "  quorvane user add ADMIN02 --first Ann --last Smith --type A\n"
      "  quorvane user list");

  auto user = std::make_shared<NewUser>();
  auto type = std::make_shared<std::string>("U");
  CLI::App* add = cmd->add_subcommand("add", "Add a user to USRSEC");
  add->add_option("id", user->id, "User id, 1 to 8 characters (stored in upper case)")->required();
  add->add_option("--first", user->first_name, "First name, up to 20 characters");
  add->add_option("--last", user->last_name, "Last name, up to 20 characters");
  add->add_option("--type", *type, "A (administrator) or U (regular user)")
      ->check(CLI::IsMember({"A", "U", "a", "u"}))
      ->capture_default_str();
  AddPlaceOptions(add, place.get());
  add->footer(
      "\nThe password is QUORVANE_NEW_PASSWORD when set, else generated and printed once.\n"
      "Example:\n  quorvane user add CLERK01 --first Jo --last Lee --type U");
  add->callback([place, user, type, exit_status] {
    // CheckNewUser takes a pointer and may alter the record, so it gets a copy, and everything
    // below uses that checked copy and not `*user`.
    NewUser u = *user;
    // The first character is there in each case: the default is "U", and the option's check admits
    // one-letter values only.
    u.type = (*type)[0];
    std::string password, why;
    bool generated = false;
    Status s = CheckNewUser(&u);
    // The password is chosen only once the user's fields have passed. In the branch, an ok `s`
    // therefore means that choosing the password failed and `why` holds the reason.
    if (!s.ok() || !ChoosePassword(&password, &generated, &why)) {
      Fail("user add", s.ok() ? why : s.message());
      *exit_status = 1;
      return;
    }
    // A running region makes the change itself. The request has seven words in fixed places, and a
    // name not given is sent as an empty word: CLERK01 with --first Jo alone sends user, add,
    // CLERK01, Jo, an empty word, U and the password.
    if (RegionAnswers(*place)) {
      *exit_status = AskRegion(
          "user add", *place,
          {"user", "add", u.id, u.first_name, u.last_name, std::string(1, u.type), password});
    } else {
      *exit_status = OnStoreItself("user add", *place, [&](filestore::FileStore& store) {
        // Qualified to reach the AddUser that works on a store, not the function around this line,
        // which has the same name and builds the command.
        return cli::AddUser(store, u, password);
      });
      // Through a region, AskRegion has printed the region's answer; on the store directly nothing
      // has been printed yet.
      if (*exit_status == 0) std::printf("added user %s\n", u.id.c_str());
    }
    // Shown only after success, so that a password that was never stored is not handed out.
    if (*exit_status == 0) ShowPassword(u.id, password, generated);
  });

  auto id = std::make_shared<std::string>();
  CLI::App* reset = cmd->add_subcommand("reset-password", "Give a user a new password");
  reset->add_option("id", *id, "User id")->required();
  AddPlaceOptions(reset, place.get());
  reset->footer(
      "\nExample:\n  quorvane user reset-password ADMIN01   # prints the generated password once");
  reset->callback([place, id, exit_status] {
    std::string uid = *id;
    // Folded here so that both paths below and the printed line use the same id: admin01 becomes
    // ADMIN01. The cast to unsigned char is needed because toupper is undefined for negative char
    // values.
    for (char& c : uid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string password, why;
    bool generated = false;
    if (!ChoosePassword(&password, &generated, &why)) {
      Fail("user reset-password", why);
      *exit_status = 1;
      return;
    }
    // Both paths store the password chosen above. Ask is called directly, not through AskRegion,
    // so the region's answer stays unprinted and ShowPassword's line is the only output on
    // success.
    if (RegionAnswers(*place)) {
      std::string answer;
      const Status s = control::Ask(ControlSocketPath(*place),
                                    {"user", "reset-password", uid, password}, &answer);
      if (!s.ok()) Fail("user reset-password", s.message());
      *exit_status = s.ok() ? 0 : 1;
    } else {
      *exit_status = OnStoreItself("user reset-password", *place, [&](filestore::FileStore& store) {
        return ResetPassword(store, uid, password);
      });
    }
    if (*exit_status == 0) ShowPassword(uid, password, generated);
  });

  CLI::App* list = cmd->add_subcommand("list", "List the users: id, type and name, no passwords");
  AddPlaceOptions(list, place.get());
  list->footer("\nExample:\n  quorvane user list --data quorvane-data");
  list->callback([place, exit_status] {
    if (RegionAnswers(*place)) {
      *exit_status = AskRegion("user list", *place, {"user", "list"});
      return;
    }
    // Names the USRSEC data set as one string: a file in the data directory, or the store's URI
    // with a dataset parameter. A URI without a query gains ?dataset=USRSEC; one that already ends
    // in ?sslmode=require gains &dataset=USRSEC.
    const std::string where = place->store.empty()
                                  ? place->data_dir + "/USRSEC.db"
                                  : place->store +
                                        (place->store.find('?') == std::string::npos ? "?" : "&") +
                                        "dataset=USRSEC";
    std::string text;
    const Status s = ListUsers(where, &text);
    if (!s.ok()) {
      Fail("user list", s.message());
      *exit_status = 1;
      return;
    }
    std::fputs(text.c_str(), stdout);
    *exit_status = 0;
  });
}

}  // namespace

// The callbacks keep `exit_status` and write to it when their command runs, so it must stay valid
// until parsing is over. `app` must already have its `region` subcommand, under which AddDrain
// hangs `drain`.
void AddOperatorCommands(CLI::App& app, int* exit_status) {
  AddInquire(app, exit_status);
  AddSet(app, exit_status);
  AddDrain(app, exit_status);
  AddUser(app, exit_status);
}

}  // namespace quorvane::cli
