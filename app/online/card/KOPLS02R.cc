// KOPLS02R, transaction KC02: the card update. ENTER with an account id and
// a card number shows the card, as the card view does, with the embossed
// name, the active status and the expiry date open for typing; ENTER again
// checks what was changed ("Changes validated..."), PF5 then saves it and
// PF12 shows the stored values again. The card number, its account and its
// issue date never change. The save reads the card for update and writes
// nothing when it is no longer the card shown (its fingerprint, kept in the
// area's tail, differs): another terminal changed it meanwhile, and the
// operator sees the values it has now. Entered from the card list with a
// card chosen, it shows that card at once. PF3 goes back to whoever sent
// control here.
#include <cstring>
#include <string_view>

#include "app/common/audit.h"
#include "app/common/card_record.h"
#include "app/common/commarea.h"
#include "app/common/console_line.h"
#include "app/common/fingerprint.h"
#include "app/common/fixed.h"
#include "app/common/interaction_cycle.h"
#include "app/common/messages.h"
#include "app/common/programs.h"
#include "app/common/record_audit.h"
#include "app/common/working_storage.h"
#include "app/online/card/KOPLS02.h"
#include "app/online/field_rules.h"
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
using common::SameBytes;
using common::SetError;
using common::View;
using online::card::Kopls2a;

constexpr common::ProgramDef kProgram{common::kCardUpdate, online::card::kKopls02,
                                      online::card::kKopls2a};

constexpr std::string_view kUnableToUpdate = "Unable to update Card...";
constexpr std::string_view kLookUpFirst = "Press ENTER to look up the card first...";
constexpr std::string_view kExpiryBeforeIssue = "Expiry Date can not be before the Issue Date...";

struct WorkingStorage {
  common::CommonWorkingFields common;
  char ws_cardfile_file[8];
  common::CardRecord card_record;
  common::CardRecord card_changed;  // card_record with the typed changes
  common::CardUpdateArea commarea;
  Kopls2a screen;
};

