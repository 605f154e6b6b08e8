// Add user through the in-process terminal, on a real user security file.
#include <gtest/gtest.h>

#include "app/online/security/user_admin_test.h"

namespace quorvane::security_testing {
namespace {

// Plays a terminal user against the add-user program and checks both what the screen shows and
// what the user security file and passed areas hold. A test opens the program with an area, types
// into named fields, presses a key, then reads the message, cursor and record count or stored
// record. The ENTER and key tests take their inputs and expected results from tables, and Added
// builds the record that a successful add must leave. Later tests change the incoming area or make
// the file fail.
class AddUserTest : public UserAdminTest {
 protected:
  std::unique_ptr<TestTerminal> OpenAdd() { return Open("KOOPR01R", Area(160)); }
};

TEST_F(AddUserTest, FirstScreenIsEmptyWithCursorOnFirstName) {
  auto t = OpenAdd();
  ASSERT_TRUE(t->formatted()) << t->Text();
  EXPECT_EQ(t->RawField("HDR-TRANID"), "KP01");
  EXPECT_EQ(t->RawField("HDR-PROGRAM"), "KOOPR01R");
  // Date and time are compared exactly, so this passes only while the region's clock stands at
  // this moment.
  EXPECT_EQ(t->RawField("HDR-DATE"), "03/07/24");
  EXPECT_EQ(t->RawField("HDR-TIME"), "14:05:09");
  for (const char* f :
       {"UA-FIRST-NAME", "UA-LAST-NAME", "UA-USER-ID", "UA-PASSWORD", "UA-USER-TYPE"}) {
    EXPECT_EQ(t->Field(f), "") << f;
  }
  EXPECT_EQ(t->Field("SCR-MESSAGE"), "");
  EXPECT_EQ(t->CursorField(), "UA-FIRST-NAME");
  EXPECT_EQ(t->Find("UA-PASSWORD")->intensity, api::Intensity::kDark);
  // The area goes back with the flag set and the rest as it came.
  std::optional<monitor::TaskEvent> r = LastReturn(*t);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->target, "KP01");
  std::vector<unsigned char> expected = Area(160);
  // Offset 33 is the entry flag. It is '1' when the program returns to its own transaction, so the
  // next task reads the keyed screen, and '0' when control moves to another program.
  expected[33] = '1';
  EXPECT_EQ(r->commarea, expected);
}

// One ENTER and its expected outcome. The initialisers are positional, so a new member in the
// middle would shift the values of each row in the table below.
struct AddCase {
  const char* what;
  // Typed values; nullptr leaves the field untouched.
  const char* first;
  const char* last;
  const char* id;
  const char* password;
  const char* type;
  const char* message;
  const char* cursor;
  // The record the add stores, or empty when nothing is added.
  std::string stored_key = {};
  // Also selects the branch of the test: an empty string means the add must be rejected, so a row
  // that adds a user must fill it.
  std::string stored = {};
};

// GoogleTest finds this overload by argument-dependent lookup and names a failing row by its
// description instead of dumping the struct's bytes.
void PrintTo(const AddCase& c, std::ostream* os) { *os << c.what; }

class AddUserEnterTest : public AddUserTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddUserEnterTest, EnterChecksInScreenOrderAndAdds) {
  const AddCase& c = GetParam();
  auto t = OpenAdd();
  // Counted before typing, so the checks do not depend on how many users the fixture loads.
  const std::uint64_t before = region_.Count("USRSEC");
  const std::pair<const char*, const char*> typed[] = {{"UA-FIRST-NAME", c.first},
                                                       {"UA-LAST-NAME", c.last},
                                                       {"UA-USER-ID", c.id},
                                                       {"UA-PASSWORD", c.password},
                                                       {"UA-USER-TYPE", c.type}};
  for (auto [field, value] : typed) {
    // A null value skips the field altogether, which is a different input from typing a space; the
    // rows "type empty" and "type a space" cover both.
    if (value) t->Type(field, value);
  }
  ASSERT_TRUE(t->Press(aid::kEnter));
  ASSERT_TRUE(t->formatted()) << t->Text();
  EXPECT_EQ(t->Field("SCR-MESSAGE"), c.message);
  EXPECT_EQ(t->CursorField(), c.cursor);
  if (c.stored.empty()) {
    EXPECT_EQ(region_.Count("USRSEC"), before);
    EXPECT_NE(t->FieldColor("SCR-MESSAGE"), api::Color::kGreen);
    // The typed values stay on the screen.
    for (auto [field, value] : typed) {
      // The raw field is cut to the typed length, so trailing padding does not matter while typed
      // spaces still count: "   " is compared as three spaces.
      if (value) EXPECT_EQ(t->RawField(field).substr(0, std::strlen(value)), value) << field;
    }
    return;
  }
  // The count shows that exactly one record came in; the read by key then shows that it is the
  // right one.
  EXPECT_EQ(region_.Count("USRSEC"), before + 1);
  EXPECT_EQ(region_.ReadRecord("USRSEC", c.stored_key), c.stored);
  EXPECT_EQ(t->FieldColor("SCR-MESSAGE"), api::Color::kGreen);
  // A successful add blanks the five inputs, so the next user can be typed at once.
  for (auto [field, value] : typed) EXPECT_EQ(t->Field(field), "") << field;
}

