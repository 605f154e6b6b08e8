// KOOPR02R, transaction KP02: update user. ENTER shows the user whose id is
// typed; PF5 saves every field the screen shows differently from the stored
// record and stays, PF3 saves the same way and leaves; PF12 leaves without
// saving, PF4 blanks the fields. Entered with a user chosen in the area's
// tail, it shows that user at once.
#include <optional>
#include <span>
#include <string_view>

#include "app/common/admin_rights.h"
#include "app/common/audit.h"
#include "app/common/commarea.h"
#include "app/common/console_line.h"
#include "app/common/fixed.h"
#include "app/common/interaction_cycle.h"
#include "app/common/messages.h"
#include "app/common/programs.h"
#include "app/common/user_record.h"
#include "app/common/working_storage.h"
#include "app/online/security/KOOPR02.h"
#include "app/online/security/user_admin.h"
#include "app/platform/api/aid.h"
#include "app/platform/api/cics.h"
#include "app/platform/api/export.h"

namespace {

using namespace quorvane;
using common::FillSpaces;
using common::IsEmpty;
using common::MarkCursor;
using common::Move;
using online::security::FieldError;
using online::security::Koopr2a;
using online::security::LeaveTo;

constexpr common::ProgramDef kProgram{common::kUpdateUser, online::security::kKoopr02,
                                      online::security::kKoopr2a};

struct WorkingStorage {
  common::CommonWorkingFields common;
  char ws_usrsec_file[8];
  char mod_flag;
  common::UserRecord usr_record;
  common::UserRecord stored_record;    // as read, before the screen's changes
  common::AuditFields changed;         // the names of the fields the save changes
  common::UserSelectionArea commarea;  // a fresh one holds "N" at offset 184
  Koopr2a screen;
};

// One task of update user; its member functions are the program's routines.
class Activation {
 public:
  explicit Activation(api::CommandInterface& cics)
      : cics_(cics), ws_{}, cycle_(cics, kProgram, ws_.common, ws_.commarea, ws_.screen) {
    Move(ws_.ws_usrsec_file, common::kUserSecurityDataset);
  }

  common::Exit main_para() {
    cycle_.start_interaction();
    ws_.mod_flag = 'N';

    if (!cycle_.has_area()) return LeaveTo(cycle_, ws_.commarea, common::kSignon.program);
    cycle_.take_area();
    if (std::optional<common::Exit> refused =
            common::RequireAdministrator(cics_, cycle_, ws_.commarea.common)) {
      return *refused;
    }
    if (cycle_.begin_first_entry()) {
      MarkCursor(ws_.screen.ua_user_id);
      if (!IsEmpty(ws_.commarea.ca_selected_user_id)) {
        Move(ws_.screen.ua_user_id.data, ws_.commarea.ca_selected_user_id);
        process_enter_key();
      }
      send_usrupd_screen();
    } else {
      cycle_.receive_screen();
      switch (cycle_.eibaid()) {
        case api::aid::kEnter:
          process_enter_key();
          send_usrupd_screen();
          break;
        case api::aid::kPf3:
          // Saved if it can be; the save's message is not shown.
          update_user_info();
          return LeaveTo(cycle_, ws_.commarea,
                         online::security::SenderOrAdminMenu(ws_.commarea.common));
        case api::aid::kPf4:
          initialize_all_fields();
          send_usrupd_screen();
          break;
        case api::aid::kPf5:
          update_user_info();
          send_usrupd_screen();
          break;
        case api::aid::kPf12:
          return LeaveTo(cycle_, ws_.commarea, common::kAdminMenu.program);
        default:
          common::SetError(ws_.common, common::kInvalidKeyMessage);
          send_usrupd_screen();
          break;
      }
    }
    return cycle_.return_transid();
  }

 private:
  // ENTER: the user named in UA-USER-ID shown; the password stays blank.
  void process_enter_key() {
    Koopr2a& s = ws_.screen;
    if (IsEmpty(s.ua_user_id.data)) {
      FieldError(ws_.common, online::security::kUserIdEmpty, s.ua_user_id);
      return;
    }
    MarkCursor(s.ua_user_id);
    FillSpaces(s.ua_first_name.data);
    FillSpaces(s.ua_last_name.data);
    FillSpaces(s.ua_password.data);
    FillSpaces(s.ua_user_type.data);
    Move(ws_.usr_record.usr_id, s.ua_user_id.data);
    lookup_user_record();
    if (!common::ErrorFound(ws_.common)) {
      Move(s.ua_first_name.data, ws_.usr_record.usr_first_name);
      Move(s.ua_last_name.data, ws_.usr_record.usr_last_name);
      Move(s.ua_user_type.data, ws_.usr_record.usr_type);
    }
  }

