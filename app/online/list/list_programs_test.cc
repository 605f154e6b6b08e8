// What is each list's own, through the in-process terminal on real files:
// the user list for administrators only and its round trips to update and
// delete user; the transaction list's rows, its start key's form and its
// way in from the transaction view; the card list's filters.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/online/list/list_test.h"

namespace quorvane::list_testing {
namespace {

namespace aid = api::aid;

// ---------------------------------------------------------------------------
// The user list.

class UserListTest : public ListTest {
 protected:
  void SetUp() override {
    region_.CreateFile("USRSEC", 80, 8,
                       {UserRecord("ADMIN01"), UserRecord("BOSS02"), UserRecord("USER01", 'U'),
                        UserRecord("USER02", 'U')});
  }
  bool FromAdminMenu(TestTerminal& t, const std::string& user, char area_type = 'A') {
    return Enter(t, kUserList, MenuArea(common::kAdminMenu, user, area_type));
  }
};

TEST_F(UserListTest, RowsShowIdNamesAndTypeButNeverThePassword) {
  TestTerminal t(region_);
  ASSERT_TRUE(FromAdminMenu(t, "ADMIN01"));
  EXPECT_EQ(ShownKeys(t, kUserList),
            (std::vector<std::string>{"ADMIN01", "BOSS02", "USER01", "USER02"}));
  EXPECT_EQ(t.Field("UL-FNAME-03"), "First USER01");
  EXPECT_EQ(t.Field("UL-LNAME-03"), "Last USER01");
  EXPECT_EQ(t.Field("UL-TYPE-03"), "U");
  EXPECT_EQ(t.Field("UL-TYPE-01"), "A");
  EXPECT_EQ(t.Field("UL-PAGE"), "1");
  for (const monitor::ScreenField& f : t.screen().fields) {
    EXPECT_EQ(f.text.find("SECRET"), std::string::npos) << f.name;
  }
  // The start id is taken as typed.
  t.Type("UL-START-ID", "C");
  ASSERT_TRUE(t.Press(aid::kEnter));
  EXPECT_EQ(ShownKeys(t, kUserList), (std::vector<std::string>{"USER01", "USER02"}));
}

// The signed-on user's own record decides, read in each interaction,
// whatever the area says: a user it does not show as an administrator gets
// the message on a cleared screen, no rows and no transfer, and its next
// key shows the sign-on.
TEST_F(UserListTest, OnlyAUserWhoseRecordSaysAdministratorSeesTheList) {
  auto expect_refused = [&](TestTerminal& t, const char* what) {
    EXPECT_FALSE(t.formatted()) << what;
    EXPECT_EQ(t.Text(), "No access - Admin Only option...") << what;
    EXPECT_FALSE(LastTransfer(t, "KOOPR00R").has_value()) << what;
    std::optional<monitor::TaskEvent> r = LastReturn(t);
    ASSERT_TRUE(r.has_value()) << what;
    EXPECT_EQ(r->target, common::kSignon.tranid) << what;
    ASSERT_TRUE(t.Press(aid::kEnter)) << what;
    EXPECT_EQ(t.RawField("HDR-PROGRAM"), common::kSignon.program) << what;
  };
  struct Case {
    const char* what;
    const char* user;
    char area_type;
  } refused[] = {
      {"a regular user", "USER01", 'U'},
      {"a regular user whose area says administrator", "USER02", 'A'},
      {"a user not in the file", "GHOST01", 'A'},
  };
  for (const Case& c : refused) {
    TestTerminal t(region_);
    ASSERT_TRUE(testing::Handoff::Enter(t, std::string(kUserList.id.program),
                                        MenuArea(common::kAdminMenu, c.user, c.area_type)))
        << c.what;
    expect_refused(t, c.what);
  }

  // An administrator whose record goes away meanwhile is refused on its
  // next key, whichever it is: one terminal for each key.
  const unsigned char keys[] = {aid::kEnter, aid::kPf8, aid::kPf7, aid::kPf3, aid::kPf1};
  std::vector<std::unique_ptr<TestTerminal>> boss;
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    boss.push_back(std::make_unique<TestTerminal>(region_));
    ASSERT_TRUE(FromAdminMenu(*boss.back(), "BOSS02"));
    EXPECT_EQ(ShownKeys(*boss.back(), kUserList).size(), 4u);
  }
  EXPECT_EQ(deleter_.Delete("USRSEC", 80, {"BOSS02  "}), "deleted 1");
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    boss[i]->Type("UL-SEL-01", "U");
    ASSERT_TRUE(boss[i]->Press(keys[i]));
    expect_refused(*boss[i], "an administrator deleted meanwhile");
  }
}