// The record as added: exactly as typed, the filler binary zeros.
std::string Added(std::string_view id, std::string_view first, std::string_view last,
                  std::string_view password, char type) {
  // The named fields take 8 + 20 + 20 + 8 + 1 = 57 bytes, so the filler runs from offset 57 for 23
  // bytes to the record's end at 80. The fill needs the count constructor, because a string built
  // from the literal "\0" would be empty.
  std::string r = UserRecord(id, first, last, password, type);
  r.replace(57, 23, std::string(23, '\0'));
  return r;
}

// Rejected rows name the first field at fault in screen order: "nothing typed" reports the first
// name alone. The success message stops the id at its first space while the key keeps all of it.
// "AB EF" is stored whole but announced as "User AB", and " LEAD" leaves the name in the message
// empty. The "id that exists" row relies on USER01 being in the file already, and the added ids
// must not be.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddUserEnterTest,
    ::testing::Values(AddCase{"nothing typed", nullptr, nullptr, nullptr, nullptr, nullptr,
                              "First Name can NOT be empty...", "UA-FIRST-NAME"},
                      AddCase{"first name of spaces", "   ", "Last", "NEW1", "PW", "U",
                              "First Name can NOT be empty...", "UA-FIRST-NAME"},
                      AddCase{"last name empty", "First", nullptr, "NEW1", "PW", "U",
                              "Last Name can NOT be empty...", "UA-LAST-NAME"},
                      AddCase{"user id empty", "First", "Last", nullptr, "PW", "U",
                              "User ID can NOT be empty...", "UA-USER-ID"},
                      AddCase{"password empty", "First", "Last", "NEW1", nullptr, "U",
                              "Password can NOT be empty...", "UA-PASSWORD"},
                      AddCase{"type empty", "First", "Last", "NEW1", "PW", nullptr,
                              "User Type can NOT be empty...", "UA-USER-TYPE"},
                      AddCase{"type a space", "First", "Last", "NEW1", "PW", " ",
                              "User Type can NOT be empty...", "UA-USER-TYPE"},
                      AddCase{"id that exists", "First", "Last", "USER01", "PW", "U",
                              "User ID already exist...", "UA-FIRST-NAME"},
                      AddCase{"added", "Adam", "Added", "ADMIN001", "PASSWORD", "A",
                              "User ADMIN001 has been added ...", "UA-FIRST-NAME", Key("ADMIN001"),
                              Added("ADMIN001", "Adam", "Added", "PASSWORD", 'A')},
                      AddCase{"inner space in the id", "Abe", "Second", "AB EF", "PW", "U",
                              "User AB has been added ...", "UA-FIRST-NAME", Key("AB EF"),
                              Added("AB EF", "Abe", "Second", "PW", 'U')},
                      AddCase{"lower case kept", "lou", "lower", "low1", "secret", "u",
                              "User low1 has been added ...", "UA-FIRST-NAME", Key("low1"),
                              Added("low1", "lou", "lower", "secret", 'u')},
                      AddCase{"any type character", "Xena", "Odd", "ODD1", "PW", "X",
                              "User ODD1 has been added ...", "UA-FIRST-NAME", Key("ODD1"),
                              Added("ODD1", "Xena", "Odd", "PW", 'X')},
                      AddCase{"leading space is data", " Jo", "Lead", " LEAD", "PW", "U",
                              "User  has been added ...", "UA-FIRST-NAME", Key(" LEAD"),
                              Added(" LEAD", " Jo", "Lead", "PW", 'U')}));

