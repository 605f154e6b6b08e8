// KOOPR03R, transaction KP03: delete user. ENTER shows the user whose id is
// typed; PF5 deletes the user named in the id field, shown or not. PF3 and
// PF12 leave without deleting, PF4 blanks the fields. Entered with a user
// chosen in the area's tail, it shows that user at once.
#include <optional>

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
#include "app/online/security/KOOPR03.h"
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
using online::security::Koopr3a;
using online::security::LeaveTo;

// Runs one step of the delete-user conversation per call: it checks the area and the caller's
// rights, handles a first entry or one key, then either sends the screen and returns or transfers
// to another program. The key routines share one working storage, where the screen buffer, the
// user record, the message and the error flag carry results from step to step. Both ENTER and PF5
// go through the same lookup, which reads the user for update. A delete depends on that read
// having succeeded in the same task, so PF5 does it again even when the user is already on the
// screen.
constexpr common::ProgramDef kProgram{common::kDeleteUser, online::security::kKoopr03,
                                      online::security::kKoopr3a};

struct WorkingStorage {
  common::CommonWorkingFields common;
  char ws_usrsec_file[8];
  // Its usr_id is the key of the lookup, which then fills the whole record; the administrator
  // check, the audit line and the result message all read it afterwards.
  common::UserRecord usr_record;
  common::UserSelectionArea commarea;  // a fresh one holds "N" at offset 184
  Koopr3a screen;
};

// One task of delete user; its member functions are the program's routines.
class Activation {
 public:
  // The empty braces value-initialise the storage, so nothing is carried over from an earlier
  // task.
  explicit Activation(api::CommandInterface& cics)
      : cics_(cics), ws_{}, cycle_(cics, kProgram, ws_.common, ws_.commarea, ws_.screen) {
    Move(ws_.ws_usrsec_file, common::kUserSecurityDataset);
  }

  common::Exit main_para() {
    cycle_.start_interaction();

    // Without an area there is no signed-on user to check, so control goes to the sign-on with the
    // fresh area.
    if (!cycle_.has_area()) return LeaveTo(cycle_, ws_.commarea, common::kSignon.program);
    cycle_.take_area();
    // Checked in every task that has an area, before the screen is received or the file is read,
    // so a later key press is held to the same rule as the first entry.
    if (std::optional<common::Exit> refused =
            common::RequireAdministrator(cics_, cycle_, ws_.commarea.common)) {
      return *refused;
    }
    if (cycle_.begin_first_entry()) {
      MarkCursor(ws_.screen.ua_user_id);
      if (!IsEmpty(ws_.commarea.ca_selected_user_id)) {
        // The chosen id is put where a typed one would be, so the ENTER routine handles both alike
        // and the id also appears on the screen.
        Move(ws_.screen.ua_user_id.data, ws_.commarea.ca_selected_user_id);
        process_enter_key();
      }
      send_usrdel_screen();
    } else {
      cycle_.receive_screen();
      switch (cycle_.eibaid()) {
        case api::aid::kEnter:
          process_enter_key();
          send_usrdel_screen();
          break;
        case api::aid::kPf3:
          return LeaveTo(cycle_, ws_.commarea,
                         online::security::SenderOrAdminMenu(ws_.commarea.common));
        case api::aid::kPf4:
          initialize_all_fields();
          send_usrdel_screen();
          break;
        case api::aid::kPf5:
          delete_user_info();
          send_usrdel_screen();
          break;
        case api::aid::kPf12:
          return LeaveTo(cycle_, ws_.commarea, common::kAdminMenu.program);
        default:
          common::SetError(ws_.common, common::kInvalidKeyMessage);
          send_usrdel_screen();
          break;
      }
    }
    // Reached after every path that sent the screen; the next key starts a new task, which comes
    // through main_para again.
    return cycle_.return_transid();
  }

 private:
  // ENTER: the names and type of the user named in UA-USER-ID shown.
  void process_enter_key() {
    Koopr3a& s = ws_.screen;
    if (IsEmpty(s.ua_user_id.data)) {
      FieldError(ws_.common, online::security::kUserIdEmpty, s.ua_user_id);
      return;
    }
    // Marked before the lookup because a failed lookup may mark the first name as well. With two
    // fields marked, the cursor goes to the first one in the map, the user id.
    MarkCursor(s.ua_user_id);
    // Blanked before the read, so that a failed lookup does not leave the previous user's details
    // beside the new id.
    FillSpaces(s.ua_first_name.data);
    FillSpaces(s.ua_last_name.data);
    FillSpaces(s.ua_user_type.data);
    Move(ws_.usr_record.usr_id, s.ua_user_id.data);
    lookup_user_record();
    // The record holds the user's data only after a NORMAL read; on an error the three fields stay
    // blank.
    if (!common::ErrorFound(ws_.common)) {
      Move(s.ua_first_name.data, ws_.usr_record.usr_first_name);
      Move(s.ua_last_name.data, ws_.usr_record.usr_last_name);
      Move(s.ua_user_type.data, ws_.usr_record.usr_type);
    }
  }

