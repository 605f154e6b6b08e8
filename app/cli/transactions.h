// The product's transaction table: the transactions a `quorvane region`
// defines, the program each one runs, and the one a newly connected terminal
// starts with. The monitor itself knows no transaction; this is where the
// product names its own.
#pragma once

#include "app/common/programs.h"
#include "app/platform/monitor/region.h"

namespace quorvane::cli {

// The online programs, each under its own transaction id.
inline constexpr common::ProgramId kTransactions[] = {
    common::kSignon,
    common::kMainMenu,
    common::kAdminMenu,
    common::kUserList,
    common::kAddUser,
    common::kUpdateUser,
    common::kDeleteUser,
    common::kTransactionList,
    common::kTransactionView,
    common::kTransactionAdd,
    common::kBillPayment,
    // The card list, the card and account views and updates.
    common::kCardList,
    common::kCardView,
    common::kAccountView,
    common::kCardUpdate,
    common::kAccountUpdate,
};
// The sign-on.
inline constexpr common::ProgramId kFirstTransaction = common::kSignon;

// Defines the product's transactions in `region`.
inline void InstallTransactions(monitor::Region& region) {
  for (const common::ProgramId& t : kTransactions) {
    region.InstallTransaction(t.tranid, t.program);
  }
  region.SetFirstTransaction(kFirstTransaction.tranid);
}

}  // namespace quorvane::cli
