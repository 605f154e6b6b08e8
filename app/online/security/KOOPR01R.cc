// KOOPR01R, transaction KP01: add user. The administrator types a user's
// names, id, password and type; ENTER checks them in screen order and adds
// the record to USRSEC. PF3 goes back to the administration menu, PF4 blanks
// the fields.
#include <optional>
#include <string_view>

#include "app/common/admin_rights.h"
#include "app/common/audit.h"
#include "app/common/commarea.h"
#include "app/common/fixed.h"
#include "app/common/interaction_cycle.h"
#include "app/common/messages.h"
#include "app/common/programs.h"
#include "app/common/user_record.h"
#include "app/common/working_storage.h"
#include "app/online/security/KOOPR01.h"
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
using online::security::Koopr1a;

// The map named here and the buffer type given to cycle_ must belong together, since the cycle
// works on ws_.screen as that map's symbolic buffer.
constexpr common::ProgramDef kProgram{common::kAddUser, online::security::kKoopr01,
                                      online::security::kKoopr1a};

// Lives for one task only. Nothing typed is carried over in it: the values come back from the
// terminal with the next receive_screen.
struct WorkingStorage {
  common::CommonWorkingFields common;
  // A fixed-length character field, handed on through View rather than as a zero-terminated
  // string.
  char ws_usrsec_file[8];
  common::UserRecord usr_record;  // binary zeros at the start of every task
  // The plain common area is enough here; unlike the user list, this program has no page or
  // selection to remember between tasks.
  common::ConversationArea commarea;
  Koopr1a screen;
};

// One task of add user; its member functions are the program's routines.
class Activation {
 public:
  // ws_{} sets the whole storage to binary zeros, so no error flag, message or record is left from
  // elsewhere when the cycle starts to use it.
  explicit Activation(api::CommandInterface& cics)
      : cics_(cics), ws_{}, cycle_(cics, kProgram, ws_.common, ws_.commarea, ws_.screen) {
    Move(ws_.ws_usrsec_file, common::kUserSecurityDataset);
  }

  // Every task either transfers to another program or sends the screen and ends with
  // return_transid, so the next key starts a new task with a new Activation.
  common::Exit main_para() {
    cycle_.start_interaction();

    if (!cycle_.has_area()) {
      return online::security::LeaveTo(cycle_, ws_.commarea, common::kSignon.program);
    }
    // Must come before the rights check, which works on ws_.commarea; until then that area holds
    // only binary zeros.
    cycle_.take_area();
    // Runs on the first entry as well as after every key, and before any input is read, so a user
    // who is refused never reaches the add. A filled result means the way out has already been
    // taken and must be returned as it is.
    if (std::optional<common::Exit> refused =
            common::RequireAdministrator(cics_, cycle_, ws_.commarea)) {
      return *refused;
    }
    // On the first entry there is no input to receive yet, so the blank form is sent with the
    // cursor on the first name.
    if (cycle_.begin_first_entry()) {
      MarkCursor(ws_.screen.ua_first_name);
      send_usradd_screen();
    } else {
      cycle_.receive_screen();
      switch (cycle_.eibaid()) {
        case api::aid::kEnter:
          // Only changes the buffers; the send after it shows a failed check, a refused write and
          // a successful add alike.
          process_enter_key();
          send_usradd_screen();
          break;
        case api::aid::kPf3:
          return online::security::LeaveTo(cycle_, ws_.commarea, common::kAdminMenu.program);
        case api::aid::kPf4:
          initialize_all_fields();
          send_usradd_screen();
          break;
        default:
          // The values just received stay in the screen buffer, so a wrong key does not cost the
          // user the typing.
          FieldError(ws_.common, common::kInvalidKeyMessage, ws_.screen.ua_first_name);
          send_usradd_screen();
          break;
      }
    }
    return cycle_.return_transid();
  }

