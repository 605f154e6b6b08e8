// Rights that follow the user security file, the last administrator kept,
// and the audit lines of the user administration programs, through the
// in-process terminal on a real user security file.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/online/security/user_admin_test.h"

namespace quorvane::security_testing {
namespace {

using Typed = std::vector<std::pair<const char*, const char*>>;

// Serves both as input and as expectation: it is put in the starting file, and the
// last-administrator cases compare it with the stored bytes. Demote() and several cases type its
// password BOSSPW again, so changing it here means changing them too.
inline const std::string kBossRecord = UserRecord("BOSS01", "Bo", "Boss", "BOSSPW", 'A');

// Compared with the whole text of an unformatted screen, so nothing else may stand on that screen.
constexpr const char* kNoAccess = "No access - Admin Only option...";
// Also a marker in LastAdministratorTest: a case whose expected message equals this text gets the
// extra checks of colour, cursor and refusal line.
constexpr const char* kMustRemain = "At least one administrator must remain...";

// The transaction a program's later keys run under.
std::string TranOf(std::string_view program) {
  // The last return covers KOOPR03R but also any name not listed, so another program needs a line
  // of its own here, or its expected audit lines would carry KP03.
  if (program == "KOOPR00R") return "KP00";
  if (program == "KOOPR01R") return "KP01";
  if (program == "KOOPR02R") return "KP02";
  return "KP03";
}

// A region whose users include a second administrator, BOSS01, with the
// real user list.
class AdminRightsTest : public UserAdminTest {
 protected:
  // Derived fixtures replace one of the two arguments: other region options to make file
  // operations fail, or another user list to set how many administrators there are.
  explicit AdminRightsTest(TestRegionOptions o = Options(),
                           const std::vector<std::string>& users = WithBoss())
      : UserAdminTest(std::move(o), users, {"KOSUP01R"}) {}

  // Static because it is called as a default argument of the constructor, before any fixture
  // object exists. It works on a copy, so KnownUsers() itself stays without BOSS01.
  static std::vector<std::string> WithBoss() {
    std::vector<std::string> users = KnownUsers();
    users.push_back(kBossRecord);
    return users;
  }

  // ADMIN01, at a terminal of its own, demotes `id` to a regular user.
  void Demote(const std::string& id) {
    // The id travels in the area, so the user is already chosen when the screen opens and no
    // lookup key is pressed before PF5.
    auto t = Open("KOOPR02R", Area(194, id));
    // The password BOSS01 already has, typed again so that the type is the one thing changed. For
    // any other id this would set a new password as well.
    t->Type("UA-PASSWORD", "BOSSPW");
    t->Type("UA-USER-TYPE", "U");
    // A failed ASSERT leaves this helper but not the test that called it; the test goes on and
    // fails at its own checks of the refusal.
    ASSERT_TRUE(t->Press(aid::kPf5));
    ASSERT_EQ(t->Field("SCR-MESSAGE"), "User " + id + " has been updated ...");
  }
  // ADMIN01, at a terminal of its own, deletes `id`.
  void Remove(const std::string& id) {
    // PF5 deletes straight away here, with the id taken from the area. The message is checked so
    // that a delete that did not happen is reported here and not just as a missing refusal later.
    auto t = Open("KOOPR03R", Area(194, id));
    ASSERT_TRUE(t->Press(aid::kPf5));
    ASSERT_EQ(t->Field("SCR-MESSAGE"), "User " + id + " has been deleted ...");
  }

  // Fields are typed in list order, and an empty list types nothing, which is how cases that just
  // press a key are written.
  static void TypeAll(TestTerminal& t, const Typed& typed) {
    for (const auto& [field, value] : typed) t.Type(field, value);
  }

