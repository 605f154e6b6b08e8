// TXN-RECORD: the 350-byte record of the transaction file TRANSACT, keyed by
// TXN-ID.
//   offset  size  field
//        0    16  txn_id           key
//       16     2  txn_detail_1
//       18     4  txn_detail_2
//       22    10  txn_detail_3
//       32   100  txn_detail_4
//      132    11  txn_amount       zoned, 2 decimals, sign in the last digit's zone
//      143     9  txn_detail_5
//      152    50  txn_detail_6
//      202    50  txn_detail_7
//      252    10  txn_detail_8
//      262    16  txn_card_number
//      278    26  txn_ts_1         timestamp, the date in its first 10
//      304    26  txn_ts_2
//      330    20  txn_filler       not used
#pragma once

#include <cstddef>
#include <type_traits>

namespace quorvane::common {

inline constexpr char kTransactionDataset[8] = {'T', 'R', 'A', 'N', 'S', 'A', 'C', 'T'};

struct TransactionRecord {
  char txn_id[16];
  char txn_detail_1[2];
  char txn_detail_2[4];
  char txn_detail_3[10];
  char txn_detail_4[100];
  char txn_amount[11];
  char txn_detail_5[9];
  char txn_detail_6[50];
  char txn_detail_7[50];
  char txn_detail_8[10];
  char txn_card_number[16];
  char txn_ts_1[26];
  char txn_ts_2[26];
  char txn_filler[20];
};
static_assert(sizeof(TransactionRecord) == 350);
static_assert(offsetof(TransactionRecord, txn_amount) == 132);
static_assert(offsetof(TransactionRecord, txn_card_number) == 262);
static_assert(offsetof(TransactionRecord, txn_ts_2) == 304);
static_assert(std::is_standard_layout_v<TransactionRecord> &&
              std::is_trivially_copyable_v<TransactionRecord>);

}  // namespace quorvane::common
