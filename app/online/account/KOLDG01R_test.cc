// The account view through the in-process terminal, on real ACCTFILE,
// XREFFILE (read through its XREFACCT path) and CUSTFILE files.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/common/account_record.h"
#include "app/common/customer_record.h"
#include "app/common/fixed.h"
#include "app/common/xref_record.h"
#include "app/online/account/KOLDG01.h"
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

// The four ids are written with all 11 digits because they serve both as record keys and as what
// the operator types. Each leads the lookup down a different path after the account has been read.
constexpr const char* kAcct = "00000010001";            // two cards, two holders
constexpr const char* kNoCardAcct = "00000010002";      // no cross-reference
constexpr const char* kOneCardAcct = "00000010003";     // one card
constexpr const char* kLostHolderAcct = "00000010004";  // its holder is not in CUSTFILE

// Just the values that differ between tests; Account() fixes the dates, the group and the filler.
struct AccountValues {
  const char* id;
  const char* active;
  // The last two digits are the decimals, so 000000123456 stands for 1234.56. Account() copies
  // exactly 12 bytes, so each amount must have at least that many characters.
  const char* balance;  // the 12 zoned bytes of each amount
  const char* limit;
  const char* cash_limit;
  const char* cycle_credit;
  const char* cycle_debit;
};

// The record starts as all spaces, so a field not set here is blank and a short value such as GOLD
// is padded to its width. The filler gets a text that no test expects on the screen: a field
// filled from those bytes would fail its comparison.
std::string Account(const AccountValues& v) {
  common::AccountRecord r;
  std::memset(&r, ' ', sizeof r);
  Put(r.acct_id, v.id);
  Put(r.acct_active_status, v.active);
  std::memcpy(r.acct_curr_bal, v.balance, 12);
  std::memcpy(r.acct_credit_limit, v.limit, 12);
  std::memcpy(r.acct_cash_credit_limit, v.cash_limit, 12);
  Put(r.acct_open_date, "2015-06-12");
  Put(r.acct_expiraion_date, "2028-06-30");
  Put(r.acct_reissue_date, "2023-06-30");
  std::memcpy(r.acct_curr_cyc_credit, v.cycle_credit, 12);
  std::memcpy(r.acct_curr_cyc_debit, v.cycle_debit, 12);
  Put(r.acct_group_id, "GOLD");
  Put(r.acct_filler_1, "NOT-SHOWN");
  return views_test::Bytes(r);
}

// Every amount a different value, so that each field shows its own.
constexpr AccountValues kMain{
    kAcct, "Y", "000000123456", "000001200000", "000000300000", "000000050000", "000000019747"};

// Four records in ascending key order, kAcct first; the lookup test relies on that when it
// compares the file with Accounts()[0]. The given balance goes to kAcct alone. The others keep the
// amounts of kMain but have status N, so a test can tell which account is shown.
std::vector<std::string> Accounts(const char* balance = kMain.balance) {
  AccountValues main = kMain;
  main.balance = balance;
  AccountValues other = kMain;
  std::vector<std::string> out = {Account(main)};
  for (const char* id : {kNoCardAcct, kOneCardAcct, kLostHolderAcct}) {
    other.id = id;
    other.active = "N";
    out.push_back(Account(other));
  }
  return out;
}

// The values fill the first 36 bytes and the filler stays spaces, which makes the 50 bytes
// CreateFiles() declares for XREFFILE.
std::string Xref(std::string_view card, std::string_view cust, std::string_view acct) {
  common::XrefRecord r;
  std::memset(&r, ' ', sizeof r);
  Put(r.xref_card_num, card);
  Put(r.xref_cust_id, cust);
  Put(r.xref_acct_id, acct);
  return views_test::Bytes(r);
}

