// Update user through the in-process terminal, on a real user security file.
#include <gtest/gtest.h>

#include "app/online/security/user_admin_test.h"

namespace quorvane::security_testing {
namespace {

// The text KOOPR02R passes to its lookup, shown when the user was found. The tests also use it as
// a sign that the record has been read and the fields are filled.
constexpr const char* kPressPf5 = "Press PF5 key to save your updates ...";

class UpdateUserTest : public UserAdminTest {
 protected:
  // Declaring the constructor below takes away the implicit default one, which the TEST_F and
  // TEST_P classes need, so it is asked for here.
  UpdateUserTest() = default;
  explicit UpdateUserTest(TestRegionOptions o) : UserAdminTest(std::move(o)) {}

  // Without a user the area has 160 bytes, as when coming from the menu. With one it has 194, and
  // the id travels in the 34-byte tail.
  std::unique_ptr<TestTerminal> OpenUpdate(std::string_view selected = {}) {
    return Open("KOOPR02R", selected.empty() ? Area(160) : Area(194, selected));
  }
  // Types the five fields (nullptr: left as shown).
  static void Fill(TestTerminal& t, const char* id, const char* first, const char* last,
                   const char* password, const char* type) {
    const std::pair<const char*, const char*> typed[] = {{"UA-USER-ID", id},
                                                         {"UA-FIRST-NAME", first},
                                                         {"UA-LAST-NAME", last},
                                                         {"UA-PASSWORD", password},
                                                         {"UA-USER-TYPE", type}};
    for (auto [field, value] : typed) {
      // An empty string is typed, unlike nullptr, and leaves the field blank. The save cases use
      // "" to wipe a value that the lookup had filled in.
      if (value) t.Type(field, value);
    }
  }
};

TEST_F(UpdateUserTest, EntriesWithAndWithoutAChosenUser) {
  struct Case {
    const char* what;
    std::vector<unsigned char> area;
    const char* message;
    const char* id;
    const char* first;
    const char* type;
    // Red is what the message line shows when nothing sets a colour, even when it is empty. A
    // lookup that finds the user turns it neutral.
    api::Color color;
  } cases[] = {
      {"from the menu", Area(160), "", "", "", "", api::Color::kRed},
      {"a 194-byte area naming no one", Area(194), "", "", "", "", api::Color::kRed},
      {"a chosen user", Area(194, "USER01"), kPressPf5, "USER01", "Una", "U", api::Color::kNeutral},
      {"a chosen user that does not exist", Area(194, "GHOST"), "User ID NOT found...", "GHOST", "",
       "", api::Color::kRed},
  };
  for (const Case& c : cases) {
    // With a user in the tail, the program runs its ENTER step during this first entry, so the
    // message and fields are there before a key is pressed.
    auto t = Open("KOOPR02R", c.area);
    ASSERT_TRUE(t->formatted()) << c.what << ": " << t->Text();
    EXPECT_EQ(t->RawField("HDR-PROGRAM"), "KOOPR02R");
    EXPECT_EQ(t->Field("SCR-MESSAGE"), c.message) << c.what;
    EXPECT_EQ(t->FieldColor("SCR-MESSAGE"), c.color) << c.what;
    EXPECT_EQ(t->Field("UA-USER-ID"), c.id) << c.what;
    EXPECT_EQ(t->Field("UA-FIRST-NAME"), c.first) << c.what;
    EXPECT_EQ(t->Field("UA-USER-TYPE"), c.type) << c.what;
    EXPECT_EQ(t->Field("UA-PASSWORD"), "") << c.what << ": the stored password is never shown";
    EXPECT_EQ(t->CursorField(), "UA-USER-ID") << c.what;
    // The area goes back at 194 bytes: the tail of a 160-byte one as spaces.
    std::optional<monitor::TaskEvent> r = LastReturn(*t);
    ASSERT_TRUE(r.has_value()) << c.what;
    EXPECT_EQ(r->target, "KP02");
    // Starting from spaces gives the 34 bytes that a 160-byte area lacks. Offset 184 is among
    // them, so the "N" of a fresh area must not survive once an area has been taken.
    std::vector<unsigned char> expected(194, ' ');
    std::copy(c.area.begin(), c.area.end(), expected.begin());
    expected[33] = '1';
    EXPECT_EQ(r->commarea, expected) << c.what;
  }
}

TEST_F(UpdateUserTest, WithoutAnAreaItGoesToTheSignOn) {
  auto t = Open("KOOPR02R", {});
  std::optional<monitor::TaskEvent> x = XctlFrom(*t, "KOOPR02R");
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ(x->target, "KOLGN00R");
  std::vector<unsigned char> expected(194, 0);
  std::memcpy(expected.data(), "KP02KOOPR02R", 12);
  std::memcpy(expected.data() + 16, "KOLGN00R", 8);
  expected[33] = '0';
  // The only byte of the tail that is not zero. It comes from a freshly built area, which is sent
  // as it is because the program leaves before it takes one.
  expected[184] = 'N';
  EXPECT_EQ(x->commarea, expected);
  EXPECT_EQ(t->RawField("HDR-PROGRAM"), "KOLGN00R");
}

// One row for ENTER: the id typed, and the message, names and type the screen must show
// afterwards.
struct EnterCase {
  const char* what;
  const char* id;
  const char* message;
  const char* first;
  const char* last;
  const char* type;
};

void PrintTo(const EnterCase& c, std::ostream* os) { *os << c.what; }

class UpdateUserEnterTest : public UpdateUserTest,
                            public ::testing::WithParamInterface<EnterCase> {};

TEST_P(UpdateUserEnterTest, EnterShowsTheUser) {
  const EnterCase& c = GetParam();
  auto t = OpenUpdate();
  // Values left from before are replaced by the lookup.
  Fill(*t, c.id, "Stale", "Stale", "STALEPW", "Z");
  ASSERT_TRUE(t->Press(aid::kEnter));
  EXPECT_EQ(t->Field("SCR-MESSAGE"), c.message);
  EXPECT_EQ(t->CursorField(), "UA-USER-ID");
  EXPECT_EQ(t->Field("UA-FIRST-NAME"), c.first);
  EXPECT_EQ(t->Field("UA-LAST-NAME"), c.last);
  EXPECT_EQ(t->Field("UA-USER-TYPE"), c.type);
  // An empty id is refused before the fields are blanked, so the typed password is still there and
  // is not checked. Past that point the password is blank whether the user was found or not.
  const bool looked_up = std::string_view(c.message) != "User ID can NOT be empty...";
  if (looked_up) EXPECT_EQ(t->Field("UA-PASSWORD"), "") << "a lookup blanks it";
}

// The "Stale" values tell the two failures apart. An empty id returns at once and leaves them on
// the screen, while an unknown id is looked up only after the fields were blanked, so they are
// gone.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateUserEnterTest,
    ::testing::Values(
        EnterCase{"empty id", nullptr, "User ID can NOT be empty...", "Stale", "Stale", "Z"},
        EnterCase{"spaces for an id", "   ", "User ID can NOT be empty...", "Stale", "Stale", "Z"},
        EnterCase{"unknown id", "GHOST", "User ID NOT found...", "", "", ""},
        EnterCase{"known id", "USER01", kPressPf5, "Una", "User", "U"},
        EnterCase{"inner space", "AB CD", kPressPf5, "Abe", "Spaced", "U"},
        EnterCase{"ids are exact: lower case is another id", "user01", "User ID NOT found...", "",
                  "", ""}));

// One row for PF5: an optional lookup first, then the typed changes, then the expected screen and
// the record that must be in the file.
struct SaveCase {
  const char* what;
  // After ENTER on `lookup` (nullptr: no ENTER first), these are typed.
  const char* lookup;
  const char* id;
  const char* first;
  const char* last;
  const char* password;
  const char* type;
  const char* message;
  const char* cursor;
  api::Color color;
  // The record expected under `key` afterwards.
  std::string key;
  std::string record;
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.what; }

class UpdateUserSaveTest : public UpdateUserTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(UpdateUserSaveTest, Pf5SavesWhatDiffers) {
  const SaveCase& c = GetParam();
  auto t = OpenUpdate();
  // The lookup puts the stored names and type on the screen, so a row that gives nullptr for one
  // of them saves the stored value. Without it, a row has to type all five fields.
  if (c.lookup) {
    t->Type("UA-USER-ID", c.lookup);
    ASSERT_TRUE(t->Press(aid::kEnter));
  }
  Fill(*t, c.id, c.first, c.last, c.password, c.type);
  ASSERT_TRUE(t->Press(aid::kPf5));
  ASSERT_TRUE(t->formatted()) << t->Text();
  EXPECT_EQ(t->Field("SCR-MESSAGE"), c.message);
  EXPECT_EQ(t->CursorField(), c.cursor);
  EXPECT_EQ(t->FieldColor("SCR-MESSAGE"), c.color);
  // Compares the whole record, filler included, so a save that rebuilt the record instead of
  // changing the one it read would fail here.
  EXPECT_EQ(Stored(c.key), c.record);
  // A save may only rewrite. The number of users must stay the same even when the id typed is not
  // in the file.
  EXPECT_EQ(region_.Count("USRSEC"), KnownUsers().size());
  // The fields keep what was saved or typed.
  if (c.last) EXPECT_EQ(t->RawField("UA-LAST-NAME").substr(0, std::strlen(c.last)), c.last);
}

// First name and type were not typed, and the filler cannot be seen on the screen; they must come
// through the save as they were read.
const std::string kUserRenamed =
    UserRecord("USER01", "Una", "Renamed", "NEWPW", 'U', "carried filler bytes");

// "Nothing differs" has to type USERPW12, because the lookup leaves the password blank and a blank
// one is refused before any comparison. Typing the stored password gets past that check and is no
// change, so the answer is "Please modify to update ...". Changing "User" to "USER" does count, as
// fields are compared byte for byte. The GHOST row looks at OTHER01 afterwards, to see that a
// failed save left another record alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateUserSaveTest,
    ::testing::Values(
        SaveCase{"last name and password changed", "USER01", nullptr, nullptr, "Renamed", "NEWPW",
                 nullptr, "User USER01 has been updated ...", "UA-FIRST-NAME", api::Color::kGreen,
                 Key("USER01"), kUserRenamed},
        SaveCase{"nothing differs", "USER01", nullptr, nullptr, nullptr, "USERPW12", nullptr,
                 "Please modify to update ...", "UA-FIRST-NAME", api::Color::kRed, Key("USER01"),
                 kUserRecord},
        SaveCase{"letter case alone is a change", "USER01", nullptr, nullptr, "USER", "USERPW12",
                 nullptr, "User USER01 has been updated ...", "UA-FIRST-NAME", api::Color::kGreen,
                 Key("USER01"),
                 UserRecord("USER01", "Una", "USER", "USERPW12", 'U', "carried filler bytes")},
        SaveCase{"lower case and any type are stored", "USER01", nullptr, "una", nullptr, "lowpw",
                 "x", "User USER01 has been updated ...", "UA-FIRST-NAME", api::Color::kGreen,
                 Key("USER01"),
                 UserRecord("USER01", "una", "User", "lowpw", 'x', "carried filler bytes")},
        SaveCase{"right after ENTER the password is empty", "USER01", nullptr, nullptr, nullptr,
                 nullptr, nullptr, "Password can NOT be empty...", "UA-PASSWORD", api::Color::kRed,
                 Key("USER01"), kUserRecord},
        SaveCase{"user id emptied", "USER01", "", nullptr, nullptr, "NEWPW", nullptr,
                 "User ID can NOT be empty...", "UA-USER-ID", api::Color::kRed, Key("USER01"),
                 kUserRecord},
        SaveCase{"first name emptied", "USER01", nullptr, "", nullptr, "NEWPW", nullptr,
                 "First Name can NOT be empty...", "UA-FIRST-NAME", api::Color::kRed, Key("USER01"),
                 kUserRecord},
        SaveCase{"last name of spaces", "USER01", nullptr, nullptr, "   ", "NEWPW", nullptr,
                 "Last Name can NOT be empty...", "UA-LAST-NAME", api::Color::kRed, Key("USER01"),
                 kUserRecord},
        SaveCase{"type emptied", "USER01", nullptr, nullptr, nullptr, "NEWPW", " ",
                 "User Type can NOT be empty...", "UA-USER-TYPE", api::Color::kRed, Key("USER01"),
                 kUserRecord},
        SaveCase{"without ENTER, onto another user", nullptr, "OTHER01", "Una", "Renamed", "NEWPW",
                 "A", "User OTHER01 has been updated ...", "UA-FIRST-NAME", api::Color::kGreen,
                 Key("OTHER01"), UserRecord("OTHER01", "Una", "Renamed", "NEWPW", 'A')},
        SaveCase{"a user that does not exist", nullptr, "GHOST", "Gus", "Ghost", "PW", "U",
                 "User ID NOT found...", "UA-USER-ID", api::Color::kRed, Key("OTHER01"),
                 kOtherRecord}));

