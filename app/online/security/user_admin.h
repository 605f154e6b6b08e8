// What the three user administration programs share, compiled into each:
// the messages more than one of them shows, the check that marks a field,
// the result message, the lookup of a user for update and the way back.
// The emptiness test (IsEmpty), the cursor mark (MarkCursor), the return
// step and the console line are the common ones of app/common.
#pragma once

#include <cstddef>
#include <string_view>

#include "app/common/commarea.h"
#include "app/common/console_line.h"
#include "app/common/fixed.h"
#include "app/common/interaction_cycle.h"
#include "app/common/screen_buffer.h"
#include "app/common/user_record.h"
#include "app/common/working_storage.h"
#include "app/online/program_rules.h"
#include "app/platform/api/cics.h"

namespace quorvane::online::security {

inline constexpr std::string_view kUserIdEmpty = "User ID can NOT be empty...";
inline constexpr std::string_view kFirstNameEmpty = "First Name can NOT be empty...";
inline constexpr std::string_view kLastNameEmpty = "Last Name can NOT be empty...";
inline constexpr std::string_view kPasswordEmpty = "Password can NOT be empty...";
inline constexpr std::string_view kUserTypeEmpty = "User Type can NOT be empty...";
inline constexpr std::string_view kUserIdNotFound = "User ID NOT found...";
inline constexpr std::string_view kUnableToLookup = "Unable to lookup User...";
inline constexpr std::string_view kUnableToUpdate = "Unable to Update User...";

// The names of the fields a user administration program sets, on the audit
// line of a change (after the record's own names).
inline constexpr std::string_view kUsrFirstName = "usr_first_name";
inline constexpr std::string_view kUsrLastName = "usr_last_name";
inline constexpr std::string_view kUsrPassword = "usr_password";
inline constexpr std::string_view kUsrType = "usr_type";
inline constexpr std::string_view kUserFieldNames[] = {kUsrFirstName, kUsrLastName, kUsrPassword,
                                                       kUsrType};

// An error found: ERR-FLAG := "Y", the message into MSG-BUFFER, the field
// marked for the cursor.
template <std::size_t N>
void FieldError(common::CommonWorkingFields& ws, std::string_view message,
                common::MapField<N>& field) {
  common::SetError(ws, message);
  common::MarkCursor(field);
}

// The result message: "User ", USR-ID up to its first space (all 8
// characters if it has none), then `what` (" has been added ...").
inline void ResultMessage(common::CommonWorkingFields& ws, const common::UserRecord& usr,
                          std::string_view what) {
  std::string_view id = common::View(usr.usr_id);
  id = id.substr(0, id.find(' '));
  (MessageText() << "User " << id << what).SetMessage(ws);
}

// Leaving the screen: CA-NEXT-PROGRAM := `program`, then the return step
// (the transfer with the area; to the sign-on when `program` is blank).
template <typename Area, typename Screen>
common::Exit LeaveTo(common::InteractionCycle<Area, Screen>& cycle, Area& area,
                     std::string_view program) {
  common::MovePadded(common::CommonPart(area).ca_next_program, program);
  return cycle.transfer_to_next_program_with_area();
}

// PF3's way back: to CA-SENDER-PROGRAM, or to the administration menu when
// it is not set.
inline std::string_view SenderOrAdminMenu(const common::ConversationArea& ca) {
  return common::IsEmpty(ca.ca_sender_program) ? common::kAdminMenu.program
                                               : common::View(ca.ca_sender_program);
}

// LOOKUP-USER-RECORD: reads the user USR-ID of `usr` from `dataset` for
// update, into `usr`; the record stays held for the task. NORMAL puts
// `found_message` in the neutral colour; NOTFND gives "User ID NOT found..."
// with the user id marked; any other response writes the console line and
// gives "Unable to lookup User..." with the first name marked. Both errors
// set ERR-FLAG.
template <typename Screen>
void LookupUserRecord(api::CommandInterface& cics, common::CommonWorkingFields& ws,
                      const char (&dataset)[8], common::UserRecord& usr, Screen& screen,
                      std::string_view found_message) {
  common::CopyResponse(ws, cics.Read(common::View(dataset), &usr, sizeof usr, usr.usr_id,
                                     sizeof usr.usr_id, api::Update::kYes));
  switch (ws.resp_code) {
    case api::kNormal:
      common::MovePadded(ws.msg_buffer, found_message);
      screen.scr_message.color = common::kColorNeutral;
      break;
    case api::kNotfnd:
      FieldError(ws, kUserIdNotFound, screen.ua_user_id);
      break;
    default:
      common::WriteRespReasLine(cics, ws);
      FieldError(ws, kUnableToLookup, screen.ua_first_name);
      break;
  }
}

}  // namespace quorvane::online::security
