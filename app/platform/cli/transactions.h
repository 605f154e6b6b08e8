// The product's transaction table: the transactions a `quorvane region`
// defines, the program each one runs, and the one a newly connected terminal
// starts with. The monitor itself knows no transaction; this is where the
// product names its own.
#pragma once

#include "app/platform/monitor/region.h"

namespace quorvane::cli {

inline constexpr monitor::TransactionDef kTransactions[] = {
    {"KL00", "KOLGN00R"}, {"KN00", "KONAV01R"}, {"KS00", "KOSUP01R"}, {"KP01", "KOOPR01R"},
    {"KP02", "KOOPR02R"}, {"KP03", "KOOPR03R"}, {"KV01", "KOPST01R"},
};
// The sign-on.
inline constexpr const char* kFirstTransaction = "KL00";

// Defines the product's transactions in `region`.
inline void InstallTransactions(monitor::Region& region) {
  for (const monitor::TransactionDef& t : kTransactions) {
    region.InstallTransaction(t.transid, t.program);
  }
  region.SetFirstTransaction(kFirstTransaction);
}

}  // namespace quorvane::cli