TEST_F(AddUserTest, AddedLowerCaseUserCanNeverSignOn) {
  auto t = OpenAdd();
  t->Type("UA-FIRST-NAME", "lou");
  t->Type("UA-LAST-NAME", "lower");
  t->Type("UA-USER-ID", "low1");
  t->Type("UA-PASSWORD", "secret");
  t->Type("UA-USER-TYPE", "U");
  ASSERT_TRUE(t->Press(aid::kEnter));
  // Must hold before the sign-on is tried, since "User not found" would prove nothing if the add
  // had failed.
  ASSERT_EQ(t->Field("SCR-MESSAGE"), "User low1 has been added ...");
  // A second terminal on the same region, so the sign-on reads the file that the add has just
  // written.
  TestTerminal s(region_);
  s.Type("SGN-USER-ID", "low1");
  s.Type("SGN-PASSWORD", "secret");
  ASSERT_TRUE(s.Press(aid::kEnter));
  EXPECT_EQ(s.Field("SCR-MESSAGE"), "User not found. Try again ...");
}

TEST_F(AddUserTest, EnterAfterARejectedEnterSendsBackWhatTheScreenShows) {
  auto t = OpenAdd();
  t->Type("UA-FIRST-NAME", "Fay");
  t->Type("UA-LAST-NAME", "Fixed");
  t->Type("UA-USER-ID", "FIX1");
  t->Type("UA-USER-TYPE", "U");
  ASSERT_TRUE(t->Press(aid::kEnter));
  ASSERT_EQ(t->Field("SCR-MESSAGE"), "Password can NOT be empty...");
  t->Type("UA-PASSWORD", "PW");  // only the missing field typed
  ASSERT_TRUE(t->Press(aid::kEnter));
  EXPECT_EQ(t->Field("SCR-MESSAGE"), "User FIX1 has been added ...");
  // The names, id and type were typed only before the rejected ENTER. Finding them in the record
  // shows that the redisplayed screen sent them back with the second one.
  EXPECT_EQ(Stored("FIX1"), Added("FIX1", "Fay", "Fixed", "PW", 'U'));
}

struct KeyCase {
  const char* what;
  unsigned char key;
  const char* message;  // nullptr: a transfer
  // Read only when a message is expected; a transfer returns from the test before it is used.
  bool keeps_typed;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.what; }

class AddUserKeyTest : public AddUserTest, public ::testing::WithParamInterface<KeyCase> {};

