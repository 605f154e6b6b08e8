// KOPAY00R, transaction KY00: bill payment. ENTER with an account id shows
// the account's current balance and, when there is something to pay, asks
// for "Y"; the area keeps the account offered and the fingerprint of its
// record as shown. ENTER with "Y" for that account pays in one unit of work:
// the account read for update, a payment transaction of minus the balance
// read under that hold written under the next id of TRANSACT (to the
// account's lowest card), the account rewritten with a zero balance and the
// amount added to its cycle credit. Two payments of one account at once
// take turns on the hold: the first pays, the second finds nothing to pay.
// A balance changed otherwise since it was shown is shown again to confirm.
// PF3 goes back to the program that came here (the main menu).
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/common/account_record.h"
#include "app/common/amount.h"
#include "app/common/commarea.h"
#include "app/common/console_line.h"
#include "app/common/fingerprint.h"
#include "app/common/fixed.h"
#include "app/common/interaction_cycle.h"
#include "app/common/messages.h"
#include "app/common/programs.h"
#include "app/common/transaction_record.h"
#include "app/common/working_storage.h"
#include "app/common/xref_record.h"
#include "app/online/list/list.h"
#include "app/online/payment/KOPAY00.h"
#include "app/online/program_rules.h"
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
using online::payment::Kopay0a;
namespace posting = online::transaction;

constexpr common::ProgramDef kProgram{common::kBillPayment, online::payment::kKopay00,
                                      online::payment::kKopay0a};

constexpr std::string_view kPayPrompt = "Type Y and press ENTER to pay the balance...";
constexpr std::string_view kNothingToPay = "Nothing to pay: the balance is not above zero...";
constexpr std::string_view kUnableToPay = "Unable to post the payment...";
// A balance above what one transaction amount holds (9 integer digits).
constexpr std::string_view kTooLargeToPay = "Balance is more than one payment can hold...";

struct WorkingStorage {
  common::CommonWorkingFields common;
  char ws_acct_id[11];
  char ws_fingerprint[16];
  char ws_curr_bal[14];  // the edited balance
  char ws_paid[14];      // the edited amount paid
  std::int64_t ws_balance;
  common::XrefRecord xref_record;
  common::AccountRecord acct_record;
  common::TransactionRecord txn_record;
  common::PaymentArea commarea;
  Kopay0a screen;
};

// One task of bill payment; its member functions are the program's routines.
class Activation {
 public:
  explicit Activation(api::CommandInterface& cics)
      : cics_(cics), ws_{}, cycle_(cics, kProgram, ws_.common, ws_.commarea, ws_.screen) {}

  common::Exit main_para() {
    cycle_.start_interaction();
    if (!cycle_.has_area()) return online::ToSignon(cycle_, ws_.commarea);
    cycle_.take_area();
    if (IsEmpty(ca().ca_user_id)) return online::ToSignon(cycle_, ws_.commarea);
    if (cycle_.begin_first_entry()) {
      offer_nothing();
      MarkCursor(ws_.screen.bp_acct_id);
      send_billpay_screen();
    } else {
      cycle_.receive_screen();
      switch (cycle_.eibaid()) {
        case api::aid::kEnter:
          process_enter_key();
          send_billpay_screen();
          break;
        case api::aid::kPf3:
          return online::BackToSender(cycle_, ws_.commarea, common::kBillPayment.program,
                                      common::kMainMenu.program);
        default:
          SetError(ws_.common, common::kInvalidKeyMessage);
          MarkCursor(ws_.screen.bp_acct_id);
          send_billpay_screen();
          break;
      }
    }
    return cycle_.return_transid();
  }

 private:
  common::ConversationArea& ca() { return ws_.commarea.common; }

  // ENTER: "Y" for the account offered pays it; anything else shows the
  // typed account's balance (and offers it when above zero).
  void process_enter_key() {
    Kopay0a& s = ws_.screen;
    // A "Y" counts once: it never stays on the screen for the next ENTER.
    const bool confirmed = common::UpperAscii(s.bp_confirm.data[0]) == 'Y';
    common::FillSpaces(s.bp_confirm.data);
    if (!online::CheckKeyNumber(ws_.common, s.bp_acct_id, "Account ID")) {
      offer_nothing();
      return;
    }
    Move(ws_.ws_acct_id, s.bp_acct_id.data);
    if (confirmed && common::SameBytes(ws_.commarea.ca_pay_acct_id, ws_.ws_acct_id)) {
      pay_balance();
    } else {
      show_balance();
    }
  }

  // The account without a hold: its balance shown, offered when above zero.
  void show_balance() {
    if (!read_account(api::Update::kNo)) return;
    if (ws_.ws_balance <= 0) {
      nothing_to_pay();
      return;
    }
    offer_account();
    prompt(kPayPrompt);
  }