  // "audit event=<event> user=<user> terminal=<t> address="" <rest>".
  static std::string Line(const TestTerminal& t, std::string_view event, std::string_view user,
                          std::string_view rest) {
    // Tests compare whole lines, so the order of the parts and the single spaces matter. The
    // address is a quoted empty string for these in-process terminals. With event "add" and user
    // "ADMIN01" the line starts "audit event=add user=ADMIN01 terminal=", then the terminal's
    // label.
    return "audit event=" + std::string(event) + " user=" + std::string(user) +
           " terminal=" + t.label() + " address=\"\" " + std::string(rest);
  }
};

// Complete input for the add screen. NEW01 must not be among the starting users, since tests take
// its absence from the file as proof that nothing was added.
const Typed kNewUser = {{"UA-FIRST-NAME", "Nu"},
                        {"UA-LAST-NAME", "New"},
                        {"UA-USER-ID", "NEW01"},
                        {"UA-PASSWORD", "NEWPW"},
                        {"UA-USER-TYPE", "A"}};
// USERPW12 is the password USER01 already has, so the last name is the one real change and the
// audit line lists usr_last_name alone. Used on another user it would change the password too.
const Typed kNewLastName = {{"UA-LAST-NAME", "Changed"}, {"UA-PASSWORD", "USERPW12"}};

// An administrator demoted or deleted at another terminal is refused on its
// next key, whatever the key and the program: the message on a cleared
// screen, nothing changed, an audit line, and the next key shows the
// sign-on. Reached afresh from the menu, it is refused at once.
enum class Loss { kDemoted, kDeleted };

// One way of losing rights at one program. With before_entry set, the terminal is refused on
// arrival, so typed and key are not used and stand as {} and 0.
struct RefusalCase {
  const char* what;
  const char* program;
  Loss loss;
  // Also decides the transaction expected in the audit line: QL01 when the program is refused as
  // it is reached, otherwise the program's own from TranOf().
  bool before_entry;  // rights lost before the program is reached
  Typed typed;
  unsigned char key;
  // Follows from loss: a demoted user still has a record, giving not-administrator, while a
  // deleted one gives no-such-user.
  const char* reason;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusalCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class AdminRefusalTest : public AdminRightsTest,
                         public ::testing::WithParamInterface<RefusalCase> {};

// BOSS01 works at one terminal while ADMIN01 takes its rights away at another, either before
// BOSS01 reaches the program or between its typing and its key. Both ways then share the same
// checks of screen, return, file and audit line.
TEST_P(AdminRefusalTest, AnAdministratorDemotedOrDeletedIsRefusedOnTheNextKey) {
  const RefusalCase& c = GetParam();
  // USER01 is the user to be worked on and BOSS01 the one acting. Calls that leave the last
  // argument out act as ADMIN01, as their audit lines show.
  const std::vector<unsigned char> area = Area(194, "USER01", "KOSUP01R", "BOSS01");
  auto lose = [&] { c.loss == Loss::kDemoted ? Demote("BOSS01") : Remove("BOSS01"); };
  std::unique_ptr<TestTerminal> boss;
  if (c.before_entry) {
    lose();
    boss = Open(c.program, area);
  } else {
    boss = Open(c.program, area);
    ASSERT_TRUE(boss->formatted()) << boss->Text();
    // Shows that BOSS01 was let in while it had its rights, so the later refusal can come from
    // nothing but their loss.
    ASSERT_EQ(boss->RawField("HDR-PROGRAM"), c.program) << "still an administrator";
    // Typed before the rights go, so the change is already waiting on the screen and the key alone
    // would send it.
    TypeAll(*boss, c.typed);
    lose();
    ASSERT_TRUE(boss->Press(c.key));
  }
  // A refusal sends plain text and no map, so the screen must be unformatted; the field is read
  // just to explain a failure, where the program answered normally.
  ASSERT_FALSE(boss->formatted()) << boss->Field("SCR-MESSAGE");
  EXPECT_EQ(boss->Text(), kNoAccess);
  EXPECT_FALSE(XctlFrom(*boss, c.program).has_value()) << "no way on into the menus";
  // The task must end naming KL00 with an empty commarea. Nothing of the refused session is
  // carried over, and the next key starts at the sign-on.
  std::optional<monitor::TaskEvent> r = LastReturn(*boss);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->target, "KL00");
  EXPECT_TRUE(r->commarea.empty());
  EXPECT_EQ(Stored("USER01"), kUserRecord) << "nothing changed";
  EXPECT_FALSE(Stored("NEW01").has_value()) << "nothing added";
  ASSERT_FALSE(AuditLines().empty());
  // The last line is taken because Demote() or Remove() has already written a line for ADMIN01's
  // own change. For KOOPR02R the line has tran=KP02 after a key, but tran=QL01 when refused on
  // entry.
  EXPECT_EQ(AuditLines().back(),
            Line(*boss, "access-refused", "BOSS01",
                 "tran=" + (c.before_entry ? std::string("QL01") : TranOf(c.program)) +
                     " program=" + c.program + " reason=" + c.reason));
  // Any key now shows the sign-on.
  ASSERT_TRUE(boss->Press(aid::kEnter));
  // The sign-on comes up without a message: the refusal was shown once and is not repeated.
  ASSERT_TRUE(boss->formatted()) << boss->Text();
  EXPECT_EQ(boss->RawField("HDR-PROGRAM"), "KOLGN00R");
  EXPECT_EQ(boss->Field("SCR-MESSAGE"), "");
}

// PF3 on KOOPR02R saves before it leaves, so that case shows the rights are checked ahead of the
// save and not just ahead of the move to the menu. Looking up, paging and leaving write nothing
// and are refused all the same.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdminRefusalTest,
    ::testing::Values(RefusalCase{"demoted, adding a user", "KOOPR01R", Loss::kDemoted, false,
                                  kNewUser, aid::kEnter, "not-administrator"},
                      RefusalCase{"demoted, saving a user", "KOOPR02R", Loss::kDemoted, false,
                                  kNewLastName, aid::kPf5, "not-administrator"},
                      RefusalCase{"demoted, deleting a user",
                                  "KOOPR03R",
                                  Loss::kDemoted,
                                  false,
                                  {},
                                  aid::kPf5,
                                  "not-administrator"},
                      RefusalCase{"demoted, looking a user up",
                                  "KOOPR02R",
                                  Loss::kDemoted,
                                  false,
                                  {},
                                  aid::kEnter,
                                  "not-administrator"},
                      RefusalCase{"deleted, adding a user", "KOOPR01R", Loss::kDeleted, false,
                                  kNewUser, aid::kEnter, "no-such-user"},
                      RefusalCase{"deleted, saving on the way out", "KOOPR02R", Loss::kDeleted,
                                  false, kNewLastName, aid::kPf3, "no-such-user"},
                      RefusalCase{"deleted, deleting a user",
                                  "KOOPR03R",
                                  Loss::kDeleted,
                                  false,
                                  {},
                                  aid::kPf5,
                                  "no-such-user"},
                      RefusalCase{"deleted, leaving with PF12",
                                  "KOOPR03R",
                                  Loss::kDeleted,
                                  false,
                                  {},
                                  aid::kPf12,
                                  "no-such-user"},
                      RefusalCase{"demoted, paging the user list",
                                  "KOOPR00R",
                                  Loss::kDemoted,
                                  false,
                                  {},
                                  aid::kPf8,
                                  "not-administrator"},
                      RefusalCase{"deleted, choosing a user on the user list",
                                  "KOOPR00R",
                                  Loss::kDeleted,
                                  false,
                                  {{"UL-SEL-01", "U"}},
                                  aid::kEnter,
                                  "no-such-user"},
                      RefusalCase{"demoted, leaving the user list",
                                  "KOOPR00R",
                                  Loss::kDemoted,
                                  false,
                                  {},
                                  aid::kPf3,
                                  "not-administrator"},
                      RefusalCase{"deleted, then reaching the user list",
                                  "KOOPR00R",
                                  Loss::kDeleted,
                                  true,
                                  {},
                                  0,
                                  "no-such-user"},
                      RefusalCase{"demoted, then reaching the program",
                                  "KOOPR02R",
                                  Loss::kDemoted,
                                  true,
                                  {},
                                  0,
                                  "not-administrator"}));

// Rights that cannot be confirmed are not granted: a read of the acting
// administrator's record that fails underneath refuses it too.
class AdminRightsUnreadableTest : public AdminRightsTest {
 protected:
  AdminRightsUnreadableTest() : AdminRightsTest(FailingRightsReads()) {}
};

// One region serves all four programs, so its console lines pile up over the loop and each pass
// looks at the last one. The message and the reason not-verified differ from those for a user
// known to lack the right.
TEST_F(AdminRightsUnreadableTest, AnUnreadableUserIsRefused) {
  for (const char* program : {"KOOPR00R", "KOOPR01R", "KOOPR02R", "KOOPR03R"}) {
    SCOPED_TRACE(program);
    auto t = Open(program, Area(194, "USER01"));
    ASSERT_FALSE(t->formatted());
    EXPECT_EQ(t->Text(), "Unable to verify the User ...");
    ASSERT_FALSE(ResponseLines().empty());
    EXPECT_EQ(ResponseLines().back(), "RESP:0000000017REAS:0000000120");
    ASSERT_FALSE(AuditLines().empty());
    EXPECT_EQ(AuditLines().back(),
              Line(*t, "access-refused", "ADMIN01",
                   std::string("tran=QL01 program=") + program + " reason=not-verified"));
  }
}

// A change that takes an administrator's type away (a delete, a new type)
// is refused when no other user of type "A" would remain, whoever makes it;
// with another administrator in the file it is made, an administrator
// deleting or demoting itself included. Renaming keeps the type.
struct LastCase {
  const char* what;
  // Added to KnownUsers(), among whom ADMIN01 is the one administrator. An empty list therefore
  // makes it the last, and kBossRecord makes it one of two.
  std::vector<std::string> others;  // users besides the known ones
  const char* program;
  const char* chosen;
  Typed typed;
  unsigned char key;
  const char* message;  // nullptr: the program is left (PF3)
  // The record of the chosen user after the key, compared byte for byte; nullopt where the delete
  // must have gone through.
  std::optional<std::string> stored;
};

// Names the case in GoogleTest's output, found by argument-dependent lookup like the one for
// RefusalCase.
void PrintTo(const LastCase& c, std::ostream* os) { *os << c.what; }

class LastAdministratorTest : public AdminRightsTest,
                              public ::testing::WithParamInterface<LastCase> {
 protected:
  // Users() is static and runs before the base class is built. It may call GetParam() that early
  // because GoogleTest sets the parameter before it constructs the fixture.
  LastAdministratorTest() : AdminRightsTest(Options(), Users()) {}
  static std::vector<std::string> Users() {
    std::vector<std::string> users = KnownUsers();
    for (const std::string& u : GetParam().others) users.push_back(u);
    return users;
  }
};

TEST_P(LastAdministratorTest, TheLastAdministratorCannotBeDeletedOrDemoted) {
  const LastCase& c = GetParam();
  auto t = Open(c.program, Area(194, c.chosen));
  ASSERT_TRUE(t->formatted()) << t->Text();
  TypeAll(*t, c.typed);
  ASSERT_TRUE(t->Press(c.key));
  // Without an expected message the program has been left and there is no screen of its own to
  // look at; the stored record and the audit line are still checked below.
  if (c.message) {
    ASSERT_TRUE(t->formatted()) << t->Text();
    EXPECT_EQ(t->Field("SCR-MESSAGE"), c.message);
    if (std::string_view(c.message) == kMustRemain) {
      EXPECT_EQ(t->FieldColor("SCR-MESSAGE"), api::Color::kRed);
      // The cursor goes to the user id on the delete screen and to the first name on the update
      // screen.
      EXPECT_EQ(t->CursorField(),
                std::string_view(c.program) == "KOOPR03R" ? "UA-USER-ID" : "UA-FIRST-NAME");
    }
  }
  EXPECT_EQ(Stored(c.chosen), c.stored);
  const std::string refused =
      Line(*t, "change-refused", "ADMIN01",
           "tran=" + TranOf(c.program) + " program=" + c.program +
               " dataset=USRSEC key=" + c.chosen + " reason=last-administrator");
  const std::vector<std::string> lines = AuditLines();
  // A change is refused when the message says so, or when there is no message because PF3 left the
  // program. Demoting the last administrator with PF3 thus expects one refusal line though no
  // terminal text tells of it; one of two deleting itself expects none.
  const bool kept = !c.message || std::string_view(c.message) == kMustRemain;
  // Counted and not compared as a whole list, since a change that is made writes an audit line of
  // its own. The count of 1 also catches a refusal logged twice.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), refused), kept ? 1 : 0);
}

// A lower-case type does not count as an administrator, so this user beside ADMIN01 still leaves
// ADMIN01 the last one.
const std::string kLowerCaseAdmin = UserRecord("LOWER01", "Lo", "Lower", "LOWPW", 'a');

// What counts is who would remain. ADMIN01 alone going from 'A' to 'U' or to 'a' leaves none and
// is refused; with BOSS01 in the file one remains and it is made. The new last name keeps type
// 'A', so it passes with no other administrator there.
INSTANTIATE_TEST_SUITE_P(
    Cases, LastAdministratorTest,
    ::testing::Values(LastCase{"the last one deleting itself",
                               {},
                               "KOOPR03R",
                               "ADMIN01",
                               {},
                               aid::kPf5,
                               kMustRemain,
                               kAdminRecord},
                      LastCase{"the last one demoting itself",
                               {},
                               "KOOPR02R",
                               "ADMIN01",
                               {{"UA-PASSWORD", "SECRET1"}, {"UA-USER-TYPE", "U"}},
                               aid::kPf5,
                               kMustRemain,
                               kAdminRecord},
                      LastCase{"the last one demoting itself to a lower-case type",
                               {},
                               "KOOPR02R",
                               "ADMIN01",
                               {{"UA-PASSWORD", "SECRET1"}, {"UA-USER-TYPE", "a"}},
                               aid::kPf5,
                               kMustRemain,
                               kAdminRecord},
                      LastCase{"the last one demoting itself on the way out",
                               {},
                               "KOOPR02R",
                               "ADMIN01",
                               {{"UA-PASSWORD", "SECRET1"}, {"UA-USER-TYPE", "U"}},
                               aid::kPf3,
                               nullptr,
                               kAdminRecord},
                      LastCase{"the last one beside a lower-case type deleting itself",
                               {kLowerCaseAdmin},
                               "KOOPR03R",
                               "ADMIN01",
                               {},
                               aid::kPf5,
                               kMustRemain,
                               kAdminRecord},
                      LastCase{"the last one renaming itself",
                               {},
                               "KOOPR02R",
                               "ADMIN01",
                               {{"UA-LAST-NAME", "Adams"}, {"UA-PASSWORD", "SECRET1"}},
                               aid::kPf5,
                               "User ADMIN01 has been updated ...",
                               UserRecord("ADMIN01", "Ada", "Adams", "SECRET1", 'A')},
                      LastCase{"one of two deleting itself",
                               {kBossRecord},
                               "KOOPR03R",
                               "ADMIN01",
                               {},
                               aid::kPf5,
                               "User ADMIN01 has been deleted ...",
                               std::nullopt},
                      LastCase{"one of two demoting itself",
                               {kBossRecord},
                               "KOOPR02R",
                               "ADMIN01",
                               {{"UA-PASSWORD", "SECRET1"}, {"UA-USER-TYPE", "U"}},
                               aid::kPf5,
                               "User ADMIN01 has been updated ...",
                               UserRecord("ADMIN01", "Ada", "Admin", "SECRET1", 'U')},
                      LastCase{"demoting another administrator",
                               {kBossRecord},
                               "KOOPR02R",
                               "BOSS01",
                               {{"UA-PASSWORD", "BOSSPW"}, {"UA-USER-TYPE", "U"}},
                               aid::kPf5,
                               "User BOSS01 has been updated ...",
                               UserRecord("BOSS01", "Bo", "Boss", "BOSSPW", 'U')},
                      LastCase{"deleting another administrator",
                               {kBossRecord},
                               "KOOPR03R",
                               "BOSS01",
                               {},
                               aid::kPf5,
                               "User BOSS01 has been deleted ...",
                               std::nullopt}));

// When the file cannot be browsed to count the administrators, a change
// that needs the count is not made: the RESP/REAS line and "Unable to
// Update User...".
class LastAdministratorUnbrowsableTest : public AdminRightsTest {
 protected:
  LastAdministratorUnbrowsableTest() : AdminRightsTest(FailingBrowses()) {}
  static TestRegionOptions FailingBrowses() {
    TestRegionOptions o = Options();
    o.fail = [](filestore::FaultyFileStore::Op op, std::string_view ds, std::string_view key) {
      // Just reads of USRSEC with an empty key fail. Reads by user id still work, so the acting
      // user's rights are confirmed and the screen opens, and the failure strikes first when the
      // administrators are counted.
      return op == filestore::FaultyFileStore::Op::kGet && ds == "USRSEC" && key.empty();
    };
    return o;
  }
};

TEST_F(LastAdministratorUnbrowsableTest, AChangeThatNeedsTheCountIsNotMade) {
  const struct {
    const char* program;
    Typed typed;
  } cases[] = {{"KOOPR03R", {}}, {"KOOPR02R", {{"UA-PASSWORD", "SECRET1"}, {"UA-USER-TYPE", "U"}}}};
  // Both programs run in the same region on ADMIN01's record. The second can start from it because
  // the first must have left it as it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto t = Open(c.program, Area(194, "ADMIN01"));
    ASSERT_TRUE(t->formatted()) << t->Text();
    TypeAll(*t, c.typed);
    ASSERT_TRUE(t->Press(aid::kPf5));
    // The delete program gives this same text, with "Update" in it, when the count fails.
    EXPECT_EQ(t->Field("SCR-MESSAGE"), "Unable to Update User...");
    EXPECT_EQ(Stored("ADMIN01"), kAdminRecord);
    ASSERT_FALSE(ResponseLines().empty());
    EXPECT_EQ(ResponseLines().back(), "RESP:0000000017REAS:0000000120");
  }
}

