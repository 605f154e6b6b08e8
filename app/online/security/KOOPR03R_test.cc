// Delete user through the in-process terminal, on a real user security file.
#include <gtest/gtest.h>

#include "app/online/security/user_admin_test.h"

namespace quorvane::security_testing {
namespace {

// Drives the delete-user program through a terminal and checks three things after a step: what the
// screen shows, where control went, and what is left in the user file. Tables of cases cover the
// ways in, the keys and the ways out. Further tests cover a user deleted between two key presses,
// and responses from the file that an ordinary run does not give, set through a wrapped program or
// a region whose reads fail. Comparing the stored record or the record count shows whether a path
// really deleted or only said so.
constexpr const char* kPressPf5 = "Press PF5 key to delete this user ...";

class DeleteUserTest : public UserAdminTest {
 protected:
  // Spelled out because the constructor below suppresses the implicit one, and the plain TEST_F
  // cases need it.
  DeleteUserTest() = default;
  explicit DeleteUserTest(TestRegionOptions o) : UserAdminTest(std::move(o)) {}
  // The 160-byte area ends before the chosen-user tail, so the screen opens with an empty id.
  std::unique_ptr<TestTerminal> OpenDelete() { return Open("KOOPR03R", Area(160)); }
};

// The chosen user id takes bytes 186 to 193, the last 8 of a 194-byte area.
TEST_F(DeleteUserTest, EntriesWithAndWithoutAChosenUser) {
  struct Case {
    const char* what;
    std::vector<unsigned char> area;  // empty: none
    const char* message;
    const char* id;
    const char* last;
    // Defaults to false, so only the refused row has to give it.
    bool refused = false;  // the area names no administrator
  } cases[] = {
      {"from the menu", Area(160), "", "", ""},
      {"a chosen user", Area(194, "USER01"), kPressPf5, "USER01", "User"},
      {"a chosen user that does not exist", Area(194, "GHOST"), "User ID NOT found...", "GHOST",
       ""},
      {"a short area, without the user", Area(20), "", "", "", true},
  };
  for (const Case& c : cases) {
    auto t = Open("KOOPR03R", c.area);
    // A refusal is plain text with no map, so there are no fields to look at.
    if (c.refused) {
      EXPECT_EQ(t->Text(), "No access - Admin Only option...") << c.what;
      continue;
    }
    ASSERT_TRUE(t->formatted()) << c.what << ": " << t->Text();
    EXPECT_EQ(t->RawField("HDR-PROGRAM"), "KOOPR03R");
    EXPECT_EQ(t->Field("SCR-MESSAGE"), c.message) << c.what;
    EXPECT_EQ(t->Field("UA-USER-ID"), c.id) << c.what;
    EXPECT_EQ(t->Field("UA-LAST-NAME"), c.last) << c.what;
    EXPECT_EQ(t->CursorField(), "UA-USER-ID") << c.what;
    std::optional<monitor::TaskEvent> r = LastReturn(*t);
    ASSERT_TRUE(r.has_value()) << c.what;
    EXPECT_EQ(r->target, "KP03");
    // The program returns its full area whatever length came in: the menu's 160 bytes also come
    // back as 194.
    EXPECT_EQ(r->commarea.size(), 194u) << c.what;
  }
  EXPECT_EQ(region_.Count("USRSEC"), KnownUsers().size()) << "showing deletes nothing";

  // An entry with no area at all is transferred to the sign-on, with a newly built area that has
  // its "N" at offset 184.
  auto t = Open("KOOPR03R", {});
  std::optional<monitor::TaskEvent> x = XctlFrom(*t, "KOOPR03R");
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ(x->target, "KOLGN00R");
  EXPECT_EQ(x->commarea.size(), 194u);
  EXPECT_EQ(x->commarea[184], 'N');
  EXPECT_EQ(t->RawField("HDR-PROGRAM"), "KOLGN00R");
}

// One key press on a freshly opened screen and the state it must leave behind. The user file is
// shared by every assertion of the case, so `gone` also decides the expected record count.
struct DeleteCase {
  const char* what;
  unsigned char key;
  const char* id;  // typed; nullptr: left empty
  const char* message;
  api::Color color;
  const char* shown_last;  // UA-LAST-NAME afterwards
  const char* gone;        // the user deleted, or nullptr
};

// Lets a failing case be reported by its description.
void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.what; }

class DeleteUserKeyTest : public DeleteUserTest,
                          public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteUserKeyTest, EnterShowsAndPf5Deletes) {
  const DeleteCase& c = GetParam();
  auto t = OpenDelete();
  if (c.id) t->Type("UA-USER-ID", c.id);
  ASSERT_TRUE(t->Press(c.key));
  ASSERT_TRUE(t->formatted()) << t->Text();
  EXPECT_EQ(t->Field("SCR-MESSAGE"), c.message);
  EXPECT_EQ(t->FieldColor("SCR-MESSAGE"), c.color);
  EXPECT_EQ(t->CursorField(), "UA-USER-ID");
  EXPECT_EQ(t->Field("UA-LAST-NAME"), c.shown_last);
  // One record fewer when a user should be gone and the same number otherwise, so deleting the
  // wrong user in a refused case is noticed too.
  EXPECT_EQ(region_.Count("USRSEC"), KnownUsers().size() - (c.gone ? 1 : 0));
  if (c.gone) {
    EXPECT_FALSE(Stored(c.gone).has_value());
    EXPECT_EQ(t->Field("UA-USER-ID"), "");
  }
}

