// End to end through the real s3270 emulator against a real `quorvane
// region` with its sample data: the regular user signs on, looks up every
// sample transaction in the transaction view and goes back out, and looks up
// a card and an account from the main menu (keys that break their rule and
// records not there among them); the administrator walks the administration
// menu's four options.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/online/account/KOLDG01.h"
#include "app/online/card/KOPLS01.h"
#include "app/online/menu/KONAV01.h"
#include "app/online/menu/KOSUP01.h"
#include "app/online/signon/KOLGN00.h"
#include "app/online/transaction/KOPST01.h"
#include "app/platform/testing/region_process.h"
#include "app/platform/testing/s3270_driver.h"

namespace quorvane {
namespace {

using terminal::testing::S3270;
using testing::RegionProcess;

constexpr int kSampleTransactions = 25;  // ids 0000000000000001 to ...025

// Where a field of a screen definition is: 0-based row and column.
std::pair<int, int> At(const api::MapDef& map, std::string_view name) {
  for (const api::FieldDef& f : map.fields) {
    if (f.name == name) return {f.row, f.col};
  }
  ADD_FAILURE() << "no field " << name;
  return {0, 0};
}

std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The text of a field as the terminal shows it.
std::string FieldText(S3270& t, const api::MapDef& map, std::string_view name) {
  for (const api::FieldDef& f : map.fields) {
    if (f.name != name) continue;
    std::string row = t.Screen()[f.row];
    row.resize(80, ' ');
    return Trim(row.substr(f.col, f.width));
  }
  ADD_FAILURE() << "no field " << name;
  return {};
}

class OnlineE2eTest : public ::testing::Test {
 protected:
  OnlineE2eTest() : region_(std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane") {}

  void SetUp() override {
    ASSERT_NE(region_.port(), 0) << region_.console();
    t_ = std::make_unique<S3270>();
    ASSERT_TRUE(t_->Do("Connect(" + region_.address() + ")").ok) << region_.console();
    ASSERT_TRUE(t_->Do("Wait(10,InputField)").ok);
  }

  // Types `text` at a field of `map` (over what it shows).
  void TypeAt(const api::MapDef& map, std::string_view field, const std::string& text) {
    auto [row, col] = At(map, field);
    ASSERT_TRUE(t_->Do("MoveCursor(" + std::to_string(row) + "," + std::to_string(col) + ")").ok);
    ASSERT_TRUE(t_->Do("EraseEOF()").ok);
    ASSERT_TRUE(t_->Do("String(\"" + text + "\")").ok);
  }

  // Presses a key and waits for the answer.
  void Press(const std::string& key) {
    ASSERT_TRUE(t_->Do(key).ok) << key;
    ASSERT_TRUE(t_->Do("Wait(5,Unlock)").ok) << key << region_.console();
  }

  void SignOn(const char* user, const char* password) {
    TypeAt(online::signon::kKolgn0a, "SGN-USER-ID", user);
    TypeAt(online::signon::kKolgn0a, "SGN-PASSWORD", password);
    Press("Enter()");
  }

  // Rows 0 and 1 of an unformatted screen, a text that wraps after 80.
  std::string Line() {
    std::vector<std::string> rows = t_->Screen();
    std::string r0 = rows[0];
    r0.resize(80, ' ');
    return Trim(r0 + rows[1]);
  }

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
  EXPECT_EQ(FieldText(*t_, view, "TV-ID"), "");

  for (int i = 1; i <= kSampleTransactions; ++i) {
    char id[17];
    std::snprintf(id, sizeof id, "%016d", i);
    TypeAt(view, "TV-ID-INPUT", id);
    Press("Enter()");
    EXPECT_EQ(FieldText(*t_, view, "SCR-MESSAGE"), "") << id;
    EXPECT_EQ(FieldText(*t_, view, "TV-ID"), id);
    EXPECT_EQ(FieldText(*t_, view, "TV-CARD-NUMBER").substr(0, 6), "990001") << id;
    const std::string amount = FieldText(*t_, view, "TV-AMOUNT");
    ASSERT_EQ(amount.size(), 12u) << id;
    EXPECT_TRUE(amount[0] == '+' || amount[0] == '-') << id << ": " << amount;
    EXPECT_EQ(amount[9], '.') << amount;
    EXPECT_EQ(FieldText(*t_, view, "TV-TS-1-DATE").substr(0, 8), "2024-03-") << id;
    EXPECT_EQ(t_->Cursor(), At(view, "TV-ID-INPUT")) << id;
  }
  // The sample's refund of 12.34, the sixth transaction.
  TypeAt(view, "TV-ID-INPUT", "0000000000000006");
  Press("Enter()");
  EXPECT_EQ(FieldText(*t_, view, "TV-AMOUNT"), "-00000012.34");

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
  TypeAt(card, "CV-ACCT-ID", "00000010001");
  TypeAt(card, "CV-CARD-NUM", "99000131");
  Press("Enter()");
  EXPECT_EQ(FieldText(*t_, card, "SCR-MESSAGE"), "Card Number must be a number of 16 digits...");
  EXPECT_EQ(t_->Cursor(), At(card, "CV-CARD-NUM"));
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
  EXPECT_EQ(FieldText(*t_, account, "AV-CURR-CYC-CREDIT"), "+0000000512.34");
  EXPECT_EQ(FieldText(*t_, account, "AV-CURR-CYC-DEBIT"), "+0000000242.02");
  EXPECT_EQ(FieldText(*t_, account, "AV-GROUP-ID"), "GOLD");
  EXPECT_EQ(FieldText(*t_, account, "AV-CUST-ID"), "100000001");
  EXPECT_EQ(FieldText(*t_, account, "AV-FIRST-NAME"), "Ada");
  EXPECT_EQ(FieldText(*t_, account, "AV-LAST-NAME"), "Quillfeather");
  EXPECT_EQ(FieldText(*t_, account, "AV-PHONE-1"), "(541) 555-0101");
  TypeAt(account, "AV-ACCT-ID", "00000099999");
  Press("Enter()");
  EXPECT_EQ(FieldText(*t_, account, "SCR-MESSAGE"), "Account not found...");
  Press("PF(3)");
  EXPECT_EQ(FieldText(*t_, menu, "HDR-TRANID"), "KN00");
}

TEST_F(OnlineE2eTest, AdministratorWalksTheFourOptions) {
  const api::MapDef& menu = online::menu::kKosup1a;
  const char* const programs[] = {"KOOPR00R", "KOOPR01R", "KOOPR02R", "KOOPR03R"};
  const char* const transids[] = {"", "KP01", "KP02", "KP03"};
  for (int option = 1; option <= 4; ++option) {
    SCOPED_TRACE(programs[option - 1]);
    SignOn(testing::kRegionAdmin, testing::kRegionAdminPassword);
    ASSERT_EQ(FieldText(*t_, menu, "HDR-TRANID"), "KS00");
    EXPECT_EQ(FieldText(*t_, menu, "MNU-LINE-01"), "01. User List (Security)");
    TypeAt(menu, "MNU-OPTION", std::to_string(option));
    Press("Enter()");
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
      EXPECT_EQ(Line(), std::string("Transaction KS00 program KOSUP01R abend AEI0: program ") +
                            programs[option - 1] + " is not installed; changes backed out");
      ASSERT_TRUE(t_->Do("String(\"KL00\")").ok);
      Press("Enter()");
    }
    ASSERT_EQ(FieldText(*t_, online::signon::kKolgn0a, "HDR-TRANID"), "KL00");
  }
}

}  // namespace
}  // namespace quorvane
