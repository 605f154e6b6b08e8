// The common messages, stored as 50-character texts padded with spaces.
#pragma once

#include <string_view>

namespace quorvane::common {

inline constexpr std::string_view kInvalidKeyMessage = "Invalid key pressed. Please see below...";
inline constexpr std::string_view kFarewellMessage = "Thank you for using Quorvane application...";
// A regular user's choice of an administrators-only option, and a user who
// is no longer an administrator in an administration program.
inline constexpr std::string_view kAdminOnlyMessage = "No access - Admin Only option...";
// The user security file could not be read to check a user.
inline constexpr std::string_view kUnableToVerifyMessage = "Unable to verify the User ...";
static_assert(kInvalidKeyMessage.size() <= 50 && kFarewellMessage.size() <= 50 &&
              kAdminOnlyMessage.size() <= 50 && kUnableToVerifyMessage.size() <= 50);

}  // namespace quorvane::common
