// The main and administration menus through the in-process terminal: each
// menu as it is built, and the shared menu logic over tables that reach the
// rules the built-in tables never reach.
#include "app/online/menu/menu.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/common/commarea.h"
#include "app/common/fixed.h"
#include "app/common/menu_options.h"
#include "app/common/messages.h"
#include "app/common/programs.h"
#include "app/online/menu/KONAV01.h"
#include "app/platform/api/aid.h"
#include "app/platform/testing/handoff.h"
#include "app/platform/testing/test_terminal.h"

namespace quorvane {
namespace {

namespace aid = api::aid;
using Kind = monitor::TaskEvent::Kind;
using testing::Handoff;
using testing::LastEvent;
using testing::TestRegion;
using testing::TestRegionOptions;
using testing::TestTerminal;

// An area as a signed-on conversation carries it: the sender, the user and
// the entry flag set, other programs' context filled in (every program
// carries it unchanged), the rest binary zeros as the sign-on leaves it;
// `length` above 160 adds a tail of `tail_fill` bytes.
std::vector<unsigned char> Area(std::string_view sender_tranid, std::string_view sender_program,
                                std::string_view user_id, char user_type, char entry_flag = '0',
                                std::size_t length = 160, char tail_fill = ' ') {
  // Value-initialised, so a field that is not moved to below holds binary zeros. The tests compare
  // whole areas byte by byte, so a space in place of a zero would count as a difference.
  common::ConversationArea ca{};
  if (!sender_tranid.empty()) common::MovePadded(ca.ca_sender_tranid, sender_tranid);
  if (!sender_program.empty()) common::MovePadded(ca.ca_sender_program, sender_program);
  common::MovePadded(ca.ca_user_id, user_id);
  ca.ca_user_type[0] = user_type;
  ca.ca_entry_flag[0] = entry_flag;
  // A repeating a to z pattern (index 26 is "a" again) gives neighbouring bytes different values,
  // so context that a menu shifted or cleared would show up in the comparison.
  for (std::size_t i = 0; i < sizeof ca.ca_appl_context; ++i) {
    ca.ca_appl_context[i] = static_cast<char>('a' + i % 26);
  }
  // The whole length is filled first and the structure copied over its front: with a length of
  // 194, bytes 160 to 193 keep the fill. The minimum keeps the copy inside both the vector and the
  // structure.
  std::vector<unsigned char> a(length, static_cast<unsigned char>(tail_fill));
  std::memcpy(a.data(), &ca, std::min(length, sizeof ca));
  return a;
}

// A region with the sign-on, both menus and the view under their
// transactions.
TestRegionOptions Options() {
  TestRegionOptions o;
  o.program_dir = QUORVANE_TEST_PROGRAM_DIR;
  // The region then knows no transactions but the ones added below. Programs without one here can
  // still be named as the target of a transfer.
  o.transactions.clear();
  for (const common::ProgramId& p :
       {common::kSignon, common::kMainMenu, common::kAdminMenu, common::kTransactionView}) {
    o.transactions.push_back({p.tranid.data(), p.program.data()});
  }
  return o;
}

// What a test expects of one menu, written out here and not read from the menu's option table, so
// a change to a table must be repeated here. Both vectors run in option order: index 0 belongs to
// option 1.
struct Menu {
  const char* program;
  const char* transid;
  std::vector<const char*> lines;    // the option lines shown, trimmed
  std::vector<const char*> targets;  // option n's program
};

const Menu kMain{
    "KONAV01R",
    "KN00",
    {"01. Account View", "02. Account Update", "03. Credit Card List", "04. Credit Card View",
     "05. Credit Card Update", "06. Transaction List", "07. Transaction View",
     "08. Transaction Add", "09. Transaction Reports", "10. Bill Payment"},
    {"KOLDG01R", "KOLDG02R", "KOPLS00R", "KOPLS01R", "KOPLS02R", "KOPST00R", "KOPST01R", "KOPST02R",
     "KOSTM00R", "KOPAY00R"}};
const Menu kAdmin{"KOSUP01R",
                  "KS00",
                  {"01. User List (Security)", "02. User Add (Security)",
                   "03. User Update (Security)", "04. User Delete (Security)"},
                  {"KOOPR00R", "KOOPR01R", "KOOPR02R", "KOOPR03R"}};

// Gives each test a region of its own with a stopped clock, and Enter() to bring a terminal to a
// menu's first display. The region is declared before the handoff because members are built in
// that order and the handoff is constructed from the region.
class MenuTest : public ::testing::Test {
 protected:
  MenuTest() : region_(Options()), handoff_(region_) {
    // A fixed time makes the header predictable: FirstDisplayShowsTheOptionLines expects 03/07/24
    // and 14:05:09 from it.
    region_.region().SetClock([] { return api::LocalTime{2024, 3, 7, 14, 5, 9, 37}; });
  }

