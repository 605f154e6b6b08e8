// Transaction add and bill payment through the in-process region on real
// files, where tasks must meet in a chosen order: two terminals adding at
// once never share an id, two payments of one account at once pay once, a
// balance changed after it was shown is offered again; and a posting that
// fails, or a task that ends abnormally after its changes, leaves both
// files as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/common/account_record.h"
#include "app/common/commarea.h"
#include "app/common/fixed.h"
#include "app/common/transaction_record.h"
#include "app/common/xref_record.h"
#include "app/online/security/user_admin_test.h"
#include "app/online/views_test.h"
#include "app/platform/api/aid.h"
#include "app/platform/filestore/path_attributes.h"
#include "app/platform/testing/handoff.h"
#include "app/platform/testing/test_terminal.h"

namespace quorvane::posting_testing {
namespace {

namespace aid = api::aid;
using security_testing::Interposer;
using testing::TestRegion;
using testing::TestRegionOptions;
using testing::TestTerminal;

// The ids are kept as text in full key width, so the same constant serves as a record key, as
// input typed on a screen and as part of an expected audit line. Stored amounts are whole
// hundredths: 100.00 is 10000.
constexpr const char* kAccountA = "00000020001";  // 100.00, limit 1000.00
constexpr const char* kAccountB = "00000020002";  // 50.00, limit 500.00
constexpr const char* kCardA = "4000000000000001";
constexpr const char* kCardB = "4000000000000002";
// The answer TypedAdd expects from its first ENTER, before anything is posted.
constexpr const char* kPrompt = "Check the values and type Y to confirm...";

// Copies the record's memory as it lies, so it suits flat, fixed-layout records that hold no
// pointers. The region's files are filled and read back as such strings.
template <typename Record>
std::string Bytes(const Record& r) {
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}
// The reverse of Bytes. A wrong length is recorded as a test failure without stopping the test,
// and the copy is limited to the shorter of the two sizes so that it stays inside both buffers.
template <typename Record>
Record As(const std::string& bytes) {
  Record r;
  EXPECT_EQ(bytes.size(), sizeof r);
  std::memcpy(&r, bytes.data(), std::min(bytes.size(), sizeof r));
  return r;
}

// Builds one account record with amounts in hundredths. The blanks go in first, so fields not set
// here hold spaces rather than leftover memory. The cycle debit starts equal to the balance and
// the cycle credit at zero, which is why a full payment of account A is later expected to leave a
// cycle credit of exactly 10000.
std::string Account(const char* id, std::int64_t balance, std::int64_t limit) {
  common::AccountRecord r;
  std::memset(&r, ' ', sizeof r);
  common::MovePadded(r.acct_id, id);
  r.acct_active_status[0] = 'Y';
  common::PutZoned(r.acct_curr_bal, balance);
  common::PutZoned(r.acct_credit_limit, limit);
  common::PutZoned(r.acct_cash_credit_limit, limit / 4);
  common::PutZoned(r.acct_curr_cyc_credit, 0);
  common::PutZoned(r.acct_curr_cyc_debit, balance);
  return Bytes(r);
}

// Ties a card to its account. The add screen is given an account and no card, so the card number
// expected in a stored transaction follows from this record.
std::string Xref(const char* card, const char* account) {
  common::XrefRecord r;
  std::memset(&r, ' ', sizeof r);
  common::MovePadded(r.xref_card_num, card);
  common::MovePadded(r.xref_cust_id, "100000001");
  common::MovePadded(r.xref_acct_id, account);
  return Bytes(r);
}

// An existing transaction with just its key and an amount of 1.00; the rest is blanks. The id is
// padded with zeros to 16 digits, 3 becoming 0000000000000003, so that keys sort in the order of
// their numbers. The buffer has a 17th byte for the terminating null.
std::string Transaction(int id) {
  common::TransactionRecord r;
  std::memset(&r, ' ', sizeof r);
  char key[17];
  std::snprintf(key, sizeof key, "%016d", id);
  common::MovePadded(r.txn_id, key);
  common::PutZoned(r.txn_amount, 100);
  return Bytes(r);
}

TestRegionOptions Options() {
  TestRegionOptions o;
  o.program_dir = QUORVANE_TEST_PROGRAM_DIR;
  o.library_dir = QUORVANE_TEST_LIB_DIR;
  o.transactions = {{"KL00", "KOLGN00R"}, {"KT02", "KOPST02R"}, {"KY00", "KOPAY00R"}};
  // A second way into XREFFILE, keyed by the account id inside the record instead of the card
  // number at its start. Offset and length are taken from the struct, so they follow any change to
  // its layout.
  o.paths.push_back({"XREFACCT", "XREFFILE", offsetof(common::XrefRecord, xref_acct_id),
                     sizeof(common::XrefRecord::xref_acct_id), false});
  return o;
}

class PostingTest : public ::testing::Test {
 protected:
  PostingTest() : region_(Options()), handoff_(region_) {
    // A fixed clock makes the stored timestamps predictable. The last value is in hundredths of a
    // second: 37 appears as .370000 in the payment test.
    region_.region().SetClock([] { return api::LocalTime{2024, 3, 7, 14, 5, 9, 37}; });
    // The numbers are record length and key length. They must agree with the record structs, whose
    // bytes are loaded here.
    region_.CreateFile("ACCTFILE", 300, 11,
                       {Account(kAccountA, 10000, 100000), Account(kAccountB, 5000, 50000)});
    region_.CreateFile("XREFFILE", 50, 16, {Xref(kCardA, kAccountA), Xref(kCardB, kAccountB)});
    // Ids 1 to 3 exist at the start, so the first posting in a test is expected to get id 4 and
    // the file to hold 4 records after it.
    region_.CreateFile("TRANSACT", 350, 16, {Transaction(1), Transaction(2), Transaction(3)});
    // The wrapped program reaches the fixture's data through this global pointer, so it is set for
    // each test and cleared in the destructor, before wrapped_ itself is destroyed.
    security_testing::g_wrapped = &wrapped_;
  }
  ~PostingTest() override { security_testing::g_wrapped = nullptr; }