// kAcct's lower card number is held by the higher customer id: the customer
// shown is the first card's, not the lowest customer id.
std::vector<std::string> Xrefs() {
  // Two records share kAcct, so reading the path by that account takes the DUPKEY branch, which
  // the program accepts like a normal read. kNoCardAcct is absent here and gives NOTFND, and
  // customer 100000009 has no record in kCustomers.
  return {Xref("9900010000000017", "100000002", kAcct),
          Xref("9900010000000025", "100000001", kAcct),
          Xref("9900010000000033", "100000001", kOneCardAcct),
          Xref("9900010000000041", "100000009", kLostHolderAcct)};
}

struct CustomerValues {
  const char *id, *first, *middle, *last, *addr1, *addr2, *city, *state, *country, *zip, *phone1,
      *phone2, *birth, *score;
};
// The order matters: kCustomers[1] is 100000002, the holder of kAcct's lowest card number and
// therefore the customer expected for it.
constexpr CustomerValues kCustomers[] = {
    {"100000001", "Ada", "Lovell", "Quillfeather", "14 Larkspur Row", "Apt 3", "Ferncastle", "OR",
     "USA", "97999", "(541) 555-0101", "(541) 555-0111", "1984-03-17", "742"},
    // Every field as wide as it is.
    {"100000002", "Bartholomew-Alexander-Jon", "Montgomery-Fitzwilliam-Jr",
     "Underhay-Okonkwo-Brightwa", "220 Tinder Lane, Building 7, Staircase C, Floor 1a",
     "Care of the Ferncastle Community Post Office, Box9",
     "Saint Ferncastle-upon-the-Tidewater-and-Marsh ZZZ", "OR", "USA", "97999-1234",
     "(541) 555-0102", "(541) 555-0112", "1979-11-02", "688"},
};

// Built like Account(): spaces first, then the values, with a marker in the filler. CUSTFILE is
// created with records of 500 bytes and this 9-byte id as the key.
std::string Customer(const CustomerValues& c) {
  common::CustomerRecord r;
  std::memset(&r, ' ', sizeof r);
  Put(r.cust_id, c.id);
  Put(r.cust_first_name, c.first);
  Put(r.cust_middle_name, c.middle);
  Put(r.cust_last_name, c.last);
  Put(r.cust_addr_line_1, c.addr1);
  Put(r.cust_addr_line_2, c.addr2);
  Put(r.cust_addr_city, c.city);
  Put(r.cust_addr_state, c.state);
  Put(r.cust_addr_country, c.country);
  Put(r.cust_addr_zip, c.zip);
  Put(r.cust_phone_1, c.phone1);
  Put(r.cust_phone_2, c.phone2);
  Put(r.cust_date_of_birth, c.birth);
  Put(r.cust_credit_score, c.score);
  Put(r.cust_filler, "NOT-SHOWN");
  return views_test::Bytes(r);
}

std::vector<std::string> Customers() {
  std::vector<std::string> out;
  for (const CustomerValues& c : kCustomers) out.push_back(Customer(c));
  return out;
}

// The same ten fields that fill_account_fields_with_spaces() clears, and the table below has the
// fourteen of fill_customer_fields_with_spaces(). A field added to the screen belongs in its table
// too, or the blank checks pass it by.
const char* const kAccountFields[] = {
    "AV-ACTIVE-STATUS", "AV-CURR-BAL",          "AV-OPEN-DATE",    "AV-CREDIT-LIMIT",
    "AV-EXPIRY-DATE",   "AV-CASH-CREDIT-LIMIT", "AV-REISSUE-DATE", "AV-CURR-CYC-CREDIT",
    "AV-GROUP-ID",      "AV-CURR-CYC-DEBIT"};
const char* const kCustomerFields[] = {
    "AV-CUST-ID",   "AV-DATE-OF-BIRTH", "AV-FIRST-NAME",  "AV-CREDIT-SCORE", "AV-MIDDLE-NAME",
    "AV-LAST-NAME", "AV-ADDR-LINE-1",   "AV-ADDR-LINE-2", "AV-CITY",         "AV-REGION",
    "AV-COUNTRY",   "AV-POSTAL-CODE",   "AV-PHONE-1",     "AV-PHONE-2"};

