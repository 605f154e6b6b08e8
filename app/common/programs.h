// The online programs of the system: program name and transaction id of each.
#pragma once

#include <string_view>

namespace quorvane::common {

// The views own no text, so an id must be built from literals or other text that outlives it.
// `program` is what a transfer names, `tranid` what RETURN TRANSID names.
struct ProgramId {
  std::string_view program;  // 8 characters
  std::string_view tranid;   // 4 characters
};

// Also the fallback of the interaction cycle: a transfer goes here when CA-NEXT-PROGRAM is all
// spaces or binary zeros.
inline constexpr ProgramId kSignon{"KOLGN00R", "KL00"};
inline constexpr ProgramId kMainMenu{"KONAV01R", "KN00"};
inline constexpr ProgramId kAdminMenu{"KOSUP01R", "KS00"};
inline constexpr ProgramId kAddUser{"KOOPR01R", "KP01"};
inline constexpr ProgramId kUpdateUser{"KOOPR02R", "KP02"};
inline constexpr ProgramId kDeleteUser{"KOOPR03R", "KP03"};
inline constexpr ProgramId kTransactionView{"KOPST01R", "KV01"};
inline constexpr ProgramId kUserList{"KOOPR00R", "KP00"};
inline constexpr ProgramId kTransactionList{"KOPST00R", "KT00"};
inline constexpr ProgramId kTransactionAdd{"KOPST02R", "KT02"};
inline constexpr ProgramId kCardList{"KOPLS00R", "KC00"};
inline constexpr ProgramId kCardView{"KOPLS01R", "KC01"};
inline constexpr ProgramId kCardUpdate{"KOPLS02R", "KC02"};
inline constexpr ProgramId kAccountView{"KOLDG01R", "KG01"};
inline constexpr ProgramId kAccountUpdate{"KOLDG02R", "KG02"};
inline constexpr ProgramId kBillPayment{"KOPAY00R", "KY00"};

// Checks the lengths alone: "KOLGN00R" has 8 characters and "KL00" has 4. Duplicate names or ids
// pass.
constexpr bool WellFormed(const ProgramId& id) {
  return id.program.size() == 8 && id.tranid.size() == 4;
}
// The list is kept by hand: a new program has to be added here too, or its lengths go unchecked.
static_assert(WellFormed(kSignon) && WellFormed(kMainMenu) && WellFormed(kAdminMenu) &&
              WellFormed(kAddUser) && WellFormed(kUpdateUser) && WellFormed(kDeleteUser) &&
              WellFormed(kTransactionView) && WellFormed(kUserList) &&
              WellFormed(kTransactionList) && WellFormed(kTransactionAdd) &&
              WellFormed(kCardList) && WellFormed(kCardView) && WellFormed(kCardUpdate) &&
              WellFormed(kAccountView) && WellFormed(kAccountUpdate) && WellFormed(kBillPayment));

}  // namespace quorvane::common