// "U" and "D" through the real update and delete programs: each shows the
// chosen user at once, and its PF3 comes back to the same page.
class UserRoundTripTest : public ListTest {};

TEST_F(UserRoundTripTest, UpdateAndDeleteShowTheUserAndComeBackToTheSamePage) {
  std::vector<std::string> users = {UserRecord("ADMIN01")};
  for (int n = 1; n <= 14; ++n) users.push_back(UserRecord(UserKey(n)));
  region_.CreateFile("USRSEC", 80, 8, users);
  for (const char* code : {"U", "D"}) {
    const std::string program = *code == 'U' ? "KOOPR02R" : "KOOPR03R";
    TestTerminal t(region_);
    ASSERT_TRUE(Enter(t, kUserList, MenuArea(common::kAdminMenu, "ADMIN01")));
    ASSERT_TRUE(t.Press(aid::kPf8));
    ASSERT_EQ(ShownKeys(t, kUserList), KeyRange(kUserList, 10, 14)) << code;
    t.Type("UL-SEL-02", code);
    ASSERT_TRUE(t.Press(aid::kEnter));
    ASSERT_EQ(t.RawField("HDR-PROGRAM"), program) << t.Text();
    EXPECT_EQ(t.Field("UA-USER-ID"), UserKey(11)) << code;
    EXPECT_EQ(t.Field("UA-FIRST-NAME"), "First " + UserKey(11)) << code;
    // Update user's PF3 saves first (nothing changed); both go back.
    ASSERT_TRUE(t.Press(aid::kPf3));
    ASSERT_EQ(t.RawField("HDR-PROGRAM"), "KOOPR00R") << code << ": " << t.Text();
    EXPECT_EQ(ShownKeys(t, kUserList), KeyRange(kUserList, 10, 14)) << code;
    EXPECT_EQ(t.Field("UL-PAGE"), "2") << code;
    std::optional<monitor::TaskEvent> back = LastTransfer(t, program);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->commarea.size(), 194u);
    ASSERT_TRUE(t.Press(aid::kPf3));
    EXPECT_EQ(t.RawField("HDR-TRANID"), "KS00") << code;
  }
}

// ---------------------------------------------------------------------------
// The transaction list.

class TransactionListTest : public ListTest {
 protected:
  void SetUp() override { CreateFile(kTransactionList, 25); }
  bool FromMainMenu(TestTerminal& t) {
    return Enter(t, kTransactionList, MenuArea(common::kMainMenu, "USER01", 'U'));
  }
};

TEST_F(TransactionListTest, RowsShowDateDescriptionAndAmount) {
  TestTerminal t(region_);
  ASSERT_TRUE(FromMainMenu(t));
  EXPECT_EQ(t.RawField("TL-ID-02"), TransactionKey(2));
  EXPECT_EQ(t.RawField("TL-DATE-02"), "2024-03-05");
  EXPECT_EQ(t.RawField("TL-DESC-02"), "Purchase number 0000000000");
  EXPECT_EQ(t.RawField("TL-AMOUNT-02"), "+00000000.20");
  EXPECT_EQ(t.RawField("TL-AMOUNT-03"), "-00000000.30");
}

TEST_F(TransactionListTest, AStartIdThatIsNotSixteenDigitsReadsNothingWithIt) {
  for (const char* typed : {"15", "000000000000001x", "  00000000000015", "-000000000000015"}) {
    TestTerminal t(region_);
    ASSERT_TRUE(FromMainMenu(t));
    ASSERT_TRUE(t.Press(aid::kPf8));
    t.Type("TL-START-ID", typed);
    ASSERT_TRUE(t.Press(aid::kEnter));
    EXPECT_EQ(t.Field("SCR-MESSAGE"), "Tran ID must be a number of 16 digits...") << typed;
    EXPECT_EQ(t.FieldColor("SCR-MESSAGE"), api::Color::kRed) << typed;
    EXPECT_EQ(t.CursorField(), "TL-START-ID") << typed;
    // The page shown before stays.
    EXPECT_EQ(ShownKeys(t, kTransactionList), KeyRange(kTransactionList, 11, 20)) << typed;
    EXPECT_EQ(t.Field("TL-PAGE"), "2") << typed;
  }
}

