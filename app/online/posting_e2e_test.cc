// Transaction add and bill payment end to end: the real s3270 emulator
// against a real `quorvane region` with its sample data, from the main
// menu's options. Each program's rules as a table of cases (what is typed,
// the message, the field with the cursor), the prompt before a change and
// the change itself, read back from the region's files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/account_record.h"
#include "app/common/amount.h"
#include "app/common/fixed.h"
#include "app/common/transaction_record.h"
#include "app/online/menu/KONAV01.h"
#include "app/online/online_e2e_test.h"
#include "app/online/payment/KOPAY00.h"
#include "app/online/signon/KOLGN00.h"
#include "app/online/transaction/KOPST01.h"
#include "app/online/transaction/KOPST02.h"
#include "app/platform/testing/region_process.h"
#include "app/platform/testing/scratch.h"

namespace quorvane {
namespace {

using online_e2e::At;
using online_e2e::FieldText;
using online_e2e::S3270;
using testing::RegionProcess;

// References to the map definitions, passed along with a field's name whenever the tests type into
// a screen, read it or look for its cursor. The maps share names such as HDR-TRANID and
// SCR-MESSAGE, so a check must pass the map of the screen it expects.
const api::MapDef& kMenu = online::menu::kKonav1a;
const api::MapDef& kAdd = online::transaction::kKopst2a;
const api::MapDef& kPay = online::payment::kKopay0a;

// These values follow the region's sample data, and so do the expected transaction ids further
// down: a change of the sample data has to be carried over here.
constexpr const char* kAccount1 = "00000010001";           // three cards
constexpr const char* kAccount1Card = "9900013104278515";  // its lowest
// Serves two ways: typed with kAccount1 it is the mismatch case, typed alone it must bring up
// account 00000010002.
constexpr const char* kAccount2Card = "9900014029155374";  // the card of 00000010002
constexpr const char* kClosedAccount = "00000010006";      // a balance of zero

// A record of a data set of the region, by its key; nothing when absent.
std::optional<std::string> Record(const RegionProcess& region, const std::string& dataset,
                                  const std::string& key) {
  // Reads the whole data set again on each call, so a test sees what the file holds at that moment
  // while the region is still running. The key is compared with the record's first bytes, so pass
  // it at full width: 11 digits for ACCTFILE, 16 for TRANSACT. A shorter key would match the first
  // record that begins with it.
  for (const std::string& r : testing::ReadAllRecords(region.data() / (dataset + ".db"))) {
    if (r.compare(0, key.size(), key) == 0) return r;
  }
  return std::nullopt;
}

// Gives a record's bytes as a value of its own, which stays usable after the string is gone.
// `Record` must be a trivially copyable layout of the stored bytes; inside this template the name
// hides the function above.
template <typename Record>
Record As(const std::string& bytes) {
  Record r;
  // A length that differs from the layout fails the test here, and the min below keeps the copy
  // within the shorter of the two.
  EXPECT_EQ(bytes.size(), sizeof r);
  std::memcpy(&r, bytes.data(), std::min(bytes.size(), sizeof r));
  return r;
}

// Gives each test a region and an emulator of its own, signed on and standing at the main menu.
// Tests can therefore rely on starting balances and on the first id handed out, and what one test
// adds does not reach the next.
class PostingE2eTest : public ::testing::Test {
 protected:
  PostingE2eTest() : region_(std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane") {}

  void SetUp() override {
    // Port 0 means that the region is not listening; its console goes into the failure, as that is
    // where the reason would be.
    ASSERT_NE(region_.port(), 0) << region_.console();
    t_ = std::make_unique<S3270>();
    ASSERT_TRUE(t_->Do("Connect(" + region_.address() + ")").ok) << region_.console();
    // The connection alone does not mean the sign-on screen has arrived. This waits up to 10
    // seconds for a field that takes input, so that the typing below has somewhere to go.
    ASSERT_TRUE(t_->Do("Wait(10,InputField)").ok);
    Type(online::signon::kKolgn0a, "SGN-USER-ID", testing::kRegionUser);
    Type(online::signon::kKolgn0a, "SGN-PASSWORD", testing::kRegionUserPassword);
    Press("Enter()");
    // Only the menu's own transaction id shows that the sign-on was accepted; Choose types into
    // the menu map and needs that screen up.
    ASSERT_EQ(FieldText(*t_, kMenu, "HDR-TRANID"), "KN00");
  }

  // The main menu's option; true when the program's screen shows.
  bool Choose(const char* option, const api::MapDef& map, const char* tranid) {
    // The menu must be showing. The result is returned instead of asserted because gtest's ASSERT
    // macros work only in functions returning void; callers wrap the call in ASSERT_TRUE.
    Type(kMenu, "MNU-OPTION", option);
    Press("Enter()");
    return FieldText(*t_, map, "HDR-TRANID") == tranid;
  }

  void Type(const api::MapDef& map, std::string_view field, const std::string& text) {
    online_e2e::TypeAt(*t_, map, field, text);
  }
  void Press(const std::string& key) { online_e2e::Press(*t_, key, region_.console()); }
  std::string Field(const api::MapDef& map, std::string_view name) {
    return FieldText(*t_, map, name);
  }
  std::string Message(const api::MapDef& map) { return Field(map, "SCR-MESSAGE"); }
  std::pair<int, int> Cursor() { return t_->Cursor(); }

  // Declared before t_ and so destroyed after it: the emulator goes first, while its region still
  // exists.
  RegionProcess region_;
  std::unique_ptr<S3270> t_;
};

// ---------------------------------------------------------------------------
// Transaction add.

using Fields = std::map<std::string, std::string>;

// A transaction that passes every rule, for the card's account.
Fields ValidTransaction() {
  // Lists all the fields the tests fill in, blank ones too, so that typing the set also wipes what
  // an earlier entry left. The card is blank so that the program has to find it, and the
  // confirmation is blank so that ENTER ends at the prompt and adds nothing.
  return {{"TA-ACCT-ID", kAccount1},
          {"TA-CARD-NUM", ""},
          {"TA-TYPE-CD", "01"},
          {"TA-CATEGORY", "5411"},
          {"TA-SOURCE", "POS TERM"},
          {"TA-DESC", "Groceries for the week"},
          {"TA-AMOUNT", "12.34"},
          {"TA-ORIG-DATE", "2024-03-28"},
          {"TA-PROC-DATE", "2024-03-29"},
          {"TA-MERCHANT-ID", "100200301"},
          {"TA-MERCHANT-NAME", "Larkspur Market"},
          {"TA-MERCHANT-CITY", "Ferncastle"},
          {"TA-MERCHANT-ZIP", "97999"},
          {"TA-CONFIRM", ""}};
}

// Starts each test on the transaction add screen, chosen as option 8 once the base fixture has
// reached the menu.
class TransactionAddE2eTest : public PostingE2eTest {
 protected:
  void SetUp() override {
    PostingE2eTest::SetUp();
    ASSERT_TRUE(Choose("8", kAdd, "KT02")) << online_e2e::Line(*t_);
  }
  // Every field typed afresh (`changes` over the valid transaction), ENTER.
  void Enter(const Fields& changes) {
    // For example {{"TA-AMOUNT", "12.345"}} leaves the other 13 fields valid, so the answer can
    // only be about the amount. A name not in the valid set is added to it and typed as well.
    Fields f = ValidTransaction();
    for (const auto& [name, text] : changes) f[name] = text;
    for (const auto& [name, text] : f) Type(kAdd, name, text);
    Press("Enter()");
  }
};

// Runs all cases on one screen in one session. Each departs from the valid transaction just enough
// to break one rule, and Enter types all fields again, so a case does not depend on the one before
// it.
TEST_F(TransactionAddE2eTest, EachRuleAnswersItsMessageWithTheCursorOnItsField) {
  // The two large amounts test different rules: 123456789 has nine integer digits and fails on its
  // form, while 99999999.99 has eight, passes that and is stopped by the credit limit. The limit
  // case also types Y, so an addition that slipped through would show in the record count at the
  // end.
  struct Case {
    const char* what;
    Fields typed;
    const char* message;
    const char* cursor;
  } cases[] = {
      {"neither account nor card",
       {{"TA-ACCT-ID", ""}},
       "Account ID or Card Number must be entered...",
       "TA-ACCT-ID"},
      {"an account id too short",
       {{"TA-ACCT-ID", "123"}},
       "Account ID must be a number of 11 digits...",
       "TA-ACCT-ID"},
      {"a card number with a letter",
       {{"TA-ACCT-ID", ""}, {"TA-CARD-NUM", "990001310427851X"}},
       "Card Number must be a number of 16 digits...",
       "TA-CARD-NUM"},
      {"no such card",
       {{"TA-ACCT-ID", ""}, {"TA-CARD-NUM", "9999999999999999"}},
       "Card not found...",
       "TA-CARD-NUM"},
      {"an account without cards",
       {{"TA-ACCT-ID", "00000099999"}},
       "No card is linked to this account...",
       "TA-ACCT-ID"},
      {"a card of another account",
       {{"TA-CARD-NUM", kAccount2Card}},
       "Card does not belong to this account...",
       "TA-CARD-NUM"},
      {"a type code of one digit",
       {{"TA-TYPE-CD", "1"}},
       "Type Code must be a number of 2 digits...",
       "TA-TYPE-CD"},
      {"a category with a letter",
       {{"TA-CATEGORY", "54A1"}},
       "Category must be a number of 4 digits...",
       "TA-CATEGORY"},
      {"no source", {{"TA-SOURCE", ""}}, "Source can NOT be empty...", "TA-SOURCE"},
      {"no description", {{"TA-DESC", ""}}, "Description can NOT be empty...", "TA-DESC"},
      {"three decimals",
       {{"TA-AMOUNT", "12.345"}},
       "Amount must be a number with at most 2 decimals...",
       "TA-AMOUNT"},
      {"nine integer digits",
       {{"TA-AMOUNT", "123456789"}},
       "Amount must be a number with at most 2 decimals...",
       "TA-AMOUNT"},
      {"no amount",
       {{"TA-AMOUNT", ""}},
       "Amount must be a number with at most 2 decimals...",
       "TA-AMOUNT"},
      {"a day not in the month",
       {{"TA-ORIG-DATE", "2024-02-30"}},
       "Orig Date is not a valid date (Datevalue error)...",
       "TA-ORIG-DATE"},
      {"month 13",
       {{"TA-PROC-DATE", "2024-13-01"}},
       "Proc Date is not a valid date (Invalid month)...",
       "TA-PROC-DATE"},
      {"no date",
       {{"TA-PROC-DATE", ""}},
       "Proc Date is not a valid date (Insufficient)...",
       "TA-PROC-DATE"},
      {"a date in another spelling",
       {{"TA-ORIG-DATE", "2024-3-5"}},
       "Orig Date must be in the form YYYY-MM-DD...",
       "TA-ORIG-DATE"},
      {"a merchant id too short",
       {{"TA-MERCHANT-ID", "12345"}},
       "Merchant ID must be a number of 9 digits...",
       "TA-MERCHANT-ID"},
      {"no merchant name",
       {{"TA-MERCHANT-NAME", ""}},
       "Merchant Name can NOT be empty...",
       "TA-MERCHANT-NAME"},
      {"no merchant city",
       {{"TA-MERCHANT-CITY", ""}},
       "Merchant City can NOT be empty...",
       "TA-MERCHANT-CITY"},
      {"no merchant zip",
       {{"TA-MERCHANT-ZIP", ""}},
       "Merchant Zip can NOT be empty...",
       "TA-MERCHANT-ZIP"},
      {"a charge above the credit limit",
       {{"TA-AMOUNT", "99999999.99"}, {"TA-CONFIRM", "Y"}},
       "Amount exceeds the available credit...",
       "TA-AMOUNT"},
      {"everything holds: the prompt",
       {},
       "Check the values and type Y to confirm...",
       "TA-CONFIRM"},
      {"N: the prompt again",
       {{"TA-CONFIRM", "N"}},
       "Check the values and type Y to confirm...",
       "TA-CONFIRM"},
  };
  const std::size_t before = testing::ReadAllRecords(region_.data() / "TRANSACT.db").size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Enter(c.typed);
    EXPECT_EQ(Message(kAdd), c.message);
    // The one case that types a description types a blank one, hence the empty string whenever
    // TA-DESC is among the changes. A case with other text there would need this expectation
    // changed.
    EXPECT_EQ(Cursor(), At(kAdd, c.cursor));
    // What was typed stays for the operator to correct.
    EXPECT_EQ(Field(kAdd, "TA-DESC"), c.typed.count("TA-DESC") ? "" : "Groceries for the week");
  }
  // Nothing was added.
  EXPECT_EQ(testing::ReadAllRecords(region_.data() / "TRANSACT.db").size(), before);
}

// Nothing is confirmed here: the program fills in the missing half of the pair before it prompts.
// The second entry blanks the account id, so 00000010002 has to come from the card and cannot be
// left over from the first entry.
TEST_F(TransactionAddE2eTest, AnAccountGetsItsLowestCardAndACardItsAccount) {
  Enter({});
  EXPECT_EQ(Field(kAdd, "TA-CARD-NUM"), kAccount1Card);
  Enter({{"TA-ACCT-ID", ""}, {"TA-CARD-NUM", kAccount2Card}});
  EXPECT_EQ(Field(kAdd, "TA-ACCT-ID"), "00000010002");
  EXPECT_EQ(Message(kAdd), "Check the values and type Y to confirm...");
}

TEST_F(TransactionAddE2eTest, YAddsTheTransactionUnderTheNextIdAndPostsTheAccount) {
  // Taken before anything is added; the sums at the end are measured against it.
  const auto before = As<common::AccountRecord>(*Record(region_, "ACCTFILE", kAccount1));
  // A charge, then a credit: each under the next id, each posted.
  struct Step {
    const char* amount;
    const char* id;
    std::int64_t cents;
  } steps[] = {{"12.34", "0000000000000026", 1234}, {"-7.5", "0000000000000027", -750}};
  // Both totals grow as positive numbers. The steps give debit 1234 and credit 750, the latter
  // from -7.5, which also shows that one decimal is read as tenths: -750 cents.
  std::int64_t debit = 0, credit = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.amount);
    // The first ENTER has a blank confirmation and must end at the prompt. Then only the y is
    // typed, so what gets added is what the screen kept, and a small y counts as well as a
    // capital.
    Enter({{"TA-AMOUNT", s.amount}});
    ASSERT_EQ(Message(kAdd), "Check the values and type Y to confirm...");
    Type(kAdd, "TA-CONFIRM", "y");
    Press("Enter()");
    EXPECT_EQ(Message(kAdd), std::string("Transaction ") + s.id + " added...");
    // The fields are cleared for the next one.
    EXPECT_EQ(Field(kAdd, "TA-ACCT-ID"), "");
    EXPECT_EQ(Field(kAdd, "TA-AMOUNT"), "");
    EXPECT_EQ(Cursor(), At(kAdd, "TA-ACCT-ID"));
    // Read from the file after the message: an id on the screen is not enough, the record has to
    // be there under it.
    std::optional<std::string> txn = Record(region_, "TRANSACT", s.id);
    ASSERT_TRUE(txn.has_value());
    const auto t = As<common::TransactionRecord>(*txn);
    EXPECT_EQ(common::View(t.txn_card_number), kAccount1Card);
    EXPECT_EQ(common::GetZoned(t.txn_amount), s.cents);
    EXPECT_EQ(std::string(common::View(t.txn_detail_4)).substr(0, 22), "Groceries for the week");
    // Eleven characters, so that the blank after the date is checked too.
    EXPECT_EQ(std::string(common::View(t.txn_ts_1)).substr(0, 11), "2024-03-28 ");
    EXPECT_EQ(std::string(common::View(t.txn_ts_2)).substr(0, 11), "2024-03-29 ");
    (s.cents > 0 ? debit : credit) += s.cents > 0 ? s.cents : -s.cents;
  }
  const auto after = As<common::AccountRecord>(*Record(region_, "ACCTFILE", kAccount1));
  // 484 is 1234 - 750: the charge raises the balance and the credit lowers it.
  EXPECT_EQ(*common::GetZoned(after.acct_curr_bal), *common::GetZoned(before.acct_curr_bal) + 484);
  EXPECT_EQ(*common::GetZoned(after.acct_curr_cyc_debit),
            *common::GetZoned(before.acct_curr_cyc_debit) + debit);
  EXPECT_EQ(*common::GetZoned(after.acct_curr_cyc_credit),
            *common::GetZoned(before.acct_curr_cyc_credit) + credit);