// The typed user is complete and would be added by ENTER, so the key alone is what prevents the
// add.
TEST_P(AddUserKeyTest, KeysOtherThanEnterNeverAdd) {
  const KeyCase& c = GetParam();
  auto t = OpenAdd();
  t->Type("UA-FIRST-NAME", "Kay");
  t->Type("UA-LAST-NAME", "Keys");
  t->Type("UA-USER-ID", "KEY1");
  t->Type("UA-PASSWORD", "PW");
  t->Type("UA-USER-TYPE", "U");
  ASSERT_TRUE(t->Press(c.key));
  // Checked ahead of the split, so it covers the transfer as well as the keys that stay on the
  // screen.
  EXPECT_FALSE(Stored("KEY1").has_value());
  if (!c.message) {
    std::optional<monitor::TaskEvent> x = XctlFrom(*t, "KOOPR01R");
    ASSERT_TRUE(x.has_value());
    EXPECT_EQ(x->target, "KOSUP01R");
    // Stops the test on a shorter area, because the reads below run up to offset 34 + 126 = 160.
    ASSERT_EQ(x->commarea.size(), 160u);
    EXPECT_EQ(Bytes(x->commarea, 0, 4), "KP01");
    EXPECT_EQ(Bytes(x->commarea, 4, 8), "KOOPR01R");
    EXPECT_EQ(Bytes(x->commarea, 16, 8), "KOSUP01R");
    // The flag is '0' so that the menu starts with a first entry and does not try to read this
    // screen's input.
    EXPECT_EQ(x->commarea[33], '0');
    // The signed-on user and other programs' context pass unchanged.
    const std::vector<unsigned char> sent = Area(160);
    // Ten bytes from offset 24 end at 33, so this slice includes the flag: the area sent must
    // already carry '0' there.
    EXPECT_EQ(Bytes(x->commarea, 24, 10), Bytes(sent, 24, 10));
    EXPECT_EQ(Bytes(x->commarea, 34, 126), Bytes(sent, 34, 126));
    return;
  }
  ASSERT_TRUE(t->formatted()) << t->Text();
  EXPECT_EQ(t->Field("SCR-MESSAGE"), c.message);
  EXPECT_EQ(t->CursorField(), "UA-FIRST-NAME");
  EXPECT_EQ(t->Field("UA-USER-ID"), c.keeps_typed ? "KEY1" : "");
  EXPECT_EQ(t->Field("UA-FIRST-NAME"), c.keeps_typed ? "Kay" : "");
}

// PF3 is the one row that transfers, and PF4 the one that stays without an error message. PF5 and
// PF12 have work to do on the update-user screen but are invalid here.
INSTANTIATE_TEST_SUITE_P(
    Keys, AddUserKeyTest,
    ::testing::Values(
        KeyCase{"PF3 goes back to the menu", aid::kPf3, nullptr, false},
        KeyCase{"PF4 blanks the fields", aid::kPf4, "", false},
        KeyCase{"PF5", aid::kPf5, "Invalid key pressed. Please see below...", true},
        KeyCase{"PF12", aid::kPf12, "Invalid key pressed. Please see below...", true},
        KeyCase{"PF1", aid::kPf1, "Invalid key pressed. Please see below...", true},
        KeyCase{"PF24", aid::kPf24, "Invalid key pressed. Please see below...", true},
        // These keys send nothing: the fields come back empty.
        KeyCase{"CLEAR", aid::kClear, "Invalid key pressed. Please see below...", false},
        KeyCase{"PA1", aid::kPa1, "Invalid key pressed. Please see below...", false}));