// The view's PF5: entered from the menu, the view hands over the id it
// shows and the list starts there; entered from the list, the list keeps
// its own page. The view's PF3 comes back to the same page.
TEST_F(TransactionListTest, TheViewsPf5AndPf3) {
  TestTerminal t(region_);
  ASSERT_TRUE(Enter(t, kTransactionList, MenuArea(common::kMainMenu, "USER01", 'U')));
  ASSERT_TRUE(t.Press(aid::kPf3));
  ASSERT_EQ(t.RawField("HDR-TRANID"), "KN00");
  // The main menu's option 7, the view; a transaction looked up; PF5.
  t.Type("MNU-OPTION", "7");
  ASSERT_TRUE(t.Press(aid::kEnter));
  ASSERT_EQ(t.RawField("HDR-TRANID"), "KV01");
  t.Type("TV-ID-INPUT", TransactionKey(13));
  ASSERT_TRUE(t.Press(aid::kEnter));
  ASSERT_EQ(t.RawField("TV-ID"), TransactionKey(13));
  ASSERT_TRUE(t.Press(aid::kPf5));
  ASSERT_EQ(t.RawField("HDR-TRANID"), "KT00") << t.Text();
  EXPECT_EQ(ShownKeys(t, kTransactionList), KeyRange(kTransactionList, 13, 22));
  EXPECT_EQ(t.Field("TL-PAGE"), "1");
  // "S" on the fourth row; the view shows it at once.
  t.Type("TL-SEL-04", "S");
  ASSERT_TRUE(t.Press(aid::kEnter));
  ASSERT_EQ(t.RawField("HDR-TRANID"), "KV01");
  EXPECT_EQ(t.RawField("TV-ID"), TransactionKey(16));
  // The view's PF3: the same page again.
  ASSERT_TRUE(t.Press(aid::kPf3));
  ASSERT_EQ(t.RawField("HDR-TRANID"), "KT00");
  EXPECT_EQ(ShownKeys(t, kTransactionList), KeyRange(kTransactionList, 13, 22));
  // Into the view again, another id looked up there, PF5: the list's own page.
  ASSERT_TRUE(t.Press(aid::kPf8));
  ASSERT_EQ(ShownKeys(t, kTransactionList), KeyRange(kTransactionList, 23, 25));
  t.Type("TL-SEL-01", "S");
  ASSERT_TRUE(t.Press(aid::kEnter));
  t.Type("TV-ID-INPUT", TransactionKey(2));
  ASSERT_TRUE(t.Press(aid::kEnter));
  ASSERT_TRUE(t.Press(aid::kPf5));
  ASSERT_EQ(t.RawField("HDR-TRANID"), "KT00");
  EXPECT_EQ(ShownKeys(t, kTransactionList), KeyRange(kTransactionList, 23, 25));
  EXPECT_EQ(t.Field("TL-PAGE"), "2");
  // PF3 from the list goes to the main menu, not back into the view.
  ASSERT_TRUE(t.Press(aid::kPf3));
  EXPECT_EQ(t.RawField("HDR-TRANID"), "KN00");
}

TEST_F(TransactionListTest, FromTheViewWithNothingOrAnIdPastTheEnd) {
  struct Case {
    const char* what;
    std::string id;  // typed on the view before PF5
    int first, last;
  } cases[] = {
      {"nothing typed: the first page", "", 1, 10},
      {"an id between two: from the next", "0000000000000125", 13, 22},
      {"an id past the last: the last page", "0000000000009999", 16, 25},
  };
  for (const Case& c : cases) {
    TestTerminal t(region_);
    ASSERT_TRUE(testing::Handoff::Enter(t, "KOPST01R", MenuArea(common::kMainMenu, "USER01")));
    if (!c.id.empty()) t.Type("TV-ID-INPUT", c.id);
    ASSERT_TRUE(t.Press(aid::kPf5)) << c.what;
    ASSERT_EQ(t.RawField("HDR-TRANID"), "KT00") << c.what << ": " << t.Text();
    EXPECT_EQ(ShownKeys(t, kTransactionList), KeyRange(kTransactionList, c.first, c.last))
        << c.what;
    EXPECT_EQ(t.Field("SCR-MESSAGE"), "") << c.what;
  }
}