  // The delete step (PF5): the user named in UA-USER-ID read for update and
  // deleted, whether or not it was shown first.
  void delete_user_info() {
    Koopr3a& s = ws_.screen;
    if (IsEmpty(s.ua_user_id.data)) {
      FieldError(ws_.common, online::security::kUserIdEmpty, s.ua_user_id);
      return;
    }
    MarkCursor(s.ua_user_id);
    Move(ws_.usr_record.usr_id, s.ua_user_id.data);
    // A hold from an earlier ENTER ended with that task, so the record is read and held again
    // here. This also finds a user deleted in the meantime.
    lookup_user_record();
    if (common::ErrorFound(ws_.common)) return;
    // Must follow the lookup, which fills the record being judged, and come before the delete.
    // Only kYes deletes; when the check cannot be completed the user is kept.
    switch (common::KeepsAnAdministrator(cics_, ws_.usr_record, nullptr)) {
      case common::AdminKept::kYes:
        delete_user_record();
        break;
      case common::AdminKept::kLast:
        common::AuditLastAdministratorKept(cics_, ws_.commarea.common, ws_.usr_record);
        delete_failed(common::kAdminMustRemainMessage, s.ua_user_id);
        break;
      case common::AdminKept::kUnverified:
        delete_failed(online::security::kUnableToUpdate, s.ua_first_name);
        break;
    }
  }

  // On ENTER the message set here is the final one; on PF5 the outcome of the delete replaces it.
  void lookup_user_record() {
    online::security::LookupUserRecord(cics_, ws_.common, ws_.ws_usrsec_file, ws_.usr_record,
                                       ws_.screen, "Press PF5 key to delete this user ...");
  }

  // Deletes the record the lookup holds for this task.
  void delete_user_record() {
    // No key is passed: the delete applies to the record held by the read for update, and without
    // that hold it is answered with INVREQ.
    common::CopyResponse(ws_.common, cics_.Delete(common::View(ws_.ws_usrsec_file)));
    switch (ws_.common.resp_code) {
      case api::kNormal:
        common::WriteChangeAudit(cics_, ws_.commarea.common, common::kAuditDelete,
                                 common::View(ws_.ws_usrsec_file),
                                 common::View(ws_.usr_record.usr_id), common::AuditFields());
        // Must come before the result message, since it blanks the message buffer too. It leaves
        // usr_record alone, so the message can still name the deleted user.
        initialize_all_fields();
        ws_.screen.scr_message.color = common::kColorGreen;
        online::security::ResultMessage(ws_.common, ws_.usr_record, " has been deleted ...");
        break;
      case api::kNotfnd:
        delete_failed(online::security::kUserIdNotFound, ws_.screen.ua_user_id);
        break;
      default:
        common::WriteRespReasLine(cics_, ws_.common);
        delete_failed(online::security::kUnableToUpdate, ws_.screen.ua_first_name);
        break;
    }
  }

  // A failed delete is told in the screen's default colour, not in the
  // lookup's neutral one.
  template <std::size_t N>
  void delete_failed(std::string_view message, common::MapField<N>& field) {
    ws_.screen.scr_message.color = common::kColorDefault;
    // N is 8 for the user id and 20 for the first name, the two fields passed in.
    FieldError(ws_.common, message, field);
  }

  void initialize_all_fields() {
    Koopr3a& s = ws_.screen;
    MarkCursor(s.ua_user_id);
    FillSpaces(s.ua_user_id.data);
    FillSpaces(s.ua_first_name.data);
    FillSpaces(s.ua_last_name.data);
    FillSpaces(s.ua_user_type.data);
    FillSpaces(ws_.common.msg_buffer);
  }

  void send_usrdel_screen() {
    cycle_.populate_header_info();
    cycle_.send_screen();
  }

  api::CommandInterface& cics_;
  WorkingStorage ws_;
  // Declared last because it is built from parts of ws_, and members are initialised in the order
  // of their declaration.
  common::InteractionCycle<common::UserSelectionArea, Koopr3a> cycle_;
};

}  // namespace

extern "C" QUORVANE_API void KOOPR03R(quorvane::api::CommandInterface& cics) {
  // The activation lives for this one call, so what the next task needs has to travel in the area
  // or on the screen.
  static_cast<void>(Activation(cics).main_para());
}

extern "C" QUORVANE_API const quorvane::api::MapSetDef* const* quorvane_mapsets() {
  // The list ends with a null pointer in place of a count, and is static so that the returned
  // pointer stays valid after the call.
  static constexpr const quorvane::api::MapSetDef* kMapSets[] = {
      &quorvane::online::security::kKoopr03, nullptr};
  return kMapSets;
}
