// Administrators' rights as the user security file says now, not as the
// sign-on found them: the check every program that reads or changes users
// makes at the top of each interaction, and the rule that keeps at least
// one administrator.
//
//   cycle_.take_area();
//   if (std::optional<common::Exit> refused =
//           common::RequireAdministrator(cics_, cycle_, ws_.commarea)) {
//     return *refused;
//   }
#pragma once

#include <optional>
#include <string_view>

#include "app/common/audit.h"
#include "app/common/commarea.h"
#include "app/common/console_line.h"
#include "app/common/fixed.h"
#include "app/common/interaction_cycle.h"
#include "app/common/messages.h"
#include "app/common/user_record.h"
#include "app/platform/api/cics.h"

namespace quorvane::common {

inline constexpr std::string_view kAdminMustRemainMessage =
    "At least one administrator must remain...";
static_assert(kAdminMustRemainMessage.size() <= 50);

// The reasons on an access-refused or change-refused audit line.
inline constexpr std::string_view kRefusedNoSuchUser = "no-such-user";
inline constexpr std::string_view kRefusedNotAdministrator = "not-administrator";
inline constexpr std::string_view kRefusedNotVerified = "not-verified";
inline constexpr std::string_view kRefusedLastAdministrator = "last-administrator";

// Reads the record of CA-USER-ID from USRSEC (no update). A user that is
// there with USR-TYPE "A" may go on: answers nothing. Any other user is
// refused: an access-refused audit line with the reason, the message on a
// cleared screen, and the conversation goes to the sign-on (the next key
// shows it); answers the Exit that ended the program's run, which the
// caller returns. The message is "No access - Admin Only option..." for a
// user that is gone or no longer an administrator, and "Unable to verify
// the User ..." (with the RESP/REAS console line) when the file could not
// be read: rights that cannot be confirmed are not granted.
template <typename Area, typename Screen>
[[nodiscard]] std::optional<Exit> RequireAdministrator(api::CommandInterface& cics,
                                                       InteractionCycle<Area, Screen>& cycle,
                                                       const ConversationArea& ca) {
  UserRecord usr{};
  const api::Response r = cics.Read(View(kUserSecurityDataset), &usr, sizeof usr, ca.ca_user_id,
                                    sizeof ca.ca_user_id, api::Update::kNo);
  std::string_view reason;
  std::string_view message = kAdminOnlyMessage;
  switch (r.resp) {
    case api::kNormal:
      if (usr.usr_type[0] == kUsrTypeAdmin) return std::nullopt;
      reason = kRefusedNotAdministrator;
      break;
    case api::kNotfnd:
      reason = kRefusedNoSuchUser;
      break;
    default: {
      const RespReasLine line = MakeRespReasLine(r.resp, r.resp2);
      cics.WriteConsole(View(line));
      reason = kRefusedNotVerified;
      message = kUnableToVerifyMessage;
      break;
    }
  }
  const api::AuditField fields[] = {{"reason", reason}};
  cics.WriteAudit(kAuditAccessRefused, View(ca.ca_user_id), fields);
  return cycle.leave_for_signon(message);
}

// Whether deleting the user `stored` (`new_type` nullptr), or giving it the
// type `new_type`, surely leaves an administrator. The acting user
// (CA-USER-ID) was confirmed as one by RequireAdministrator in this task,
// so only a change to the acting user's own record can take the last one
// away; with no browse of the file to count the others, such a change (an
// administrator deleting or demoting itself) is refused: another
// administrator has to make it.
inline bool KeepsAnAdministrator(const ConversationArea& ca, const UserRecord& stored,
                                 const char* new_type) {
  if (stored.usr_type[0] != kUsrTypeAdmin) return true;
  if (new_type != nullptr && *new_type == kUsrTypeAdmin) return true;
  return !SameBytes(stored.usr_id, ca.ca_user_id);
}

// The change-refused audit line of a change KeepsAnAdministrator refused.
inline void AuditLastAdministratorKept(api::CommandInterface& cics, const ConversationArea& ca,
                                       const UserRecord& stored) {
  const api::AuditField fields[] = {{"dataset", View(kUserSecurityDataset)},
                                    {"key", View(stored.usr_id)},
                                    {"reason", kRefusedLastAdministrator}};
  cics.WriteAudit(kAuditChangeRefused, View(ca.ca_user_id), fields);
}

}  // namespace quorvane::common