struct KeyCase {
  const char* what;
  unsigned char key;
  std::string sender;    // CA-SENDER-PROGRAM of the area that came
  // nullptr leaves the password blank as the lookup left it, which is enough for the save to be
  // refused.
  const char* password;  // typed before the key
  const char* target;    // nullptr: the screen again
  const char* message;   // for the screen
  std::string record;    // USER01 afterwards
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.what; }

class UpdateUserKeyTest : public UpdateUserTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(UpdateUserKeyTest, KeysAfterTheUserIsShown) {
  const KeyCase& c = GetParam();
  auto t = Open("KOOPR02R", Area(194, "USER01", c.sender));
  ASSERT_EQ(t->Field("SCR-MESSAGE"), kPressPf5);
  // Makes the screen differ from the record, so that a save, wanted or not, shows up in the stored
  // last name.
  t->Type("UA-LAST-NAME", "Renamed");
  if (c.password) t->Type("UA-PASSWORD", c.password);
  ASSERT_TRUE(t->Press(c.key));
  // Checked before the branch, as it matters both for keys that leave and for keys that stay.
  EXPECT_EQ(Stored("USER01"), c.record);
  if (c.target) {
    std::optional<monitor::TaskEvent> x = XctlFrom(*t, "KOOPR02R");
    ASSERT_TRUE(x.has_value());
    EXPECT_EQ(x->target, c.target);
    ASSERT_EQ(x->commarea.size(), 194u);
    EXPECT_EQ(Bytes(x->commarea, 0, 12), "KP02KOOPR02R");
    EXPECT_EQ(Bytes(x->commarea, 16, 8), c.target);
    EXPECT_EQ(x->commarea[33], '0');
    // Everything else passes as it came, the tail included.
    const std::vector<unsigned char> sent = Area(194, "USER01", c.sender);
    // The flag at 33 is the last of these ten bytes; it was sent as '0' and goes out as '0'. The
    // next check covers the rest, 34 + 160 = 194.
    EXPECT_EQ(Bytes(x->commarea, 24, 10), Bytes(sent, 24, 10));
    EXPECT_EQ(Bytes(x->commarea, 34, 160), Bytes(sent, 34, 160));
    return;
  }
  ASSERT_TRUE(t->formatted()) << t->Text();
  EXPECT_EQ(t->Field("SCR-MESSAGE"), c.message);
}