  // The transaction view shows it; PF3 from here goes back to the menu.
  Press("PF(3)");
  ASSERT_EQ(Field(kMenu, "HDR-TRANID"), "KN00");
  ASSERT_TRUE(Choose("7", online::transaction::kKopst1a, "KV01"));
  Type(online::transaction::kKopst1a, "TV-ID-INPUT", "0000000000000026");
  Press("Enter()");
  // The 1234 cents of the first step, shown with a sign and eight integer digits.
  EXPECT_EQ(Field(online::transaction::kKopst1a, "TV-AMOUNT"), "+00000012.34");
}

// The transaction id at the end shows that the key was refused without leaving the screen.
TEST_F(TransactionAddE2eTest, OtherKeysAnswerInvalidKey) {
  Type(kAdd, "TA-ACCT-ID", kAccount1);
  Press("PF(5)");
  EXPECT_EQ(Message(kAdd), "Invalid key pressed. Please see below...");
  EXPECT_EQ(Field(kAdd, "HDR-TRANID"), "KT02");
}

// ---------------------------------------------------------------------------
// Bill payment.

class BillPaymentE2eTest : public PostingE2eTest {
 protected:
  void SetUp() override {
    PostingE2eTest::SetUp();
    ASSERT_TRUE(Choose("10", kPay, "KY00")) << online_e2e::Line(*t_);
    EXPECT_EQ(Cursor(), At(kPay, "BP-ACCT-ID"));
  }
  // Types both fields each time; an empty `confirm` blanks the field, so no earlier Y can count.
  void Enter(const std::string& account, const std::string& confirm) {
    Type(kPay, "BP-ACCT-ID", account);
    Type(kPay, "BP-CONFIRM", confirm);
    Press("Enter()");
  }
  // The account's balance as the files hold it, edited as the screen shows it.
  std::string StoredBalance(const std::string& account) {
    // The expected text comes from EditAmount, so comparing with it shows that screen and file
    // agree, not that the format is right; the tests that expect "+0000000000.00" literally pin
    // the format. That is 14 characters, the size of `edited`, which is turned into a string by
    // its length and not by a closing null.
    const auto a = As<common::AccountRecord>(*Record(region_, "ACCTFILE", account));
    char edited[14];
    common::EditAmount(edited, a.acct_curr_bal);
    return std::string(edited, sizeof edited);
  }
};

