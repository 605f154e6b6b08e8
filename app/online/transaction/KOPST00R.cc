// KOPST00R, transaction KT00: the transaction list. The records of the
// transaction file TRANSACT, ten a page in transaction id order, each with
// its date, description and amount: ENTER with a start transaction id shows
// the page from there, PF7 and PF8 the pages before and after; "S" on a row
// goes to the transaction view with that transaction chosen, and the view's
// PF3 comes back to the same page. Entered from the view's PF5 without a
// page of its own, the list starts at the transaction the view showed. PF3
// goes back to the main menu. The program only reads.
#include <optional>
#include <span>
#include <string_view>

#include "app/common/amount.h"
#include "app/common/commarea.h"
#include "app/common/fixed.h"
#include "app/common/interaction_cycle.h"
#include "app/common/messages.h"
#include "app/common/programs.h"
#include "app/common/transaction_record.h"
#include "app/common/working_storage.h"
#include "app/online/list/list.h"
#include "app/online/program_rules.h"
#include "app/online/transaction/KOPST00.h"
#include "app/platform/api/aid.h"
#include "app/platform/api/cics.h"
#include "app/platform/api/export.h"

namespace {

using namespace quorvane;
using common::IsEmpty;
using common::MarkCursor;
using common::Move;
using online::transaction::Kopst0a;
using online::transaction::kTransactionListRows;

constexpr common::ProgramDef kProgram{common::kTransactionList, online::transaction::kKopst00,
                                      online::transaction::kKopst0a};
constexpr online::list::SelectionCode kCodes[] = {
    {'S', common::kTransactionView.program},
};

using TransactionSource = online::list::DataSetSource<&common::TransactionRecord::txn_id>;
using TransactionPager = online::list::Pager<TransactionSource, kTransactionListRows>;

struct WorkingStorage {
  common::CommonWorkingFields common;
  char ws_transact_file[8];
  common::TransactionListArea commarea;
  Kopst0a screen;
};

// One task of the transaction list; its member functions are the program's
// routines.
class Activation {
 public:
  explicit Activation(api::CommandInterface& cics)
      : ws_{},
        cycle_(cics, kProgram, ws_.common, ws_.commarea, ws_.screen),
        transactions_(cics, ws_.common, common::View(ws_.ws_transact_file)),
        pager_(transactions_, ws_.commarea.page) {
    Move(ws_.ws_transact_file, common::kTransactionDataset);
  }

  common::Exit main_para() {
    cycle_.start_interaction();
    if (!cycle_.has_area()) return leave_to(common::kSignon.program);
    cycle_.take_area();
    if (IsEmpty(ca().ca_user_id)) return leave_to(common::kSignon.program);
    if (cycle_.begin_first_entry()) {
      if (!pager_.has_page() && entered_from_view_with_transaction()) {
        announce(pager_.page_from(ws_.commarea.ca_selected_tran_id));
      } else {
        announce(pager_.same_page());
      }
      send_trnlst_screen();
    } else {
      cycle_.receive_screen();
      switch (cycle_.eibaid()) {
        case api::aid::kEnter:
          return process_enter_key();
        case api::aid::kPf3:
          return leave_to(online::list::WayBack(ca(), common::kTransactionList,
                                                common::kMainMenu.program, kCodes));
        case api::aid::kPf7:
          announce(pager_.prev_page());
          send_trnlst_screen();
          break;
        case api::aid::kPf8:
          announce(pager_.next_page());
          send_trnlst_screen();
          break;
        default:
          common::SetError(ws_.common, common::kInvalidKeyMessage);
          announce(pager_.same_page());
          send_trnlst_screen();
          break;
      }
    }
    return cycle_.return_transid();
  }

 private:
  common::ConversationArea& ca() { return ws_.commarea.common; }

  // The view's PF5 hands over the transaction it showed.
  bool entered_from_view_with_transaction() {
    return common::View(ca().ca_sender_program) == common::kTransactionView.program &&
           !IsEmpty(ws_.commarea.ca_selected_tran_id);
  }

  // ENTER: a code on a row of the page acts on that transaction; without
  // one, a start transaction id (16 digits) shows the page from the first
  // id at or after it; else the page is shown again.
  common::Exit process_enter_key() {
    announce(pager_.same_page());
    if (const std::optional<online::list::Chosen> chosen = online::list::ChooseEntry(
            ws_.common, ws_.screen.rows, pager_.rows().size(), kCodes, &keep_selections_)) {
      Move(ws_.commarea.ca_selected_tran_id, pager_.rows()[chosen->row].txn_id);
      return cycle_.transfer_with_area(chosen->program);
    }
    if (!common::ErrorFound(ws_.common) && !IsEmpty(ws_.screen.tl_start_id.data)) {
      if (online::CheckKeyNumber(ws_.common, ws_.screen.tl_start_id, "Tran ID")) {
        online::list::Outcome o = pager_.page_at(ws_.screen.tl_start_id.data);
        announce(o);
        if (o == online::list::Outcome::kNotFound) {
          MarkCursor(ws_.screen.tl_start_id);
        } else {
          common::FillZeros(ws_.screen.tl_start_id.data);
        }
      }
    }
    send_trnlst_screen();
    return cycle_.return_transid();
  }

  void announce(online::list::Outcome outcome) {
    online::list::Announce(ws_.common, ws_.screen.scr_message.color, outcome,
                           online::kUnableToLookupTransaction);
  }

  // Each row: the id, the date (the first 10 characters of TXN-TS-1), the
  // first 26 characters of the description (TXN-DETAIL-4) and the amount
  // as the transaction view edits it.
  void populate_transaction_rows() {
    Kopst0a& s = ws_.screen;
    std::span<const common::TransactionRecord> rows = pager_.rows();
    for (std::size_t i = 0; i < kTransactionListRows; ++i) {
      online::transaction::TransactionListRow& r = s.rows[i];
      if (i < rows.size()) {
        Move(r.id.data, rows[i].txn_id);
        Move(r.date.data, rows[i].txn_ts_1);
        Move(r.description.data, rows[i].txn_detail_4);
        common::EditAmount(r.amount.data, rows[i].txn_amount);
      }
    }
    if (!keep_selections_) online::list::ClearSelections(s.rows);
    if (!rows.empty()) online::list::ShowPageNumber(s.tl_page.data, ws_.commarea.page.page_num);
  }

  // The cursor on the start transaction id unless an error marked another
  // field.
  void send_trnlst_screen() {
    if (!common::ErrorFound(ws_.common)) MarkCursor(ws_.screen.tl_start_id);
    cycle_.populate_header_info();
    populate_transaction_rows();
    cycle_.send_screen();
  }

  common::Exit leave_to(std::string_view program) {
    return online::list::LeaveTo(cycle_, ws_.commarea, program);
  }

  WorkingStorage ws_;
  common::InteractionCycle<common::TransactionListArea, Kopst0a> cycle_;
  TransactionSource transactions_;
  TransactionPager pager_;
  bool keep_selections_ = false;
};

}  // namespace

extern "C" QUORVANE_API void KOPST00R(quorvane::api::CommandInterface& cics) {
  static_cast<void>(Activation(cics).main_para());
}

extern "C" QUORVANE_API const quorvane::api::MapSetDef* const* quorvane_mapsets() {
  static constexpr const quorvane::api::MapSetDef* kMapSets[] = {
      &quorvane::online::transaction::kKopst00, nullptr};
  return kMapSets;
}
