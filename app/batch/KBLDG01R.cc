// KBLDG01R: lists the account master file ACCTFILE in ascending ACCT-ID
// order; each account as eleven labelled field lines, a line of hyphens and
// the whole 300-character record.
//
// Routines: the main routine, 0000-ACCTFILE-OPEN, 1000-ACCTFILE-GET-NEXT,
// 1100-DISPLAY-ACCT-RECORD (the per-record step), 9000-ACCTFILE-CLOSE,
// 9910-DISPLAY-IO-STATUS, 9999-ABEND-PROGRAM.
#include <string_view>

#include "app/batch/listing_frame.h"
#include "app/common/account_record.h"
#include "app/common/fixed.h"

namespace {

using quorvane::batch::AccountRecord;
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

struct Kbldg01r {
  static constexpr quorvane::batch::ListingDefinition kDefinition = {
      .program_name = "KBLDG01R",
      .file = {.assignment_name = "ACCTFILE",
               .record_length = quorvane::batch::kAccountRecordLength,
               .key_length = quorvane::batch::kAccountKeyLength},
      .open_error_line = "ERROR OPENING ACCTFILE",
      .read_error_line = "ERROR READING ACCOUNT FILE",
      .close_error_line = "ERROR CLOSING ACCOUNT FILE",
  };
  static constexpr quorvane::batch::ListingRoutines<Kbldg01r> Routines() {
    return {
        .open = &Kbldg01r::p0000_acctfile_open,
        .get_next = &Kbldg01r::p1000_acctfile_get_next,
        .per_record_step = &Kbldg01r::p1100_display_acct_record,
        .close = &Kbldg01r::p9000_acctfile_close,
        .status_line = &Kbldg01r::p9910_display_io_status,
        .abend = &Kbldg01r::p9999_abend_program,
    };
  }

  quorvane::batch::ListingFrame<Kbldg01r, AccountRecord> frame;

  int main_routine() { return frame.main_routine(*this); }
  void p0000_acctfile_open() { frame.open_routine(*this); }
  void p1000_acctfile_get_next() { frame.get_next_routine(*this); }

  // One labelled line per listed field, then the hyphen line; the main
  // routine prints the whole record after it.
  void p1100_display_acct_record() {
    const AccountRecord& r = frame.record_area;
    quorvane::batchfile::JobStep& out = frame.step();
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

  void p9000_acctfile_close() { frame.close_routine(*this); }
  void p9910_display_io_status() { frame.status_line_routine(); }
  [[noreturn]] void p9999_abend_program() { frame.abend_routine(); }
};

}  // namespace

int main(int argc, char** argv, char** envp) {
  int usage = quorvane::batch::CheckNoArguments(Kbldg01r::kDefinition, argc, argv);
  if (usage >= 0) return usage;
  return quorvane::batch::RunListing<Kbldg01r>(envp);
}