// The expected values carry no padding, so they are compared with Field(), which leaves out
// trailing spaces; RawField() serves where the full width counts.
void ExpectCustomerShown(const TestTerminal& t, const CustomerValues& c) {
  EXPECT_EQ(t.Field("AV-CUST-ID"), c.id);
  EXPECT_EQ(t.Field("AV-FIRST-NAME"), c.first);
  EXPECT_EQ(t.Field("AV-MIDDLE-NAME"), c.middle);
  EXPECT_EQ(t.Field("AV-LAST-NAME"), c.last);
  EXPECT_EQ(t.Field("AV-ADDR-LINE-1"), c.addr1);
  EXPECT_EQ(t.Field("AV-ADDR-LINE-2"), c.addr2);
  EXPECT_EQ(t.Field("AV-CITY"), c.city);
  EXPECT_EQ(t.Field("AV-REGION"), c.state);
  EXPECT_EQ(t.Field("AV-COUNTRY"), c.country);
  EXPECT_EQ(t.Field("AV-POSTAL-CODE"), c.zip);
  EXPECT_EQ(t.Field("AV-PHONE-1"), c.phone1);
  EXPECT_EQ(t.Field("AV-PHONE-2"), c.phone2);
  EXPECT_EQ(t.Field("AV-DATE-OF-BIRTH"), c.birth);
  EXPECT_EQ(t.Field("AV-CREDIT-SCORE"), c.score);
}

// Taking the array by reference lets N be deduced, so tables of different lengths can be passed.
// The field's name is added to the failure text, since a loop would otherwise not tell which one
// was filled.
template <std::size_t N>
void ExpectBlank(const TestTerminal& t, const char* const (&fields)[N]) {
  for (const char* f : fields) EXPECT_EQ(t.Field(f), "") << f;
}

// The region counts the reads of ACCTFILE; `fail` picks reads that fail.
using FailPick = bool (*)(std::string_view dataset);
// The hook keeps the pointer to the counter, so the counter must outlive the region. It is atomic
// because the test's own thread may not be the one that runs the hook.
TestRegionOptions CountingOptions(std::atomic<int>* reads, FailPick fail = nullptr) {
  TestRegionOptions o = views_test::Options();
  o.fail = [reads, fail](FaultyFileStore::Op op, std::string_view ds, std::string_view) {
    // Operations other than a get are neither counted nor failed, so the files can be written even
    // when `fail` picks their data set.
    if (op != FaultyFileStore::Op::kGet) return false;
    // Counted before `fail` is asked, so a read that is made to fail counts as well.
    if (ds == "ACCTFILE") ++*reads;
    return fail != nullptr && fail(ds);
  };
  return o;
}

// The data sets of the view, each written when `with` names it.
void CreateFiles(TestRegion& region, std::string_view with = "ACCTFILE XREFFILE CUSTFILE",
                 const char* balance = kMain.balance) {
  // A plain substring search, which works because none of the three names is contained in another.
  // A data set left out is not created at all, which is how the failure cases get a missing file.
  if (with.find("ACCTFILE") != std::string_view::npos) {
    // The numbers are the record length and the key length; the key is at the start of the record
    // in all three files.
    region.CreateFile("ACCTFILE", 300, 11, Accounts(balance));
  }
  if (with.find("XREFFILE") != std::string_view::npos) {
    region.CreateFile("XREFFILE", 50, 16, Xrefs());
  }
  if (with.find("CUSTFILE") != std::string_view::npos) {
    region.CreateFile("CUSTFILE", 500, 9, Customers());
  }
}

// Gives each test a fresh region with all three files, a fixed clock and a count of the ACCTFILE
// reads. Tests that need a failing read, a missing file or another balance build their own region
// instead, because those choices are made before the files are written.
class AccountViewTest : public ::testing::Test {
 protected:
  AccountViewTest() : region_(CountingOptions(&account_reads_)), handoff_(region_) {
    // A fixed time makes the header predictable: 2024, 3, 7 is shown as 03/07/24. The hundredths,
    // 37, have no place in the header.
    region_.region().SetClock([] { return api::LocalTime{2024, 3, 7, 14, 5, 9, 37}; });
  }