// One audit line for each change a terminal was told of, naming the acting
// user, the user changed and the fields changed, never a value but the
// type; none when nothing changed.
struct ChangeCase {
  // The program also gives the event: KOOPR01R expects "add", KOOPR02R "update" and KOOPR03R
  // "delete".
  const char* what;
  const char* program;
  const char* chosen;  // nullptr: none (the add screen)
  Typed typed;
  unsigned char key;
  const char* line;  // after "tran=... program=...", nullptr: none
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.what; }

class UserChangeAuditTest : public AdminRightsTest,
                            public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(UserChangeAuditTest, EveryUserChangeHasItsAuditLine) {
  const ChangeCase& c = GetParam();
  // The add screen has no chosen user, so its area is the shorter one of 160 bytes; the others
  // carry the chosen id in one of 194.
  auto t = Open(c.program, c.chosen ? Area(194, c.chosen) : Area(160));
  TypeAll(*t, c.typed);
  ASSERT_TRUE(t->Press(c.key));
  const std::vector<std::string> lines = AuditLines();
  // The log must be quite empty, which also shows that opening a program at a test terminal writes
  // no audit line.
  if (!c.line) {
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
  } else {
    const std::string_view event = std::string_view(c.program) == "KOOPR01R"   ? "add"
                                   : std::string_view(c.program) == "KOOPR02R" ? "update"
                                                                               : "delete";
    // The whole list is compared, so a second line for the same change fails the test just as a
    // missing or wrong one does.
    EXPECT_EQ(lines, std::vector<std::string>{Line(
                         *t, event, "ADMIN01",
                         "tran=" + TranOf(c.program) + " program=" + c.program + " " + c.line)});
  }
  // Goes through every console line and not just the audit lines, and also runs for the case that
  // expects no audit line.
  for (const std::string& l : region_.ConsoleLines()) {
    for (const auto& [field, value] : c.typed) {
      // Compared as a string_view because comparing two const char pointers would compare
      // addresses.
      if (std::string_view(field) == "UA-PASSWORD") {
        EXPECT_EQ(l.find(value), std::string::npos) << "a password on the console: " << l;
      }
    }
  }
}

