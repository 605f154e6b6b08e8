// End to end through the real s3270 emulator against a real `quorvane
// region` with its sample data: the regular user signs on, looks up every
// sample transaction in the transaction view, goes to the transaction list
// with the view's PF5 and back out, pages through the transaction and card
// lists and their edge cases, and looks up a card and an account from the
// main menu (keys that break their rule and records not there among them);
// the administrator walks the administration menu's four options and goes
// from the user list to update user and back.
#include "app/online/online_e2e_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/online/account/KOLDG01.h"
#include "app/online/card/KOPLS00.h"
#include "app/online/card/KOPLS01.h"
#include "app/online/menu/KONAV01.h"
#include "app/online/menu/KOSUP01.h"
#include "app/online/security/KOOPR00.h"
#include "app/online/security/KOOPR02.h"
#include "app/online/signon/KOLGN00.h"
#include "app/online/transaction/KOPST00.h"
#include "app/online/transaction/KOPST01.h"
#include "app/platform/testing/region_process.h"
#include "app/platform/testing/s3270_driver.h"

namespace quorvane {
namespace {

using online_e2e::At;
using online_e2e::FieldText;
using testing::RegionProcess;
using testing::S3270;

// Each test gets its own region and its own terminal from the fixture: the constructor sets up the
// region, SetUp connects and waits for the first screen that takes input. A test then signs on,
// types at fields and presses keys, and reads the answer back by field name, cursor or list rows.
// Field positions come from the map definitions of the programs, so a test has to know which
// screen is up before it types; HDR-TRANID is checked after a change of program for that reason.
// State carries over from step to step within a test, so the order of the steps matters.
constexpr int kSampleTransactions = 25;  // ids 0000000000000001 to ...025

class OnlineE2eTest : public ::testing::Test {
 protected:
  OnlineE2eTest() : region_(std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane") {}

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test types at a terminal
    // that never connected. The console text tells why the region did not come up.
    ASSERT_NE(region_.port(), 0) << region_.console();
    t_ = std::make_unique<S3270>();
    ASSERT_TRUE(t_->Do("Connect(" + region_.address() + ")").ok) << region_.console();
    // Connected does not mean the sign-on screen has arrived. Without this wait the first
    // MoveCursor could run before there is a field to type in.
    ASSERT_TRUE(t_->Do("Wait(10,InputField)").ok);
  }

  // The assertions inside the shared helper end only that helper, not the calling test. A failed
  // step is recorded and the test runs on until one of its own ASSERT checks stops it.
  void TypeAt(const api::MapDef& map, std::string_view field, const std::string& text) {
    online_e2e::TypeAt(*t_, map, field, text);
  }
  // The console is fetched at every key press, so a key that gets no answer within the helper's
  // wait is reported with what the region had printed.
  void Press(const std::string& key) { online_e2e::Press(*t_, key, region_.console()); }

  // Needs the sign-on screen to be up, and does not look at the outcome: the caller checks which
  // menu came.
  void SignOn(const char* user, const char* password) {
    TypeAt(online::signon::kKolgn0a, "SGN-USER-ID", user);
    TypeAt(online::signon::kKolgn0a, "SGN-PASSWORD", password);
    Press("Enter()");
  }

  // Reading stops at the first blank row, so a page of five entries gives five ids even when
  // `rows` is 10, and entries below a gap would not be seen. Comparing the result with a list
  // therefore checks number and order as well as the ids. `pattern` must take exactly one int.
  std::vector<std::string> Rows(const api::MapDef& map, const char* pattern, int rows) {
    return online_e2e::Rows(*t_, map, pattern, rows);
  }
  // Goes with the checks that a program was reached: when it abends instead, the first two rows
  // hold the reason.
  std::string Line() { return online_e2e::Line(*t_); }