  // A terminal at `program`, entered from the main menu by a regular user.
  std::unique_ptr<TestTerminal> At(const std::string& program, const std::string& name) {
    common::ConversationArea ca;
    std::memset(&ca, ' ', sizeof ca);
    common::MovePadded(ca.ca_sender_tranid, "KN00");
    common::MovePadded(ca.ca_sender_program, "KONAV01R");
    common::MovePadded(ca.ca_user_id, "USER01");
    ca.ca_user_type[0] = 'U';
    ca.ca_entry_flag[0] = '0';
    std::vector<unsigned char> area(sizeof ca);
    std::memcpy(area.data(), &ca, sizeof ca);
    auto t = std::make_unique<TestTerminal>(region_, name);
    // EXPECT rather than ASSERT, here and in the helpers below that return a terminal: a fatal
    // assertion can be used only in a function returning void.
    EXPECT_TRUE(testing::Handoff::Enter(*t, program, area));
    return t;
  }

  // Transaction add with a transaction for `account` typed and confirmed.
  std::unique_ptr<TestTerminal> TypedAdd(const std::string& account, const std::string& amount,
                                         const std::string& name) {
    auto t = At("KOPST02R", name);
    for (auto [field, text] : std::vector<std::pair<const char*, std::string>>{
             {"TA-ACCT-ID", account},
             {"TA-TYPE-CD", "01"},
             {"TA-CATEGORY", "5411"},
             {"TA-SOURCE", "POS TERM"},
             {"TA-DESC", "Groceries"},
             {"TA-AMOUNT", amount},
             {"TA-ORIG-DATE", "2024-03-07"},
             {"TA-PROC-DATE", "2024-03-08"},
             {"TA-MERCHANT-ID", "100200301"},
             {"TA-MERCHANT-NAME", "Larkspur Market"},
             {"TA-MERCHANT-CITY", "Ferncastle"},
             {"TA-MERCHANT-ZIP", "97999"},
         }) {
      t->Type(field, text);
    }
    // The first ENTER checks the values and asks for confirmation. The Y typed afterwards is not
    // sent, so the caller chooses when the posting runs.
    EXPECT_TRUE(t->Press(aid::kEnter));
    EXPECT_EQ(t->Field("SCR-MESSAGE"), kPrompt);
    t->Type("TA-CONFIRM", "Y");
    return t;
  }

