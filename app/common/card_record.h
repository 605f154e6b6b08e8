// The 150-byte card record of CARDFILE, keyed by card_num. All text, space
// padded; dates are YYYY-MM-DD.
//   offset  size  field
//        0    16  card_num            card number, 16 digits (key)
//       16    11  card_acct_id        the account the card draws on (ACCTFILE key)
//       27    50  card_embossed_name  the name printed on the card
//       77    10  card_issue_date     date the card was issued
//       87    10  card_expiry_date    last date the card may be used
//       97     1  card_active_status  'Y' in use, 'N' cancelled or replaced
//       98    52  card_filler         spaces
// No card verification code is kept: it is never to be stored with the card.
#pragma once

#include <cstddef>
#include <type_traits>

namespace quorvane::common {

inline constexpr char kCardDataset[8] = {'C', 'A', 'R', 'D', 'F', 'I', 'L', 'E'};

struct CardRecord {
  char card_num[16];
  char card_acct_id[11];
  char card_embossed_name[50];
  char card_issue_date[10];
  char card_expiry_date[10];
  char card_active_status[1];
  char card_filler[52];
};
static_assert(sizeof(CardRecord) == 150);
static_assert(offsetof(CardRecord, card_embossed_name) == 27);
static_assert(offsetof(CardRecord, card_active_status) == 97);
static_assert(std::is_standard_layout_v<CardRecord> && std::is_trivially_copyable_v<CardRecord>);

// CARDFILE's record and key lengths.
inline constexpr unsigned kCardRecordLength = sizeof(CardRecord);
inline constexpr unsigned kCardKeyLength = sizeof(CardRecord::card_num);

}  // namespace quorvane::common