const std::string kRenamedKeepingPassword =
    UserRecord("USER01", "Una", "Renamed", "USERPW12", 'U', "carried filler bytes");

// PF3 leaves whether or not its save went through: with no password typed the save is refused, the
// message is never seen and the record stays as it was. It returns to the sender, or to KOSUP01R
// when the area names none. PF12 goes to KOSUP01R even though the sender is KOOPR00R.
INSTANTIATE_TEST_SUITE_P(
    Keys, UpdateUserKeyTest,
    ::testing::Values(KeyCase{"PF3 saves and goes back to the sender", aid::kPf3, "KOOPR00R",
                              "USERPW12", "KOOPR00R", nullptr, kRenamedKeepingPassword},
                      KeyCase{"PF3 with an empty field leaves without saving", aid::kPf3,
                              "KOOPR00R", nullptr, "KOOPR00R", nullptr, kUserRecord},
                      KeyCase{"PF3 with no sender goes to the menu", aid::kPf3, "", "USERPW12",
                              "KOSUP01R", nullptr, kRenamedKeepingPassword},
                      KeyCase{"PF12 goes to the menu without saving", aid::kPf12, "KOOPR00R",
                              "USERPW12", "KOSUP01R", nullptr, kUserRecord},
                      KeyCase{"PF4 blanks the screen", aid::kPf4, "KOSUP01R", "USERPW12", nullptr,
                              "", kUserRecord},
                      KeyCase{"PF7 is invalid", aid::kPf7, "KOSUP01R", "USERPW12", nullptr,
                              "Invalid key pressed. Please see below...", kUserRecord},
                      KeyCase{"CLEAR is invalid", aid::kClear, "KOSUP01R", "USERPW12", nullptr,
                              "Invalid key pressed. Please see below...", kUserRecord}));

