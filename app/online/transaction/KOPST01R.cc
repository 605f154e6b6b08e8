// KOPST01R, transaction KV01: the transaction view. Shows one record of the
// transaction file TRANSACT by its id, keyed by the operator or handed over
// by the caller in the conversation area's tail. PF3 goes back to whoever
// sent control here, PF4 blanks the screen, PF5 goes to the transaction
// list with the id shown. The program only reads.
#include <cstdint>
#include <cstring>
#include <optional>

#include "app/common/amount.h"
#include "app/common/commarea.h"
#include "app/common/console_line.h"
#include "app/common/fixed.h"
#include "app/common/interaction_cycle.h"
#include "app/common/messages.h"
#include "app/common/programs.h"
#include "app/common/transaction_record.h"
#include "app/common/working_storage.h"
#include "app/online/program_rules.h"
#include "app/online/transaction/KOPST01.h"
#include "app/platform/api/aid.h"
#include "app/platform/api/cics.h"
#include "app/platform/api/export.h"

namespace {

using namespace quorvane;
using common::MarkCursor;
using common::Move;
using common::MovePadded;
using common::SetError;
using common::View;
using online::transaction::Kopst1a;

constexpr common::ProgramDef kProgram{common::kTransactionView, online::transaction::kKopst01,
                                      online::transaction::kKopst1a};

struct WorkingStorage {
  common::CommonWorkingFields common;
  char ws_transact_file[8];
  char ws_tran_amt[12];  // the edited amount
  common::TransactionRecord txn_record;
  common::TransactionSelectionArea commarea;
  Kopst1a screen;
};

// One task of the view; its member functions are the program's routines.
class Activation {
 public:
  explicit Activation(api::CommandInterface& cics)
      : cics_(cics), ws_{}, cycle_(cics, kProgram, ws_.common, ws_.commarea, ws_.screen) {
    Move(ws_.ws_transact_file, common::kTransactionDataset);
  }

  common::Exit main_para() {
    cycle_.start_interaction();
    if (!cycle_.has_area()) {
      MovePadded(ca().ca_next_program, common::kSignon.program);
      return return_to_prev_screen();
    }
    cycle_.take_area();
    if (cycle_.begin_first_entry()) {
      MarkCursor(ws_.screen.tv_id_input);
      if (!common::IsEmpty(ws_.commarea.ca_selected_tran_id)) {
        Move(ws_.screen.tv_id_input.data, ws_.commarea.ca_selected_tran_id);
        process_enter_key();
      } else {
        send_trnview_screen();
      }
    } else {
      cycle_.receive_screen();
      switch (cycle_.eibaid()) {
        case api::aid::kEnter:
          process_enter_key();
          break;
        case api::aid::kPf3:
          if (common::IsEmpty(ca().ca_sender_program)) {
            MovePadded(ca().ca_next_program, common::kMainMenu.program);
          } else {
            Move(ca().ca_next_program, ca().ca_sender_program);
          }
          return return_to_prev_screen();
        case api::aid::kPf4:
          initialize_all_fields();
          send_trnview_screen();
          break;
        case api::aid::kPf5:
          // The list starts at this transaction when it has no page of its own.
          if (!common::IsEmpty(ws_.screen.tv_id_input.data)) {
            Move(ws_.commarea.ca_selected_tran_id, ws_.screen.tv_id_input.data);
          }
          MovePadded(ca().ca_next_program, common::kTransactionList.program);
          return return_to_prev_screen();
        default:
          SetError(ws_.common, common::kInvalidKeyMessage);
          send_trnview_screen();
          break;
      }
    }
    return cycle_.return_transid();
  }

 private:
  common::ConversationArea& ca() { return ws_.commarea.common; }

  // The lookup of TV-ID-INPUT exactly as it stands (no case folding, no
  // trimming: a short id arrives padded with spaces).
  void process_enter_key() {
    if (common::IsEmpty(ws_.screen.tv_id_input.data)) {
      SetError(ws_.common, "Tran ID can NOT be empty...");
      MarkCursor(ws_.screen.tv_id_input);
      send_trnview_screen();
      return;
    }
    MarkCursor(ws_.screen.tv_id_input);
    fill_detail_fields_with_spaces();
    Move(ws_.txn_record.txn_id, ws_.screen.tv_id_input.data);
    read_transact_file();
    if (common::ErrorFound(ws_.common)) return;
    populate_detail_fields();
    send_trnview_screen();
  }

