// The 50-byte card cross-reference record of XREFFILE, keyed by the card
// number: which customer holds a card and which account it draws on.
//   offset  size  field
//        0    16  xref_card_num  card number (key; CARDFILE key)
//       16     9  xref_cust_id   the card holder (CUSTFILE key)
//       25    11  xref_acct_id   the account (ACCTFILE key)
//       36    14  xref_filler    spaces
#pragma once

#include <cstddef>
#include <type_traits>

namespace quorvane::common {

// The path that reads XREFFILE by xref_acct_id: not unique (an account may
// have several cards), the records of one account in card number order.
inline constexpr char kXrefAccountPath[8] = {'X', 'R', 'E', 'F', 'A', 'C', 'C', 'T'};

struct XrefRecord {
  char xref_card_num[16];
  char xref_cust_id[9];
  char xref_acct_id[11];
  char xref_filler[14];
};
static_assert(sizeof(XrefRecord) == 50);
static_assert(offsetof(XrefRecord, xref_cust_id) == 16);
static_assert(offsetof(XrefRecord, xref_acct_id) == 25);
static_assert(std::is_standard_layout_v<XrefRecord> && std::is_trivially_copyable_v<XrefRecord>);

// XREFFILE's record and key lengths.
inline constexpr unsigned kXrefRecordLength = sizeof(XrefRecord);
inline constexpr unsigned kXrefKeyLength = sizeof(XrefRecord::xref_card_num);

}  // namespace quorvane::common