  // Bill payment with `account`'s balance offered and "Y" typed.
  std::unique_ptr<TestTerminal> OfferedPayment(const std::string& account,
                                               const std::string& name) {
    auto t = At("KOPAY00R", name);
    t->Type("BP-ACCT-ID", account);
    // This ENTER fetches and shows the balance without paying it. The payment happens at the
    // caller's next ENTER, and whatever changes the account in between makes the shown balance out
    // of date.
    EXPECT_TRUE(t->Press(aid::kEnter));
    EXPECT_EQ(t->Field("SCR-MESSAGE"), "Type Y and press ENTER to pay the balance...");
    t->Type("BP-CONFIRM", "Y");
    return t;
  }

  // `first` presses ENTER and stops at its commit, holding its records and
  // keys; `second` presses ENTER and waits for one of them; then `first`
  // goes on. Both answers are taken.
  void InOrder(TestTerminal& first, TestTerminal& second, const std::string& dataset) {
    // The pause must be set before the first terminal sends, or its commit could pass before there
    // is anything to stop it.
    region_.PauseNextCommit(dataset);
    first.Send(aid::kEnter);
    ASSERT_TRUE(region_.WaitCommitPaused());
    second.Send(aid::kEnter);
    // Going on before the second task is really waiting would let it start after the commit, and
    // the test would then pass without the two ever having met.
    ASSERT_TRUE(region_.WaitHoldWaiters(1));
    region_.ResumeCommit();
    ASSERT_TRUE(first.WaitScreen());
    ASSERT_TRUE(second.WaitScreen());
  }

  common::AccountRecord StoredAccount(const char* id) {
    return As<common::AccountRecord>(region_.ReadRecord("ACCTFILE", id).value_or(""));
  }
  // A balance that can't be read as a number gives -1, a value that no test here expects.
  std::int64_t Balance(const char* id) {
    return common::GetZoned(StoredAccount(id).acct_curr_bal).value_or(-1);
  }
  // Unlike StoredAccount, a missing record is a normal answer here: the failure tests check that
  // the transaction is absent.
  std::optional<common::TransactionRecord> StoredTransaction(const char* id) {
    std::optional<std::string> r = region_.ReadRecord("TRANSACT", id);
    if (!r) return std::nullopt;
    return As<common::TransactionRecord>(*r);
  }

