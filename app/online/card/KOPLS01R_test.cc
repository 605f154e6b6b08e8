// The card view through the in-process terminal, on a real CARDFILE.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "app/common/card_record.h"
#include "app/online/card/KOPLS01.h"
#include "app/online/views_test.h"
#include "app/platform/api/aid.h"
#include "app/platform/testing/handoff.h"
#include "app/platform/testing/test_terminal.h"

namespace quorvane {
namespace {

namespace aid = api::aid;
using Kind = monitor::TaskEvent::Kind;
using filestore::FaultyFileStore;
using testing::Handoff;
using testing::LastEvent;
using testing::TestRegion;
using testing::TestRegionOptions;
using testing::TestTerminal;
using views_test::Area;
using views_test::Put;
using views_test::PutBytes;

// Drives program KOPLS01R through a simulated terminal in a test region whose CARDFILE holds two
// cards of two accounts. A test enters the view with a hand-built area, types keys or presses
// function keys, then checks the screen, the area that was returned or handed on, and often how
// many times CARDFILE was read. CardViewTest supplies the region, a fixed clock, the file and the
// read counter, and CardViewEnterTest runs a table of typed keys on top of it. The failure test
// builds its own regions, because it needs failing reads or no file. Expected areas are written as
// byte offsets, so a change of the area's layout must be followed here.
constexpr std::size_t kCardArea = 256;
// The two selection fields adjoin: 197 + 11 digits = 208, and 208 + 16 digits = 224, where the
// list's filters begin.
constexpr std::size_t kSelectedAcct = 197, kSelectedCard = 208;

constexpr const char* kAcct = "00000010001";
constexpr const char* kCard = "9900010000000017";
constexpr const char* kOtherAcct = "00000010002";
constexpr const char* kOtherCard = "9900010000000025";  // kOtherAcct's
constexpr const char* kName = "ADA L. QUILLFEATHER";

// Builds the bytes of one CARDFILE record. The filler gets a visible text, so the record carries
// data that has no field on the screen.
std::string Card(std::string_view num, std::string_view acct, std::string_view name,
                 std::string_view issued, std::string_view expires, std::string_view active) {
  common::CardRecord r;
  // The record starts uninitialized; blanking it first makes the bytes that no Put reaches spaces,
  // so two calls with the same values give equal records.
  std::memset(&r, ' ', sizeof r);
  Put(r.card_num, num);
  Put(r.card_acct_id, acct);
  Put(r.card_embossed_name, name);
  Put(r.card_issue_date, issued);
  Put(r.card_expiry_date, expires);
  Put(r.card_active_status, active);
  Put(r.card_filler, "NOT-SHOWN");
  return views_test::Bytes(r);
}

// The cards differ in each displayed value, so a test can tell whose data is on the screen. The
// first entry must stay kCard's: the ENTER test compares Cards()[0] with the record stored under
// that key.
std::vector<std::string> Cards() {
  return {Card(kCard, kAcct, kName, "2023-06-30", "2028-06-30", "Y"),
          Card(kOtherCard, kOtherAcct, "BARTHOLOMEW J. UNDERHAY", "2021-03-01", "2026-03-31", "N")};
}

// Gives what the screen should show for a typed key: nullptr becomes "", and trailing spaces go.
// For "   " the search returns npos, npos + 1 wraps to 0, and erase(0) empties the string.
std::string Trimmed(const char* typed) {
  std::string s = typed ? typed : "";
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

const char* const kCardFields[] = {"CV-EMBOSSED-NAME", "CV-ACTIVE-STATUS", "CV-ISSUE-DATE",
                                   "CV-EXPIRY-DATE"};

// The region counts the reads of CARDFILE; with `fail_reads` each fails.
TestRegionOptions CountingOptions(std::atomic<int>* reads, bool fail_reads = false) {
  TestRegionOptions o = views_test::Options();
  // The hook keeps the pointer, so the counter must outlive the region. Operations other than
  // kGet, and other datasets, pass uncounted.
  o.fail = [reads, fail_reads](FaultyFileStore::Op op, std::string_view ds, std::string_view) {
    if (op != FaultyFileStore::Op::kGet || ds != "CARDFILE") return false;
    // Counted before the result is decided, so a read that is made to fail is counted as well.
    ++*reads;
    return fail_reads;
  };
  return o;
}

class CardViewTest : public ::testing::Test {
 protected:
  CardViewTest() : region_(CountingOptions(&card_reads_)), handoff_(region_) {
    // A fixed time lets the header be compared exactly: this one must appear as 03/07/24 and
    // 14:05:09.
    region_.region().SetClock([] { return api::LocalTime{2024, 3, 7, 14, 5, 9, 37}; });
  }

  // Runs before each test of the fixture, so one test's use of the file can't affect the next.
  void SetUp() override { region_.CreateFile("CARDFILE", 150, 16, Cards()); }

  // The view entered from the main menu (a 160-byte area), or with `area`.
  void Enter(TestTerminal& t,
             std::vector<unsigned char> area = Area("KN00", "KONAV01R", "USER01")) {
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on and may
    // report further failures; the first one is the one to read.
    ASSERT_TRUE(Handoff::Enter(t, "KOPLS01R", std::move(area)));
    ASSERT_TRUE(t.formatted()) << t.Text();
    ASSERT_EQ(t.RawField("HDR-TRANID"), "KC01");
  }

  // Without a return event the result is an empty vector, so a comparison with the expected area
  // fails instead of reading an absent optional.
  std::vector<unsigned char> LastReturnedArea(const TestTerminal& t) {
    std::optional<monitor::TaskEvent> r = LastEvent(region_, t, Kind::kReturn);
    return r ? r->commarea : std::vector<unsigned char>{};
  }

  // A card list's area: its page and filters filled in, the selection set.
  static std::vector<unsigned char> ListArea(std::string_view acct, std::string_view card) {
    // The 'x' filler makes bytes that the view should leave alone differ from spaces, so an
    // accidental blanking shows up in the comparison.
    std::vector<unsigned char> a = Area("KC00", "KOPLS00R", "USER01", kCardArea, 'x');
    // The text is 16 + 16 + 5 = 37 bytes, so it covers 160 to 196 and stops right before the
    // selected account.
    PutBytes(a, 160, "9900010000000017990001000000002500013");  // first, last, page, more
    // The value is padded to the field's full width, so "" becomes 11 spaces, meaning no
    // selection. The account may have at most 11 characters and the card 16: a longer one would
    // wrap the unsigned subtraction and make the string constructor throw.
    PutBytes(a, kSelectedAcct, std::string(acct) + std::string(11 - acct.size(), ' '));
    PutBytes(a, kSelectedCard, std::string(card) + std::string(16 - card.size(), ' '));
    return a;
  }

  // Declared before region_, whose hook holds its address: members are built in this order and
  // destroyed in reverse, so the counter exists as long as the region does.
  std::atomic<int> card_reads_{0};
  TestRegion region_;
  Handoff handoff_;
};

TEST(CardViewScreenTest, FieldsStayApartOnTheScreen) {
  views_test::ExpectFieldsApart(online::card::kKopls1a);
}

TEST_F(CardViewTest, FromTheMenuTheScreenIsEmptyWithTheCursorInTheAccountId) {
  TestTerminal t(region_);
  Enter(t);
  EXPECT_EQ(t.RawField("HDR-PROGRAM"), "KOPLS01R");
  EXPECT_EQ(t.RawField("HDR-DATE"), "03/07/24");
  EXPECT_EQ(t.RawField("HDR-TIME"), "14:05:09");
  EXPECT_EQ(t.CursorField(), "CV-ACCT-ID");
  EXPECT_EQ(t.Field("CV-ACCT-ID"), "");
  EXPECT_EQ(t.Field("CV-CARD-NUM"), "");
  for (const char* f : kCardFields) EXPECT_EQ(t.Field(f), "") << f;
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "");
  EXPECT_EQ(card_reads_, 0);
  // The area goes on at 256 bytes, its tail spaces; the rest as it came.
  std::vector<unsigned char> want = Area("KN00", "KONAV01R", "USER01", kCardArea);
  // Byte 33 is the entry flag: '1' on return marks that the first entry is done, so the next key
  // is handled as input to the screen.
  want[33] = '1';
  EXPECT_EQ(LastReturnedArea(t), want);
  // The return names the view's own transaction, which is what the next key at this terminal
  // starts.
  EXPECT_EQ(LastEvent(region_, t, Kind::kReturn)->target, "KC01");
}

// One row of typed keys and the screen they must lead to. A key that breaks its rule expects 0
// reads; an unknown card or a card of another account expects 1, since that shows only after the
// read.
struct EnterCase {
  const char* what;
  const char* acct;  // nullptr: nothing typed
  const char* card;
  const char* message;
  const char* cursor;
  const char* name;  // CV-EMBOSSED-NAME shown, "" for none
  int reads;         // of CARDFILE
};

// GoogleTest finds this by argument-dependent lookup and prints the row's description instead of
// its raw bytes.
void PrintTo(const EnterCase& c, std::ostream* os) { *os << c.what; }

class CardViewEnterTest : public CardViewTest, public ::testing::WithParamInterface<EnterCase> {};

constexpr const char* kAcctRule = "Account ID must be a number of 11 digits...";
constexpr const char* kCardRule = "Card Number must be a number of 16 digits...";

TEST_P(CardViewEnterTest, EnterChecksTheKeysAndShowsTheAccountsCard) {
  const EnterCase& c = GetParam();
  TestTerminal t(region_);
  Enter(t);
  // With nullptr the field is never touched, which is a different input from typing spaces into
  // it; both must end in the same message.
  if (c.acct) t.Type("CV-ACCT-ID", c.acct);
  if (c.card) t.Type("CV-CARD-NUM", c.card);
  ASSERT_TRUE(t.Press(aid::kEnter));
  ASSERT_TRUE(t.formatted()) << t.Text();
  EXPECT_EQ(t.Field("SCR-MESSAGE"), c.message);
  if (*c.message) EXPECT_EQ(t.FieldColor("SCR-MESSAGE"), api::Color::kRed);
  EXPECT_EQ(t.CursorField(), c.cursor);
  EXPECT_EQ(t.Field("CV-EMBOSSED-NAME"), c.name);
  if (*c.name) {
    EXPECT_EQ(t.Field("CV-ACTIVE-STATUS"), "Y");
    EXPECT_EQ(t.Field("CV-ISSUE-DATE"), "2023-06-30");
    EXPECT_EQ(t.Field("CV-EXPIRY-DATE"), "2028-06-30");
  } else {
    // After an error the four card fields must be blank, so no card data stands beside the
    // message.
    for (const char* f : kCardFields) EXPECT_EQ(t.Field(f), "") << f;
  }
  // The keys stay as typed (shown without trailing spaces).
  EXPECT_EQ(t.Field("CV-ACCT-ID"), Trimmed(c.acct));
  EXPECT_EQ(t.Field("CV-CARD-NUM"), Trimmed(c.card));
  EXPECT_EQ(card_reads_, c.reads) << "a key that breaks its rule reads nothing";
  // Viewing must leave the stored record byte for byte as it was created.
  EXPECT_EQ(region_.ReadRecord("CARDFILE", kCard), Cards()[0]);
}

// Most malformed keys with a letter, space or sign have the full length, so the character alone
// breaks the rule: "990001000000001O" has 16 characters and ends in the letter O. The short keys
// hold digits only and test the length. When both keys are wrong, the account's message wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardViewEnterTest,
    ::testing::Values(
        EnterCase{"found", kAcct, kCard, "", "CV-ACCT-ID", kName, 1},
        EnterCase{"no account id", nullptr, kCard, kAcctRule, "CV-ACCT-ID", "", 0},
        EnterCase{"account id of spaces", "   ", kCard, kAcctRule, "CV-ACCT-ID", "", 0},
        EnterCase{"account id too short", "10001", kCard, kAcctRule, "CV-ACCT-ID", "", 0},
        EnterCase{"account id with a letter", "0000001000A", kCard, kAcctRule, "CV-ACCT-ID", "", 0},
        EnterCase{"account id with a space", "00000 10001", kCard, kAcctRule, "CV-ACCT-ID", "", 0},
        EnterCase{"account id with a sign", "-0000010001", kCard, kAcctRule, "CV-ACCT-ID", "", 0},
        EnterCase{"no card number", kAcct, nullptr, kCardRule, "CV-CARD-NUM", "", 0},
        EnterCase{"card number too short", kAcct, "990001000000001", kCardRule, "CV-CARD-NUM", "",
                  0},
        EnterCase{"card number with a letter", kAcct, "990001000000001O", kCardRule, "CV-CARD-NUM",
                  "", 0},
        EnterCase{"both wrong: the account's rule first", "1", "2", kAcctRule, "CV-ACCT-ID", "", 0},
        EnterCase{"nothing typed", nullptr, nullptr, kAcctRule, "CV-ACCT-ID", "", 0},
        EnterCase{"no such card", kAcct, "9900019999999999", "Card not found...", "CV-CARD-NUM", "",
                  1},
        EnterCase{"another account's card", kAcct, kOtherCard,
                  "Card does not belong to this account...", "CV-ACCT-ID", "", 1},
        EnterCase{"the card with another account", kOtherAcct, kCard,
                  "Card does not belong to this account...", "CV-ACCT-ID", "", 1}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, and must be unique within the
      // suite. "no account id" becomes "no_account_id", so two descriptions that differ only in
      // punctuation would collide.
      std::string n = info.param.what;
      for (char& ch : n) {
        // The cast is needed because isalnum is undefined for negative char values.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

// A selection in the area stands in for typed keys and goes through the same rules on entry,
// without ENTER being pressed. A card number without an account is therefore an error, while both
// blank give an empty screen and no message.
TEST_F(CardViewTest, FromTheCardListTheChosenCardIsShownAtOnce) {
  struct Case {
    const char* what;
    const char* acct;  // CA-SELECTED-ACCT-ID
    const char* card;  // CA-SELECTED-CARD-NUM
    const char* message;
    const char* name;
  } cases[] = {
      {"the card", kAcct, kCard, "", kName},
      {"another account's card", kAcct, kOtherCard, "Card does not belong to this account...", ""},
      {"no selection: an empty screen", "", "", "", ""},
      {"the card number alone", "", kCard, kAcctRule, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestTerminal t(region_);
    std::vector<unsigned char> area = ListArea(c.acct, c.card);
    // Enter gets its own copy, so area still holds the bytes as sent and can serve as the base for
    // the expected result.
    Enter(t, area);
    EXPECT_EQ(t.Field("SCR-MESSAGE"), c.message);
    EXPECT_EQ(t.Field("CV-EMBOSSED-NAME"), c.name);
    EXPECT_EQ(t.Field("CV-ACCT-ID"), c.acct);
    EXPECT_EQ(t.Field("CV-CARD-NUM"), c.card);
    EXPECT_EQ(t.CursorField(), "CV-ACCT-ID");
    // The list's page (160-196), the selection and its filters (224-255)
    // go on unchanged; only the entry flag changed.
    std::vector<unsigned char> want = area;
    want[33] = '1';
    EXPECT_EQ(LastReturnedArea(t), want);
  }
}

TEST_F(CardViewTest, TheShownCardStaysShownAcrossInteractions) {
  TestTerminal t(region_);
  Enter(t, ListArea(kAcct, kCard));
  ASSERT_EQ(t.Field("CV-EMBOSSED-NAME"), kName);
  // ENTER again looks the keys up again; another card of its own account next.
  ASSERT_TRUE(t.Press(aid::kEnter));
  EXPECT_EQ(t.Field("CV-EMBOSSED-NAME"), kName);
  // Both keys change together, because a card is shown only with its own account. The new values
  // must replace the first card's completely.
  t.Type("CV-ACCT-ID", kOtherAcct);
  t.Type("CV-CARD-NUM", kOtherCard);
  ASSERT_TRUE(t.Press(aid::kEnter));
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "");
  EXPECT_EQ(t.Field("CV-EMBOSSED-NAME"), "BARTHOLOMEW J. UNDERHAY");
  EXPECT_EQ(t.Field("CV-ACTIVE-STATUS"), "N");
  EXPECT_EQ(t.Field("CV-ISSUE-DATE"), "2021-03-01");
  EXPECT_EQ(t.Field("CV-EXPIRY-DATE"), "2026-03-31");
}

TEST_F(CardViewTest, Pf3GoesBackToTheSender) {
  struct Case {
    const char* what;
    // A std::string rather than a C string, since eight zero bytes would read as an empty text
    // through a char pointer.
    std::string sender;  // CA-SENDER-PROGRAM as the area arrives
    const char* target;
  } cases[] = {
      {"to the card list", "KOPLS00R", "KOPLS00R"},
      {"to the menu", "KONAV01R", "KONAV01R"},
      {"spaces for a sender", std::string(8, ' '), "KONAV01R"},
      {"binary zeros for a sender", std::string(8, '\0'), "KONAV01R"},
      {"the view itself", "KOPLS01R", "KONAV01R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestTerminal t(region_);
    std::vector<unsigned char> area = ListArea(kAcct, kCard);
    // The sender's program name takes bytes 4 to 11, after the four-byte transaction id.
    PutBytes(area, 4, c.sender);
    Enter(t, area);
    ASSERT_TRUE(t.Press(aid::kPf3));
    // The event is looked up for KOPLS01R as the program that transfers, so transfers by other
    // programs at this terminal don't count.
    std::optional<monitor::TaskEvent> x = LastEvent(region_, t, Kind::kXctl, "KOPLS01R");
    ASSERT_TRUE(x.has_value());
    EXPECT_EQ(x->target, c.target);
    // The whole area goes, with the view as its sender and the next program set.
    std::vector<unsigned char> want = area;
    // Twelve bytes replace the sender's transaction id (0-3) and program (4-11); the next
    // program's name follows at 16.
    PutBytes(want, 0, "KC01KOPLS01R");
    PutBytes(want, 16, c.target);
    // The flag goes back to '0' so that the next program treats this as its first entry.
    want[33] = '0';
    EXPECT_EQ(x->commarea, want);
    if (std::string(c.target) == "KONAV01R") {
      ASSERT_TRUE(t.formatted()) << t.Text();
      EXPECT_EQ(t.RawField("HDR-TRANID"), "KN00");
    }
  }
}

TEST_F(CardViewTest, OtherKeysAreInvalidAndChangeNothing) {
  for (unsigned char key :
       {aid::kClear, aid::kPa1, aid::kPf1, aid::kPf4, aid::kPf5, aid::kPf12, aid::kPf24}) {
    // Converted to int so that a failure shows the key as a number, not as an unprintable
    // character.
    SCOPED_TRACE(int(key));
    TestTerminal t(region_);
    Enter(t, ListArea(kAcct, kCard));
    ASSERT_EQ(t.Field("CV-EMBOSSED-NAME"), kName);
    // Entering with a selection has already read the card, so the count is taken here and compared
    // after the key, not with zero.
    const int reads = card_reads_;
    ASSERT_TRUE(t.Press(key));
    ASSERT_TRUE(t.formatted()) << t.Text();
    EXPECT_EQ(t.RawField("HDR-TRANID"), "KC01");
    EXPECT_EQ(t.Field("SCR-MESSAGE"), "Invalid key pressed. Please see below...");
    EXPECT_EQ(t.CursorField(), "CV-ACCT-ID");
    EXPECT_EQ(card_reads_, reads) << "nothing read";
    for (const char* f : kCardFields) EXPECT_EQ(t.Field(f), "") << f;
    // The keys come back, except with the keys that send no data.
    EXPECT_EQ(t.Field("CV-ACCT-ID"), aid::SendsNoData(key) ? "" : kAcct);
    EXPECT_EQ(t.Field("CV-CARD-NUM"), aid::SendsNoData(key) ? "" : kCard);
    EXPECT_FALSE(LastEvent(region_, t, Kind::kXctl, "KOPLS01R").has_value());
  }
}

// Covers both ways to arrive without a user: no area at all, and an area whose user id is blank.
// Both must transfer to the sign-on program before any card is looked up.
TEST_F(CardViewTest, WithoutASignedOnUserItGoesToTheSignon) {
  struct Case {
    const char* what;
    bool area;
  } cases[] = {{"no area: the id typed on a blank screen", false},
               {"an area with a blank user id", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestTerminal t(region_);
    if (c.area) {
      std::vector<unsigned char> area = ListArea(kAcct, kCard);
      // Only the user id, bytes 24 to 31, is blanked; the selection stays valid, so the zero reads
      // below show that the user is checked before the selection.
      PutBytes(area, 24, std::string(8, ' '));
      ASSERT_TRUE(Handoff::Enter(t, "KOPLS01R", area));
    } else {
      ASSERT_TRUE(t.Press(aid::kPf3));
      t.TypeText("KC01");
      ASSERT_TRUE(t.Press(aid::kEnter));
    }
    std::optional<monitor::TaskEvent> x = LastEvent(region_, t, Kind::kXctl, "KOPLS01R");
    ASSERT_TRUE(x.has_value());
    EXPECT_EQ(x->target, "KOLGN00R");
    // The area handed on has the full size even when none came in. ASSERT stops the test here,
    // before byte 33 of a shorter area could be indexed.
    ASSERT_EQ(x->commarea.size(), kCardArea);
    EXPECT_EQ(views_test::Bytes(x->commarea, 0, 12), "KC01KOPLS01R");
    EXPECT_EQ(views_test::Bytes(x->commarea, 16, 8), "KOLGN00R");
    EXPECT_EQ(x->commarea[33], '0');
    EXPECT_EQ(card_reads_, 0) << "the chosen card is not shown";
    ASSERT_TRUE(t.formatted());
    EXPECT_EQ(t.RawField("HDR-TRANID"), "KL00");
  }
}

TEST(CardViewFailureTest, UnexpectedResponsesGiveTheGeneralMessageAndAConsoleLine) {
  struct Case {
    const char* what;
    bool fail_reads;
    bool file;
    // Response and reason are printed as ten digits with leading zeros, so 17 appears as
    // 0000000017. The operator sees the same message in both cases; the console line tells them
    // apart.
    const char* console;
  } cases[] = {{"read error", true, true, "RESP:0000000017REAS:0000000120"},
               {"no file", false, false, "RESP:0000000019REAS:0000000060"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh for each case and declared before the region, whose hook keeps its address.
    std::atomic<int> reads{0};
    TestRegion region(CountingOptions(&reads, c.fail_reads));
    Handoff handoff(region);
    // Creation is skipped in the second case, so the read meets a dataset that doesn't exist
    // rather than a missing record.
    if (c.file) region.CreateFile("CARDFILE", 150, 16, Cards());
    TestTerminal t(region);
    ASSERT_TRUE(Handoff::Enter(t, "KOPLS01R", Area("KN00", "KONAV01R", "USER01")));
    t.Type("CV-ACCT-ID", kAcct);
    t.Type("CV-CARD-NUM", kCard);
    ASSERT_TRUE(t.Press(aid::kEnter));
    ASSERT_TRUE(t.formatted()) << t.Text();
    EXPECT_EQ(t.Field("SCR-MESSAGE"), "Unable to lookup Card...");
    EXPECT_EQ(t.CursorField(), "CV-ACCT-ID");
    for (const char* f : kCardFields) EXPECT_EQ(t.Field(f), "") << f;
    EXPECT_TRUE(views_test::ConsoleHas(region, c.console)) << c.console;
    // The conversation goes on.
    EXPECT_EQ(LastEvent(region, t, Kind::kReturn)->target, "KC01");
  }
}

// The view reads without UPDATE: a card that another task holds for update
// is shown at once.
TEST_F(CardViewTest, ACardHeldForUpdateIsShownWithoutWaiting) {
  views_test::Holder holder(region_);
  // A second terminal, so the holding task and the view run side by side in one region.
  TestTerminal h(region_, "holder");
  // Must succeed before the view is entered: without the hold, the rest would pass without testing
  // anything.
  ASSERT_TRUE(holder.Hold(h, {{"CARDFILE", kCard, 150}}));
  TestTerminal t(region_);
  Enter(t, ListArea(kAcct, kCard));
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "");
  EXPECT_EQ(t.Field("CV-EMBOSSED-NAME"), kName);
  // Released only after the card was checked on the other screen, so the view can't have got it
  // through the release.
  ASSERT_TRUE(holder.Release(h));
  EXPECT_FALSE(views_test::ConsoleHas(region_, "QHOLDER: READ UPDATE"));
}

}  // namespace
}  // namespace quorvane