  // The menu entered by a transfer, as from the sign-on.
  void Enter(TestTerminal& t, const Menu& m, char user_type = 'U', std::size_t length = 160) {
    // A failed ASSERT in this helper returns from the helper alone; the calling test goes on with
    // its next statement. The "x" fill matters only for lengths above 160, where it marks the tail
    // the menu has to drop.
    ASSERT_TRUE(Handoff::Enter(t, m.program,
                               Area("KL00", "KOLGN00R", "USER01", user_type, '0', length, 'x')));
    ASSERT_TRUE(t.formatted()) << t.Text();
    // Makes sure the menu itself answered, and not another program's screen, before a test types
    // into it.
    ASSERT_EQ(t.RawField("HDR-TRANID"), m.transid);
  }

  TestRegion region_;
  Handoff handoff_;
};

TEST_F(MenuTest, FirstDisplayShowsTheOptionLines) {
  for (const Menu* m : {&kMain, &kAdmin}) {
    TestTerminal t(region_);
    Enter(t, *m);
    EXPECT_EQ(t.RawField("HDR-PROGRAM"), m->program);
    EXPECT_EQ(t.RawField("HDR-DATE"), "03/07/24");
    EXPECT_EQ(t.RawField("HDR-TIME"), "14:05:09");
    for (std::size_t i = 0; i < 12; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "MNU-LINE-%02zu", i + 1);
      if (i < m->lines.size()) {
        // Number, ". ", the 35-character name, one space: 40 characters.
        std::string want = m->lines[i];
        // RawField() keeps trailing spaces, so the expected text is padded: "01. Account View" has
        // 16 characters and gets 24 spaces.
        want.resize(40, ' ');
        EXPECT_EQ(t.RawField(name), want) << name;
      } else {
        EXPECT_EQ(t.Field(name), "") << name << ": lines beyond the table stay blank";
      }
    }
    EXPECT_EQ(t.Field("MNU-OPTION"), "");
    EXPECT_EQ(t.Field("SCR-MESSAGE"), "");
    EXPECT_EQ(t.CursorField(), "MNU-OPTION");
    // Between two screens no task is running. The return has to name the menu's own transaction,
    // so that the next key starts the same menu, and has to carry the area that the new task will
    // read.
    std::optional<monitor::TaskEvent> r = LastEvent(region_, t, Kind::kReturn);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->target, m->transid);
    // With the entry flag at "1" the next task takes the branch that receives the screen; at "0"
    // it would show the first display again and ignore the key.
    std::vector<unsigned char> want = Area("KL00", "KOLGN00R", "USER01", 'U', '1');
    EXPECT_EQ(r->commarea, want) << "nothing but the entry flag changes";
  }
}

struct OptionCase {
  const Menu* menu;
  const char* typed;    // nullptr: nothing typed
  const char* message;  // nullptr: a transfer
  const char* shown;    // the option shown after an error, or the target program
};

