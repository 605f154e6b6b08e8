// KOPST02R, transaction KT02: transaction add. The operator types an
// account id or a card number (the other comes from the card
// cross-references: an account's lowest card number, a card's account) and
// the transaction's fields. ENTER checks them all in screen order; when they
// hold and the confirmation is not "Y" the screen asks for it. With "Y" the
// task adds the transaction under the next id of TRANSACT and posts its
// amount to the account, both in the task's one unit of work: the account
// is read for update first, so that postings to one account take turns. A
// charge above the available credit is refused and nothing is written.
// PF3 goes back to the program that came here (the main menu).
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/common/account_record.h"
#include "app/common/amount.h"
#include "app/common/commarea.h"
#include "app/common/console_line.h"
#include "app/common/fixed.h"
#include "app/common/interaction_cycle.h"
#include "app/common/messages.h"
#include "app/common/programs.h"
#include "app/common/transaction_record.h"
#include "app/common/working_storage.h"
#include "app/common/xref_record.h"
#include "app/online/list/list.h"
#include "app/online/program_rules.h"
#include "app/online/transaction/KOPST02.h"
#include "app/online/transaction/posting.h"
#include "app/platform/api/aid.h"
#include "app/platform/api/cics.h"
#include "app/platform/api/export.h"

namespace {

using namespace quorvane;
using common::IsEmpty;
using common::MarkCursor;
using common::Move;
using common::SetError;
using online::transaction::Kopst2a;
namespace posting = online::transaction;

constexpr common::ProgramDef kProgram{common::kTransactionAdd, online::transaction::kKopst02,
                                      online::transaction::kKopst2a};

constexpr std::string_view kEnterAccountOrCard = "Account ID or Card Number must be entered...";
constexpr std::string_view kConfirmPrompt = "Check the values and type Y to confirm...";
constexpr std::string_view kOverLimit = "Amount exceeds the available credit...";
constexpr std::string_view kUnableToAdd = "Unable to add Transaction...";
// A posting whose balance or cycle amount would not fit the account record.
constexpr std::string_view kAccountCannotHold = "Amount is more than the account can hold...";

struct WorkingStorage {
  common::CommonWorkingFields common;
  std::int64_t ws_amount;  // cents, as typed
  common::XrefRecord xref_record;
  common::AccountRecord acct_record;
  common::TransactionRecord txn_record;
  common::ConversationArea commarea;
  Kopst2a screen;
};

// One task of transaction add; its member functions are the program's
// routines.
class Activation {
 public:
  explicit Activation(api::CommandInterface& cics)
      : cics_(cics), ws_{}, cycle_(cics, kProgram, ws_.common, ws_.commarea, ws_.screen) {}

  common::Exit main_para() {
    cycle_.start_interaction();
    if (!cycle_.has_area()) return online::ToSignon(cycle_, ws_.commarea);
    cycle_.take_area();
    if (IsEmpty(ws_.commarea.ca_user_id)) return online::ToSignon(cycle_, ws_.commarea);
    if (cycle_.begin_first_entry()) {
      MarkCursor(ws_.screen.ta_acct_id);
      send_trnadd_screen();
    } else {
      cycle_.receive_screen();
      switch (cycle_.eibaid()) {
        case api::aid::kEnter:
          process_enter_key();
          send_trnadd_screen();
          break;
        case api::aid::kPf3:
          return online::BackToSender(cycle_, ws_.commarea, common::kTransactionAdd.program,
                                      common::kMainMenu.program);
        default:
          SetError(ws_.common, common::kInvalidKeyMessage);
          MarkCursor(ws_.screen.ta_acct_id);
          send_trnadd_screen();
          break;
      }
    }
    return cycle_.return_transid();
  }

 private:
  // ENTER: every field checked in screen order (the first in error gets the
  // message and the cursor), the account and card resolved; then the prompt,
  // or with "Y" the transaction added.
  void process_enter_key() {
    if (!validate_key_fields() || !validate_data_fields()) return;
    if (!lookup_account(api::Update::kNo) || !check_credit()) return;
    if (common::UpperAscii(ws_.screen.ta_confirm.data[0]) != 'Y') {
      common::MovePadded(ws_.common.msg_buffer, kConfirmPrompt);
      ws_.screen.scr_message.color = common::kColorNeutral;
      MarkCursor(ws_.screen.ta_confirm);
      return;
    }
    add_transaction();
  }