  void SetUp() override { CreateFiles(region_); }

  // The view entered from the main menu, or with `area`.
  void Enter(TestTerminal& t,
             std::vector<unsigned char> area = Area("KN00", "KONAV01R", "USER01")) {
    // An ASSERT in a helper ends the helper, not the test that called it; the test goes on and its
    // own checks fail as well.
    ASSERT_TRUE(Handoff::Enter(t, "KOLDG01R", std::move(area)));
    ASSERT_TRUE(t.formatted()) << t.Text();
    // Proves that the view answered: without a signed-on user the sign-on screen would be here,
    // with KL00.
    ASSERT_EQ(t.RawField("HDR-TRANID"), "KG01");
  }

  // ENTER with `id` typed (nothing typed for nullptr).
  void LookUp(TestTerminal& t, const char* id) {
    if (id) t.Type("AV-ACCT-ID", id);
    ASSERT_TRUE(t.Press(aid::kEnter));
    ASSERT_TRUE(t.formatted()) << t.Text();
  }

  // Without a return event the answer is an empty vector, which cannot equal an area of 160 bytes,
  // so the comparison fails cleanly.
  std::vector<unsigned char> LastReturnedArea(const TestTerminal& t) {
    std::optional<monitor::TaskEvent> r = LastEvent(region_, t, Kind::kReturn);
    return r ? r->commarea : std::vector<unsigned char>{};
  }

  // Declared before region_, whose hook holds its address: members are built in this order and
  // destroyed in reverse, so the counter is there as long as the region is.
  std::atomic<int> account_reads_{0};
  TestRegion region_;
  Handoff handoff_;
};

TEST(AccountViewScreenTest, FieldsStayApartOnTheScreen) {
  views_test::ExpectFieldsApart(online::account::kKoldg1a);
}

TEST_F(AccountViewTest, FromTheMenuTheScreenIsEmptyWithTheCursorInTheAccountId) {
  TestTerminal t(region_);
  Enter(t);
  EXPECT_EQ(t.RawField("HDR-PROGRAM"), "KOLDG01R");
  EXPECT_EQ(t.RawField("HDR-DATE"), "03/07/24");
  EXPECT_EQ(t.CursorField(), "AV-ACCT-ID");
  EXPECT_EQ(t.Field("AV-ACCT-ID"), "");
  ExpectBlank(t, kAccountFields);
  ExpectBlank(t, kCustomerFields);
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "");
  // The common 160 bytes go on as they came but for the entry flag.
  std::vector<unsigned char> want = Area("KN00", "KONAV01R", "USER01");
  // Byte 33 is the entry flag. Once it is '1', the next task takes the branch that receives the
  // screen instead of showing it empty again.
  want[33] = '1';
  EXPECT_EQ(LastReturnedArea(t), want);
  EXPECT_EQ(LastEvent(region_, t, Kind::kReturn)->target, "KG01");
}