// GoogleTest finds this overload through the parameter's namespace and uses it to describe a
// failing case. The null pointer is replaced because streaming a null character pointer is
// undefined.
void PrintTo(const OptionCase& c, std::ostream* os) {
  *os << c.menu->program << " option '" << (c.typed ? c.typed : "(none)") << "'";
}

// The parameter interface is added beside the fixture because MenuTest already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class MenuOptionTest : public MenuTest, public ::testing::WithParamInterface<OptionCase> {};

// Spelled out and not taken from kInvalidOptionMessage, so a changed wording in menu.h makes these
// tests fail.
constexpr const char* kInvalidOption = "Please enter a valid option number...";

TEST_P(MenuOptionTest, OptionIsParsedAndChecked) {
  const OptionCase& c = GetParam();
  TestTerminal t(region_);
  Enter(t, *c.menu);
  // An untouched field differs from two typed spaces. Spaces become "00" in parse_option(), while
  // binary zeros pass through it unchanged, fail the digit check and are shown as an empty field.
  if (c.typed) t.Type("MNU-OPTION", c.typed);
  ASSERT_TRUE(t.Press(aid::kEnter));
  if (c.message) {
    ASSERT_TRUE(t.formatted()) << t.Text();
    EXPECT_EQ(t.RawField("HDR-TRANID"), c.menu->transid);
    EXPECT_EQ(t.Field("SCR-MESSAGE"), c.message);
    EXPECT_EQ(t.FieldColor("SCR-MESSAGE"), api::Color::kRed) << "the map's own colour";
    EXPECT_EQ(t.Field("MNU-OPTION"), c.shown);
    EXPECT_EQ(t.Field("MNU-LINE-01"), c.menu->lines[0]) << "the lines are shown again";
    EXPECT_EQ(t.CursorField(), "MNU-OPTION");
    // The message alone would not prove that the menu kept control; the missing transfer event
    // does.
    EXPECT_FALSE(LastEvent(region_, t, Kind::kXctl, c.menu->program).has_value());
    return;
  }
  std::optional<monitor::TaskEvent> x = LastEvent(region_, t, Kind::kXctl, c.menu->program);
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ(x->target, c.shown);
  // The 160-byte area with the menu as sender and the entry flag "0".
  std::vector<unsigned char> want = Area(c.menu->transid, c.menu->program, "USER01", 'U', '0');
  EXPECT_EQ(x->commarea, want);
  // The view is the one target that must come up with its screen. For the others the transfer
  // checked above is enough when a screen appears, and an unformatted answer must be one of the
  // two texts below.
  if (std::string(c.shown) == "KOPST01R") {
    ASSERT_TRUE(t.formatted()) << t.Text();
    EXPECT_EQ(t.RawField("HDR-TRANID"), "KV01");
  } else if (!t.formatted()) {
    // A user administration program that is built finds no USRSEC (this
    // region has none) to confirm the user's rights, and refuses.
    const bool refused = std::string_view(c.shown).starts_with("KOOPR0") &&
                         t.Text() == common::kUnableToVerifyMessage;
    // A program outside this system: the monitor names it.
    if (!refused) {
      EXPECT_EQ(t.Message(), std::string("Transaction ") + c.menu->transid + " program " +
                                 c.menu->program + " abend AEI0: program " + c.shown +
                                 " is not installed; changes backed out");
    }
  }
}

