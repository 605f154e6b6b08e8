// The common messages, stored as 50-character texts padded with spaces.
#pragma once

#include <string_view>

namespace quorvane::common {

inline constexpr std::string_view kInvalidKeyMessage = "Invalid key pressed. Please see below...";
inline constexpr std::string_view kFarewellMessage = "Thank you for using Quorvane application...";
// A regular user at an administrators-only function.
inline constexpr std::string_view kAdminOnlyMessage = "No access - Admin Only option...";
static_assert(kInvalidKeyMessage.size() <= 50 && kFarewellMessage.size() <= 50 &&
              kAdminOnlyMessage.size() <= 50);

}  // namespace quorvane::common