TEST_F(AccountViewTest, LookupShowsTheAccountAndItsFirstCardsHolder) {
  TestTerminal t(region_);
  Enter(t);
  LookUp(t, kAcct);
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "");
  EXPECT_EQ(t.CursorField(), "AV-ACCT-ID");
  EXPECT_EQ(t.Field("AV-ACCT-ID"), kAcct);
  EXPECT_EQ(t.Field("AV-ACTIVE-STATUS"), "Y");
  // From the stored 000000123456: the last two digits go behind the point, the ten before them are
  // kept with their zeros, and the sign is shown even when positive.
  EXPECT_EQ(t.Field("AV-CURR-BAL"), "+0000001234.56");
  EXPECT_EQ(t.Field("AV-CREDIT-LIMIT"), "+0000012000.00");
  EXPECT_EQ(t.Field("AV-CASH-CREDIT-LIMIT"), "+0000003000.00");
  EXPECT_EQ(t.Field("AV-CURR-CYC-CREDIT"), "+0000000500.00");
  EXPECT_EQ(t.Field("AV-CURR-CYC-DEBIT"), "+0000000197.47");
  EXPECT_EQ(t.Field("AV-OPEN-DATE"), "2015-06-12");
  EXPECT_EQ(t.Field("AV-EXPIRY-DATE"), "2028-06-30");
  EXPECT_EQ(t.Field("AV-REISSUE-DATE"), "2023-06-30");
  EXPECT_EQ(t.Field("AV-GROUP-ID"), "GOLD");
  // kAcct has two cards. 9900010000000017 is the lower number and belongs to 100000002, so that
  // customer is shown although 100000001 has the lower id.
  ExpectCustomerShown(t, kCustomers[1]);
  // The view only reads.
  EXPECT_EQ(region_.ReadRecord("ACCTFILE", kAcct), Accounts()[0]);
}

// One lookup and what it leaves on the screen. The read count tells a refused id from an unknown
// one: both show no account, but the first stops before ACCTFILE is read (0) and the second after
// it (1).
struct EnterCase {
  const char* what;
  const char* typed;  // nullptr: nothing typed
  const char* message;
  const char* active;   // AV-ACTIVE-STATUS shown, "" when the account is not shown
  const char* cust_id;  // AV-CUST-ID shown, "" for none
  int reads;            // of ACCTFILE
};

// GoogleTest finds this by argument-dependent lookup and prints the case's description; otherwise
// it would print the raw bytes of the struct.
void PrintTo(const EnterCase& c, std::ostream* os) { *os << c.what; }

class AccountViewEnterTest : public AccountViewTest,
                             public ::testing::WithParamInterface<EnterCase> {};

constexpr const char* kAcctRule = "Account ID must be a number of 11 digits...";

TEST_P(AccountViewEnterTest, EnterChecksTheIdAndShowsWhatThereIs) {
  const EnterCase& c = GetParam();
  TestTerminal t(region_);
  Enter(t);
  LookUp(t, c.typed);
  EXPECT_EQ(t.Field("SCR-MESSAGE"), c.message);
  if (*c.message) EXPECT_EQ(t.FieldColor("SCR-MESSAGE"), api::Color::kRed);
  EXPECT_EQ(t.CursorField(), "AV-ACCT-ID");
  std::string typed = c.typed ? c.typed : "";
  // For a value of spaces alone find_last_not_of() gives npos, and npos + 1 wraps to 0, so
  // everything is erased: four typed spaces are expected back as an empty field.
  typed.erase(typed.find_last_not_of(' ') + 1);
  EXPECT_EQ(t.Field("AV-ACCT-ID"), typed) << "the id stays as typed";
  EXPECT_EQ(t.Field("AV-ACTIVE-STATUS"), c.active);
  // The status doubles as the sign that the account is shown. All four accounts but for a changed
  // balance share kMain's amounts, so one expected balance serves every case here.
  if (*c.active) {
    EXPECT_EQ(t.Field("AV-CURR-BAL"), "+0000001234.56");
  } else {
    ExpectBlank(t, kAccountFields);
  }
  EXPECT_EQ(t.Field("AV-CUST-ID"), c.cust_id);
  if (!*c.cust_id) ExpectBlank(t, kCustomerFields);
  EXPECT_EQ(account_reads_, c.reads) << "an id that breaks its rule reads nothing";
}