 private:
  // ENTER: the fields checked in screen order, then the record added.
  void process_enter_key() {
    Koopr1a& s = ws_.screen;
    // The chain stops at the first empty field, so one message is shown at a time: with last name
    // and password both blank, only the last name is reported. Spaces and binary zeros both count
    // as empty.
    if (IsEmpty(s.ua_first_name.data)) {
      FieldError(ws_.common, online::security::kFirstNameEmpty, s.ua_first_name);
    } else if (IsEmpty(s.ua_last_name.data)) {
      FieldError(ws_.common, online::security::kLastNameEmpty, s.ua_last_name);
    } else if (IsEmpty(s.ua_user_id.data)) {
      FieldError(ws_.common, online::security::kUserIdEmpty, s.ua_user_id);
    } else if (IsEmpty(s.ua_password.data)) {
      FieldError(ws_.common, online::security::kPasswordEmpty, s.ua_password);
    } else if (IsEmpty(s.ua_user_type.data)) {
      FieldError(ws_.common, online::security::kUserTypeEmpty, s.ua_user_type);
    } else {
      MarkCursor(s.ua_first_name);
    }
    // The checks report through the common working fields, not a return value; without this exit a
    // record with an empty field would be written.
    if (common::ErrorFound(ws_.common)) return;

    // Exactly as typed; USR-FILLER stays binary zeros.
    common::UserRecord& u = ws_.usr_record;
    Move(u.usr_id, s.ua_user_id.data);
    Move(u.usr_first_name, s.ua_first_name.data);
    Move(u.usr_last_name, s.ua_last_name.data);
    Move(u.usr_password, s.ua_password.data);
    Move(u.usr_type, s.ua_user_type.data);
    add_user_record();
  }

  // The write itself finds out whether the id is taken, with no read beforehand. If two
  // administrators add the same id at once, the second gets the duplicate answer instead of
  // replacing the first one's record.
  void add_user_record() {
    common::CopyResponse(ws_.common, cics_.Write(common::View(ws_.ws_usrsec_file), &ws_.usr_record,
                                                 sizeof ws_.usr_record, ws_.usr_record.usr_id,
                                                 sizeof ws_.usr_record.usr_id));
    switch (ws_.common.resp_code) {
      case api::kNormal:
        // The order matters. The audit and the result message read usr_record, which the reset
        // leaves alone, while the reset blanks MSG-BUFFER, so the message has to be put there
        // last. The emptied form is then ready for another user.
        audit_added_user();
        initialize_all_fields();
        ws_.screen.scr_message.color = common::kColorGreen;
        online::security::ResultMessage(ws_.common, ws_.usr_record, " has been added ...");
        break;
      case api::kDuprec:
      case api::kDupkey:
        // The form is not reset, so the user can change the id and press ENTER again with the
        // other values in place.
        FieldError(ws_.common, "User ID already exist...", ws_.screen.ua_user_id);
        break;
      default:
        FieldError(ws_.common, "Unable to Add User...", ws_.screen.ua_first_name);
        break;
    }
  }

  // The audit line of the user added: every field, and the type it got.
  void audit_added_user() {
    const common::UserRecord& u = ws_.usr_record;
    common::AuditFields fields;
    // A new record has no earlier state to compare with, so all the field names are listed as
    // changed. They go in as names only, which keeps the password's value out of the line.
    for (std::string_view name : online::security::kUserFieldNames) fields.Add(name);
    // Besides the id used as the key, the type is the one field whose value is passed on.
    const api::AuditField type[] = {{"usr_type", common::View(u.usr_type)}};
    common::WriteChangeAudit(cics_, ws_.commarea, common::kAuditAdd,
                             common::View(ws_.ws_usrsec_file), common::View(u.usr_id), fields,
                             type);
  }

  // Serves both PF4 and a successful add. The error flag is not touched: neither path has set it
  // by then.
  void initialize_all_fields() {
    Koopr1a& s = ws_.screen;
    MarkCursor(s.ua_first_name);
    FillSpaces(s.ua_user_id.data);
    FillSpaces(s.ua_first_name.data);
    FillSpaces(s.ua_last_name.data);
    FillSpaces(s.ua_password.data);
    FillSpaces(s.ua_user_type.data);
    FillSpaces(ws_.common.msg_buffer);
  }

  void send_usradd_screen() {
    // The header fields are part of the same buffer and must be filled before it is sent.
    cycle_.populate_header_info();
    cycle_.send_screen();
  }

  api::CommandInterface& cics_;
  WorkingStorage ws_;
  // Declared after ws_ on purpose: members are initialised in declaration order, and the cycle is
  // given parts of ws_ that must be set up first.
  common::InteractionCycle<common::ConversationArea, Koopr1a> cycle_;
};

}  // namespace

// C linkage keeps the exported name exactly KOOPR01R. The Exit is dropped because nothing remains
// to be done once main_para returns.
extern "C" QUORVANE_API void KOOPR01R(quorvane::api::CommandInterface& cics) {
  static_cast<void>(Activation(cics).main_para());
}

extern "C" QUORVANE_API const quorvane::api::MapSetDef* const* quorvane_mapsets() {
  // Static, so the returned pointer stays valid after the call; the null pointer marks the end of
  // the list, as no count is returned.
  static constexpr const quorvane::api::MapSetDef* kMapSets[] = {
      &quorvane::online::security::kKoopr01, nullptr};
  return kMapSets;
}
