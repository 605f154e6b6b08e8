// The account update through the in-process terminal, on real ACCTFILE,
// XREFFILE (through XREFACCT) and CUSTFILE files and the real date service:
// the save as one unit of work over both records, amounts as stored, an
// account without a customer, and what the end-to-end walk cannot see.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/common/account_record.h"
#include "app/common/customer_record.h"
#include "app/common/xref_record.h"
#include "app/online/account/KOLDG02.h"
#include "app/online/update_test.h"
#include "app/online/views_test.h"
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
using testing::TestTerminal;
using views_test::Area;
using views_test::Put;

constexpr const char* kAcct = "00000010001";
constexpr const char* kNoCardAcct = "00000010002";
constexpr const char* kCust = "100000001";

std::string Account(const char* id) {
  common::AccountRecord r;
  std::memset(&r, ' ', sizeof r);
  Put(r.acct_id, id);
  Put(r.acct_active_status, "Y");
  Put(r.acct_curr_bal, "000000093401");
  Put(r.acct_credit_limit, "000001200000");
  Put(r.acct_cash_credit_limit, "000000300000");
  Put(r.acct_open_date, "2015-06-12");
  Put(r.acct_expiraion_date, "2028-06-30");
  Put(r.acct_reissue_date, "2023-06-30");
  Put(r.acct_curr_cyc_credit, "000000051234");
  Put(r.acct_curr_cyc_debit, "000000024202");
  Put(r.acct_group_id, "GOLD");
  Put(r.acct_filler_1, "NOT-SHOWN");
  return views_test::Bytes(r);
}

// Phone 1 as stored before its rule: without the punctuation.
std::string Customer() {
  common::CustomerRecord r;
  std::memset(&r, ' ', sizeof r);
  Put(r.cust_id, kCust);
  Put(r.cust_first_name, "Ada");
  Put(r.cust_middle_name, "Lovell");
  Put(r.cust_last_name, "Quillfeather");
  Put(r.cust_addr_line_1, "14 Larkspur Row");
  Put(r.cust_addr_city, "Ferncastle");
  Put(r.cust_addr_state, "OR");
  Put(r.cust_addr_country, "USA");
  Put(r.cust_addr_zip, "97999");
  Put(r.cust_phone_1, "5415550101");
  Put(r.cust_date_of_birth, "1984-03-17");
  Put(r.cust_credit_score, "742");
  Put(r.cust_filler, "NOT-SHOWN");
  return views_test::Bytes(r);
}

std::string Xref() {
  common::XrefRecord r;
  std::memset(&r, ' ', sizeof r);
  Put(r.xref_card_num, "9900010000000017");
  Put(r.xref_cust_id, kCust);
  Put(r.xref_acct_id, kAcct);
  return views_test::Bytes(r);
}

// `record` with `text` at `offset`.
std::string With(std::string record, std::size_t offset, std::string_view text) {
  record.replace(offset, text.size(), text);
  return record;
}

class AccountUpdateTest : public ::testing::Test {
 protected:
  AccountUpdateTest() : region_(update_test::Options()), handoff_(region_) {
    region_.region().SetClock([] { return api::LocalTime{2024, 3, 7, 14, 5, 9, 37}; });
    region_.CreateFile("ACCTFILE", 300, 11, {Account(kAcct), Account(kNoCardAcct)});
    region_.CreateFile("XREFFILE", 50, 16, {Xref()});
    region_.CreateFile("CUSTFILE", 500, 9, {Customer()});
  }

  // The update entered from the main menu, the account `id` looked up.
  void Show(TestTerminal& t, const char* id = kAcct) {
    ASSERT_TRUE(Handoff::Enter(t, "KOLDG02R", Area("KN00", "KONAV01R", "USER01")));
    ASSERT_EQ(t.RawField("HDR-TRANID"), "KG02") << t.Text();
    EXPECT_EQ(t.CursorField(), "AU-ACCT-ID");
    t.Type("AU-ACCT-ID", id);
    ASSERT_TRUE(t.Press(aid::kEnter));
  }

  // Both changes checked with ENTER, then PF5.
  void ChangeAndSave(TestTerminal& t) {
    t.Type("AU-CREDIT-LIMIT", "12345.5");
    t.Type("AU-CITY", "Saltmarsh Bay");
    ASSERT_TRUE(t.Press(aid::kEnter));
    ASSERT_EQ(t.Field("SCR-MESSAGE"), "Changes validated. Press PF5 to save or PF12 to cancel...");
    ASSERT_TRUE(t.Press(aid::kPf5));
  }