TEST_F(UpdateUserTest, Pf3WithNothingChangedLeavesAndWritesNothing) {
  auto t = Open("KOOPR02R", Area(194, "USER01"));
  // The stored password typed again passes the empty check without being a change, so PF3 gets as
  // far as comparing the fields and finds nothing to save.
  t->Type("UA-PASSWORD", "USERPW12");
  ASSERT_TRUE(t->Press(aid::kPf3));
  std::optional<monitor::TaskEvent> x = XctlFrom(*t, "KOOPR02R");
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ(x->target, "KOSUP01R");
  EXPECT_EQ(Stored("USER01"), kUserRecord);
}

TEST_F(UpdateUserTest, Pf4AndInvalidKeysWhereTheCursorGoes) {
  auto t = Open("KOOPR02R", Area(194, "USER01"));
  t->Type("UA-PASSWORD", "TYPED");
  ASSERT_TRUE(t->Press(aid::kPf7));
  EXPECT_EQ(t->Field("SCR-MESSAGE"), "Invalid key pressed. Please see below...");
  EXPECT_EQ(t->Field("UA-FIRST-NAME"), "Una") << "what was shown comes back";
  // Pressed on the screen the refused key sent back, so PF4 has an error message to clear as well
  // as the five fields.
  ASSERT_TRUE(t->Press(aid::kPf4));
  for (const char* f :
       {"UA-USER-ID", "UA-FIRST-NAME", "UA-LAST-NAME", "UA-PASSWORD", "UA-USER-TYPE"}) {
    EXPECT_EQ(t->Field(f), "") << f;
  }
  EXPECT_EQ(t->Field("SCR-MESSAGE"), "");
  EXPECT_EQ(t->CursorField(), "UA-USER-ID");
}

