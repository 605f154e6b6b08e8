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

// What KeepsAnAdministrator found.
enum class AdminKept {
  kYes,         // the change leaves at least one user of type "A"
  kLast,        // it would take the last one away: refuse it
  kUnverified,  // USRSEC could not be browsed (a RESP/REAS console line)
};

// Whether deleting the user `stored` (`new_type` nullptr), or giving it the
// type `new_type`, leaves a user of type "A" in USRSEC. Only a change that
// takes an administrator's type away needs a look at the others: a browse
// of the file for an administrator other than `stored`, which may be the
// acting user itself. The browse sees the others' committed records as
// they are now; two administrators removing each other at the same moment
// can still both succeed.
inline AdminKept KeepsAnAdministrator(api::CommandInterface& cics, const UserRecord& stored,
                                      const char* new_type) {
  if (stored.usr_type[0] != kUsrTypeAdmin) return AdminKept::kYes;
  if (new_type != nullptr && *new_type == kUsrTypeAdmin) return AdminKept::kYes;
  char key[sizeof stored.usr_id] = {};  // low values: from the first record
  api::Response r = cics.StartBr(View(kUserSecurityDataset), key, sizeof key);
  if (r.resp == api::kNotfnd) return AdminKept::kLast;
  const bool started = r.resp == api::kNormal;
  AdminKept kept = AdminKept::kLast;
  while (r.resp == api::kNormal) {
    UserRecord other{};
    r = cics.ReadNext(View(kUserSecurityDataset), &other, sizeof other, key, sizeof key);
    if (r.resp == api::kNormal && other.usr_type[0] == kUsrTypeAdmin &&
        !SameBytes(other.usr_id, stored.usr_id)) {
      kept = AdminKept::kYes;
      break;
    }
  }
  if (r.resp != api::kNormal && r.resp != api::kEndfile) {
    const RespReasLine line = MakeRespReasLine(r.resp, r.resp2);
    cics.WriteConsole(View(line));
    kept = AdminKept::kUnverified;
  }
  if (started) static_cast<void>(cics.EndBr(View(kUserSecurityDataset)));
  return kept;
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