  void ExpectUnchanged() {
    EXPECT_EQ(region_.ReadRecord("ACCTFILE", kAcct), Account(kAcct));
    EXPECT_EQ(region_.ReadRecord("CUSTFILE", kCust), Customer());
  }

  TestRegion region_;
  Handoff handoff_;
};

TEST(AccountUpdateScreenTest, FieldsStayApartOnTheScreen) {
  views_test::ExpectFieldsApart(online::account::kKoldg2a);
}

// The account and the customer rewritten together; an amount typed as
// 12345.5 stored as zoned cents and shown as the view shows it; the stored
// phone from before its rule, not changed, saved as it was.
TEST_F(AccountUpdateTest, TheSaveRewritesTheAccountAndTheCustomer) {
  TestTerminal t(region_);
  Show(t);
  EXPECT_EQ(t.Field("AU-PHONE-1"), "5415550101");
  EXPECT_EQ(t.Field("AU-CURR-CYC-DEBIT"), "+0000000242.02");
  ChangeAndSave(t);
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "Changes saved...");
  EXPECT_EQ(t.FieldColor("SCR-MESSAGE"), api::Color::kGreen);
  EXPECT_EQ(t.Field("AU-CREDIT-LIMIT"), "+0000012345.50");
  // The cash limit of 3000.00 is above the new credit limit: a change that
  // breaks the rule between them is refused, on the cash limit.
  t.Type("AU-CREDIT-LIMIT", "1000");
  ASSERT_TRUE(t.Press(aid::kEnter));
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "Cash Credit Limit can not be above the Credit Limit...");
  EXPECT_EQ(t.CursorField(), "AU-CASH-CREDIT-LIMIT");

  EXPECT_EQ(
      region_.ReadRecord("ACCTFILE", kAcct),
      With(Account(kAcct), offsetof(common::AccountRecord, acct_credit_limit), "000001234550"));
  EXPECT_EQ(region_.ReadRecord("CUSTFILE", kCust),
            With(Customer(), offsetof(common::CustomerRecord, cust_addr_city), "Saltmarsh Bay"));
}

// One audit line for each record the save changed, naming the fields that
// differ from the record as read; none for the record left as it was.
struct AuditCase {
  const char* what;
  std::vector<std::pair<const char*, const char*>> typed;
  std::vector<std::string> lines;  // after the line's start
};

void PrintTo(const AuditCase& c, std::ostream* os) { *os << c.what; }

class AccountAuditTest : public AccountUpdateTest,
                         public ::testing::WithParamInterface<AuditCase> {};

TEST_P(AccountAuditTest, TheSaveWritesAnAuditLineForEachRecordChanged) {
  const AuditCase& c = GetParam();
  TestTerminal t(region_);
  Show(t);
  for (const auto& [field, text] : c.typed) t.Type(field, text);
  ASSERT_TRUE(t.Press(aid::kEnter));
  ASSERT_EQ(t.Field("SCR-MESSAGE"), "Changes validated. Press PF5 to save or PF12 to cancel...");
  ASSERT_TRUE(t.Press(aid::kPf5));
  ASSERT_EQ(t.Field("SCR-MESSAGE"), "Changes saved...");
  std::vector<std::string> expected;
  for (const std::string& l : c.lines) {
    expected.push_back(views_test::AuditLineStart(t, "update", "USER01", "KG02", "KOLDG02R") + l);
  }
  EXPECT_EQ(views_test::AuditLines(region_), expected);
}

const std::string kAcctLine = std::string("dataset=ACCTFILE key=") + kAcct + " fields=";
const std::string kCustLine = std::string("dataset=CUSTFILE key=") + kCust + " fields=";

INSTANTIATE_TEST_SUITE_P(
    Cases, AccountAuditTest,
    ::testing::Values(AuditCase{"both records",
                                {{"AU-CREDIT-LIMIT", "12345.5"}, {"AU-CITY", "Saltmarsh Bay"}},
                                {kAcctLine + "acct_credit_limit", kCustLine + "cust_addr_city"}},
                      AuditCase{"the account alone",
                                {{"AU-ACTIVE-STATUS", "N"},
                                 {"AU-GROUP-ID", "SILVER"},
                                 {"AU-REISSUE-DATE", "2024-01-31"}},
                                {kAcctLine + "acct_active_status,acct_reissue_date,acct_group_id"}},
                      AuditCase{"the customer alone",
                                {{"AU-FIRST-NAME", "Adelaide"}, {"AU-PHONE-2", "(541) 555-0199"}},
                                {kCustLine + "cust_first_name,cust_phone_2"}}));

