// KOLGN00R, transaction KL00: the sign-on. Shows the sign-on screen, checks
// the user id and password against the user security file USRSEC, and sends
// an administrator to the administration menu, any other user to the main
// menu. PF3 ends the conversation with the farewell text.
#include <cstring>

#include "app/common/commarea.h"
#include "app/common/fixed.h"
#include "app/common/messages.h"
#include "app/common/screen_header.h"
#include "app/common/user_record.h"
#include "app/common/working_storage.h"
#include "app/online/signon/KOLGN00.h"
#include "app/platform/api/aid.h"
#include "app/platform/api/cics.h"
#include "app/platform/api/export.h"

namespace {

using namespace quorvane;
using common::IsEmpty;
using common::MovePadded;
using common::View;

constexpr char kPgmName[8] = {'K', 'O', 'L', 'G', 'N', '0', '0', 'R'};
constexpr char kPgmTranid[4] = {'K', 'L', '0', '0'};
constexpr char kAdminMenu[] = "KOSUP01R";
constexpr char kMainMenu[] = "KONAV01R";
constexpr std::uint16_t kCommareaLength = sizeof(common::ConversationArea);

struct WorkingStorage {
  common::CommonWorkingFields common;
  char ws_user_id[8];
  char ws_user_pwd[8];
  char ws_usrsec_file[8];
  common::UserRecord usr_record;
  common::ConversationArea commarea;
  online::signon::Kolgn0a screen;
};

// One task of the sign-on; its member functions are the program's routines.
class Activation {
 public:
  explicit Activation(api::CommandInterface& cics) : cics_(cics), ws_{} {
    std::memcpy(ws_.common.pgm_name, kPgmName, 8);
    std::memcpy(ws_.common.pgm_tranid, kPgmTranid, 4);
    std::memcpy(ws_.ws_usrsec_file, common::kUserSecurityDataset, 8);
  }

  void main_para() {
    ws_.common.err_flag = common::kErrFlagOff;
    common::FillSpaces(ws_.common.msg_buffer);
    common::FillSpaces(ws_.screen.scr_message.data);

    if (cics_.eib().eibcalen == 0) {
      std::memset(&ws_.screen, 0, sizeof ws_.screen);
      common::MarkCursor(ws_.screen.sgn_user_id);
      send_signon_screen();
    } else {
      switch (cics_.eib().eibaid) {
        case api::aid::kEnter:
          process_enter_key();
          break;
        case api::aid::kPf3:
          MovePadded(ws_.common.msg_buffer, common::kFarewellMessage);
          send_plain_text();
          return;
        default:
          ws_.common.err_flag = common::kErrFlagOn;
          MovePadded(ws_.common.msg_buffer, common::kInvalidKeyMessage);
          send_signon_screen();
          break;
      }
    }
    cics_.Return(View(kPgmTranid), &ws_.commarea, kCommareaLength);
  }

 private:
  void process_enter_key() {
    api::Response r = cics_.ReceiveMap("KOLGN0A", "KOLGN00", &ws_.screen, sizeof ws_.screen);
    ws_.common.resp_code = r.resp;
    ws_.common.resp2_code = r.resp2;

    if (IsEmpty(ws_.screen.sgn_user_id.data)) {
      ws_.common.err_flag = common::kErrFlagOn;
      MovePadded(ws_.common.msg_buffer, "Please enter User ID ...");
      common::MarkCursor(ws_.screen.sgn_user_id);
      send_signon_screen();
    } else if (IsEmpty(ws_.screen.sgn_password.data)) {
      ws_.common.err_flag = common::kErrFlagOn;
      MovePadded(ws_.common.msg_buffer, "Please enter Password ...");
      common::MarkCursor(ws_.screen.sgn_password);
      send_signon_screen();
    }

    common::CopyUpper(ws_.ws_user_id, ws_.screen.sgn_user_id.data);
    std::memcpy(ws_.commarea.ca_user_id, ws_.ws_user_id, 8);
    common::CopyUpper(ws_.ws_user_pwd, ws_.screen.sgn_password.data);

    if (ws_.common.err_flag != common::kErrFlagOn) read_user_sec_file();
  }

  void read_user_sec_file() {
    api::Response r = cics_.Read(View(ws_.ws_usrsec_file), &ws_.usr_record, sizeof ws_.usr_record,
                                 ws_.ws_user_id, sizeof ws_.ws_user_id, api::Update::kNo);
    ws_.common.resp_code = r.resp;
    ws_.common.resp2_code = r.resp2;

    switch (ws_.common.resp_code) {
      case api::kNormal:
        if (common::SameBytes(ws_.usr_record.usr_password, ws_.ws_user_pwd)) {
          std::memcpy(ws_.commarea.ca_sender_tranid, ws_.common.pgm_tranid, 4);
          std::memcpy(ws_.commarea.ca_sender_program, ws_.common.pgm_name, 8);
          std::memcpy(ws_.commarea.ca_user_id, ws_.ws_user_id, 8);
          ws_.commarea.ca_user_type[0] = ws_.usr_record.usr_type[0];
          ws_.commarea.ca_entry_flag[0] = common::kCaFirstEntry;
          if (ws_.commarea.ca_user_type[0] == common::kCaTypeAdmin) {
            cics_.Xctl(kAdminMenu, &ws_.commarea, kCommareaLength);
          } else {
            cics_.Xctl(kMainMenu, &ws_.commarea, kCommareaLength);
          }
        } else {
          MovePadded(ws_.common.msg_buffer, "Wrong Password. Try again ...");
          common::MarkCursor(ws_.screen.sgn_password);
          send_signon_screen();
        }
        break;
      case api::kNotfnd:
        ws_.common.err_flag = common::kErrFlagOn;
        MovePadded(ws_.common.msg_buffer, "User not found. Try again ...");
        common::MarkCursor(ws_.screen.sgn_user_id);
        send_signon_screen();
        break;
      default:
        ws_.common.err_flag = common::kErrFlagOn;
        MovePadded(ws_.common.msg_buffer, "Unable to verify the User ...");
        common::MarkCursor(ws_.screen.sgn_user_id);
        send_signon_screen();
        break;
    }
  }

  void send_signon_screen() {
    populate_header_info();
    std::memcpy(ws_.screen.scr_message.data, ws_.common.msg_buffer,
                sizeof ws_.screen.scr_message.data);
    cics_.SendMap("KOLGN0A", "KOLGN00", &ws_.screen, sizeof ws_.screen, api::Erase::kYes,
                  api::Cursor::kSymbolic);
  }

  void populate_header_info() {
    common::PopulateHeaderInfo(cics_, ws_.screen.header, ws_.common.pgm_tranid,
                               ws_.common.pgm_name);
    cics_.AssignApplid(ws_.screen.sgn_applid.data);
    cics_.AssignSysid(ws_.screen.sgn_sysid.data);
  }

  [[noreturn]] void send_plain_text() {
    cics_.SendText(ws_.common.msg_buffer, sizeof ws_.common.msg_buffer);
    cics_.Return();
  }

  api::CommandInterface& cics_;
  WorkingStorage ws_;
};

}  // namespace

extern "C" QUORVANE_API void KOLGN00R(quorvane::api::CommandInterface& cics) {
  Activation(cics).main_para();
}

extern "C" QUORVANE_API const quorvane::api::MapSetDef* const* quorvane_mapsets() {
  static constexpr const quorvane::api::MapSetDef* kMapSets[] = {
      &quorvane::online::signon::kKolgn00, nullptr};
  return kMapSets;
}