  // The account id or the card number (or both, which must agree); the other
  // is filled in from the cross-references and shown.
  bool validate_key_fields() {
    Kopst2a& s = ws_.screen;
    const bool acct_typed = !IsEmpty(s.ta_acct_id.data);
    const bool card_typed = !IsEmpty(s.ta_card_num.data);
    if (!acct_typed && !card_typed) {
      SetError(ws_.common, kEnterAccountOrCard);
      MarkCursor(s.ta_acct_id);
      return false;
    }
    if (acct_typed && !online::CheckKeyNumber(ws_.common, s.ta_acct_id, "Account ID")) return false;
    if (card_typed && !online::CheckKeyNumber(ws_.common, s.ta_card_num, "Card Number")) {
      return false;
    }
    if (card_typed) {
      if (!read_xref_of_card()) return false;
      if (acct_typed && !common::SameBytes(ws_.xref_record.xref_acct_id, s.ta_acct_id.data)) {
        SetError(ws_.common, online::kCardNotOfAccount);
        MarkCursor(s.ta_card_num);
        return false;
      }
    } else {
      char acct_id[11];
      Move(acct_id, s.ta_acct_id.data);
      switch (posting::ReadFirstCardOfAccount(cics_, ws_.common, acct_id, ws_.xref_record)) {
        case api::kNormal:
          break;
        case api::kNotfnd:
          SetError(ws_.common, posting::kNoCardForAccount);
          MarkCursor(s.ta_acct_id);
          return false;
        default:
          SetError(ws_.common, online::kUnableToLookupAccount);
          MarkCursor(s.ta_acct_id);
          return false;
      }
    }
    Move(s.ta_acct_id.data, ws_.xref_record.xref_acct_id);
    Move(s.ta_card_num.data, ws_.xref_record.xref_card_num);
    return true;
  }

  bool read_xref_of_card() {
    Kopst2a& s = ws_.screen;
    char card[16];
    Move(card, s.ta_card_num.data);
    common::CopyResponse(
        ws_.common, cics_.Read(posting::kXrefFile, &ws_.xref_record, sizeof ws_.xref_record, card,
                               sizeof card, api::Update::kNo));
    switch (ws_.common.resp_code) {
      case api::kNormal:
        return true;
      case api::kNotfnd:
        SetError(ws_.common, online::kCardNotFound);
        break;
      default:
        common::WriteRespReasLine(cics_, ws_.common);
        SetError(ws_.common, online::kUnableToLookupCard);
        break;
    }
    MarkCursor(s.ta_card_num);
    return false;
  }

  // The transaction's own fields, in screen order.
  bool validate_data_fields() {
    Kopst2a& s = ws_.screen;
    common::CommonWorkingFields& ws = ws_.common;
    if (!online::CheckKeyNumber(ws, s.ta_type_cd, "Type Code") ||
        !online::CheckKeyNumber(ws, s.ta_category, "Category")) {
      return false;
    }
    if (IsEmpty(s.ta_source.data)) return field_error("Source can NOT be empty...", s.ta_source);
    if (IsEmpty(s.ta_desc.data)) return field_error("Description can NOT be empty...", s.ta_desc);
    std::optional<std::int64_t> cents = posting::CheckAmount(ws, "Amount", s.ta_amount, 8);
    if (!cents) return false;
    ws_.ws_amount = *cents;
    if (!posting::CheckDate(cics_, ws, "Orig Date", s.ta_orig_date) ||
        !posting::CheckDate(cics_, ws, "Proc Date", s.ta_proc_date) ||
        !online::CheckKeyNumber(ws, s.ta_merchant_id, "Merchant ID")) {
      return false;
    }
    if (IsEmpty(s.ta_merchant_name.data)) {
      return field_error("Merchant Name can NOT be empty...", s.ta_merchant_name);
    }
    if (IsEmpty(s.ta_merchant_city.data)) {
      return field_error("Merchant City can NOT be empty...", s.ta_merchant_city);
    }
    if (IsEmpty(s.ta_merchant_zip.data)) {
      return field_error("Merchant Zip can NOT be empty...", s.ta_merchant_zip);
    }
    return true;
  }

  template <std::size_t N>
  bool field_error(std::string_view message, common::MapField<N>& field) {
    SetError(ws_.common, message);
    MarkCursor(field);
    return false;
  }

  // The account of the cross-reference into ACCT-RECORD; for the posting,
  // read for update (held until the task ends).
  bool lookup_account(api::Update update) {
    common::CopyResponse(
        ws_.common,
        cics_.Read(posting::kAccountFile, &ws_.acct_record, sizeof ws_.acct_record,
                   ws_.xref_record.xref_acct_id, sizeof ws_.xref_record.xref_acct_id, update));
    switch (ws_.common.resp_code) {
      case api::kNormal:
        return true;
      case api::kNotfnd:
        return field_error(online::kAccountNotFound, ws_.screen.ta_acct_id);
      default:
        common::WriteRespReasLine(cics_, ws_.common);
        return field_error(online::kUnableToLookupAccount, ws_.screen.ta_acct_id);
    }
  }