// A field is listed when its value differs from the stored one, not because it was typed: "a new
// type" types USERPW12 again and expects fields=usr_type alone. The new type's value follows
// whenever usr_type is listed. A key with a space is quoted, so that the line still splits at its
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserChangeAuditTest,
    ::testing::Values(
        ChangeCase{"adding a user", "KOOPR01R", nullptr, kNewUser, aid::kEnter,
                   "dataset=USRSEC key=NEW01 "
                   "fields=usr_first_name,usr_last_name,usr_password,usr_type usr_type=A"},
        ChangeCase{"a new last name", "KOOPR02R", "USER01", kNewLastName, aid::kPf5,
                   "dataset=USRSEC key=USER01 fields=usr_last_name"},
        ChangeCase{"a new password",
                   "KOOPR02R",
                   "USER01",
                   {{"UA-PASSWORD", "NEWPW99"}},
                   aid::kPf5,
                   "dataset=USRSEC key=USER01 fields=usr_password"},
        ChangeCase{"a new type",
                   "KOOPR02R",
                   "USER01",
                   {{"UA-PASSWORD", "USERPW12"}, {"UA-USER-TYPE", "A"}},
                   aid::kPf5,
                   "dataset=USRSEC key=USER01 fields=usr_type usr_type=A"},
        ChangeCase{"everything, saved on the way out",
                   "KOOPR02R",
                   "OTHER01",
                   {{"UA-FIRST-NAME", "Ole"},
                    {"UA-LAST-NAME", "Olsen"},
                    {"UA-PASSWORD", "OLEPW"},
                    {"UA-USER-TYPE", "A"}},
                   aid::kPf3,
                   "dataset=USRSEC key=OTHER01 "
                   "fields=usr_first_name,usr_last_name,usr_password,usr_type usr_type=A"},
        ChangeCase{"nothing changed",
                   "KOOPR02R",
                   "BOSS01",
                   {{"UA-PASSWORD", "BOSSPW"}},
                   aid::kPf5,
                   nullptr},
        ChangeCase{
            "deleting a user", "KOOPR03R", "USER01", {}, aid::kPf5, "dataset=USRSEC key=USER01"},
        ChangeCase{"deleting a user with a space in its id",
                   "KOOPR03R",
                   "AB CD",
                   {},
                   aid::kPf5,
                   "dataset=USRSEC key=\"AB CD\""}));