  // The unit of work: the balance read under the account's hold is what is
  // paid, or nothing when it is no longer above zero.
  void pay_balance() {
    if (!read_account(api::Update::kYes)) return;
    if (ws_.ws_balance <= 0) {
      nothing_to_pay();
      return;
    }
    common::FingerprintOf(ws_.ws_fingerprint, ws_.acct_record);
    if (!common::SameBytes(ws_.ws_fingerprint, ws_.commarea.ca_pay_fingerprint)) {
      // Changed since it was shown (not by a payment): offered again.
      offer_account();
      SetError(ws_.common, online::kRecordChanged);
      MarkCursor(ws_.screen.bp_confirm);
      return;
    }
    if (ws_.ws_balance >= posting::kTransactionAmountLimit) {
      fail(kTooLargeToPay);
      return;
    }
    switch (posting::ReadFirstCardOfAccount(cics_, ws_.common, ws_.acct_record.acct_id,
                                            ws_.xref_record)) {
      case api::kNormal:
        break;
      case api::kNotfnd:
        fail(posting::kNoCardForAccount);
        return;
      default:
        fail(online::kUnableToLookupAccount);
        return;
    }
    build_payment();
    common::AccountRecord paid = ws_.acct_record;
    if (!posting::PostToAccount(paid, -ws_.ws_balance)) {
      fail(kUnableToPay);
      return;
    }
    if (!posting::WriteNewTransaction(cics_, ws_.common, ws_.txn_record)) {
      fail(kUnableToPay);
      return;
    }
    if (!posting::RewritePostedAccount(cics_, ws_.common, paid)) {
      fail(kUnableToPay);
      return;
    }
    posting::AuditPosting(cics_, ca(), ws_.txn_record, ws_.acct_record, paid);
    common::EditAmount(ws_.ws_paid, ws_.acct_record.acct_curr_bal);
    ws_.acct_record = paid;
    common::EditAmount(ws_.ws_curr_bal, ws_.acct_record.acct_curr_bal);
    Move(ws_.screen.bp_curr_bal.data, ws_.ws_curr_bal);
    offer_nothing();
    ws_.screen.scr_message.color = common::kColorGreen;
    (online::MessageText() << "Payment of " << common::View(ws_.ws_paid)
                           << " posted as transaction " << common::View(ws_.txn_record.txn_id)
                           << "...")
        .SetMessage(ws_.common);
    MarkCursor(ws_.screen.bp_acct_id);
  }

  // ACCT-RECORD of the typed account, its balance shown and in WS-BALANCE.
  bool read_account(api::Update update) {
    common::CopyResponse(ws_.common,
                         cics_.Read(posting::kAccountFile, &ws_.acct_record, sizeof ws_.acct_record,
                                    ws_.ws_acct_id, sizeof ws_.ws_acct_id, update));
    switch (ws_.common.resp_code) {
      case api::kNormal:
        break;
      case api::kNotfnd:
        offer_nothing();
        fail(online::kAccountNotFound);
        return false;
      default:
        common::WriteRespReasLine(cics_, ws_.common);
        offer_nothing();
        fail(online::kUnableToLookupAccount);
        return false;
    }
    std::optional<std::int64_t> bal = common::GetZoned(ws_.acct_record.acct_curr_bal);
    common::EditAmount(ws_.ws_curr_bal, ws_.acct_record.acct_curr_bal);
    Move(ws_.screen.bp_curr_bal.data, ws_.ws_curr_bal);
    if (!bal) {
      offer_nothing();
      fail(online::kUnableToLookupAccount);
      return false;
    }
    ws_.ws_balance = *bal;
    return true;
  }

  // The payment transaction: type 02, category 0002, source ONLINE, minus
  // the balance, the account's first card, the task's date and time.
  void build_payment() {
    common::TransactionRecord& t = ws_.txn_record;
    std::memset(&t, ' ', sizeof t);
    common::MovePadded(t.txn_detail_1, "02");
    common::MovePadded(t.txn_detail_2, "0002");
    common::MovePadded(t.txn_detail_3, "ONLINE");
    common::MovePadded(t.txn_detail_4, "BILL PAYMENT");
    common::PutZoned(t.txn_amount, -ws_.ws_balance);
    common::PutZoned(t.txn_detail_5, 0);
    Move(t.txn_card_number, ws_.xref_record.xref_card_num);
    const api::LocalTime now = cics_.AskTime();
    char today[10];
    posting::PutDate(today, now);
    posting::PutTimestamp(t.txn_ts_1, today, now);
    posting::PutTimestamp(t.txn_ts_2, today, now);
  }

  // The account of the screen offered for payment, as its record is now.
  void offer_account() {
    Move(ws_.commarea.ca_pay_acct_id, ws_.ws_acct_id);
    common::FingerprintOf(ws_.commarea.ca_pay_fingerprint, ws_.acct_record);
  }
  void offer_nothing() {
    common::FillSpaces(ws_.commarea.ca_pay_acct_id);
    common::FillSpaces(ws_.commarea.ca_pay_fingerprint);
  }

  // An answer, not an error: neutral, the cursor back on the account id.
  void nothing_to_pay() {
    offer_nothing();
    common::MovePadded(ws_.common.msg_buffer, kNothingToPay);
    ws_.screen.scr_message.color = common::kColorNeutral;
    MarkCursor(ws_.screen.bp_acct_id);
  }

  // A prompt in the neutral colour, the cursor on the confirmation.
  void prompt(std::string_view text) {
    common::MovePadded(ws_.common.msg_buffer, text);
    ws_.screen.scr_message.color = common::kColorNeutral;
    MarkCursor(ws_.screen.bp_confirm);
  }

  void fail(std::string_view message) {
    offer_nothing();
    SetError(ws_.common, message);
    MarkCursor(ws_.screen.bp_acct_id);
  }

  void send_billpay_screen() {
    cycle_.populate_header_info();
    cycle_.send_screen();
  }

  api::CommandInterface& cics_;
  WorkingStorage ws_;
  common::InteractionCycle<common::PaymentArea, Kopay0a> cycle_;
};

}  // namespace

extern "C" QUORVANE_API void KOPAY00R(quorvane::api::CommandInterface& cics) {
  static_cast<void>(Activation(cics).main_para());
}

extern "C" QUORVANE_API const quorvane::api::MapSetDef* const* quorvane_mapsets() {
  static constexpr const quorvane::api::MapSetDef* kMapSets[] = {
      &quorvane::online::payment::kKopay00, nullptr};
  return kMapSets;
}