// For "AB CD" the whole id is the key, but the message cuts it at the first space and says "User
// AB"; `gone` checks that the full id was deleted. ADMIN01 exists, yet its last name stays blank
// because PF5 does not copy the names to the screen. The PF4 row expects red with an empty
// message, since blanking the fields leaves the message colour at its default.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteUserKeyTest,
    ::testing::Values(
        DeleteCase{"ENTER shows", aid::kEnter, "USER01", kPressPf5, api::Color::kNeutral, "User",
                   nullptr},
        DeleteCase{"ENTER, empty id", aid::kEnter, nullptr, "User ID can NOT be empty...",
                   api::Color::kRed, "", nullptr},
        DeleteCase{"ENTER, unknown id", aid::kEnter, "GHOST", "User ID NOT found...",
                   api::Color::kRed, "", nullptr},
        DeleteCase{"PF5 deletes without a look first", aid::kPf5, "USER01",
                   "User USER01 has been deleted ...", api::Color::kGreen, "", "USER01"},
        DeleteCase{"PF5 with an inner space", aid::kPf5, "AB CD", "User AB has been deleted ...",
                   api::Color::kGreen, "", "AB CD"},
        DeleteCase{"PF5 keeps the last administrator", aid::kPf5, "ADMIN01",
                   "At least one administrator must remain...", api::Color::kRed, "", nullptr},
        DeleteCase{"PF5, unknown id", aid::kPf5, "GHOST", "User ID NOT found...", api::Color::kRed,
                   "", nullptr},
        DeleteCase{"PF5, empty id", aid::kPf5, nullptr, "User ID can NOT be empty...",
                   api::Color::kRed, "", nullptr},
        DeleteCase{"PF4 blanks", aid::kPf4, "USER01", "", api::Color::kRed, "", nullptr},
        DeleteCase{"PF7 is invalid", aid::kPf7, "USER01",
                   "Invalid key pressed. Please see below...", api::Color::kRed, "", nullptr},
        DeleteCase{"PA2 is invalid", aid::kPa2, "USER01",
                   "Invalid key pressed. Please see below...", api::Color::kRed, "", nullptr}));

// Each case starts with USER01 already shown, the state in which a wrongly handled key could do
// harm. PF3 follows the sender and falls back to the menu when there is none; PF12 goes to the
// menu even though a sender is set.
TEST_F(DeleteUserTest, LeavingNeverDeletes) {
  struct Case {
    const char* what;
    unsigned char key;
    std::string sender;
    const char* target;
  } cases[] = {{"PF3 to the sender", aid::kPf3, "KOOPR00R", "KOOPR00R"},
               {"PF3 with no sender", aid::kPf3, "", "KOSUP01R"},
               {"PF12", aid::kPf12, "KOOPR00R", "KOSUP01R"}};
  for (const Case& c : cases) {
    auto t = Open("KOOPR03R", Area(194, "USER01", c.sender));
    ASSERT_EQ(t->Field("SCR-MESSAGE"), kPressPf5) << c.what;
    ASSERT_TRUE(t->Press(c.key));
    std::optional<monitor::TaskEvent> x = XctlFrom(*t, "KOOPR03R");
    ASSERT_TRUE(x.has_value()) << c.what;
    EXPECT_EQ(x->target, c.target) << c.what;
    // The transfer puts the leaving transaction and program at the front of the area: 4 bytes of
    // KP03, then 8 of KOOPR03R.
    EXPECT_EQ(Bytes(x->commarea, 0, 12), "KP03KOOPR03R");
    EXPECT_EQ(Bytes(x->commarea, 186, 8), Key("USER01")) << "the tail passes unchanged";
    EXPECT_EQ(Stored("USER01"), kUserRecord) << c.what;
  }
}