// ---------------------------------------------------------------------------
// The card list's filters.

constexpr const char* kAccountA = "00000010001";  // nine cards: two pages
constexpr const char* kAccountB = "00000010002";  // three cards and a dangling reference
constexpr const char* kAccountC = "00000010003";  // none

class CardListTest : public ListTest {
 protected:
  // Cards 1..12 in card order: every fourth of account B, the others of A.
  // Card 13 has a cross-reference to B but no card record.
  void SetUp() override {
    std::vector<std::string> cards, xrefs;
    for (int n = 1; n <= 13; ++n) {
      const char* account = n % 4 == 0 || n == 13 ? kAccountB : kAccountA;
      if (n != 13) cards.push_back(CardRecord(CardKey(n), account, n == 5 ? 'N' : 'Y'));
      xrefs.push_back(XrefRecord(CardKey(n), account));
    }
    region_.CreateFile("CARDFILE", 150, 16, cards);
    region_.CreateFile("XREFFILE", 50, 16, xrefs);
  }
  bool FromMainMenu(TestTerminal& t) {
    return Enter(t, kCardList, MenuArea(common::kMainMenu, "USER01", 'U'));
  }
  void Filter(TestTerminal& t, const std::string& account, const std::string& card) {
    t.Type("CL-ACCT-FILTER", account);
    t.Type("CL-CARD-FILTER", card);
    ASSERT_TRUE(t.Press(aid::kEnter));
  }
  static std::vector<std::string> Cards(std::initializer_list<int> ns) {
    std::vector<std::string> keys;
    for (int n : ns) keys.push_back(CardKey(n));
    return keys;
  }
};

TEST_F(CardListTest, TheFiltersChooseTheCards) {
  struct Case {
    const char* what;
    std::string account, card;
    std::vector<std::string> shown;
    const char* message;
  } cases[] = {
      {"no filter: every card", "", "", Cards({1, 2, 3, 4, 5, 6, 7}), ""},
      {"an account: its cards", kAccountB, "", Cards({4, 8, 12, 13}), ""},
      {"a card", "", CardKey(8), Cards({8}), ""},
      {"a card of the account", kAccountB, CardKey(8), Cards({8}), ""},
      {"a card of another account", kAccountA, CardKey(8), {}, "No entries to show..."},
      {"an account without cards", kAccountC, "", {}, "No entries to show..."},
      {"no such card", "", CardKey(99), {}, "No entries to show..."},
      {"a reference without its card", kAccountB, CardKey(13), {}, "No entries to show..."},
  };
  for (const Case& c : cases) {
    TestTerminal t(region_);
    ASSERT_TRUE(FromMainMenu(t));
    Filter(t, c.account, c.card);
    EXPECT_EQ(ShownKeys(t, kCardList), c.shown) << c.what;
    EXPECT_EQ(t.Field("SCR-MESSAGE"), c.message) << c.what;
    // The filters stay shown, and in the area.
    EXPECT_EQ(t.Field("CL-ACCT-FILTER"), c.account) << c.what;
    EXPECT_EQ(t.Field("CL-CARD-FILTER"), c.card) << c.what;
    std::optional<monitor::TaskEvent> r = LastReturn(t);
    ASSERT_TRUE(r.has_value());
    std::string account = c.account, card = c.card;
    account.resize(11, ' ');
    card.resize(16, ' ');
    EXPECT_EQ(Text(r->commarea, 224, 11), account) << c.what;
    EXPECT_EQ(Text(r->commarea, 235, 16), card) << c.what;
  }
}