  // READ for update: the record stays held until this task ends.
  void read_transact_file() {
    common::CopyResponse(ws_.common, cics_.Read(View(ws_.ws_transact_file), &ws_.txn_record,
                                                sizeof ws_.txn_record, ws_.txn_record.txn_id,
                                                sizeof ws_.txn_record.txn_id, api::Update::kYes));
    switch (ws_.common.resp_code) {
      case api::kNormal:
        break;
      case api::kNotfnd:
        SetError(ws_.common, "Transaction ID NOT found...");
        MarkCursor(ws_.screen.tv_id_input);
        send_trnview_screen();
        break;
      default:
        common::WriteRespReasLine(cics_, ws_.common);
        SetError(ws_.common, online::kUnableToLookupTransaction);
        MarkCursor(ws_.screen.tv_id_input);
        send_trnview_screen();
        break;
    }
  }

  // The 13 detail fields (TV-ID to TV-DETAIL-8) all spaces.
  void fill_detail_fields_with_spaces() {
    Kopst1a& s = ws_.screen;
    common::FillSpaces(s.tv_id.data);
    common::FillSpaces(s.tv_card_number.data);
    common::FillSpaces(s.tv_detail_1.data);
    common::FillSpaces(s.tv_detail_2.data);
    common::FillSpaces(s.tv_detail_3.data);
    common::FillSpaces(s.tv_detail_4.data);
    common::FillSpaces(s.tv_amount.data);
    common::FillSpaces(s.tv_ts_1_date.data);
    common::FillSpaces(s.tv_ts_2_date.data);
    common::FillSpaces(s.tv_detail_5.data);
    common::FillSpaces(s.tv_detail_6.data);
    common::FillSpaces(s.tv_detail_7.data);
    common::FillSpaces(s.tv_detail_8.data);
  }

  // Each detail field takes the first characters of its record field.
  void populate_detail_fields() {
    Kopst1a& s = ws_.screen;
    const common::TransactionRecord& r = ws_.txn_record;
    Move(s.tv_id.data, r.txn_id);
    Move(s.tv_card_number.data, r.txn_card_number);
    Move(s.tv_detail_1.data, r.txn_detail_1);
    Move(s.tv_detail_2.data, r.txn_detail_2);
    Move(s.tv_detail_3.data, r.txn_detail_3);
    Move(s.tv_detail_4.data, r.txn_detail_4);
    edit_amount();
    Move(s.tv_amount.data, ws_.ws_tran_amt);
    Move(s.tv_ts_1_date.data, r.txn_ts_1);
    Move(s.tv_ts_2_date.data, r.txn_ts_2);
    Move(s.tv_detail_5.data, r.txn_detail_5);
    Move(s.tv_detail_6.data, r.txn_detail_6);
    Move(s.tv_detail_7.data, r.txn_detail_7);
    Move(s.tv_detail_8.data, r.txn_detail_8);
  }

  // TXN-AMOUNT (11 zoned digits, 2 of them decimals) as 12 characters: the
  // sign, 8 integer digits, the point and 2 decimals (see EditAmount).
  void edit_amount() { common::EditAmount(ws_.ws_tran_amt, ws_.txn_record.txn_amount); }

  void initialize_all_fields() {
    MarkCursor(ws_.screen.tv_id_input);
    common::FillSpaces(ws_.screen.tv_id_input.data);
    fill_detail_fields_with_spaces();
    common::FillSpaces(ws_.common.msg_buffer);
  }

  void send_trnview_screen() {
    cycle_.populate_header_info();
    cycle_.send_screen();
  }

  // To CA-NEXT-PROGRAM (the sign-on when it is not set) with the whole area,
  // the view as its sender.
  common::Exit return_to_prev_screen() { return cycle_.transfer_to_next_program_with_area(); }

  api::CommandInterface& cics_;
  WorkingStorage ws_;
  common::InteractionCycle<common::TransactionSelectionArea, Kopst1a> cycle_;
};

}  // namespace

extern "C" QUORVANE_API void KOPST01R(quorvane::api::CommandInterface& cics) {
  static_cast<void>(Activation(cics).main_para());
}

extern "C" QUORVANE_API const quorvane::api::MapSetDef* const* quorvane_mapsets() {
  static constexpr const quorvane::api::MapSetDef* kMapSets[] = {
      &quorvane::online::transaction::kKopst01, nullptr};
  return kMapSets;
}
