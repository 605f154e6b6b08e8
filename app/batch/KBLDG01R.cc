// KBLDG01R: lists the account master file ACCTFILE in ascending ACCT-ID
// order; each account as eleven labelled field lines, a line of hyphens and
// the whole 300-character record.
//
// Routines: the frame's, for this file (the main routine,
// 0000-ACCTFILE-OPEN, 1000-ACCTFILE-GET-NEXT, 9000-ACCTFILE-CLOSE,
// 9910-DISPLAY-IO-STATUS, 9999-ABEND-PROGRAM), and the per-record step
// 1100-DISPLAY-ACCT-RECORD.
#include <cstring>
#include <string_view>

#include "app/batch/listing_frame.h"
#include "app/common/account_record.h"
#include "app/common/fixed.h"

namespace {

using quorvane::common::AccountRecord;
using quorvane::common::View;

// Labels: the field name filled with spaces to 24 characters, then a colon.
constexpr std::string_view kLabelAcctId = "ACCT-ID                 :";
constexpr std::string_view kLabelActiveStatus = "ACCT-ACTIVE-STATUS      :";
constexpr std::string_view kLabelCurrBal = "ACCT-CURR-BAL           :";
constexpr std::string_view kLabelCreditLimit = "ACCT-CREDIT-LIMIT       :";
constexpr std::string_view kLabelCashCreditLimit = "ACCT-CASH-CREDIT-LIMIT  :";
constexpr std::string_view kLabelOpenDate = "ACCT-OPEN-DATE          :";
constexpr std::string_view kLabelExpiraionDate = "ACCT-EXPIRAION-DATE     :";
constexpr std::string_view kLabelReissueDate = "ACCT-REISSUE-DATE       :";
constexpr std::string_view kLabelCurrCycCredit = "ACCT-CURR-CYC-CREDIT    :";
constexpr std::string_view kLabelCurrCycDebit = "ACCT-CURR-CYC-DEBIT     :";
constexpr std::string_view kLabelGroupId = "ACCT-GROUP-ID           :";
constexpr std::string_view kHyphenLine = "-------------------------------------------------";

static_assert(kLabelAcctId.size() == 25 && kLabelActiveStatus.size() == 25 &&
              kLabelCurrBal.size() == 25 && kLabelCreditLimit.size() == 25 &&
              kLabelCashCreditLimit.size() == 25 && kLabelOpenDate.size() == 25 &&
              kLabelExpiraionDate.size() == 25 && kLabelReissueDate.size() == 25 &&
              kLabelCurrCycCredit.size() == 25 && kLabelCurrCycDebit.size() == 25 &&
              kLabelGroupId.size() == 25);
static_assert(kHyphenLine.size() == 49);

// 1100-DISPLAY-ACCT-RECORD: one labelled line per listed field, then the
// hyphen line; the main routine prints the whole record after it.
void p1100_display_acct_record(std::string_view record_area, quorvane::batchfile::JobStep& out) {
  AccountRecord r;
  std::memcpy(&r, record_area.data(), sizeof r);
  out.Display({kLabelAcctId, View(r.acct_id)});
  out.Display({kLabelActiveStatus, View(r.acct_active_status)});
  out.Display({kLabelCurrBal, View(r.acct_curr_bal)});
  out.Display({kLabelCreditLimit, View(r.acct_credit_limit)});
  out.Display({kLabelCashCreditLimit, View(r.acct_cash_credit_limit)});
  out.Display({kLabelOpenDate, View(r.acct_open_date)});
  out.Display({kLabelExpiraionDate, View(r.acct_expiraion_date)});
  out.Display({kLabelReissueDate, View(r.acct_reissue_date)});
  out.Display({kLabelCurrCycCredit, View(r.acct_curr_cyc_credit)});
  out.Display({kLabelCurrCycDebit, View(r.acct_curr_cyc_debit)});
  out.Display({kLabelGroupId, View(r.acct_group_id)});
  out.Display(kHyphenLine);
}

constexpr quorvane::batch::ListingDefinition kKbldg01r = {
    .program_name = "KBLDG01R",
    .file = {.assignment_name = "ACCTFILE",
             .record_length = quorvane::common::kAccountRecordLength,
             .key_length = quorvane::common::kAccountKeyLength},
    .open_error_line = "ERROR OPENING ACCTFILE",
    .read_error_line = "ERROR READING ACCOUNT FILE",
    .close_error_line = "ERROR CLOSING ACCOUNT FILE",
    .per_record_step = &p1100_display_acct_record,
};

}  // namespace

int main(int argc, char** argv, char** envp) {
  return quorvane::batch::ListingMain(kKbldg01r, argc, argv, envp);
}