  // Declared before the terminal, so it is destroyed after it: the terminal goes while the region
  // object still exists.
  RegionProcess region_;
  std::unique_ptr<S3270> t_;
};

TEST_F(OnlineE2eTest, RegularUserViewsEverySampleTransactionAndLeaves) {
  const api::MapDef& menu = online::menu::kKonav1a;
  const api::MapDef& view = online::transaction::kKopst1a;
  SignOn(testing::kRegionUser, testing::kRegionUserPassword);
  EXPECT_EQ(FieldText(*t_, menu, "HDR-TRANID"), "KN00");
  EXPECT_EQ(FieldText(*t_, menu, "MNU-LINE-07"), "07. Transaction View");
  EXPECT_EQ(t_->Cursor(), At(menu, "MNU-OPTION"));

  TypeAt(menu, "MNU-OPTION", "7");
  Press("Enter()");
  ASSERT_EQ(FieldText(*t_, view, "HDR-TRANID"), "KV01");
  EXPECT_EQ(t_->Cursor(), At(view, "TV-ID-INPUT"));
  // On first entry from the menu nothing has been looked up yet, so the output field must be
  // blank.
  EXPECT_EQ(FieldText(*t_, view, "TV-ID"), "");

  for (int i = 1; i <= kSampleTransactions; ++i) {
    // Sixteen digits and the terminating null fill the array exactly: 6 becomes 0000000000000006.
    char id[17];
    std::snprintf(id, sizeof id, "%016d", i);
    TypeAt(view, "TV-ID-INPUT", id);
    Press("Enter()");
    // An empty message is the sign of a successful lookup; it also shows that no earlier message
    // was left standing.
    EXPECT_EQ(FieldText(*t_, view, "SCR-MESSAGE"), "") << id;
    EXPECT_EQ(FieldText(*t_, view, "TV-ID"), id);
    EXPECT_EQ(FieldText(*t_, view, "TV-CARD-NUMBER").substr(0, 6), "990001") << id;
    const std::string amount = FieldText(*t_, view, "TV-AMOUNT");
    // Fatal because the next checks index into the string. The form is a sign, eight digits, a
    // point at index 9 and two decimals: 1 + 8 + 1 + 2 = 12.
    ASSERT_EQ(amount.size(), 12u) << id;
    EXPECT_TRUE(amount[0] == '+' || amount[0] == '-') << id << ": " << amount;
    EXPECT_EQ(amount[9], '.') << amount;
    EXPECT_EQ(FieldText(*t_, view, "TV-TS-1-DATE").substr(0, 8), "2024-03-") << id;
    // The cursor has to come back to the input field after each lookup, so that an operator can
    // type the next id straight away.
    EXPECT_EQ(t_->Cursor(), At(view, "TV-ID-INPUT")) << id;
  }
  // The sample's refund of 12.34, the sixth transaction.
  TypeAt(view, "TV-ID-INPUT", "0000000000000006");
  Press("Enter()");
  EXPECT_EQ(FieldText(*t_, view, "TV-AMOUNT"), "-00000012.34");

  // PF5: the transaction list from the transaction shown; its PF3 the menu.
  const api::MapDef& list = online::transaction::kKopst0a;
  Press("PF(5)");
  ASSERT_EQ(FieldText(*t_, list, "HDR-TRANID"), "KT00") << Line();
  EXPECT_EQ(FieldText(*t_, list, "TL-ID-01"), "0000000000000006");
  // Pages are counted from where the list was started, so this one is page 1 although five
  // transactions come before it.
  EXPECT_EQ(FieldText(*t_, list, "TL-PAGE"), "1");
  Press("PF(3)");
  EXPECT_EQ(FieldText(*t_, menu, "HDR-TRANID"), "KN00");
  // PF3 left the list for the menu and not for the view it was called from, so the view has to be
  // chosen again.
  TypeAt(menu, "MNU-OPTION", "7");
  Press("Enter()");

  TypeAt(view, "TV-ID-INPUT", "0000000000000999");
  Press("Enter()");
  EXPECT_EQ(FieldText(*t_, view, "SCR-MESSAGE"), "Transaction ID NOT found...");

  Press("PF(3)");
  EXPECT_EQ(FieldText(*t_, menu, "HDR-TRANID"), "KN00");
  Press("PF(3)");
  EXPECT_EQ(FieldText(*t_, online::signon::kKolgn0a, "HDR-TRANID"), "KL00");
  EXPECT_EQ(t_->Cursor(), At(online::signon::kKolgn0a, "SGN-USER-ID"));
}

// The sample's first account: two cards, the lower one Ada Quillfeather's.
TEST_F(OnlineE2eTest, RegularUserViewsACardAndAnAccountFromTheMenu) {
  const api::MapDef& menu = online::menu::kKonav1a;
  const api::MapDef& card = online::card::kKopls1a;
  const api::MapDef& account = online::account::kKoldg1a;
  SignOn(testing::kRegionUser, testing::kRegionUserPassword);
  ASSERT_EQ(FieldText(*t_, menu, "HDR-TRANID"), "KN00");

  TypeAt(menu, "MNU-OPTION", "4");
  Press("Enter()");
  ASSERT_EQ(FieldText(*t_, card, "HDR-TRANID"), "KC01");
  EXPECT_EQ(t_->Cursor(), At(card, "CV-ACCT-ID"));
  EXPECT_EQ(FieldText(*t_, card, "CV-EMBOSSED-NAME"), "");
  // Keys that break their rule: the message, the cursor on the field.
  TypeAt(card, "CV-ACCT-ID", "1234");
  TypeAt(card, "CV-CARD-NUM", "9900013104278515");
  Press("Enter()");
  EXPECT_EQ(FieldText(*t_, card, "SCR-MESSAGE"), "Account ID must be a number of 11 digits...");
  EXPECT_EQ(t_->Cursor(), At(card, "CV-ACCT-ID"));
  // Now the account is well formed and the card number has 8 digits instead of 16, so the second
  // rule is the one that answers.
  TypeAt(card, "CV-ACCT-ID", "00000010001");
  TypeAt(card, "CV-CARD-NUM", "99000131");
  Press("Enter()");
  EXPECT_EQ(FieldText(*t_, card, "SCR-MESSAGE"), "Card Number must be a number of 16 digits...");
  EXPECT_EQ(t_->Cursor(), At(card, "CV-CARD-NUM"));
  // Sixteen digits pass the format rule, so this time the lookup of the record decides.
  TypeAt(card, "CV-CARD-NUM", "9900000000000000");
  Press("Enter()");
  EXPECT_EQ(FieldText(*t_, card, "SCR-MESSAGE"), "Card not found...");
  EXPECT_EQ(t_->Cursor(), At(card, "CV-CARD-NUM"));
  TypeAt(card, "CV-ACCT-ID", "00000010001");
  TypeAt(card, "CV-CARD-NUM", "9900013104278515");
  Press("Enter()");
  EXPECT_EQ(FieldText(*t_, card, "SCR-MESSAGE"), "");
  EXPECT_EQ(FieldText(*t_, card, "CV-EMBOSSED-NAME"), "ADA L. QUILLFEATHER");
  EXPECT_EQ(FieldText(*t_, card, "CV-ACTIVE-STATUS"), "Y");
  EXPECT_EQ(FieldText(*t_, card, "CV-ISSUE-DATE"), "2023-06-30");
  EXPECT_EQ(FieldText(*t_, card, "CV-EXPIRY-DATE"), "2028-06-30");
  // The second sample card of the account, typed with the account of another.
  TypeAt(card, "CV-ACCT-ID", "00000010002");
  TypeAt(card, "CV-CARD-NUM", "9900013104278697");
  Press("Enter()");
  EXPECT_EQ(FieldText(*t_, card, "SCR-MESSAGE"), "Card does not belong to this account...");
  // The card shown by the previous lookup must be gone; otherwise its name would stand beside a
  // message about a different card.
  EXPECT_EQ(FieldText(*t_, card, "CV-EMBOSSED-NAME"), "");
  Press("PF(3)");
  ASSERT_EQ(FieldText(*t_, menu, "HDR-TRANID"), "KN00");

  TypeAt(menu, "MNU-OPTION", "1");
  Press("Enter()");
  ASSERT_EQ(FieldText(*t_, account, "HDR-TRANID"), "KG01");
  EXPECT_EQ(t_->Cursor(), At(account, "AV-ACCT-ID"));
  TypeAt(account, "AV-ACCT-ID", "12345");
  Press("Enter()");
  EXPECT_EQ(FieldText(*t_, account, "SCR-MESSAGE"), "Account ID must be a number of 11 digits...");
  EXPECT_EQ(t_->Cursor(), At(account, "AV-ACCT-ID"));
  TypeAt(account, "AV-ACCT-ID", "00000010001");
  Press("Enter()");
  EXPECT_EQ(FieldText(*t_, account, "SCR-MESSAGE"), "");
  EXPECT_EQ(FieldText(*t_, account, "AV-ACTIVE-STATUS"), "Y");
  // The opening 1204.33, plus the cards' charges of 242.02, less their credits of 512.34.
  EXPECT_EQ(FieldText(*t_, account, "AV-CURR-BAL"), "+0000000934.01");
  EXPECT_EQ(FieldText(*t_, account, "AV-CREDIT-LIMIT"), "+0000012000.00");
  // These two totals are the same sums that lead to the balance: 1204.33 + 242.02 - 512.34 =
  // 934.01. A change to the sample's transactions for this account moves all three figures.
  EXPECT_EQ(FieldText(*t_, account, "AV-CURR-CYC-CREDIT"), "+0000000512.34");
  EXPECT_EQ(FieldText(*t_, account, "AV-CURR-CYC-DEBIT"), "+0000000242.02");
  EXPECT_EQ(FieldText(*t_, account, "AV-GROUP-ID"), "GOLD");
  EXPECT_EQ(FieldText(*t_, account, "AV-CUST-ID"), "100000001");
  EXPECT_EQ(FieldText(*t_, account, "AV-FIRST-NAME"), "Ada");
  EXPECT_EQ(FieldText(*t_, account, "AV-LAST-NAME"), "Quillfeather");
  EXPECT_EQ(FieldText(*t_, account, "AV-PHONE-1"), "(541) 555-0101");
  // Eleven digits again, so the format rule passes and the missing record gives the message.
  TypeAt(account, "AV-ACCT-ID", "00000099999");
  Press("Enter()");
  EXPECT_EQ(FieldText(*t_, account, "SCR-MESSAGE"), "Account not found...");
  Press("PF(3)");
  EXPECT_EQ(FieldText(*t_, menu, "HDR-TRANID"), "KN00");
}

TEST_F(OnlineE2eTest, AdministratorWalksTheFourOptions) {
  const api::MapDef& menu = online::menu::kKosup1a;
  // Runs in step with `transids`: option 1 is index 0 in both, so a new entry needs the same place
  // in each.
  const char* const programs[] = {"KOOPR00R", "KOOPR01R", "KOOPR02R", "KOOPR03R"};
  const char* const transids[] = {"KP00", "KP01", "KP02", "KP03"};
  for (int option = 1; option <= 4; ++option) {
    // The same checks run four times; the trace adds the program's name to a failure so that the
    // round can be told.
    SCOPED_TRACE(programs[option - 1]);
    SignOn(testing::kRegionAdmin, testing::kRegionAdminPassword);
    ASSERT_EQ(FieldText(*t_, menu, "HDR-TRANID"), "KS00");
    EXPECT_EQ(FieldText(*t_, menu, "MNU-LINE-01"), "01. User List (Security)");
    TypeAt(menu, "MNU-OPTION", std::to_string(option));
    Press("Enter()");
    // The build decides which outcome is right, so the test looks for the program's shared object
    // instead of assuming that it is there.
    const bool installed = std::filesystem::exists(std::string(QUORVANE_TEST_PROGRAM_DIR) + "/" +
                                                   programs[option - 1] + ".so");
    if (installed) {
      // The user administration program answers; PF3 brings the menu back,
      // and PF3 there the sign-on.
      EXPECT_NE(t_->Row(0).find(transids[option - 1]), std::string::npos) << t_->Row(0);
      Press("PF(3)");
      EXPECT_EQ(FieldText(*t_, menu, "HDR-TRANID"), "KS00");
      Press("PF(3)");
    } else {
      // Not part of this build: the abend line names the missing program;
      // the operator starts the sign-on again by its id.
      EXPECT_EQ(t_->StatusField(2), "U");
      // The text is 99 characters long: 80 fill the first row and 19 run on into the second, which
      // is why both rows are joined before comparing.
      EXPECT_EQ(Line(), std::string("Transaction KS00 program KOSUP01R abend AEI0: program ") +
                            programs[option - 1] + " is not installed; changes backed out");
      // Typed where the cursor stands and not through TypeAt, since this screen has no map whose
      // field could be addressed.
      ASSERT_TRUE(t_->Do("String(\"KL00\")").ok);
      Press("Enter()");
    }
    // Fatal because the next round begins by signing on and needs this screen.
    ASSERT_EQ(FieldText(*t_, online::signon::kKolgn0a, "HDR-TRANID"), "KL00");
  }
}

// Sample transaction ids first..last.
std::vector<std::string> Ids(int first, int last) {
  std::vector<std::string> ids;
  // Both ends are included: Ids(21, 25) gives five ids, Ids(12, 12) one.
  for (int i = first; i <= last; ++i) {
    char id[17];
    std::snprintf(id, sizeof id, "%016d", i);
    ids.emplace_back(id);
  }
  return ids;
}

TEST_F(OnlineE2eTest, RegularUserPagesThroughTheTransactionList) {
  const api::MapDef& menu = online::menu::kKonav1a;
  const api::MapDef& list = online::transaction::kKopst0a;
  const api::MapDef& view = online::transaction::kKopst1a;
  const char* const kIds = "TL-ID-%02d";
  SignOn(testing::kRegionUser, testing::kRegionUserPassword);
  TypeAt(menu, "MNU-OPTION", "6");
  Press("Enter()");
  ASSERT_EQ(FieldText(*t_, list, "HDR-TRANID"), "KT00") << Line();
  EXPECT_EQ(Rows(list, kIds, 10), Ids(1, 10));
  EXPECT_EQ(FieldText(*t_, list, "TL-PAGE"), "1");
  // On the first page row and transaction number agree, so row 06 is the refund of 12.34.
  EXPECT_EQ(FieldText(*t_, list, "TL-AMOUNT-06"), "-00000012.34");
  EXPECT_EQ(t_->Cursor(), At(list, "TL-START-ID"));
  Press("PF(8)");
  Press("PF(8)");
  // 25 transactions at ten a page make 1 to 10, 11 to 20 and 21 to 25, so two PF8 reach the last
  // page with five rows filled.
  EXPECT_EQ(Rows(list, kIds, 10), Ids(21, 25));
  EXPECT_EQ(FieldText(*t_, list, "TL-PAGE"), "3");
  Press("PF(8)");
  EXPECT_EQ(FieldText(*t_, list, "SCR-MESSAGE"), "No more entries after this page...");
  // PF8 on the last page answers with a message and leaves the rows as they were.
  EXPECT_EQ(Rows(list, kIds, 10), Ids(21, 25));
  Press("PF(7)");
  EXPECT_EQ(Rows(list, kIds, 10), Ids(11, 20));

  // A row chosen: the view shows it; its PF3 brings the same page back.
  TypeAt(list, "TL-SEL-02", "S");
  Press("Enter()");
  ASSERT_EQ(FieldText(*t_, view, "HDR-TRANID"), "KV01");
  EXPECT_EQ(FieldText(*t_, view, "TV-ID"), Ids(12, 12)[0]);
  Press("PF(3)");
  ASSERT_EQ(FieldText(*t_, list, "HDR-TRANID"), "KT00");
  EXPECT_EQ(Rows(list, kIds, 10), Ids(11, 20));
  EXPECT_EQ(FieldText(*t_, list, "TL-PAGE"), "2");

  // Start ids: one between, one past the end, one that is not 16 digits.
  TypeAt(list, "TL-START-ID", "0000000000000017");
  Press("Enter()");
  EXPECT_EQ(Rows(list, kIds, 10), Ids(17, 25));
  TypeAt(list, "TL-START-ID", "0000000000000999");
  Press("Enter()");
  EXPECT_EQ(FieldText(*t_, list, "SCR-MESSAGE"), "No entries to show...");
  // A start past the end does not clear the list: the rows of the last good start, 17 to 25, stay.
  EXPECT_EQ(Rows(list, kIds, 10), Ids(17, 25));
  TypeAt(list, "TL-START-ID", "12");
  Press("Enter()");
  EXPECT_EQ(FieldText(*t_, list, "SCR-MESSAGE"), "Tran ID must be a number of 16 digits...");
  EXPECT_EQ(t_->Cursor(), At(list, "TL-START-ID"));

  // Two rows chosen at once; then PF3 to the main menu.
  TypeAt(list, "TL-START-ID", "");
  TypeAt(list, "TL-SEL-01", "S");
  TypeAt(list, "TL-SEL-03", "S");
  Press("Enter()");
  EXPECT_EQ(FieldText(*t_, list, "SCR-MESSAGE"), "Select one entry at a time...");
  // Of the two marked rows, the first gets the cursor.
  EXPECT_EQ(t_->Cursor(), At(list, "TL-SEL-01"));
  Press("PF(3)");
  EXPECT_EQ(FieldText(*t_, menu, "HDR-TRANID"), "KN00");
}

TEST_F(OnlineE2eTest, RegularUserListsTheCardsOfAnAccount) {
  const api::MapDef& menu = online::menu::kKonav1a;
  const api::MapDef& list = online::card::kKopls0a;
  const char* const kCards = "CL-CARD-%02d";
  SignOn(testing::kRegionUser, testing::kRegionUserPassword);
  TypeAt(menu, "MNU-OPTION", "3");
  Press("Enter()");
  ASSERT_EQ(FieldText(*t_, list, "HDR-TRANID"), "KC00") << Line();
  EXPECT_EQ(Rows(list, kCards, 7).size(), 7u);
  Press("PF(8)");
  // Seven on the first page and two here: the sample holds nine cards.
  EXPECT_EQ(Rows(list, kCards, 7).size(), 2u);
  EXPECT_EQ(FieldText(*t_, list, "CL-PAGE"), "2");

  // The first account's three cards, through the account's cross-references.
  TypeAt(list, "CL-ACCT-FILTER", "00000010001");
  Press("Enter()");
  std::vector<std::string> cards = Rows(list, kCards, 7);
  // Fatal because `cards[1]` is used further down.
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_TRUE(std::is_sorted(cards.begin(), cards.end()));
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(FieldText(*t_, list, "CL-ACCT-0" + std::to_string(i)), "00000010001");
  }
  // One of them by its number too; then one of another account.
  TypeAt(list, "CL-CARD-FILTER", cards[1]);
  Press("Enter()");
  EXPECT_EQ(Rows(list, kCards, 7), std::vector<std::string>{cards[1]});
  // The card filter stays as typed, so account and card now contradict each other and nothing
  // matches.
  TypeAt(list, "CL-ACCT-FILTER", "00000010002");
  Press("Enter()");
  EXPECT_EQ(FieldText(*t_, list, "SCR-MESSAGE"), "No entries to show...");
  // Unlike the transaction list with a start past the end, a filter without a match empties the
  // rows.
  EXPECT_EQ(Rows(list, kCards, 7).size(), 0u);
  TypeAt(list, "CL-ACCT-FILTER", "123");
  Press("Enter()");
  EXPECT_EQ(FieldText(*t_, list, "SCR-MESSAGE"), "Account ID must be a number of 11 digits...");
  EXPECT_EQ(t_->Cursor(), At(list, "CL-ACCT-FILTER"));
  Press("PF(3)");
  EXPECT_EQ(FieldText(*t_, menu, "HDR-TRANID"), "KN00");
}

TEST_F(OnlineE2eTest, AdministratorGoesFromTheUserListToUpdateUserAndBack) {
  const api::MapDef& admin = online::menu::kKosup1a;
  const api::MapDef& list = online::security::kKoopr0a;
  const api::MapDef& update = online::security::kKoopr2a;
  SignOn(testing::kRegionAdmin, testing::kRegionAdminPassword);
  TypeAt(admin, "MNU-OPTION", "1");
  Press("Enter()");
  ASSERT_EQ(FieldText(*t_, list, "HDR-TRANID"), "KP00") << Line();
  // Two users are expected, the administrator first, so row 02 in the steps below is the regular
  // user.
  EXPECT_EQ(Rows(list, "UL-ID-%02d", 10),
            (std::vector<std::string>{testing::kRegionAdmin, testing::kRegionUser}));
  EXPECT_EQ(FieldText(*t_, list, "UL-TYPE-02"), "U");
  TypeAt(list, "UL-SEL-02", "X");
  Press("Enter()");
  EXPECT_EQ(FieldText(*t_, list, "SCR-MESSAGE"), "Invalid selection. Valid codes are U and D...");
  // TypeAt erases the field first, so the rejected X does not stay in front of the U.
  TypeAt(list, "UL-SEL-02", "U");
  Press("Enter()");
  ASSERT_EQ(FieldText(*t_, update, "HDR-TRANID"), "KP02");
  EXPECT_EQ(FieldText(*t_, update, "UA-USER-ID"), testing::kRegionUser);
  Press("PF(3)");
  ASSERT_EQ(FieldText(*t_, list, "HDR-TRANID"), "KP00");
  EXPECT_EQ(Rows(list, "UL-ID-%02d", 10).size(), 2u);
  Press("PF(3)");
  EXPECT_EQ(FieldText(*t_, admin, "HDR-TRANID"), "KS00");
}

}  // namespace
}  // namespace quorvane