// One task of the card update; its member functions are the program's
// routines.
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
      forget_shown_card();
      const common::CardSelectionArea& sel = ws_.commarea.selection;
      // From the card list: the chosen card at once.
      if (!IsEmpty(sel.ca_selected_acct_id) || !IsEmpty(sel.ca_selected_card_num)) {
        Move(ws_.screen.cu_acct_id.data, sel.ca_selected_acct_id);
        Move(ws_.screen.cu_card_num.data, sel.ca_selected_card_num);
        look_up_card();
      } else {
        MarkCursor(ws_.screen.cu_acct_id);
      }
    } else {
      cycle_.receive_screen();
      take_typed_fields();
      switch (cycle_.eibaid()) {
        case api::aid::kEnter:
          process_enter_key();
          break;
        case api::aid::kPf5:
          process_save_key();
          break;
        case api::aid::kPf12:
          process_cancel_key();
          break;
        case api::aid::kPf3:
          return online::BackToSender(cycle_, ws_.commarea, kProgram.id.program,
                                      common::kMainMenu.program);
        default:
          SetError(ws_.common, common::kInvalidKeyMessage);
          MarkCursor(ws_.screen.cu_acct_id);
          refill_shown_only_fields();
          break;
      }
    }
    send_card_update_screen();
    return cycle_.return_transid();
  }

 private:
  common::ConversationArea& ca() { return ws_.commarea.selection.common; }
  bool card_shown() const { return !IsEmpty(ws_.commarea.cu_card_num); }
  // The keys on the screen are those of the card shown.
  bool keys_are_shown_card() const {
    return card_shown() && SameBytes(ws_.screen.cu_acct_id.data, ws_.commarea.cu_acct_id) &&
           SameBytes(ws_.screen.cu_card_num.data, ws_.commarea.cu_card_num);
  }

  // The typed fields as the records hold them: empty ones as spaces.
  void take_typed_fields() {
    Kopls2a& s = ws_.screen;
    online::ZerosToSpaces(s.cu_acct_id);
    online::ZerosToSpaces(s.cu_card_num);
    online::ZerosToSpaces(s.cu_embossed_name);
    online::ZerosToSpaces(s.cu_active_status);
    online::ZerosToSpaces(s.cu_expiry_date);
  }

  // ENTER: another card looked up, or the changes to the card shown checked.
  void process_enter_key() {
    if (!check_keys()) return;
    if (!keys_are_shown_card()) {
      look_up_card();
      return;
    }
    if (!read_card(api::Update::kNo)) return;
    show_issue_date();
    bool changed = false;
    if (!check_changes(&changed)) {
      FillSpaces(ws_.commarea.cu_checked_values);
      return;
    }
    if (!changed) {
      // Nothing typed over: the card as it is now.
      show_card();
      return;
    }
    accept_checked_changes();
  }

  // PF5: the save. The card read for update; when it is the card shown and
  // the operator's changes are the ones checked last, it is rewritten.
  void process_save_key() {
    if (!check_keys()) return;
    if (!keys_are_shown_card()) {
      SetError(ws_.common, kLookUpFirst);
      MarkCursor(ws_.screen.cu_acct_id);
      return;
    }
    if (!read_card(api::Update::kYes)) return;
    char now[common::kFingerprintLength];
    common::FingerprintOf(now, ws_.card_record);
    if (!SameBytes(now, ws_.commarea.cu_card_fingerprint)) {
      show_card();
      SetError(ws_.common, online::kRecordChanged);
      return;
    }
    show_issue_date();
    bool changed = false;
    if (!check_changes(&changed)) {
      FillSpaces(ws_.commarea.cu_checked_values);
      return;
    }
    if (!changed) {
      FillSpaces(ws_.commarea.cu_checked_values);
      SetError(ws_.common, online::kNoChangeToSave);
      MarkCursor(ws_.screen.cu_embossed_name);
      return;
    }
    char values[common::kFingerprintLength];
    common::FingerprintOf(values, ws_.card_changed);
    if (!SameBytes(values, ws_.commarea.cu_checked_values)) {
      // Changed since the last check (or never checked): checked now, saved
      // at the next PF5.
      accept_checked_changes();
      return;
    }
    rewrite_card();
  }

  // PF12: the stored values again, the changes dropped.
  void process_cancel_key() {
    if (!card_shown()) {
      fill_card_fields_with_spaces();
      MarkCursor(ws_.screen.cu_acct_id);
      return;
    }
    Move(ws_.screen.cu_acct_id.data, ws_.commarea.cu_acct_id);
    Move(ws_.screen.cu_card_num.data, ws_.commarea.cu_card_num);
    look_up_card();
  }

  // Another key: the card's protected fields as they are, when one is shown.
  void refill_shown_only_fields() {
    if (!keys_are_shown_card()) return;
    common::CardRecord& r = ws_.card_record;
    Move(r.card_num, ws_.commarea.cu_card_num);
    const api::Response resp = cics_.Read(View(ws_.ws_cardfile_file), &r, sizeof r, r.card_num,
                                          sizeof r.card_num, api::Update::kNo);
    if (resp.resp == api::kNormal) show_issue_date();
  }

  // Both keys checked in screen order; while one is wrong nothing is read
  // and no card is shown.
  bool check_keys() {
    Kopls2a& s = ws_.screen;
    if (online::CheckKeyNumber(ws_.common, s.cu_acct_id, "Account ID") &&
        online::CheckKeyNumber(ws_.common, s.cu_card_num, "Card Number")) {
      return true;
    }
    fill_card_fields_with_spaces();
    forget_shown_card();
    return false;
  }

  // The card of the keys typed, read without UPDATE and shown when it is
  // the account's.
  void look_up_card() {
    forget_shown_card();
    fill_card_fields_with_spaces();
    Kopls2a& s = ws_.screen;
    if (!online::CheckKeyNumber(ws_.common, s.cu_acct_id, "Account ID")) return;
    if (!online::CheckKeyNumber(ws_.common, s.cu_card_num, "Card Number")) return;
    if (!read_card(api::Update::kNo)) return;
    if (!SameBytes(ws_.card_record.card_acct_id, s.cu_acct_id.data)) {
      SetError(ws_.common, online::kCardNotOfAccount);
      MarkCursor(s.cu_acct_id);
      return;
    }
    show_card();
  }

  // READ CARDFILE by the card number typed. NOTFND and other failures end
  // the card shown.
  bool read_card(api::Update update) {
    common::CardRecord& r = ws_.card_record;
    Move(r.card_num, ws_.screen.cu_card_num.data);
    common::CopyResponse(ws_.common, cics_.Read(View(ws_.ws_cardfile_file), &r, sizeof r,
                                                r.card_num, sizeof r.card_num, update));
    switch (ws_.common.resp_code) {
      case api::kNormal:
        return true;
      case api::kNotfnd:
        SetError(ws_.common, online::kCardNotFound);
        MarkCursor(ws_.screen.cu_card_num);
        break;
      default:
        common::WriteRespReasLine(cics_, ws_.common);
        SetError(ws_.common,
                 update == api::Update::kYes ? kUnableToUpdate : online::kUnableToLookupCard);
        MarkCursor(ws_.screen.cu_acct_id);
        break;
    }
    fill_card_fields_with_spaces();
    forget_shown_card();
    return false;
  }

  // The fields typed over card_record, checked in screen order, each only
  // when it was changed; card_changed becomes the card with them. *changed:
  // whether any was.
  bool check_changes(bool* changed) {
    Kopls2a& s = ws_.screen;
    common::CardRecord& c = ws_.card_changed;
    std::memcpy(&c, &ws_.card_record, sizeof c);
    *changed = false;
    if (!SameBytes(s.cu_embossed_name.data, c.card_embossed_name)) {
      *changed = true;
      if (!online::CheckNotEmpty(ws_.common, s.cu_embossed_name, "Name")) return false;
      if (!online::CheckName(ws_.common, s.cu_embossed_name, "Name")) return false;
      Move(c.card_embossed_name, s.cu_embossed_name.data);
    }
    if (!SameBytes(s.cu_active_status.data, c.card_active_status)) {
      *changed = true;
      if (!online::CheckYesNo(ws_.common, s.cu_active_status, "Active Status")) return false;
      Move(c.card_active_status, s.cu_active_status.data);
    }
    if (!SameBytes(s.cu_expiry_date.data, c.card_expiry_date)) {
      *changed = true;
      if (!online::CheckDate(cics_, ws_.common, s.cu_expiry_date, "Expiry Date")) return false;
      if (std::memcmp(s.cu_expiry_date.data, c.card_issue_date, sizeof c.card_issue_date) < 0) {
        return online::FieldError(ws_.common, s.cu_expiry_date, {kExpiryBeforeIssue});
      }
      Move(c.card_expiry_date, s.cu_expiry_date.data);
    }
    return true;
  }

  // The changes hold every rule: their fingerprint kept, the prompt to save.
  void accept_checked_changes() {
    common::FingerprintOf(ws_.commarea.cu_checked_values, ws_.card_changed);
    say(online::kChangesValidated, common::kColorNeutral);
    MarkCursor(ws_.screen.cu_embossed_name);
  }

  // REWRITE of the card read for update, with the checked changes.
  void rewrite_card() {
    common::CopyResponse(ws_.common, cics_.Rewrite(View(ws_.ws_cardfile_file), &ws_.card_changed,
                                                   sizeof ws_.card_changed));
    switch (ws_.common.resp_code) {
      case api::kNormal:
        audit_saved_card();
        std::memcpy(&ws_.card_record, &ws_.card_changed, sizeof ws_.card_record);
        show_card();
        say(online::kChangesSaved, common::kColorGreen);
        break;
      default:
        common::WriteRespReasLine(cics_, ws_.common);
        SetError(ws_.common, kUnableToUpdate);
        MarkCursor(ws_.screen.cu_embossed_name);
        break;
    }
  }

  // The audit line of the save: the card (its number masked) and the
  // fields changed.
  void audit_saved_card() {
    const common::MaskedCardNumber card(ws_.card_changed.card_num);
    common::WriteChangeAudit(cics_, ca(), common::kAuditUpdate, View(ws_.ws_cardfile_file),
                             card.view(), common::ChangedFields(ws_.card_record, ws_.card_changed));
  }

  // card_record on the screen and remembered as the card shown: its keys
  // and fingerprint; no changes checked yet.
  void show_card() {
    Kopls2a& s = ws_.screen;
    const common::CardRecord& r = ws_.card_record;
    common::CardUpdateArea& a = ws_.commarea;
    Move(s.cu_acct_id.data, r.card_acct_id);
    Move(s.cu_card_num.data, r.card_num);
    Move(s.cu_embossed_name.data, r.card_embossed_name);
    Move(s.cu_active_status.data, r.card_active_status);
    Move(s.cu_expiry_date.data, r.card_expiry_date);
    show_issue_date();
    Move(a.cu_acct_id, r.card_acct_id);
    Move(a.cu_card_num, r.card_num);
    common::FingerprintOf(a.cu_card_fingerprint, r);
    FillSpaces(a.cu_checked_values);
    say(online::kChangePrompt, common::kColorNeutral);
    MarkCursor(s.cu_embossed_name);
  }

  void show_issue_date() { Move(ws_.screen.cu_issue_date.data, ws_.card_record.card_issue_date); }

  void forget_shown_card() {
    common::CardUpdateArea& a = ws_.commarea;
    FillSpaces(a.cu_acct_id);
    FillSpaces(a.cu_card_num);
    FillSpaces(a.cu_card_fingerprint);
    FillSpaces(a.cu_checked_values);
  }

  void fill_card_fields_with_spaces() {
    Kopls2a& s = ws_.screen;
    FillSpaces(s.cu_embossed_name.data);
    FillSpaces(s.cu_active_status.data);
    FillSpaces(s.cu_issue_date.data);
    FillSpaces(s.cu_expiry_date.data);
  }

  // A message that is not an error: MSG-BUFFER and the message line's
  // colour.
  void say(std::string_view text, unsigned char color) {
    common::MovePadded(ws_.common.msg_buffer, text);
    message_color_ = color;
  }

  void send_card_update_screen() {
    ws_.screen.scr_message.color =
        common::ErrorFound(ws_.common) ? common::kColorDefault : message_color_;
    cycle_.populate_header_info();
    cycle_.send_screen();
  }

  api::CommandInterface& cics_;
  WorkingStorage ws_;
  common::InteractionCycle<common::CardUpdateArea, Kopls2a> cycle_;
  unsigned char message_color_ = common::kColorNeutral;
};

}  // namespace

extern "C" QUORVANE_API void KOPLS02R(quorvane::api::CommandInterface& cics) {
  static_cast<void>(Activation(cics).main_para());
}

extern "C" QUORVANE_API const quorvane::api::MapSetDef* const* quorvane_mapsets() {
  static constexpr const quorvane::api::MapSetDef* kMapSets[] = {&quorvane::online::card::kKopls02,
                                                                 nullptr};
  return kMapSets;
}
