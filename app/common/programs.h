// The online programs of the system: program name and transaction id of each.
#pragma once

#include <string_view>

namespace quorvane::common {

// Pairs each online program's name with its transaction id in one compile-time constant, so that
// the menus, sign-on and screens draw on the same pair; a name or id of the wrong length stops the
// build.
struct ProgramId {
  std::string_view program;  // 8 characters
  std::string_view tranid;   // 4 characters
};

inline constexpr ProgramId kSignon{"KOLGN00R", "KL00"};
inline constexpr ProgramId kMainMenu{"KONAV01R", "KN00"};
inline constexpr ProgramId kAdminMenu{"KOSUP01R", "KS00"};
inline constexpr ProgramId kAddUser{"KOOPR01R", "KP01"};
inline constexpr ProgramId kUpdateUser{"KOOPR02R", "KP02"};
inline constexpr ProgramId kDeleteUser{"KOOPR03R", "KP03"};
inline constexpr ProgramId kTransactionView{"KOPST01R", "KV01"};

constexpr bool WellFormed(const ProgramId& id) {
  return id.program.size() == 8 && id.tranid.size() == 4;
}
// Not a loop over a list: a constant added above is checked once it is named here too.
static_assert(WellFormed(kSignon) && WellFormed(kMainMenu) && WellFormed(kAdminMenu) &&
              WellFormed(kAddUser) && WellFormed(kUpdateUser) && WellFormed(kDeleteUser) &&
              WellFormed(kTransactionView));

}  // namespace quorvane::common