// The order of the last two cases matters: 00000010003 gets its Y straight after kAccount1 was
// offered, which shows that an offer holds for its own account only. A Y without an offer brings
// the prompt, not a payment.
TEST_F(BillPaymentE2eTest, EachRuleAnswersItsMessageWithTheCursorOnItsField) {
  struct Case {
    const char* what;
    std::string account, confirm;
    const char* message;
    const char* cursor;
    bool balance_shown;
  } cases[] = {
      {"no account id", "", "", "Account ID must be a number of 11 digits...", "BP-ACCT-ID", false},
      {"an account id too short", "1234", "Y", "Account ID must be a number of 11 digits...",
       "BP-ACCT-ID", false},
      {"no such account", "00000099999", "", "Account not found...", "BP-ACCT-ID", false},
      {"a balance of zero", kClosedAccount, "", "Nothing to pay: the balance is not above zero...",
       "BP-ACCT-ID", true},
      {"Y for a balance of zero", kClosedAccount, "Y",
       "Nothing to pay: the balance is not above zero...", "BP-ACCT-ID", true},
      {"a balance to pay: the prompt", kAccount1, "",
       "Type Y and press ENTER to pay the balance...", "BP-CONFIRM", true},
      {"Y for an account not offered yet: the prompt", "00000010003", "Y",
       "Type Y and press ENTER to pay the balance...", "BP-CONFIRM", true},
  };
  const std::size_t before = testing::ReadAllRecords(region_.data() / "TRANSACT.db").size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Enter(c.account, c.confirm);
    EXPECT_EQ(Message(kPay), c.message);
    EXPECT_EQ(Cursor(), At(kPay, c.cursor));
    // StoredBalance is called only where a balance is expected; for 00000099999 there is no
    // account record it could read.
    EXPECT_EQ(Field(kPay, "BP-CURR-BAL"), c.balance_shown ? StoredBalance(c.account) : "");
    // Blank after each answer, also after a typed Y, so the operator has to type it anew to pay.
    EXPECT_EQ(Field(kPay, "BP-CONFIRM"), "");
  }
  EXPECT_EQ(testing::ReadAllRecords(region_.data() / "TRANSACT.db").size(), before);
}

