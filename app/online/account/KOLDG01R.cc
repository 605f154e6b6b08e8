// KOLDG01R, transaction KG01: the account view. Shows one account of
// ACCTFILE by its typed id, with the customer who holds it: the customer of
// the account's first card, found through the cross-reference path XREFACCT
// and read from CUSTFILE. PF3 goes back to whoever sent control here. The
// program only reads.
#include <string_view>

#include "app/common/account_record.h"
#include "app/common/amount.h"
#include "app/common/commarea.h"
#include "app/common/console_line.h"
#include "app/common/customer_record.h"
#include "app/common/fixed.h"
#include "app/common/interaction_cycle.h"
#include "app/common/messages.h"
#include "app/common/programs.h"
#include "app/common/working_storage.h"
#include "app/common/xref_record.h"
#include "app/online/account/KOLDG01.h"
#include "app/online/program_rules.h"
#include "app/platform/api/aid.h"
#include "app/platform/api/cics.h"
#include "app/platform/api/export.h"

namespace {

using namespace quorvane;
using common::EditAmount;
using common::FillSpaces;
using common::IsEmpty;
using common::MarkCursor;
using common::Move;
using common::SetError;
using common::View;
using online::account::Koldg1a;

constexpr common::ProgramDef kProgram{common::kAccountView, online::account::kKoldg01,
                                      online::account::kKoldg1a};

struct WorkingStorage {
  common::CommonWorkingFields common;
  char ws_acctfile_file[8];
  char ws_xrefacct_path[8];
  char ws_custfile_file[8];
  common::AccountRecord acct_record;
  common::XrefRecord xref_record;
  common::CustomerRecord cust_record;
  common::ConversationArea commarea;
  Koldg1a screen;
};

// One task of the account view; its member functions are the program's
// routines.
class Activation {
 public:
  explicit Activation(api::CommandInterface& cics)
      : cics_(cics), ws_{}, cycle_(cics, kProgram, ws_.common, ws_.commarea, ws_.screen) {
    Move(ws_.ws_acctfile_file, common::kAccountDataset);
    Move(ws_.ws_xrefacct_path, common::kXrefAccountPath);
    Move(ws_.ws_custfile_file, common::kCustomerDataset);
  }

  common::Exit main_para() {
    cycle_.start_interaction();
    if (!cycle_.has_area()) return online::ToSignon(cycle_, ws_.commarea);
    cycle_.take_area();
    if (IsEmpty(ws_.commarea.ca_user_id)) return online::ToSignon(cycle_, ws_.commarea);
    if (cycle_.begin_first_entry()) {
      MarkCursor(ws_.screen.av_acct_id);
      send_account_view_screen();
    } else {
      cycle_.receive_screen();
      switch (cycle_.eibaid()) {
        case api::aid::kEnter:
          process_enter_key();
          send_account_view_screen();
          break;
        case api::aid::kPf3:
          return online::BackToSender(cycle_, ws_.commarea, kProgram.id.program,
                                      common::kMainMenu.program);
        default:
          SetError(ws_.common, common::kInvalidKeyMessage);
          MarkCursor(ws_.screen.av_acct_id);
          send_account_view_screen();
          break;
      }
    }
    return cycle_.return_transid();
  }

 private:
  // ENTER: the account id checked (nothing is read while it is wrong), the
  // account read and shown, then its customer. An account without a
  // cross-reference is shown without a customer.
  void process_enter_key() {
    Koldg1a& s = ws_.screen;
    fill_account_fields_with_spaces();
    fill_customer_fields_with_spaces();
    MarkCursor(s.av_acct_id);
    if (!online::CheckKeyNumber(ws_.common, s.av_acct_id, "Account ID")) return;
    Move(ws_.acct_record.acct_id, s.av_acct_id.data);
    read_account_file();
    if (common::ErrorFound(ws_.common)) return;
    populate_account_fields();
    read_xref_by_account();
    if (common::ErrorFound(ws_.common)) return;
    read_customer_file();
    if (common::ErrorFound(ws_.common)) return;
    populate_customer_fields();
  }

  // READ ACCTFILE by ACCT-ID, without UPDATE.
  void read_account_file() {
    common::CopyResponse(ws_.common, cics_.Read(View(ws_.ws_acctfile_file), &ws_.acct_record,
                                                sizeof ws_.acct_record, ws_.acct_record.acct_id,
                                                sizeof ws_.acct_record.acct_id, api::Update::kNo));
    switch (ws_.common.resp_code) {
      case api::kNormal:
        break;
      case api::kNotfnd:
        SetError(ws_.common, online::kAccountNotFound);
        break;
      default:
        lookup_failed();
        break;
    }
  }

  // READ XREFACCT by the account id: the account's first cross-reference
  // in card number order. DUPKEY says that more cards follow; the first
  // one's holder is the customer shown.
  void read_xref_by_account() {
    common::CopyResponse(ws_.common, cics_.Read(View(ws_.ws_xrefacct_path), &ws_.xref_record,
                                                sizeof ws_.xref_record, ws_.acct_record.acct_id,
                                                sizeof ws_.acct_record.acct_id, api::Update::kNo));
    switch (ws_.common.resp_code) {
      case api::kNormal:
      case api::kDupkey:
        break;
      case api::kNotfnd:
        SetError(ws_.common, online::kNoCustomerLinked);
        break;
      default:
        lookup_failed();
        break;
    }
  }