TEST_F(AddUserTest, AreasOfOtherLengths) {
  struct Case {
    const char* what;
    std::vector<unsigned char> area;  // empty: none
    bool refused = false;             // the area names no administrator
  } cases[] = {{"none", {}},
               {"short, without the user", Area(20), true},
               {"longer, with a tail", Area(194, "USER01")}};
  for (const Case& c : cases) {
    auto t = Open("KOOPR01R", c.area);
    if (c.refused) {
      // The refusal is compared as the whole text of the screen, not as a message field of the
      // map.
      EXPECT_EQ(t->Text(), "No access - Admin Only option...") << c.what;
      continue;
    }
    if (c.area.empty()) {
      // Without an area: to the sign-on, which shows its empty screen.
      std::optional<monitor::TaskEvent> x = XctlFrom(*t, "KOOPR01R");
      ASSERT_TRUE(x.has_value()) << c.what;
      EXPECT_EQ(x->target, "KOLGN00R");
      // With no area received, whatever the program does not set stays binary zero, unlike the
      // space padding expected further down.
      std::vector<unsigned char> expected(160, 0);
      // Twelve bytes are the 4-byte transaction and the 8-byte program; the count leaves out the
      // literal's terminating null.
      std::memcpy(expected.data(), "KP01KOOPR01R", 12);
      std::memcpy(expected.data() + 16, "KOLGN00R", 8);
      expected[33] = '0';
      EXPECT_EQ(x->commarea, expected);
      EXPECT_EQ(t->RawField("HDR-PROGRAM"), "KOLGN00R");
      continue;
    }
    ASSERT_TRUE(t->formatted()) << c.what << ": " << t->Text();
    EXPECT_EQ(t->CursorField(), "UA-FIRST-NAME") << c.what;
    std::optional<monitor::TaskEvent> r = LastReturn(*t);
    ASSERT_TRUE(r.has_value()) << c.what;
    ASSERT_EQ(r->commarea.size(), 160u) << c.what;
    std::vector<unsigned char> expected(160, ' ');
    // Copies at most 160 bytes, so for the 194-byte area the last 34 are expected to be dropped
    // from what goes back.
    std::copy_n(c.area.begin(), std::min<std::size_t>(c.area.size(), 160), expected.begin());
    expected[33] = '1';
    EXPECT_EQ(r->commarea, expected) << c.what;
  }
}

TEST_F(AddUserTest, AnUnexpectedWriteResponseIsUnableToAdd) {
  // The plan is held by reference, so a response set later applies to the next write. The program
  // has to be opened as QWRAP for its calls to pass through the plan.
  Interposer::Plan& plan = Wrap("KOOPR01R", "KP01");
  auto t = Open("QWRAP", Area(160));
  plan.write = api::Response{api::kIoerr, api::kResp2Ioerr};
  t->Type("UA-FIRST-NAME", "Ian");
  t->Type("UA-LAST-NAME", "Ioerr");
  t->Type("UA-USER-ID", "IO1");
  t->Type("UA-PASSWORD", "PW");
  t->Type("UA-USER-TYPE", "U");
  ASSERT_TRUE(t->Press(aid::kEnter));
  EXPECT_EQ(t->Field("SCR-MESSAGE"), "Unable to Add User...");
  EXPECT_EQ(t->CursorField(), "UA-FIRST-NAME");
  EXPECT_EQ(t->Field("UA-USER-ID"), "IO1");
  EXPECT_FALSE(Stored("IO1").has_value());
  // DUPKEY reads like DUPREC.
  plan.write = api::Response{api::kDupkey, 0};
  // Nothing is retyped: the rejected values are still on the screen, so this ENTER passes the
  // field checks and reaches the write again.
  ASSERT_TRUE(t->Press(aid::kEnter));
  EXPECT_EQ(t->Field("SCR-MESSAGE"), "User ID already exist...");
  EXPECT_EQ(t->CursorField(), "UA-FIRST-NAME");
}

// Derives from UserAdminTest directly because the failing file must be handed to the base
// constructor, before the region is used.
class AddUserFailingFileTest : public UserAdminTest {
 protected:
  AddUserFailingFileTest() : UserAdminTest(FailingReads()) {}
};

// Here the file itself fails and no interposer is involved, yet the user must see the same message
// and keep the typed values. The file is not read back, since its reads fail.
TEST_F(AddUserFailingFileTest, AFailingFileIsUnableToAdd) {
  auto t = Open("KOOPR01R", Area(160));
  t->Type("UA-FIRST-NAME", "Ian");
  t->Type("UA-LAST-NAME", "Ioerr");
  t->Type("UA-USER-ID", "IO1");
  t->Type("UA-PASSWORD", "PW");
  t->Type("UA-USER-TYPE", "U");
  ASSERT_TRUE(t->Press(aid::kEnter));
  EXPECT_EQ(t->Field("SCR-MESSAGE"), "Unable to Add User...");
  EXPECT_EQ(t->CursorField(), "UA-FIRST-NAME");
  EXPECT_EQ(t->Field("UA-USER-ID"), "IO1");
}

}  // namespace
}  // namespace quorvane::security_testing