TEST_F(BillPaymentE2eTest, YPaysTheBalanceAsATransactionAndZeroesTheAccount) {
  const auto before = As<common::AccountRecord>(*Record(region_, "ACCTFILE", kAccount1));
  const std::int64_t balance = *common::GetZoned(before.acct_curr_bal);
  // With nothing owed the program would refuse, and the rest of the test would have no payment to
  // look at.
  ASSERT_GT(balance, 0);
  // Has to be read before the payment, which sets the stored balance to zero.
  const std::string shown = StoredBalance(kAccount1);
  Enter(kAccount1, "");
  EXPECT_EQ(Field(kPay, "BP-CURR-BAL"), shown);
  ASSERT_EQ(Message(kPay), "Type Y and press ENTER to pay the balance...");
  Type(kPay, "BP-CONFIRM", "Y");
  Press("Enter()");
  EXPECT_EQ(Message(kPay), "Payment of " + shown + " posted as transaction 0000000000000026...");
  EXPECT_EQ(Field(kPay, "BP-CURR-BAL"), "+0000000000.00");
  EXPECT_EQ(Cursor(), At(kPay, "BP-ACCT-ID"));

  const auto after = As<common::AccountRecord>(*Record(region_, "ACCTFILE", kAccount1));
  // GetZoned gives an optional, so a field that does not decode fails here and does not pass for
  // zero.
  EXPECT_EQ(common::GetZoned(after.acct_curr_bal), 0);
  // The payment counts as cycle credit by its full amount, while the cycle debit must keep the
  // very same bytes.
  EXPECT_EQ(*common::GetZoned(after.acct_curr_cyc_credit),
            *common::GetZoned(before.acct_curr_cyc_credit) + balance);
  EXPECT_EQ(common::View(after.acct_curr_cyc_debit), common::View(before.acct_curr_cyc_debit));
  std::optional<std::string> txn = Record(region_, "TRANSACT", "0000000000000026");
  ASSERT_TRUE(txn.has_value());
  const auto t = As<common::TransactionRecord>(*txn);
  EXPECT_EQ(common::View(t.txn_detail_1), "02");
  EXPECT_EQ(common::View(t.txn_detail_2), "0002");
  // View keeps the field's trailing blanks, which is why the padding is spelled out here and the
  // longer texts are cut with substr.
  EXPECT_EQ(std::string(common::View(t.txn_detail_3)), "ONLINE    ");
  EXPECT_EQ(std::string(common::View(t.txn_detail_4)).substr(0, 13), "BILL PAYMENT ");
  // Stored negative, as the credit in the transaction add test is: adding the transaction to the
  // old balance gives zero.
  EXPECT_EQ(common::GetZoned(t.txn_amount), -balance);
  EXPECT_EQ(common::View(t.txn_card_number), kAccount1Card);

  // Y again: the balance is paid, nothing more is written.
  Enter(kAccount1, "Y");
  EXPECT_EQ(Message(kPay), "Nothing to pay: the balance is not above zero...");
  // 27 would be the next id, so its absence shows that the second Y wrote no transaction.
  EXPECT_FALSE(Record(region_, "TRANSACT", "0000000000000027").has_value());
  Press("PF(3)");
  EXPECT_EQ(Field(kMenu, "HDR-TRANID"), "KN00");
}