TEST_F(CardListTest, AnAccountsCardsPageInCardOrderWithTheirStatus) {
  TestTerminal t(region_);
  ASSERT_TRUE(FromMainMenu(t));
  Filter(t, kAccountA, "");
  EXPECT_EQ(ShownKeys(t, kCardList), Cards({1, 2, 3, 5, 6, 7, 9}));
  EXPECT_EQ(t.Field("CL-ACCT-03"), kAccountA);
  EXPECT_EQ(t.Field("CL-STATUS-03"), "Y");
  EXPECT_EQ(t.Field("CL-STATUS-04"), "N");
  EXPECT_EQ(t.Field("CL-PAGE"), "1");
  ASSERT_TRUE(t.Press(aid::kPf8));
  EXPECT_EQ(ShownKeys(t, kCardList), Cards({10, 11}));
  EXPECT_EQ(t.Field("CL-PAGE"), "2");
  ASSERT_TRUE(t.Press(aid::kPf8));
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "No more entries after this page...");
  EXPECT_EQ(ShownKeys(t, kCardList), Cards({10, 11}));
  ASSERT_TRUE(t.Press(aid::kPf7));
  EXPECT_EQ(ShownKeys(t, kCardList), Cards({1, 2, 3, 5, 6, 7, 9}));
  ASSERT_TRUE(t.Press(aid::kPf7));
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "No more entries before this page...");
  // A reference without its card shows with a blank status.
  Filter(t, kAccountB, "");
  EXPECT_EQ(ShownKeys(t, kCardList), Cards({4, 8, 12, 13}));
  EXPECT_EQ(t.Field("CL-STATUS-04"), "");
  // Clearing the filters: every card again, from the first.
  Filter(t, "", "");
  EXPECT_EQ(ShownKeys(t, kCardList), Cards({1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(CardListTest, AFilterThatIsNotANumberOfItsLengthKeepsTheList) {
  struct Case {
    const char* account;
    const char* card;
    const char* message;
    const char* cursor;
  } cases[] = {
      {"1", "", "Account ID must be a number of 11 digits...", "CL-ACCT-FILTER"},
      {"0000001000x", "", "Account ID must be a number of 11 digits...", "CL-ACCT-FILTER"},
      {"", "99000100", "Card Number must be a number of 16 digits...", "CL-CARD-FILTER"},
      {"1", "99000100", "Account ID must be a number of 11 digits...", "CL-ACCT-FILTER"},
      {kAccountB, "9900010000000 80", "Card Number must be a number of 16 digits...",
       "CL-CARD-FILTER"},
  };
  for (const Case& c : cases) {
    TestTerminal t(region_);
    ASSERT_TRUE(FromMainMenu(t));
    Filter(t, kAccountA, "");
    ASSERT_TRUE(t.Press(aid::kPf8));
    Filter(t, c.account, c.card);
    EXPECT_EQ(t.Field("SCR-MESSAGE"), c.message) << c.account << "/" << c.card;
    EXPECT_EQ(t.CursorField(), c.cursor) << c.account << "/" << c.card;
    // Shown as typed; the list and its filters in the area as they were.
    EXPECT_EQ(t.Field("CL-ACCT-FILTER"), c.account);
    EXPECT_EQ(ShownKeys(t, kCardList), Cards({10, 11})) << c.account << "/" << c.card;
    std::optional<monitor::TaskEvent> r = LastReturn(t);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(Text(r->commarea, 224, 11), kAccountA);
  }
}

TEST_F(CardListTest, ASelectionHandsOverTheCardAndItsAccountAndComesBackFiltered) {
  TestTerminal t(region_);
  ASSERT_TRUE(FromMainMenu(t));
  Filter(t, kAccountB, "");
  t.Type("CL-SEL-02", "S");
  ASSERT_TRUE(t.Press(aid::kEnter));
  std::optional<monitor::TaskEvent> x = LastTransfer(t, "KOPLS00R");
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ(x->target, "KOPLS01R");
  std::vector<unsigned char> area = x->commarea;
  ASSERT_EQ(area.size(), 256u);
  EXPECT_EQ(Text(area, 197, 11), kAccountB);
  EXPECT_EQ(Text(area, 208, 16), CardKey(8));
  EXPECT_EQ(Text(area, 224, 11), kAccountB);
  EXPECT_EQ(Text(area, 251, 5), "     ");
  // The card view's PF3 hands the area back.
  std::memcpy(area.data(), "KC01KOPLS01R", 12);
  TestTerminal back(region_, "back");
  ASSERT_TRUE(Enter(back, kCardList, area));
  EXPECT_EQ(ShownKeys(back, kCardList), Cards({4, 8, 12, 13}));
  EXPECT_EQ(back.Field("CL-ACCT-FILTER"), kAccountB);
}

}  // namespace
}  // namespace quorvane::list_testing