// The first terminal's ENTER reads USER01 for update, but that hold ends with its task, so the
// second terminal can delete the user without waiting. The first terminal's PF5 reads again and
// gets NOTFND instead of relying on what it shows.
TEST_F(DeleteUserTest, AUserDeletedMeanwhileIsNotFound) {
  auto a = OpenDelete();
  auto b = OpenDelete();
  a->Type("UA-USER-ID", "USER01");
  ASSERT_TRUE(a->Press(aid::kEnter));
  b->Type("UA-USER-ID", "USER01");
  ASSERT_TRUE(b->Press(aid::kPf5));
  ASSERT_EQ(b->Field("SCR-MESSAGE"), "User USER01 has been deleted ...");
  ASSERT_TRUE(a->Press(aid::kPf5));
  EXPECT_EQ(a->Field("SCR-MESSAGE"), "User ID NOT found...");
}

TEST_F(DeleteUserTest, UnexpectedDeleteResponses) {
  struct Case {
    const char* what;
    api::Response response;
    const char* message;
    const char* console;
  } cases[] = {
      {"INVREQ 31",
       {api::kInvreq, api::kResp2DeleteNoHold},
       "Unable to Update User...",
       "RESP:0000000016REAS:0000000031"},
      {"NOTFND", {api::kNotfnd, api::kResp2NotFound}, "User ID NOT found...", nullptr},
  };
  // A reference, so the response set in each round applies to the task started after it.
  Interposer::Plan& plan = Wrap("KOOPR03R", "KP03");
  for (const Case& c : cases) {
    // Stands in for the answer to the delete alone; the lookup before it still succeeds, which is
    // how the delete step is reached.
    plan.remove = c.response;
    // Console lines add up over the cases, so each is judged by how many it adds: one for INVREQ,
    // none for NOTFND.
    const std::size_t lines_before = ResponseLines().size();
    auto t = Open("QWRAP", Area(194, "USER01"));
    ASSERT_TRUE(t->Press(aid::kPf5));
    EXPECT_EQ(t->Field("SCR-MESSAGE"), c.message) << c.what;
    // INVREQ marks the first name as well, but the user id was marked earlier and comes first in
    // the map.
    EXPECT_EQ(t->CursorField(), "UA-USER-ID") << c.what;
    // Red shows that the neutral colour set by the successful lookup was replaced.
    EXPECT_EQ(t->FieldColor("SCR-MESSAGE"), api::Color::kRed) << c.what;
    EXPECT_EQ(Stored("USER01"), kUserRecord) << c.what;
    std::vector<std::string> lines = ResponseLines();
    ASSERT_EQ(lines.size(), lines_before + (c.console ? 1 : 0)) << c.what;
    if (c.console) EXPECT_EQ(lines.back(), c.console);
  }
}

class DeleteUserFailingFileTest : public DeleteUserTest {
 protected:
  DeleteUserFailingFileTest() : DeleteUserTest(FailingReads()) {}
};

// Both keys share the lookup, so both must give the same message and console line. The codes are
// printed as ten digits, 17 as 0000000017 and 120 as 0000000120.
TEST_F(DeleteUserFailingFileTest, ALookupThatFailsIsUnableToLookup) {
  for (unsigned char key : {aid::kEnter, aid::kPf5}) {
    auto t = OpenDelete();
    t->Type("UA-USER-ID", "USER01");
    ASSERT_TRUE(t->Press(key));
    EXPECT_EQ(t->Field("SCR-MESSAGE"), "Unable to lookup User...");
    EXPECT_EQ(t->CursorField(), "UA-USER-ID");
    ASSERT_FALSE(ResponseLines().empty());
    EXPECT_EQ(ResponseLines().back(), "RESP:0000000017REAS:0000000120");
  }
}

}  // namespace
}  // namespace quorvane::security_testing