// Takes one account through both programs in one session. SetUp has already opened bill payment,
// so the test first goes back to the menu.
TEST_F(BillPaymentE2eTest, AChargeAddedThenPaidInFull) {
  // Transaction add posts a charge; the payment pays the balance with it.
  Press("PF(3)");
  ASSERT_TRUE(Choose("8", kAdd, "KT02"));
  Fields f = ValidTransaction();
  f["TA-ACCT-ID"] = "00000010002";
  f["TA-AMOUNT"] = "100";
  // With Y typed at once the transaction is added on the first ENTER: unlike bill payment,
  // transaction add does not need its prompt shown before.
  f["TA-CONFIRM"] = "Y";
  for (const auto& [name, text] : f) Type(kAdd, name, text);
  Press("Enter()");
  ASSERT_EQ(Message(kAdd), "Transaction 0000000000000026 added...");
  // Read between the addition and the payment, so it includes the charge of 100; the screen must
  // offer this amount and not an older one.
  const std::string with_charge = StoredBalance("00000010002");
  Press("PF(3)");
  ASSERT_TRUE(Choose("10", kPay, "KY00"));
  Enter("00000010002", "");
  EXPECT_EQ(Field(kPay, "BP-CURR-BAL"), with_charge);
  Type(kPay, "BP-CONFIRM", "Y");
  Press("Enter()");
  // The payment gets 27 right after the charge's 26: both programs draw their ids from one
  // sequence.
  EXPECT_EQ(Message(kPay),
            "Payment of " + with_charge + " posted as transaction 0000000000000027...");
  EXPECT_EQ(StoredBalance("00000010002"), "+0000000000.00");
}

TEST_F(BillPaymentE2eTest, OtherKeysAnswerInvalidKey) {
  // Puts an offer on the screen first, so the wrong key is pressed while a payment waits for its
  // Y.
  Enter(kAccount1, "");
  Press("PF(12)");
  EXPECT_EQ(Message(kPay), "Invalid key pressed. Please see below...");
  EXPECT_EQ(Field(kPay, "HDR-TRANID"), "KY00");
}

}  // namespace
}  // namespace quorvane