  // The save step (PF5, and PF3 before leaving): the fields checked in
  // screen order, the record read again for update, and rewritten when the
  // screen shows a field differently.
  void update_user_info() {
    Koopr2a& s = ws_.screen;
    if (IsEmpty(s.ua_user_id.data)) {
      FieldError(ws_.common, online::security::kUserIdEmpty, s.ua_user_id);
    } else if (IsEmpty(s.ua_first_name.data)) {
      FieldError(ws_.common, online::security::kFirstNameEmpty, s.ua_first_name);
    } else if (IsEmpty(s.ua_last_name.data)) {
      FieldError(ws_.common, online::security::kLastNameEmpty, s.ua_last_name);
    } else if (IsEmpty(s.ua_password.data)) {
      FieldError(ws_.common, online::security::kPasswordEmpty, s.ua_password);
    } else if (IsEmpty(s.ua_user_type.data)) {
      FieldError(ws_.common, online::security::kUserTypeEmpty, s.ua_user_type);
    } else {
      MarkCursor(s.ua_first_name);
    }
    if (common::ErrorFound(ws_.common)) return;

    Move(ws_.usr_record.usr_id, s.ua_user_id.data);
    lookup_user_record();
    if (common::ErrorFound(ws_.common)) return;

    common::UserRecord& u = ws_.usr_record;
    ws_.stored_record = u;
    take_if_changed(u.usr_first_name, s.ua_first_name.data, online::security::kUsrFirstName);
    take_if_changed(u.usr_last_name, s.ua_last_name.data, online::security::kUsrLastName);
    take_if_changed(u.usr_password, s.ua_password.data, online::security::kUsrPassword);
    take_if_changed(u.usr_type, s.ua_user_type.data, online::security::kUsrType);
    if (ws_.mod_flag == 'Y') {
      switch (common::KeepsAnAdministrator(cics_, ws_.stored_record, u.usr_type)) {
        case common::AdminKept::kYes:
          update_user_record();
          break;
        case common::AdminKept::kLast:
          common::AuditLastAdministratorKept(cics_, ws_.commarea.common, ws_.stored_record);
          rewrite_failed(common::kAdminMustRemainMessage, s.ua_first_name);
          break;
        case common::AdminKept::kUnverified:
          rewrite_failed(online::security::kUnableToUpdate, s.ua_first_name);
          break;
      }
    } else {
      common::MovePadded(ws_.common.msg_buffer, "Please modify to update ...");
      s.scr_message.color = common::kColorRed;
    }
  }

  // Byte for byte, letter case included; `name` goes on the audit line.
  template <std::size_t N>
  void take_if_changed(char (&stored)[N], const char (&shown)[N], std::string_view name) {
    if (common::SameBytes(stored, shown)) return;
    Move(stored, shown);
    ws_.mod_flag = 'Y';
    ws_.changed.Add(name);
  }

  void lookup_user_record() {
    online::security::LookupUserRecord(cics_, ws_.common, ws_.ws_usrsec_file, ws_.usr_record,
                                       ws_.screen, "Press PF5 key to save your updates ...");
  }

  // USR-ID and USR-FILLER go back as they were read.
  void update_user_record() {
    common::CopyResponse(ws_.common, cics_.Rewrite(common::View(ws_.ws_usrsec_file),
                                                   &ws_.usr_record, sizeof ws_.usr_record));
    switch (ws_.common.resp_code) {
      case api::kNormal:
        audit_updated_user();
        FillSpaces(ws_.common.msg_buffer);
        ws_.screen.scr_message.color = common::kColorGreen;
        online::security::ResultMessage(ws_.common, ws_.usr_record, " has been updated ...");
        break;
      case api::kNotfnd:
        rewrite_failed(online::security::kUserIdNotFound, ws_.screen.ua_user_id);
        break;
      default:
        common::WriteRespReasLine(cics_, ws_.common);
        rewrite_failed(online::security::kUnableToUpdate, ws_.screen.ua_first_name);
        break;
    }
  }

  // The audit line of the save: the fields changed (a password by its name
  // alone), and the new type when it changed.
  void audit_updated_user() {
    const common::UserRecord& u = ws_.usr_record;
    const api::AuditField type[] = {{"usr_type", common::View(u.usr_type)}};
    const bool retyped = !common::SameBytes(u.usr_type, ws_.stored_record.usr_type);
    common::WriteChangeAudit(
        cics_, ws_.commarea.common, common::kAuditUpdate, common::View(ws_.ws_usrsec_file),
        common::View(u.usr_id), ws_.changed,
        retyped ? std::span<const api::AuditField>(type) : std::span<const api::AuditField>());
  }

  // A failed rewrite is told in the screen's default colour, not in the
  // lookup's neutral one.
  template <std::size_t N>
  void rewrite_failed(std::string_view message, common::MapField<N>& field) {
    ws_.screen.scr_message.color = common::kColorDefault;
    FieldError(ws_.common, message, field);
  }

  void initialize_all_fields() {
    Koopr2a& s = ws_.screen;
    MarkCursor(s.ua_user_id);
    FillSpaces(s.ua_user_id.data);
    FillSpaces(s.ua_first_name.data);
    FillSpaces(s.ua_last_name.data);
    FillSpaces(s.ua_password.data);
    FillSpaces(s.ua_user_type.data);
    FillSpaces(ws_.common.msg_buffer);
  }

  void send_usrupd_screen() {
    cycle_.populate_header_info();
    cycle_.send_screen();
  }

  api::CommandInterface& cics_;
  WorkingStorage ws_;
  common::InteractionCycle<common::UserSelectionArea, Koopr2a> cycle_;
};

}  // namespace

extern "C" QUORVANE_API void KOOPR02R(quorvane::api::CommandInterface& cics) {
  static_cast<void>(Activation(cics).main_para());
}

extern "C" QUORVANE_API const quorvane::api::MapSetDef* const* quorvane_mapsets() {
  static constexpr const quorvane::api::MapSetDef* kMapSets[] = {
      &quorvane::online::security::kKoopr02, nullptr};
  return kMapSets;
}