std::vector<OptionCase> OptionCases() {
  // Both sides of the range check have two characters, so comparing them as text gives numeric
  // order: "11" is above the main menu's "10", and "05" above the administration menu's "04". A
  // lone "A" is right-aligned to " A", becomes "0A" and then fails the digit check.
  std::vector<OptionCase> v = {
      // Option 7 however it is typed.
      {&kMain, "7 ", nullptr, "KOPST01R"},
      {&kMain, " 7", nullptr, "KOPST01R"},
      {&kMain, "07", nullptr, "KOPST01R"},
      {&kMain, "7", nullptr, "KOPST01R"},
      // Invalid options, shown normalised.
      {&kMain, "  ", kInvalidOption, "00"},
      {&kMain, nullptr, kInvalidOption, ""},  // arrives as binary zeros
      {&kMain, "00", kInvalidOption, "00"},
      {&kMain, "0", kInvalidOption, "00"},
      {&kMain, "11", kInvalidOption, "11"},
      {&kMain, "99", kInvalidOption, "99"},
      {&kMain, "A1", kInvalidOption, "A1"},
      {&kMain, "1A", kInvalidOption, "1A"},
      {&kMain, "A", kInvalidOption, "0A"},
      {&kMain, "-1", kInvalidOption, "-1"},
      {&kAdmin, "05", kInvalidOption, "05"},
      {&kAdmin, "5", kInvalidOption, "05"},
      {&kAdmin, "  ", kInvalidOption, "00"},
      {&kAdmin, "00", kInvalidOption, "00"},
      {&kAdmin, "10", kInvalidOption, "10"},
      // Option 1 of the administration menu in its three forms.
      {&kAdmin, "1 ", nullptr, "KOOPR00R"},
      {&kAdmin, " 1", nullptr, "KOOPR00R"},
  };
  // Every option of both tables, as two digits.
  static constexpr const char* kTwoDigits[] = {"01", "02", "03", "04", "05",
                                               "06", "07", "08", "09", "10"};
  for (const Menu* m : {&kMain, &kAdmin}) {
    // Adds ten transfers for the main menu and four for the administration menu. The index also
    // reads kTwoDigits, so a menu with more than ten targets needs more entries there.
    for (std::size_t i = 0; i < m->targets.size(); ++i) {
      v.push_back({m, kTwoDigits[i], nullptr, m->targets[i]});
    }
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, MenuOptionTest, ::testing::ValuesIn(OptionCases()),
                         [](const auto& info) {
                           // Test names must be unique and may hold only letters, digits and
                           // underscores, which rules out typed values such as "-1" or two spaces.
                           // The index makes them unique, as in KN00_0, and moves when a case is
                           // inserted before it.
                           std::string n = std::string(info.param.menu->transid) + "_" +
                                           std::to_string(info.index);
                           return n;
                         });

TEST_F(MenuTest, Pf3LeavesForTheSignonWithoutAnArea) {
  for (const Menu* m : {&kMain, &kAdmin}) {
    TestTerminal t(region_);
    // CA-NEXT-PROGRAM set by someone before: PF3 still goes to the sign-on.
    std::vector<unsigned char> area = Area("KL00", "KOLGN00R", "USER01", 'U');
    // CA-NEXT-PROGRAM occupies bytes 16 to 23. If the PF3 branch did not overwrite it,
    // return_to_signon() would transfer to KOPST01R.
    std::memcpy(area.data() + 16, "KOPST01R", 8);
    ASSERT_TRUE(Handoff::Enter(t, m->program, area));
    ASSERT_TRUE(t.Press(aid::kPf3));
    std::optional<monitor::TaskEvent> x = LastEvent(region_, t, Kind::kXctl, m->program);
    ASSERT_TRUE(x.has_value());
    EXPECT_EQ(x->target, "KOLGN00R");
    EXPECT_TRUE(x->commarea.empty());
    // The sign-on starts afresh with its empty screen.
    ASSERT_TRUE(t.formatted());
    EXPECT_EQ(t.RawField("HDR-TRANID"), "KL00");
    EXPECT_EQ(t.Field("SCR-MESSAGE"), "");
    EXPECT_EQ(t.CursorField(), "SGN-USER-ID");
  }
}

TEST_F(MenuTest, StartedWithoutAnAreaTheMenuGoesStraightToTheSignon) {
  for (const Menu* m : {&kMain, &kAdmin}) {
    TestTerminal t(region_);
    // A new terminal starts at the sign-on; PF3 leaves it so that a transaction can be started by
    // typing its name. A task started that way has no area, which main_para() tests before
    // anything else.
    ASSERT_TRUE(t.Press(aid::kPf3));
    t.TypeText(m->transid);
    ASSERT_TRUE(t.Press(aid::kEnter));
    std::optional<monitor::TaskEvent> x = LastEvent(region_, t, Kind::kXctl, m->program);
    ASSERT_TRUE(x.has_value());
    EXPECT_EQ(x->target, "KOLGN00R");
    EXPECT_TRUE(x->commarea.empty());
    ASSERT_TRUE(t.formatted());
    EXPECT_EQ(t.CursorField(), "SGN-USER-ID");
  }
}

TEST_F(MenuTest, OtherKeysAreInvalid) {
  for (const Menu* m : {&kMain, &kAdmin}) {
    // CLEAR and the PA keys send no field contents on a 3270, so these cases also cover a receive
    // without data.
    for (unsigned char key : {aid::kClear, aid::kPa1, aid::kPa3, aid::kPf1, aid::kPf4, aid::kPf5,
                              aid::kPf12, aid::kPf22, aid::kPf24}) {
      TestTerminal t(region_);
      Enter(t, *m);
      // A valid option in both menus, so the missing transfer below shows that the typed number is
      // acted on for ENTER alone.
      t.Type("MNU-OPTION", "1");
      ASSERT_TRUE(t.Press(key));
      ASSERT_TRUE(t.formatted());
      EXPECT_EQ(t.Field("SCR-MESSAGE"), "Invalid key pressed. Please see below...")
          << m->program << " " << int(key);
      // Working storage is new in each task, so the lines are present only because
      // send_menu_screen() builds them again before every send.
      EXPECT_EQ(t.Field("MNU-LINE-01"), m->lines[0]);
      EXPECT_FALSE(LastEvent(region_, t, Kind::kXctl, m->program).has_value());
    }
  }
}

TEST_F(MenuTest, LongerAreasAreCutTo160) {
  for (const Menu* m : {&kMain, &kAdmin}) {
    for (std::size_t length : {194u, 218u}) {
      TestTerminal t(region_);
      Enter(t, *m, 'U', length);
      // Built with the default length of 160. Comparing vectors compares their sizes too, so a
      // single "x" left over from the tail would fail.
      std::vector<unsigned char> want = Area("KL00", "KOLGN00R", "USER01", 'U', '1');
      EXPECT_EQ(LastEvent(region_, t, Kind::kReturn)->commarea, want) << length;
      t.Type("MNU-OPTION", m == &kMain ? "7" : "2");
      ASSERT_TRUE(t.Press(aid::kEnter));
      EXPECT_EQ(LastEvent(region_, t, Kind::kXctl, m->program)->commarea.size(), 160u) << length;
    }
  }
}

TEST_F(MenuTest, AnyUserTypeMayChooseEveryAdministrationOption) {
  // common::AdminMenuOption has no opt_user_type, so the access check in process_enter_key() is
  // not compiled in for this menu and the type in the area has no influence.
  for (char type : {'U', 'A', ' '}) {
    TestTerminal t(region_);
    Enter(t, kAdmin, type);
    t.Type("MNU-OPTION", "4");
    ASSERT_TRUE(t.Press(aid::kEnter));
    std::optional<monitor::TaskEvent> x = LastEvent(region_, t, Kind::kXctl, kAdmin.program);
    ASSERT_TRUE(x.has_value()) << type;
    EXPECT_EQ(x->target, "KOOPR03R") << type;
  }
}

TEST_F(MenuTest, TheViewComesBackToTheMainMenuWithPf3) {
  // The file may be empty because the view is only entered and left again; no transaction is
  // looked up.
  region_.CreateFile("TRANSACT", 350, 16, {});
  TestTerminal t(region_);
  Enter(t, kMain);
  t.Type("MNU-OPTION", "7");
  ASSERT_TRUE(t.Press(aid::kEnter));
  ASSERT_EQ(t.RawField("HDR-TRANID"), "KV01");
  ASSERT_TRUE(t.Press(aid::kPf3));
  // The 218-byte area of the view arrives and the menu shows afresh.
  ASSERT_TRUE(t.formatted());
  EXPECT_EQ(t.RawField("HDR-TRANID"), "KN00");
  EXPECT_EQ(t.Field("MNU-OPTION"), "");
  std::vector<unsigned char> want = Area("KV01", "KOPST01R", "USER01", 'U', '1');
  // The view names the main menu as the next program in order to return to it, and the menu leaves
  // that field as it arrived. Area() has zeros there, so the name is filled in by hand.
  std::memcpy(want.data() + 16, "KONAV01R", 8);
  EXPECT_EQ(LastEvent(region_, t, Kind::kReturn)->commarea, want);
}

// The shared menu over tables of its own, under the main menu's screen: an
// administrators-only entry and placeholders, which neither built-in table
// has.
constexpr common::MainMenuOption kMainForm[] = {
    common::MakeOption("01", "Admin Thing", "KOXYZ01R", common::kOptUserTypeAdmin),
    common::MakeOption("02", "Coming Soon Item", "DUMMY001", common::kOptUserTypeAny),
    common::MakeOption("03", "Admin Placeholder", "DUMMYXYZ", common::kOptUserTypeAdmin),
};
// MenuDefinition holds a reference to its table, not a copy, so the table must have static storage
// and outlive the tasks that use it.
constexpr auto kMainFormTable = common::MakeOptionTable(kMainForm);
// The 3 has to equal the number of entries in kMainForm, because the count is part of the table's
// type.
constexpr online::menu::MenuDefinition<common::MainMenuOption, 3> kMainFormMenu{
    .program = {{"QTMAINMN", "QTM1"},
                online::menu::kKonav01,
                online::menu::kKonav1a,
                api::Cursor::kMapDefault},
    .table = kMainFormTable,
    .placeholder_names_option = true,
};
constexpr common::AdminMenuOption kAdminForm[] = {
    common::MakeOption("01", "Coming Soon Item", "DUMMYABC"),
};
constexpr auto kAdminFormTable = common::MakeOptionTable(kAdminForm);
constexpr online::menu::MenuDefinition<common::AdminMenuOption, 1> kAdminFormMenu{
    .program = {{"QTADMMN", "QTA1"},
                online::menu::kKonav01,
                online::menu::kKonav1a,
                api::Cursor::kMapDefault},
    .table = kAdminFormTable,
    .placeholder_names_option = false,
};
// Wrappers with the same parameter as a real menu's entry point; each ties one definition to
// RunMenu() so that it can be installed as a program.
void MainFormMenu(api::CommandInterface& cics) { online::menu::RunMenu(cics, kMainFormMenu); }
void AdminFormMenu(api::CommandInterface& cics) { online::menu::RunMenu(cics, kAdminFormMenu); }

TEST_F(MenuTest, AdministratorsOnlyEntriesAndPlaceholders) {
  // These menus are functions in the test itself, so program, map set and transaction are all
  // installed by hand before the first entry. The transactions are needed because each menu
  // returns with its own, and ENTER then starts it again.
  region_.region().programs().Install("QTMAINMN", MainFormMenu);
  region_.region().programs().Install("QTADMMN", AdminFormMenu);
  region_.region().programs().InstallMapSet(&online::menu::kKonav01);
  region_.region().InstallTransaction("QTM1", "QTMAINMN");
  region_.region().InstallTransaction("QTA1", "QTADMMN");
  struct Case {
    const char* program;
    char user_type;
    const char* typed;
    const char* message;  // nullptr: a transfer
    api::Color color;
  } cases[] = {
      {"QTMAINMN", 'U', "1", "No access - Admin Only option...", api::Color::kRed},
      {"QTMAINMN", 'A', "1", nullptr, {}},
      {"QTMAINMN", ' ', "1", nullptr, {}},  // only "U" is held back
      {"QTMAINMN", 'U', "2", "This option Coming is coming soon ...", api::Color::kGreen},
      {"QTMAINMN", 'A', "2", "This option Coming is coming soon ...", api::Color::kGreen},
      // The access check comes before the placeholder test.
      {"QTMAINMN", 'U', "3", "No access - Admin Only option...", api::Color::kRed},
      {"QTMAINMN", 'A', "3", "This option Admin is coming soon ...", api::Color::kGreen},
      {"QTMAINMN", 'U', "4", "Please enter a valid option number...", api::Color::kRed},
      {"QTADMMN", 'U', "1", "This option is coming soon ...", api::Color::kGreen},
      {"QTADMMN", 'U', "2", "Please enter a valid option number...", api::Color::kRed},
  };
  // The name in a placeholder's message ends at its first space, so "Coming Soon Item" gives
  // "Coming" and "Admin Placeholder" gives "Admin". QTADMMN leaves the name out because its
  // definition has placeholder_names_option false.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " type '" + c.user_type + "' option " + c.typed);
    TestTerminal t(region_);
    ASSERT_TRUE(Handoff::Enter(t, c.program, Area("KL00", "KOLGN00R", "USER01", c.user_type)));
    ASSERT_TRUE(t.formatted()) << t.Text();
    t.Type("MNU-OPTION", c.typed);
    ASSERT_TRUE(t.Press(aid::kEnter));
    std::optional<monitor::TaskEvent> x = LastEvent(region_, t, Kind::kXctl, c.program);
    if (!c.message) {
      ASSERT_TRUE(x.has_value());
      // KOXYZ01R is not installed here; the event records the requested target, which is all this
      // case checks.
      EXPECT_EQ(x->target, "KOXYZ01R");
      continue;
    }
    EXPECT_FALSE(x.has_value());
    ASSERT_TRUE(t.formatted()) << t.Text();
    EXPECT_EQ(t.Field("SCR-MESSAGE"), c.message);
    // Green is set in the placeholder branch alone; the error paths leave the colour untouched, so
    // the map's red shows.
    EXPECT_EQ(t.FieldColor("SCR-MESSAGE"), c.color);
  }
}