// The letter, the inner space and the decimal point are each in a value of exactly 11 characters,
// so they fail for the character and not for the length; 10001 fails for the length alone. An
// account without a cross-reference is the one case with both a message and account fields.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountViewEnterTest,
    ::testing::Values(
        EnterCase{"two cards: the first card's holder", kAcct, "", "Y", "100000002", 1},
        EnterCase{"one card", kOneCardAcct, "", "N", "100000001", 1},
        EnterCase{"nothing typed", nullptr, kAcctRule, "", "", 0},
        EnterCase{"spaces", "    ", kAcctRule, "", "", 0},
        EnterCase{"too short", "10001", kAcctRule, "", "", 0},
        EnterCase{"a letter", "0000001000l", kAcctRule, "", "", 0},
        EnterCase{"a space inside", "00000 10001", kAcctRule, "", "", 0},
        EnterCase{"a decimal point", "0000010.001", kAcctRule, "", "", 0},
        EnterCase{"no such account", "00000099999", "Account not found...", "", "", 1},
        EnterCase{"no cross-reference: the account alone", kNoCardAcct,
                  "No customer is linked to this account...", "N", "", 1}),
    [](const auto& info) {
      // Test names may not hold spaces or punctuation, so "one card" becomes one_card. Two
      // descriptions that differ only in such characters would collide.
      std::string n = info.param.what;
      for (char& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST(AccountViewAmountTest, AccountAmountsShowAsFourteenCharacters) {
  // A negative amount has its sign in the last byte, where p to y stand for 0 to 9: in
  // 00000012345u the u is a 5, which gives -1234.55. Negative zero is shown with a plus. A value
  // with a space in it is not a number and fills the field with 14 asterisks.
  struct Case {
    const char* stored;  // ACCT-CURR-BAL, 12 zoned bytes
    const char* shown;
  } cases[] = {
      {"000000123456", "+0000001234.56"}, {"00000012345u", "-0000001234.55"},
      {"000000000000", "+0000000000.00"}, {"999999999999", "+9999999999.99"},
      {"99999999999y", "-9999999999.99"}, {"00000000000p", "+0000000000.00"},
      {"            ", "**************"}, {"0000001234 6", "**************"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    std::atomic<int> reads{0};
    TestRegion region(CountingOptions(&reads));
    Handoff handoff(region);
    CreateFiles(region, "ACCTFILE XREFFILE CUSTFILE", c.stored);
    TestTerminal t(region);
    ASSERT_TRUE(Handoff::Enter(t, "KOLDG01R", Area("KN00", "KONAV01R", "USER01")));
    t.Type("AV-ACCT-ID", kAcct);
    ASSERT_TRUE(t.Press(aid::kEnter));
    // RawField() keeps the full width, so the value has to be exactly 14 characters.
    EXPECT_EQ(t.RawField("AV-CURR-BAL"), c.shown);
    // The rest is shown whatever the balance holds.
    EXPECT_EQ(t.Field("SCR-MESSAGE"), "");
    EXPECT_EQ(t.Field("AV-CREDIT-LIMIT"), "+0000012000.00");
    EXPECT_EQ(t.Field("AV-CUST-ID"), "100000002");
  }
}

TEST(AccountViewFailureTest, UnexpectedResponsesGiveTheGeneralMessageAndAConsoleLine) {
  // The cases fail each of the program's three reads in turn, by a read error and by a missing
  // data set, and end with a missing customer record. The console text shows both response codes
  // as ten digits: 17 for the read error, 19 for the missing data set, 13 for the missing record.
  struct Case {
    const char* what;
    FailPick fail;
    std::string_view files;  // the data sets there are
    const char* account;
    const char* console;
  } cases[] = {
      {"account read error", [](std::string_view ds) { return ds == "ACCTFILE"; },
       "ACCTFILE XREFFILE CUSTFILE", kAcct, "RESP:0000000017REAS:0000000120"},
      {"no account file", nullptr, "XREFFILE CUSTFILE", kAcct, "RESP:0000000019REAS:0000000060"},
      {"cross-reference read error",
       [](std::string_view ds) { return ds == "XREFFILE" || ds == "XREFACCT"; },
       "ACCTFILE XREFFILE CUSTFILE", kAcct, "RESP:0000000017REAS:0000000120"},
      {"no cross-reference file", nullptr, "ACCTFILE CUSTFILE", kAcct,
       "RESP:0000000019REAS:0000000060"},
      {"customer read error", [](std::string_view ds) { return ds == "CUSTFILE"; },
       "ACCTFILE XREFFILE CUSTFILE", kAcct, "RESP:0000000017REAS:0000000120"},
      {"no customer file", nullptr, "ACCTFILE XREFFILE", kAcct, "RESP:0000000019REAS:0000000060"},
      {"the holder is not in the customer file", nullptr, "ACCTFILE XREFFILE CUSTFILE",
       kLostHolderAcct, "RESP:0000000013REAS:0000000080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> reads{0};
    TestRegion region(CountingOptions(&reads, c.fail));
    Handoff handoff(region);
    CreateFiles(region, c.files);
    TestTerminal t(region);
    ASSERT_TRUE(Handoff::Enter(t, "KOLDG01R", Area("KN00", "KONAV01R", "USER01")));
    t.Type("AV-ACCT-ID", c.account);
    ASSERT_TRUE(t.Press(aid::kEnter));
    ASSERT_TRUE(t.formatted()) << t.Text();
    EXPECT_EQ(t.Field("SCR-MESSAGE"), "Unable to lookup Account...");
    EXPECT_EQ(t.CursorField(), "AV-ACCT-ID");
    // Where the second or third read fails, the account's fields have already been filled. Blank
    // fields here show that lookup_failed() cleared them again.
    ExpectBlank(t, kAccountFields);
    ExpectBlank(t, kCustomerFields);
    EXPECT_TRUE(views_test::ConsoleHas(region, c.console)) << c.console;
    EXPECT_EQ(LastEvent(region, t, Kind::kReturn)->target, "KG01") << "the conversation goes on";
  }
}

TEST_F(AccountViewTest, Pf3GoesBackToTheSender) {
  struct Case {
    const char* what;
    // A std::string and not a C string, because eight binary zeros would end a C string at once
    // and compare as empty.
    std::string sender;  // CA-SENDER-PROGRAM as the area arrives
    const char* target;
  } cases[] = {
      {"to the menu", "KONAV01R", "KONAV01R"},
      {"to another sender", "KOPLS00R", "KOPLS00R"},
      {"spaces for a sender", std::string(8, ' '), "KONAV01R"},
      {"binary zeros for a sender", std::string(8, '\0'), "KONAV01R"},
      {"the view itself", "KOLDG01R", "KONAV01R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestTerminal t(region_);
    std::vector<unsigned char> area = Area("KN00", "", "USER01");
    // Bytes 4 to 11 are the sender's program. They are written directly so that zeros and spaces
    // arrive exactly as given.
    PutBytes(area, 4, c.sender);
    Enter(t, area);
    LookUp(t, kAcct);
    ASSERT_TRUE(t.Press(aid::kPf3));
    std::optional<monitor::TaskEvent> x = LastEvent(region_, t, Kind::kXctl, "KOLDG01R");
    ASSERT_TRUE(x.has_value());
    EXPECT_EQ(x->target, c.target);
    // The whole area is compared, so a byte changed by accident shows up too. Expected changes:
    // the view as sender in the first 12 bytes (transaction, then program), the target's name at
    // 16, and the entry flag back to '0', so that the target starts with its first entry. A sender
    // that is blank, zeros or the view itself is replaced by the main menu; going back to itself
    // would never leave the view.
    std::vector<unsigned char> want = area;
    PutBytes(want, 0, "KG01KOLDG01R");
    PutBytes(want, 16, c.target);
    want[33] = '0';
    EXPECT_EQ(x->commarea, want);
    if (std::string(c.target) == "KONAV01R") {
      ASSERT_TRUE(t.formatted()) << t.Text();
      EXPECT_EQ(t.RawField("HDR-TRANID"), "KN00");
    }
  }
}

TEST_F(AccountViewTest, OtherKeysAreInvalidAndChangeNothing) {
  for (unsigned char key :
       {aid::kClear, aid::kPa2, aid::kPf1, aid::kPf5, aid::kPf7, aid::kPf12, aid::kPf15}) {
    SCOPED_TRACE(int(key));
    TestTerminal t(region_);
    Enter(t);
    LookUp(t, kAcct);
    // The counter runs on over all keys of the loop, so the count after the lookup is the base for
    // the comparison, not zero.
    const int reads = account_reads_;
    ASSERT_TRUE(t.Press(key));
    ASSERT_TRUE(t.formatted()) << t.Text();
    EXPECT_EQ(t.RawField("HDR-TRANID"), "KG01");
    EXPECT_EQ(t.Field("SCR-MESSAGE"), "Invalid key pressed. Please see below...");
    EXPECT_EQ(t.CursorField(), "AV-ACCT-ID");
    EXPECT_EQ(account_reads_, reads) << "nothing read";
    // CLEAR and the PA keys send no field contents, so the program has no id to show again; after
    // a PF key the typed one stays.
    EXPECT_EQ(t.Field("AV-ACCT-ID"), aid::SendsNoData(key) ? "" : kAcct);
    EXPECT_FALSE(LastEvent(region_, t, Kind::kXctl, "KOLDG01R").has_value());
  }
}

TEST_F(AccountViewTest, WithoutASignedOnUserItGoesToTheSignon) {
  // The two guards at the start of main_para(): no area at all, reached by typing the transaction
  // id, and an area whose user id is blank.
  for (bool with_area : {false, true}) {
    SCOPED_TRACE(with_area ? "an area with a blank user id" : "no area");
    TestTerminal t(region_);
    if (with_area) {
      ASSERT_TRUE(Handoff::Enter(t, "KOLDG01R", Area("KN00", "KONAV01R", "")));
    } else {
      ASSERT_TRUE(t.Press(aid::kPf3));
      t.TypeText("KG01");
      ASSERT_TRUE(t.Press(aid::kEnter));
    }
    std::optional<monitor::TaskEvent> x = LastEvent(region_, t, Kind::kXctl, "KOLDG01R");
    ASSERT_TRUE(x.has_value());
    EXPECT_EQ(x->target, "KOLGN00R");
    // A full area is passed on even when none arrived, with the view named as the sender and the
    // sign-on program as the target.
    ASSERT_EQ(x->commarea.size(), 160u);
    EXPECT_EQ(views_test::Bytes(x->commarea, 0, 12), "KG01KOLDG01R");
    EXPECT_EQ(views_test::Bytes(x->commarea, 16, 8), "KOLGN00R");
    ASSERT_TRUE(t.formatted());
    EXPECT_EQ(t.RawField("HDR-TRANID"), "KL00");
  }
}

// The view reads without UPDATE: records other tasks hold for update are
// shown at once.
TEST_F(AccountViewTest, RecordsHeldForUpdateAreShownWithoutWaiting) {
  views_test::Holder holder(region_);
  TestTerminal h(region_, "holder");
  // Exactly the three records that a lookup of kAcct reads, held from a second terminal. They are
  // released only after the lookup has been checked, so a read with UPDATE would wait for
  // something that comes later.
  ASSERT_TRUE(holder.Hold(h, {{"ACCTFILE", kAcct, 300},
                              {"XREFFILE", "9900010000000017", 50},
                              {"CUSTFILE", "100000002", 500}}));
  TestTerminal t(region_);
  Enter(t);
  LookUp(t, kAcct);
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "");
  EXPECT_EQ(t.Field("AV-CURR-BAL"), "+0000001234.56");
  EXPECT_EQ(t.Field("AV-CUST-ID"), "100000002");
  ASSERT_TRUE(holder.Release(h));
  EXPECT_FALSE(views_test::ConsoleHas(region_, "QHOLDER: READ UPDATE"));
}

}  // namespace
}  // namespace quorvane