  // READ CUSTFILE by XREF-CUST-ID, without UPDATE. A customer that the
  // cross-reference names is always there: NOTFND is a failure too.
  void read_customer_file() {
    Move(ws_.cust_record.cust_id, ws_.xref_record.xref_cust_id);
    common::CopyResponse(ws_.common, cics_.Read(View(ws_.ws_custfile_file), &ws_.cust_record,
                                                sizeof ws_.cust_record, ws_.cust_record.cust_id,
                                                sizeof ws_.cust_record.cust_id, api::Update::kNo));
    if (ws_.common.resp_code != api::kNormal) lookup_failed();
  }

  // An unexpected response: the console line, the general message, nothing
  // of the account shown.
  void lookup_failed() {
    common::WriteRespReasLine(cics_, ws_.common);
    SetError(ws_.common, online::kUnableToLookupAccount);
    fill_account_fields_with_spaces();
    fill_customer_fields_with_spaces();
  }

  void fill_account_fields_with_spaces() {
    Koldg1a& s = ws_.screen;
    FillSpaces(s.av_active_status.data);
    FillSpaces(s.av_curr_bal.data);
    FillSpaces(s.av_open_date.data);
    FillSpaces(s.av_credit_limit.data);
    FillSpaces(s.av_expiry_date.data);
    FillSpaces(s.av_cash_credit_limit.data);
    FillSpaces(s.av_reissue_date.data);
    FillSpaces(s.av_curr_cyc_credit.data);
    FillSpaces(s.av_group_id.data);
    FillSpaces(s.av_curr_cyc_debit.data);
  }

  void fill_customer_fields_with_spaces() {
    Koldg1a& s = ws_.screen;
    FillSpaces(s.av_cust_id.data);
    FillSpaces(s.av_date_of_birth.data);
    FillSpaces(s.av_first_name.data);
    FillSpaces(s.av_credit_score.data);
    FillSpaces(s.av_middle_name.data);
    FillSpaces(s.av_last_name.data);
    FillSpaces(s.av_addr_line_1.data);
    FillSpaces(s.av_addr_line_2.data);
    FillSpaces(s.av_city.data);
    FillSpaces(s.av_region.data);
    FillSpaces(s.av_country.data);
    FillSpaces(s.av_postal_code.data);
    FillSpaces(s.av_phone_1.data);
    FillSpaces(s.av_phone_2.data);
  }

  // Amounts as 14 characters: the sign, 10 integer digits, the point and 2
  // decimals (see EditAmount).
  void populate_account_fields() {
    Koldg1a& s = ws_.screen;
    const common::AccountRecord& r = ws_.acct_record;
    Move(s.av_active_status.data, r.acct_active_status);
    EditAmount(s.av_curr_bal.data, r.acct_curr_bal);
    Move(s.av_open_date.data, r.acct_open_date);
    EditAmount(s.av_credit_limit.data, r.acct_credit_limit);
    Move(s.av_expiry_date.data, r.acct_expiraion_date);
    EditAmount(s.av_cash_credit_limit.data, r.acct_cash_credit_limit);
    Move(s.av_reissue_date.data, r.acct_reissue_date);
    EditAmount(s.av_curr_cyc_credit.data, r.acct_curr_cyc_credit);
    Move(s.av_group_id.data, r.acct_group_id);
    EditAmount(s.av_curr_cyc_debit.data, r.acct_curr_cyc_debit);
  }

  void populate_customer_fields() {
    Koldg1a& s = ws_.screen;
    const common::CustomerRecord& r = ws_.cust_record;
    Move(s.av_cust_id.data, r.cust_id);
    Move(s.av_date_of_birth.data, r.cust_date_of_birth);
    Move(s.av_first_name.data, r.cust_first_name);
    Move(s.av_credit_score.data, r.cust_credit_score);
    Move(s.av_middle_name.data, r.cust_middle_name);
    Move(s.av_last_name.data, r.cust_last_name);
    Move(s.av_addr_line_1.data, r.cust_addr_line_1);
    Move(s.av_addr_line_2.data, r.cust_addr_line_2);
    Move(s.av_city.data, r.cust_addr_city);
    Move(s.av_region.data, r.cust_addr_state);
    Move(s.av_country.data, r.cust_addr_country);
    Move(s.av_postal_code.data, r.cust_addr_zip);
    Move(s.av_phone_1.data, r.cust_phone_1);
    Move(s.av_phone_2.data, r.cust_phone_2);
  }

  void send_account_view_screen() {
    cycle_.populate_header_info();
    cycle_.send_screen();
  }

  api::CommandInterface& cics_;
  WorkingStorage ws_;
  common::InteractionCycle<common::ConversationArea, Koldg1a> cycle_;
};

}  // namespace

extern "C" QUORVANE_API void KOLDG01R(quorvane::api::CommandInterface& cics) {
  static_cast<void>(Activation(cics).main_para());
}

extern "C" QUORVANE_API const quorvane::api::MapSetDef* const* quorvane_mapsets() {
  static constexpr const quorvane::api::MapSetDef* kMapSets[] = {
      &quorvane::online::account::kKoldg01, nullptr};
  return kMapSets;
}
