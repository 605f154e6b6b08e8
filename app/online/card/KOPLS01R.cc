// KOPLS01R, transaction KC01: the card view. Shows one card of CARDFILE by
// its account id and card number, both typed by the operator or handed over
// by the card list in the card selection area (then shown at once). PF3
// goes back to whoever sent control here. The program only reads.
#include <string_view>

#include "app/common/card_record.h"
#include "app/common/commarea.h"
#include "app/common/console_line.h"
#include "app/common/fixed.h"
#include "app/common/interaction_cycle.h"
#include "app/common/messages.h"
#include "app/common/programs.h"
#include "app/common/working_storage.h"
#include "app/online/card/KOPLS01.h"
#include "app/online/program_rules.h"
#include "app/platform/api/aid.h"
#include "app/platform/api/cics.h"
#include "app/platform/api/export.h"

namespace {

using namespace quorvane;
using common::FillSpaces;
using common::IsEmpty;
using common::MarkCursor;
using common::Move;
using common::SetError;
using common::View;
using online::card::Kopls1a;

constexpr common::ProgramDef kProgram{common::kCardView, online::card::kKopls01,
                                      online::card::kKopls1a};

struct WorkingStorage {
  common::CommonWorkingFields common;
  char ws_cardfile_file[8];
  common::CardRecord card_record;
  common::CardSelectionArea commarea;
  Kopls1a screen;
};

// One task of the card view; its member functions are the program's routines.
class Activation {
 public:
  explicit Activation(api::CommandInterface& cics)
      : cics_(cics), ws_{}, cycle_(cics, kProgram, ws_.common, ws_.commarea, ws_.screen) {
    Move(ws_.ws_cardfile_file, common::kCardDataset);
  }

  common::Exit main_para() {
    cycle_.start_interaction();
    if (!cycle_.has_area()) return online::ToSignon(cycle_, ws_.commarea);
    cycle_.take_area();
    if (IsEmpty(ca().ca_user_id)) return online::ToSignon(cycle_, ws_.commarea);
    if (cycle_.begin_first_entry()) {
      // From the card list: the chosen card at once.
      if (!IsEmpty(ws_.commarea.ca_selected_acct_id) ||
          !IsEmpty(ws_.commarea.ca_selected_card_num)) {
        Move(ws_.screen.cv_acct_id.data, ws_.commarea.ca_selected_acct_id);
        Move(ws_.screen.cv_card_num.data, ws_.commarea.ca_selected_card_num);
        process_enter_key();
      } else {
        MarkCursor(ws_.screen.cv_acct_id);
      }
      send_card_view_screen();
    } else {
      cycle_.receive_screen();
      switch (cycle_.eibaid()) {
        case api::aid::kEnter:
          process_enter_key();
          send_card_view_screen();
          break;
        case api::aid::kPf3:
          return online::BackToSender(cycle_, ws_.commarea, kProgram.id.program,
                                      common::kMainMenu.program);
        default:
          SetError(ws_.common, common::kInvalidKeyMessage);
          MarkCursor(ws_.screen.cv_acct_id);
          send_card_view_screen();
          break;
      }
    }
    return cycle_.return_transid();
  }

 private:
  common::ConversationArea& ca() { return ws_.commarea.common; }

  // ENTER: both keys checked in screen order (nothing is read while one is
  // wrong), then the card read and shown when it is the account's. The
  // cursor goes to the field in error, else to the account id.
  void process_enter_key() {
    Kopls1a& s = ws_.screen;
    fill_card_fields_with_spaces();
    if (!online::CheckKeyNumber(ws_.common, s.cv_acct_id, "Account ID")) return;
    if (!online::CheckKeyNumber(ws_.common, s.cv_card_num, "Card Number")) return;
    Move(ws_.card_record.card_num, s.cv_card_num.data);
    read_card_file();
    if (common::ErrorFound(ws_.common)) return;
    if (!common::SameBytes(ws_.card_record.card_acct_id, s.cv_acct_id.data)) {
      SetError(ws_.common, online::kCardNotOfAccount);
      MarkCursor(s.cv_acct_id);
      return;
    }
    populate_card_fields();
    MarkCursor(s.cv_acct_id);
  }

  // READ CARDFILE by CARD-NUM, without UPDATE.
  void read_card_file() {
    common::CopyResponse(ws_.common, cics_.Read(View(ws_.ws_cardfile_file), &ws_.card_record,
                                                sizeof ws_.card_record, ws_.card_record.card_num,
                                                sizeof ws_.card_record.card_num, api::Update::kNo));
    switch (ws_.common.resp_code) {
      case api::kNormal:
        break;
      case api::kNotfnd:
        SetError(ws_.common, online::kCardNotFound);
        MarkCursor(ws_.screen.cv_card_num);
        break;
      default:
        common::WriteRespReasLine(cics_, ws_.common);
        SetError(ws_.common, online::kUnableToLookupCard);
        MarkCursor(ws_.screen.cv_acct_id);
        break;
    }
  }

  void fill_card_fields_with_spaces() {
    Kopls1a& s = ws_.screen;
    FillSpaces(s.cv_embossed_name.data);
    FillSpaces(s.cv_active_status.data);
    FillSpaces(s.cv_issue_date.data);
    FillSpaces(s.cv_expiry_date.data);
  }

  void populate_card_fields() {
    Kopls1a& s = ws_.screen;
    const common::CardRecord& r = ws_.card_record;
    Move(s.cv_embossed_name.data, r.card_embossed_name);
    Move(s.cv_active_status.data, r.card_active_status);
    Move(s.cv_issue_date.data, r.card_issue_date);
    Move(s.cv_expiry_date.data, r.card_expiry_date);
  }

  void send_card_view_screen() {
    cycle_.populate_header_info();
    cycle_.send_screen();
  }

  api::CommandInterface& cics_;
  WorkingStorage ws_;
  common::InteractionCycle<common::CardSelectionArea, Kopls1a> cycle_;
};

}  // namespace

extern "C" QUORVANE_API void KOPLS01R(quorvane::api::CommandInterface& cics) {
  static_cast<void>(Activation(cics).main_para());
}

extern "C" QUORVANE_API const quorvane::api::MapSetDef* const* quorvane_mapsets() {
  static constexpr const quorvane::api::MapSetDef* kMapSets[] = {&quorvane::online::card::kKopls01,
                                                                 nullptr};
  return kMapSets;
}