  // The order of these members matters: handoff_ is built from region_, so region_ has to be
  // declared first.
  TestRegion region_;
  testing::Handoff handoff_;
  security_testing::Wrapped wrapped_;
};

TEST_F(PostingTest, TwoTerminalsAddingAtOnceGetTwoIds) {
  // Different accounts keep the two tasks from needing the same account record, so the new
  // transaction id is what they compete for.
  auto a = TypedAdd(kAccountA, "10", "a");
  auto b = TypedAdd(kAccountB, "20", "b");
  // A holds id 4 until its commit; B chose 4 too, finds it held and takes
  // the next without waiting for A: B's answer comes while A is stopped.
  region_.PauseNextCommit("TRANSACT");
  // Send returns without waiting for the answer, which can't come while the commit is stopped.
  // Press on this terminal would wait for it.
  a->Send(aid::kEnter);
  ASSERT_TRUE(region_.WaitCommitPaused());
  ASSERT_TRUE(b->Press(aid::kEnter));
  EXPECT_EQ(b->Field("SCR-MESSAGE"), "Transaction 0000000000000005 added...");
  region_.ResumeCommit();
  ASSERT_TRUE(a->WaitScreen());
  EXPECT_EQ(a->Field("SCR-MESSAGE"), "Transaction 0000000000000004 added...");
  std::optional<common::TransactionRecord> t4 = StoredTransaction("0000000000000004");
  std::optional<common::TransactionRecord> t5 = StoredTransaction("0000000000000005");
  ASSERT_TRUE(t4 && t5);
  EXPECT_EQ(common::View(t4->txn_card_number), kCardA);
  EXPECT_EQ(common::View(t5->txn_card_number), kCardB);
  // Each charge went to its own account: 10000 + 1000 for A and 5000 + 2000 for B.
  EXPECT_EQ(Balance(kAccountA), 11000);
  EXPECT_EQ(Balance(kAccountB), 7000);
}

TEST_F(PostingTest, ManyTerminalsAddingAtOnceNeverShareAnId) {
  constexpr int kTerminals = 6;
  std::vector<std::unique_ptr<TestTerminal>> ts;
  for (int i = 0; i < kTerminals; ++i) {
    ts.push_back(TypedAdd(i % 2 ? kAccountB : kAccountA, "1.01", "t" + std::to_string(i)));
  }
  // All terminals send before any answer is awaited, so that their tasks can overlap.
  for (auto& t : ts) t->Send(aid::kEnter);
  std::set<std::string> messages;
  for (auto& t : ts) {
    ASSERT_TRUE(t->WaitScreen());
    messages.insert(t->Field("SCR-MESSAGE"));
  }
  // Which terminal gets which id is left open, so the answers are compared as a set, ids 4 to 9. A
  // shared id would collapse into one entry and leave the set too small.
  std::set<std::string> expected;
  for (int id = 4; id < 4 + kTerminals; ++id) {
    char m[64];
    std::snprintf(m, sizeof m, "Transaction %016d added...", id);
    expected.insert(m);
  }
  EXPECT_EQ(messages, expected);
  EXPECT_EQ(region_.Count("TRANSACT"), 3u + kTerminals);
  // Six charges of 1.01 add 606 to the starting 15000. An update lost between tasks on the same
  // account would leave the sum short of 15606.
  EXPECT_EQ(Balance(kAccountA) + Balance(kAccountB), 15000 + kTerminals * 101);
}

TEST_F(PostingTest, TwoPaymentsOfOneAccountAtOncePayOnce) {
  auto a = OfferedPayment(kAccountA, "a");
  auto b = OfferedPayment(kAccountA, "b");
  // Both terminals have been offered 100.00 by now. The second waits for the account that the
  // first holds, then finds the balance already at zero, so it is told there is nothing to pay
  // instead of being offered a new amount.
  InOrder(*a, *b, "ACCTFILE");
  EXPECT_EQ(a->Field("SCR-MESSAGE"),
            "Payment of +0000000100.00 posted as transaction 0000000000000004...");
  EXPECT_EQ(b->Field("SCR-MESSAGE"), "Nothing to pay: the balance is not above zero...");
  EXPECT_EQ(b->Field("BP-CURR-BAL"), "+0000000000.00");
  EXPECT_EQ(region_.Count("TRANSACT"), 4u);
  const common::AccountRecord acct = StoredAccount(kAccountA);
  EXPECT_EQ(common::GetZoned(acct.acct_curr_bal), 0);
  EXPECT_EQ(common::GetZoned(acct.acct_curr_cyc_credit), 10000);
  std::optional<common::TransactionRecord> paid = StoredTransaction("0000000000000004");
  ASSERT_TRUE(paid.has_value());
  // A payment is stored as a negative amount, while the account's cycle credit grows by the
  // positive one.
  EXPECT_EQ(common::GetZoned(paid->txn_amount), -10000);
  EXPECT_EQ(std::string(common::View(paid->txn_ts_1)), "2024-03-07 14:05:09.370000");
}

TEST_F(PostingTest, ABalanceChangedAfterItWasShownIsOfferedAgain) {
  auto p = OfferedPayment(kAccountA, "payer");
  // The charge is posted between the offer and the payer's ENTER, raising the balance from 10000
  // to 12500.
  auto charge = TypedAdd(kAccountA, "25", "charge");
  ASSERT_TRUE(charge->Press(aid::kEnter));
  ASSERT_EQ(charge->Field("SCR-MESSAGE"), "Transaction 0000000000000004 added...");
  ASSERT_TRUE(p->Press(aid::kEnter));
  EXPECT_EQ(p->Field("SCR-MESSAGE"),
            "Record changed by another user. Review the values shown and save again...");
  EXPECT_EQ(p->Field("BP-CURR-BAL"), "+0000000125.00");
  EXPECT_EQ(p->CursorField(), "BP-CONFIRM");
  // The refused payment wrote nothing: the balance still includes the charge, and the fourth
  // transaction is the charge itself.
  EXPECT_EQ(Balance(kAccountA), 12500);
  EXPECT_EQ(region_.Count("TRANSACT"), 4u);
  // Y again: the balance shown is paid.
  p->Type("BP-CONFIRM", "Y");
  ASSERT_TRUE(p->Press(aid::kEnter));
  EXPECT_EQ(p->Field("SCR-MESSAGE"),
            "Payment of +0000000125.00 posted as transaction 0000000000000005...");
  EXPECT_EQ(Balance(kAccountA), 0);
}

// Each posting has two audit lines: the transaction added, with its card
// masked and its amount, then the account's fields the posting changed.
TEST_F(PostingTest, EachPostingWritesTheAuditLinesOfBothRecords) {
  // The cases run in order on the same files and build on each other: the payment is 110.00
  // because the first case added 10.00 to account A's 100.00. A negative add counts as a credit,
  // so it changes the cycle credit and not the debit.
  const struct {
    const char* what;
    bool payment;
    const char* account;
    const char* amount;  // typed for an add
    const char* card;    // the last four digits
    const char* txn_amount;
    const char* fields;
  } cases[] = {
      {"a charge", false, kAccountA, "10", "0001", "+000000010.00",
       "acct_curr_bal,acct_curr_cyc_debit"},
      {"a credit", false, kAccountB, "-7.5", "0002", "-000000007.50",
       "acct_curr_bal,acct_curr_cyc_credit"},
      {"a payment", true, kAccountA, nullptr, "0001", "-000000110.00",
       "acct_curr_bal,acct_curr_cyc_credit"},
  };
  std::vector<std::string> expected;
  // The last id already in the file. It is raised before use, so the cases get ids 4, 5 and 6.
  int id = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TestTerminal> t =
        c.payment ? OfferedPayment(c.account, "p") : TypedAdd(c.account, c.amount, "a");
    ASSERT_TRUE(t->Press(aid::kEnter));
    ASSERT_EQ(t->Field("SCR-MESSAGE").find("Unable"), std::string::npos) << t->Field("SCR-MESSAGE");
    char key[17];
    std::snprintf(key, sizeof key, "%016d", ++id);
    const char* tranid = c.payment ? "KY00" : "KT02";
    const char* program = c.payment ? "KOPAY00R" : "KOPST02R";
    expected.push_back(views_test::AuditLineStart(*t, "add", "USER01", tranid, program) +
                       "dataset=TRANSACT key=" + key + " txn_card_number=************" + c.card +
                       " txn_amount=" + c.txn_amount);
    expected.push_back(views_test::AuditLineStart(*t, "update", "USER01", tranid, program) +
                       "dataset=ACCTFILE key=" + c.account + " fields=" + c.fields +
                       " txn_id=" + key);
    // The region's audit lines pile up over the cases, so the whole list is compared each time.
    // This also catches an extra line or a wrong order.
    EXPECT_EQ(views_test::AuditLines(region_), expected);
  }
  // The masking has to hold for the entire console output and not just for the audit lines
  // compared above.
  for (const std::string& l : region_.ConsoleLines()) {
    EXPECT_EQ(l.find(kCardA), std::string::npos) << l;
    EXPECT_EQ(l.find(kCardB), std::string::npos) << l;
  }
}

// A posting that fails, or a task that ends abnormally after its WRITE and
// REWRITE: neither the transaction nor the account's change is kept.
struct FailureCase {
  const char* what;
  const char* program;
  const char* transid;
  bool abend;                 // else the account's REWRITE answers IOERR
  const char* answer;         // the message, or part of the abend line
  bool deletes_fail = false;  // every DELETE answers IOERR too: nothing is taken back by hand
};

// GoogleTest finds this overload by the parameter's type and prints the case's name instead of its
// raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class PostingFailureTest : public PostingTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PostingFailureTest, LeavesBothFilesAsTheyWere) {
  const FailureCase& c = GetParam();
  // The whole record is kept, so the comparison at the end covers every byte and not just the
  // balance.
  const std::string account_before = *region_.ReadRecord("ACCTFILE", kAccountA);
  std::unique_ptr<TestTerminal> t = std::string(c.program) == "KOPST02R"
                                        ? TypedAdd(kAccountA, "10", "t")
                                        : OfferedPayment(kAccountA, "t");
  // The wrapper goes in after the screen has been filled, so the ENTER that offered or checked the
  // values ran the program directly and just the posting goes through the plan. The real program's
  // entry is saved first, then the transaction id is pointed at QWRAP. The return type must stay a
  // reference: the plan set below has to be the one inside wrapped_.
  Interposer::Plan& plan = [&]() -> Interposer::Plan& {
    std::string why;
    const monitor::ProgramLibrary::Copy* copy = region_.region().programs().Find(c.program, &why);
    wrapped_.entry = copy != nullptr ? copy->entry : nullptr;
    EXPECT_NE(wrapped_.entry, nullptr) << why;
    region_.region().programs().Install("QWRAP", security_testing::WrappedProgram);
    region_.region().InstallTransaction(c.transid, "QWRAP");
    return wrapped_.plan;
  }();
  if (c.abend) {
    // The failure is placed at the SEND that follows the changes, so the task ends with both files
    // already written to.
    plan.fail_send_after_change = true;
  } else {
    plan.rewrite = api::Response{api::kIoerr, api::kResp2Ioerr};
  }
  // With DELETE failing too, the program can't remove its own new transaction, so the file can be
  // as it was only if the task's changes are backed out.
  if (c.deletes_fail) plan.remove = api::Response{api::kIoerr, api::kResp2Ioerr};
  ASSERT_TRUE(t->Press(aid::kEnter));
  // After an abend the program's map may not be on the screen, so the text is searched for part of
  // the line. Otherwise the message field must match in full.
  if (c.abend) {
    EXPECT_NE(t->Text().find(c.answer), std::string::npos) << t->Text();
  } else {
    EXPECT_EQ(t->Field("SCR-MESSAGE"), c.answer);
  }
  // The count alone would miss a record replaced by another, so the id the posting would have used
  // is looked up as well.
  EXPECT_EQ(region_.Count("TRANSACT"), 3u);
  EXPECT_FALSE(StoredTransaction("0000000000000004").has_value());
  EXPECT_EQ(*region_.ReadRecord("ACCTFILE", kAccountA), account_before);
}

// Both programs go through the same three failures: the rewrite fails, the task abends after its
// changes, and the rewrite and deletes fail together. The case name becomes part of the test name,
// so it must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Programs, PostingFailureTest,
    ::testing::Values(
        FailureCase{"add_rewrite_fails", "KOPST02R", "KT02", false, "Unable to add Transaction..."},
        FailureCase{"add_abends_after_its_changes", "KOPST02R", "KT02", true, "abend ASRA"},
        FailureCase{"payment_rewrite_fails", "KOPAY00R", "KY00", false,
                    "Unable to post the payment..."},
        FailureCase{"payment_abends_after_its_changes", "KOPAY00R", "KY00", true, "abend ASRA"},
        FailureCase{"add_rewrite_and_deletes_fail", "KOPST02R", "KT02", false,
                    "Unable to add Transaction...", true},
        FailureCase{"payment_rewrite_and_deletes_fail", "KOPAY00R", "KY00", false,
                    "Unable to post the payment...", true}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace quorvane::posting_testing