TEST_F(UpdateUserTest, UnexpectedRewriteResponses) {
  struct Case {
    const char* what;
    api::Response response;
    const char* message;
    const char* cursor;
    // The line holds the response and reason codes as ten digits each. NOTFND has its own message
    // on the screen and writes no such line.
    const char* console;  // nullptr: none
  } cases[] = {
      {"INVREQ 2",
       {api::kInvreq, 2},
       "Unable to Update User...",
       "UA-FIRST-NAME",
       "RESP:0000000016REAS:0000000002"},
      {"IOERR",
       {api::kIoerr, api::kResp2Ioerr},
       "Unable to Update User...",
       "UA-FIRST-NAME",
       "RESP:0000000017REAS:0000000120"},
      {"NOTFND",
       {api::kNotfnd, api::kResp2NotFound},
       "User ID NOT found...",
       "UA-USER-ID",
       nullptr},
  };
  Interposer::Plan& plan = Wrap("KOOPR02R", "KP02");
  for (const Case& c : cases) {
    // Only the rewrite is answered by the plan; the lookup before it still reads the real record.
    plan.rewrite = c.response;
    // The cases share one region and its console keeps earlier lines, so each case counts from
    // here.
    const std::size_t lines_before = ResponseLines().size();
    auto t = Open("QWRAP", Area(194, "USER01"));
    // Without a change the program would answer "Please modify to update ..." and never reach the
    // rewrite under test.
    t->Type("UA-LAST-NAME", "Renamed");
    t->Type("UA-PASSWORD", "SECRETPW");
    ASSERT_TRUE(t->Press(aid::kPf5));
    EXPECT_EQ(t->Field("SCR-MESSAGE"), c.message) << c.what;
    EXPECT_EQ(t->CursorField(), c.cursor) << c.what;
    // The lookup just before had set the message to neutral. The failed rewrite has to reset that
    // colour, or the error would look like an ordinary notice.
    EXPECT_EQ(t->FieldColor("SCR-MESSAGE"), api::Color::kRed) << c.what;
    EXPECT_EQ(Stored("USER01"), kUserRecord) << c.what;
    std::vector<std::string> lines = ResponseLines();
    if (c.console) {
      ASSERT_EQ(lines.size(), lines_before + 1) << c.what;
      EXPECT_EQ(lines.back(), c.console);
    } else {
      EXPECT_EQ(lines.size(), lines_before) << c.what;
    }
  }
  // The typed password is in the record when the rewrite fails, so the whole console is searched,
  // not just the response lines.
  for (const std::string& l : region_.ConsoleLines()) {
    EXPECT_EQ(l.find("SECRETPW"), std::string::npos) << "a password on the console: " << l;
  }
}

