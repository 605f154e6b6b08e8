// The 300-byte account record of ACCTFILE, keyed by ACCT-ID.
//   offset  size  field
//        0    11  acct_id                 key
//       11     1  acct_active_status
//       12    12  acct_curr_bal
//       24    12  acct_credit_limit
//       36    12  acct_cash_credit_limit
//       48    10  acct_open_date
//       58    10  acct_expiraion_date
//       68    10  acct_reissue_date
//       78    12  acct_curr_cyc_credit
//       90    12  acct_curr_cyc_debit
//      102    10  acct_filler_1           not listed field by field
//      112    10  acct_group_id
//      122   178  acct_filler_2           not listed field by field
#pragma once

#include <cstddef>
#include <type_traits>

namespace quorvane::common {

inline constexpr char kAccountDataset[8] = {'A', 'C', 'C', 'T', 'F', 'I', 'L', 'E'};

struct AccountRecord {
  char acct_id[11];
  char acct_active_status[1];
  char acct_curr_bal[12];
  char acct_credit_limit[12];
  char acct_cash_credit_limit[12];
  char acct_open_date[10];
  char acct_expiraion_date[10];
  char acct_reissue_date[10];
  char acct_curr_cyc_credit[12];
  char acct_curr_cyc_debit[12];
  char acct_filler_1[10];
  char acct_group_id[10];
  char acct_filler_2[178];
};
static_assert(sizeof(AccountRecord) == 300);
static_assert(offsetof(AccountRecord, acct_open_date) == 48);
static_assert(offsetof(AccountRecord, acct_group_id) == 112);
static_assert(std::is_standard_layout_v<AccountRecord> &&
              std::is_trivially_copyable_v<AccountRecord>);

// ACCTFILE's record and key lengths.
inline constexpr unsigned kAccountRecordLength = sizeof(AccountRecord);
inline constexpr unsigned kAccountKeyLength = sizeof(AccountRecord::acct_id);

}  // namespace quorvane::common