// Signing on reaches each user's menu.
TEST_F(MenuTest, SignonTransfersToTheUsersMenu) {
  // Builds an 80-byte user record: id at byte 0, password at 48, type at 56, spaces elsewhere.
  // Each replacement is as long as the text it replaces, so the later offsets do not move.
  auto user = [](std::string id, std::string pw, char type) {
    std::string r(80, ' ');
    r.replace(0, id.size(), id);
    r.replace(48, pw.size(), pw);
    r[56] = type;
    return r;
  };
  region_.CreateFile("USRSEC", 80, 8, {user("ADMIN01", "SECRET1", 'A'), user("USER01", "PW", 'U')});
  struct Case {
    const char* id;
    const char* pw;
    const char* transid;
  };
  // The first user types in lower case against an upper-case record and must still get in. Type
  // "A" leads to the administration menu, type "U" to the main menu.
  for (const Case& c : {Case{"admin01", "secret1", "KS00"}, Case{"USER01", "PW", "KN00"}}) {
    TestTerminal t(region_);
    t.Type("SGN-USER-ID", c.id);
    t.Type("SGN-PASSWORD", c.pw);
    ASSERT_TRUE(t.Press(aid::kEnter));
    ASSERT_TRUE(t.formatted()) << t.Text();
    EXPECT_EQ(t.RawField("HDR-TRANID"), c.transid);
    EXPECT_EQ(t.Field("SCR-MESSAGE"), "");
  }
}

}  // namespace
}  // namespace quorvane