class UpdateUserFailingFileTest : public UpdateUserTest {
 protected:
  // Hands the failing region options to the base through the explicit constructor, so OpenUpdate
  // and Fill can still be used.
  UpdateUserFailingFileTest() : UpdateUserTest(FailingReads()) {}
};

TEST_F(UpdateUserFailingFileTest, ALookupThatFailsIsUnableToLookup) {
  struct Case {
    const char* what;
    unsigned char key;
    // The two keys differ because ENTER marks the id before its lookup, while PF5 marks the first
    // name once all five fields have passed their checks.
    const char* cursor;
  } cases[] = {{"ENTER", aid::kEnter, "UA-USER-ID"}, {"PF5", aid::kPf5, "UA-FIRST-NAME"}};
  for (const Case& c : cases) {
    auto t = OpenUpdate();
    // All five fields are filled because PF5 would otherwise stop at an empty one and never touch
    // the file.
    Fill(*t, "USER01", "Una", "User", "NEWPW", "U");
    ASSERT_TRUE(t->Press(c.key));
    EXPECT_EQ(t->Field("SCR-MESSAGE"), "Unable to lookup User...") << c.what;
    EXPECT_EQ(t->CursorField(), c.cursor) << c.what;
    // Calling back() on an empty vector is undefined, so the test stops here if no line was
    // written.
    ASSERT_FALSE(ResponseLines().empty());
    EXPECT_EQ(ResponseLines().back(), "RESP:0000000017REAS:0000000120") << c.what;
  }
}

}  // namespace
}  // namespace quorvane::security_testing