// A change whose commit fails is not told as made: its line says so.
class AdminRightsFailingCommitTest : public AdminRightsTest {
 protected:
  AdminRightsFailingCommitTest() : AdminRightsTest(FailingCommits()) {}
};

TEST_F(AdminRightsFailingCommitTest, AChangeBackedOutIsAuditedAsBackedOut) {
  auto t = Open("KOOPR01R", Area(160));
  TypeAll(*t, kNewUser);
  ASSERT_TRUE(t->Press(aid::kEnter));
  // The terminal never gets the success message: the failed commit ends the task, and the screen
  // is left without a map.
  EXPECT_FALSE(t->formatted()) << "the task ended abnormally";
  EXPECT_FALSE(Stored("NEW01").has_value());
  ASSERT_FALSE(AuditLines().empty());
  // The line is the one a successful add would have, with outcome=backed-out at its end, so a
  // reader must look at the outcome before counting the change as made.
  EXPECT_EQ(AuditLines().back(),
            Line(*t, "add", "ADMIN01",
                 "tran=KP01 program=KOOPR01R dataset=USRSEC key=NEW01 "
                 "fields=usr_first_name,usr_last_name,usr_password,usr_type usr_type=A "
                 "outcome=backed-out"));
}

}  // namespace
}  // namespace quorvane::security_testing