  // A charge may take the balance up to the credit limit, not above it.
  bool check_credit() {
    if (ws_.ws_amount <= 0) return true;
    std::optional<std::int64_t> bal = common::GetZoned(ws_.acct_record.acct_curr_bal);
    std::optional<std::int64_t> limit = common::GetZoned(ws_.acct_record.acct_credit_limit);
    if (!bal || !limit) return field_error(online::kUnableToLookupAccount, ws_.screen.ta_acct_id);
    if (*bal + ws_.ws_amount > *limit) return field_error(kOverLimit, ws_.screen.ta_amount);
    return true;
  }

  // The unit of work: the account read for update and checked again under
  // its hold, the transaction written under a fresh id, the account posted.
  // When the posting fails SYNCPOINT ROLLBACK backs out the transaction, so
  // that the task commits neither.
  void add_transaction() {
    if (!lookup_account(api::Update::kYes) || !check_credit()) return;
    build_transaction();
    common::AccountRecord posted = ws_.acct_record;
    if (!posting::PostToAccount(posted, ws_.ws_amount)) {
      field_error(kAccountCannotHold, ws_.screen.ta_amount);
      return;
    }
    if (!posting::WriteNewTransaction(cics_, ws_.common, ws_.txn_record)) {
      field_error(kUnableToAdd, ws_.screen.ta_acct_id);
      return;
    }
    if (!posting::RewritePostedAccount(cics_, ws_.common, posted)) {
      field_error(kUnableToAdd, ws_.screen.ta_acct_id);
      return;
    }
    posting::AuditPosting(cics_, ws_.commarea, ws_.txn_record, ws_.acct_record, posted);
    initialize_all_fields();
    ws_.screen.scr_message.color = common::kColorGreen;
    (online::MessageText() << "Transaction " << common::View(ws_.txn_record.txn_id) << " added...")
        .SetMessage(ws_.common);
  }

  // TXN-RECORD from the screen: the typed fields, the card of the
  // cross-reference, the dates followed by the task's time.
  void build_transaction() {
    const Kopst2a& s = ws_.screen;
    common::TransactionRecord& t = ws_.txn_record;
    std::memset(&t, ' ', sizeof t);
    Move(t.txn_detail_1, s.ta_type_cd.data);
    Move(t.txn_detail_2, s.ta_category.data);
    take_typed(t.txn_detail_3, s.ta_source.data);
    take_typed(t.txn_detail_4, s.ta_desc.data);
    common::PutZoned(t.txn_amount, ws_.ws_amount);
    Move(t.txn_detail_5, s.ta_merchant_id.data);
    take_typed(t.txn_detail_6, s.ta_merchant_name.data);
    take_typed(t.txn_detail_7, s.ta_merchant_city.data);
    take_typed(t.txn_detail_8, s.ta_merchant_zip.data);
    Move(t.txn_card_number, ws_.xref_record.xref_card_num);
    const api::LocalTime now = cics_.AskTime();
    posting::PutTimestamp(t.txn_ts_1, s.ta_orig_date.data, now);
    posting::PutTimestamp(t.txn_ts_2, s.ta_proc_date.data, now);
  }

  // A typed field into a record field: binary zeros (untyped places) as
  // spaces, padded with spaces.
  template <std::size_t N, std::size_t M>
  static void take_typed(char (&to)[N], const char (&typed)[M]) {
    Move(to, typed);
    for (char& c : to) {
      if (c == '\0') c = ' ';
    }
  }

  void initialize_all_fields() {
    Kopst2a& s = ws_.screen;
    common::FillSpaces(s.ta_acct_id.data);
    common::FillSpaces(s.ta_card_num.data);
    common::FillSpaces(s.ta_type_cd.data);
    common::FillSpaces(s.ta_category.data);
    common::FillSpaces(s.ta_source.data);
    common::FillSpaces(s.ta_desc.data);
    common::FillSpaces(s.ta_amount.data);
    common::FillSpaces(s.ta_orig_date.data);
    common::FillSpaces(s.ta_proc_date.data);
    common::FillSpaces(s.ta_merchant_id.data);
    common::FillSpaces(s.ta_merchant_name.data);
    common::FillSpaces(s.ta_merchant_city.data);
    common::FillSpaces(s.ta_merchant_zip.data);
    common::FillSpaces(s.ta_confirm.data);
    MarkCursor(s.ta_acct_id);
  }

  void send_trnadd_screen() {
    cycle_.populate_header_info();
    cycle_.send_screen();
  }

  api::CommandInterface& cics_;
  WorkingStorage ws_;
  common::InteractionCycle<common::ConversationArea, Kopst2a> cycle_;
};

}  // namespace

extern "C" QUORVANE_API void KOPST02R(quorvane::api::CommandInterface& cics) {
  static_cast<void>(Activation(cics).main_para());
}

extern "C" QUORVANE_API const quorvane::api::MapSetDef* const* quorvane_mapsets() {
  static constexpr const quorvane::api::MapSetDef* kMapSets[] = {
      &quorvane::online::transaction::kKopst02, nullptr};
  return kMapSets;
}