// The customer's REWRITE fails after the account's went through: the
// account's is backed out, and neither record changes, even when no later
// REWRITE could put the account back either.
TEST_F(AccountUpdateTest, AFailedRewriteOfTheCustomerLeavesBothRecordsAsTheyWere) {
  struct Case {
    const char* what;
    bool later_rewrites_fail;
  } cases[] = {{"later rewrites work", false}, {"later rewrites fail too", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const update_test::RewriteFailure failure{"CUSTFILE", api::Response{api::kIoerr, 120},
                                              c.later_rewrites_fail};
    update_test::WrapProgram(region_, common::kAccountUpdate, failure);
    TestTerminal t(region_);
    Show(t);
    ChangeAndSave(t);
    EXPECT_EQ(t.Field("SCR-MESSAGE"), "Unable to update Account...");
    EXPECT_EQ(t.FieldColor("SCR-MESSAGE"), api::Color::kRed);
    EXPECT_TRUE(views_test::ConsoleHas(region_, "RESP:0000000017REAS:0000000120"));
    ExpectUnchanged();
    EXPECT_EQ(views_test::AuditLines(region_), std::vector<std::string>{}) << "nothing changed";
  }
}

TEST_F(AccountUpdateTest, AFailedRewriteOfTheAccountWritesNothing) {
  const update_test::RewriteFailure failure{"ACCTFILE", api::Response{api::kIoerr, 120}};
  update_test::WrapProgram(region_, common::kAccountUpdate, failure);
  TestTerminal t(region_);
  Show(t);
  ChangeAndSave(t);
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "Unable to update Account...");
  ExpectUnchanged();
}

// The task ends abnormally after the account's REWRITE: both backed out.
TEST_F(AccountUpdateTest, AnAbnormalEndAfterTheFirstRewriteLeavesBothRecordsAsTheyWere) {
  const update_test::RewriteFailure failure{"CUSTFILE", std::nullopt};
  update_test::WrapProgram(region_, common::kAccountUpdate, failure);
  TestTerminal t(region_);
  Show(t);
  t.Type("AU-CREDIT-LIMIT", "12345.5");
  t.Type("AU-CITY", "Saltmarsh Bay");
  ASSERT_TRUE(t.Press(aid::kEnter));
  ASSERT_TRUE(t.Press(aid::kPf5));
  EXPECT_FALSE(t.formatted());
  // The program runs under the test's wrapper, which the line names.
  EXPECT_EQ(t.Message(), "Transaction KG02 program QWRAPPED abend ASRA: changes backed out");
  ExpectUnchanged();
}

// Shown without a customer, as the view shows it; not open to a save.
TEST_F(AccountUpdateTest, AnAccountWithoutACustomerIsShownButNotSaved) {
  TestTerminal t(region_);
  Show(t, kNoCardAcct);
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "No customer is linked to this account...");
  EXPECT_EQ(t.Field("AU-CREDIT-LIMIT"), "+0000012000.00");
  EXPECT_EQ(t.Field("AU-CUST-ID"), "");
  t.Type("AU-GROUP-ID", "SILVER");
  ASSERT_TRUE(t.Press(aid::kPf5));
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "Press ENTER to look up the account first...");
  EXPECT_EQ(region_.ReadRecord("ACCTFILE", kNoCardAcct), Account(kNoCardAcct));
}

// PF3 goes back to the menu with what the area carries for other programs
// as it came.
TEST_F(AccountUpdateTest, Pf3GoesBackToTheMenuWithTheArea) {
  TestTerminal t(region_);
  Show(t);
  ChangeAndSave(t);
  ASSERT_TRUE(t.Press(aid::kPf3));
  EXPECT_EQ(t.RawField("HDR-TRANID"), "KN00");
  std::optional<monitor::TaskEvent> x = LastEvent(region_, t, Kind::kXctl, "KOLDG02R");
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ(x->target, "KONAV01R");
  EXPECT_EQ(views_test::Bytes(x->commarea, 0, 12), "KG02KOLDG02R");
  EXPECT_EQ(views_test::Bytes(x->commarea, 34, 126),
            views_test::Bytes(Area("KN00", "KONAV01R", "USER01"), 34, 126));
}

}  // namespace
}  // namespace quorvane
