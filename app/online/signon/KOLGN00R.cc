// KOLGN00R, transaction KL00: the sign-on. Shows the sign-on screen, checks
// the user id and password against the user security file USRSEC, and sends
// an administrator to the administration menu, any other user to the main
// menu. PF3 ends the conversation with the farewell text.
#include <string_view>

#include "app/common/commarea.h"
#include "app/common/fixed.h"
#include "app/common/interaction_cycle.h"
#include "app/common/messages.h"
#include "app/common/programs.h"
#include "app/common/user_record.h"
#include "app/common/working_storage.h"
#include "app/online/signon/KOLGN00.h"
#include "app/platform/api/aid.h"
#include "app/platform/api/cics.h"
#include "app/platform/api/export.h"

namespace {

using namespace quorvane;
using common::MarkCursor;
using common::Move;
using common::MovePadded;
using common::SetError;
using online::signon::Kolgn0a;

constexpr common::ProgramDef kProgram{common::kSignon, online::signon::kKolgn00,
                                      online::signon::kKolgn0a};

// The console line of a refused sign-on: the reason and the upper-case user
// id, never the password.
struct FailedSignonLine {
  char label[16];      // "Sign-on failed: "
  char reason[14];     // "wrong password", "user not found"
  char user_label[7];  // ", user "
  char user_id[8];
};
static_assert(sizeof(FailedSignonLine) == 45);

struct WorkingStorage {
  common::CommonWorkingFields common;
  char ws_user_id[8];
  char ws_user_pwd[8];
  char ws_usrsec_file[8];
  common::UserRecord usr_record;
  FailedSignonLine failed_line;
  common::ConversationArea commarea;  // the common part alone; a received area is never read
  Kolgn0a screen;
};

// One task of the sign-on; its member functions are the program's routines.
class Activation {
 public:
  explicit Activation(api::CommandInterface& cics)
      : cics_(cics), ws_{}, cycle_(cics, kProgram, ws_.common, ws_.commarea, ws_.screen) {
    Move(ws_.ws_usrsec_file, common::kUserSecurityDataset);
  }

  common::Exit main_para() {
    cycle_.start_interaction();

    if (!cycle_.has_area()) {
      cycle_.clear_screen();
      MarkCursor(ws_.screen.sgn_user_id);
      send_signon_screen();
    } else {
      switch (cycle_.eibaid()) {
        case api::aid::kEnter:
          return process_enter_key();
        case api::aid::kPf3:
          MovePadded(ws_.common.msg_buffer, common::kFarewellMessage);
          return send_plain_text();
        default:
          SetError(ws_.common, common::kInvalidKeyMessage);
          send_signon_screen();
          break;
      }
    }
    return cycle_.return_transid();
  }

 private:
  // The checks, then the user verified unless one of them failed.
  common::Exit process_enter_key() {
    cycle_.receive_screen();

    if (common::IsEmpty(ws_.screen.sgn_user_id.data)) {
      SetError(ws_.common, "Please enter User ID ...");
      MarkCursor(ws_.screen.sgn_user_id);
      send_signon_screen();
    } else if (common::IsEmpty(ws_.screen.sgn_password.data)) {
      SetError(ws_.common, "Please enter Password ...");
      MarkCursor(ws_.screen.sgn_password);
      send_signon_screen();
    }

    common::CopyUpper(ws_.ws_user_id, ws_.screen.sgn_user_id.data);
    Move(ws_.commarea.ca_user_id, ws_.ws_user_id);
    common::CopyUpper(ws_.ws_user_pwd, ws_.screen.sgn_password.data);

    if (common::ErrorFound(ws_.common)) return cycle_.return_transid();
    return read_user_sec_file();
  }

  // Verifying the user: a user whose password matches goes to a menu, any
  // other outcome shows the screen again.
  common::Exit read_user_sec_file() {
    common::CopyResponse(ws_.common, cics_.Read(common::View(ws_.ws_usrsec_file), &ws_.usr_record,
                                                sizeof ws_.usr_record, ws_.ws_user_id,
                                                sizeof ws_.ws_user_id, api::Update::kNo));

    switch (ws_.common.resp_code) {
      case api::kNormal:
        if (common::SameBytes(ws_.usr_record.usr_password, ws_.ws_user_pwd)) {
          Move(ws_.commarea.ca_user_id, ws_.ws_user_id);
          Move(ws_.commarea.ca_user_type, ws_.usr_record.usr_type);
          cics_.SignOn(common::View(ws_.ws_user_id));
          if (ws_.commarea.ca_user_type[0] == common::kCaTypeAdmin) {
            return cycle_.transfer_with_area(common::kAdminMenu.program);
          }
          return cycle_.transfer_with_area(common::kMainMenu.program);
        }
        MovePadded(ws_.common.msg_buffer, "Wrong Password. Try again ...");
        MarkCursor(ws_.screen.sgn_password);
        report_failed_signon("wrong password");
        send_signon_screen();
        break;
      case api::kNotfnd:
        SetError(ws_.common, "User not found. Try again ...");
        MarkCursor(ws_.screen.sgn_user_id);
        report_failed_signon("user not found");
        send_signon_screen();
        break;
      default:
        SetError(ws_.common, "Unable to verify the User ...");
        MarkCursor(ws_.screen.sgn_user_id);
        send_signon_screen();
        break;
    }
    return cycle_.return_transid();
  }

  // A refused sign-on goes to the console, and the monitor is told, which
  // slows its answers to a client address that keeps guessing.
  void report_failed_signon(std::string_view reason) {
    FailedSignonLine& l = ws_.failed_line;
    MovePadded(l.label, "Sign-on failed: ");
    MovePadded(l.reason, reason);
    MovePadded(l.user_label, ", user ");
    Move(l.user_id, ws_.ws_user_id);
    std::string_view line(reinterpret_cast<const char*>(&l), sizeof l);
    cics_.WriteConsole(line.substr(0, line.find_last_not_of(' ') + 1));
    cics_.ReportSecurityEvent(api::SecurityEvent::kSignonFailed);
  }

  // The password field always goes out empty: what was typed into it, a
  // near miss of the password perhaps, never travels back to the terminal.
  void send_signon_screen() {
    common::FillZeros(ws_.screen.sgn_password.data);
    populate_header_info();
    cycle_.send_screen();
  }

  // The common header, then the region's application and system ids.
  void populate_header_info() {
    cycle_.populate_header_info();
    cics_.AssignApplid(ws_.screen.sgn_applid.data);
    cics_.AssignSysid(ws_.screen.sgn_sysid.data);
  }

  // The farewell on a cleared screen, and the conversation ends.
  common::Exit send_plain_text() {
    cics_.SendText(ws_.common.msg_buffer, sizeof ws_.common.msg_buffer);
    return cycle_.end_conversation();
  }

  api::CommandInterface& cics_;
  WorkingStorage ws_;
  common::InteractionCycle<common::ConversationArea, Kolgn0a> cycle_;
};

}  // namespace

extern "C" QUORVANE_API void KOLGN00R(quorvane::api::CommandInterface& cics) {
  static_cast<void>(Activation(cics).main_para());
}

extern "C" QUORVANE_API const quorvane::api::MapSetDef* const* quorvane_mapsets() {
  static constexpr const quorvane::api::MapSetDef* kMapSets[] = {
      &quorvane::online::signon::kKolgn00, nullptr};
  return kMapSets;
}
