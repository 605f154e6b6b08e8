// CONVERSATION-AREA: the 160 bytes passed between all online programs.
//   offset  size  field
//        0     4  ca_sender_tranid   transaction that last passed control on
//        4     8  ca_sender_program  program that did
//       12     4  ca_next_tranid     reserved, carried unchanged
//       16     8  ca_next_program    program to go to when the screen is left
//       24     8  ca_user_id         signed-on user, upper case
//       32     1  ca_user_type       'A' administrator, 'U' regular
//       33     1  ca_entry_flag      '0' first entry, '1' re-entry
//       34   126  ca_appl_context    other programs' context, carried unchanged
// A program may append a tail: the user selection (194 bytes), the
// transaction selection (218 bytes), the card selection (256 bytes) and
// the bill payment's (187 bytes) below. A list keeps its page in the tail;
// the programs it selects for carry that part unchanged, so that coming back
// shows the same page. The update programs keep what they show in tails of
// their own.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace quorvane::common {

struct ConversationArea {
  char ca_sender_tranid[4];
  char ca_sender_program[8];
  char ca_next_tranid[4];
  char ca_next_program[8];
  char ca_user_id[8];
  char ca_user_type[1];
  char ca_entry_flag[1];
  char ca_appl_context[126];
};
static_assert(sizeof(ConversationArea) == 160);
static_assert(offsetof(ConversationArea, ca_sender_program) == 4);
static_assert(offsetof(ConversationArea, ca_next_tranid) == 12);
static_assert(offsetof(ConversationArea, ca_next_program) == 16);
static_assert(offsetof(ConversationArea, ca_user_id) == 24);
static_assert(offsetof(ConversationArea, ca_user_type) == 32);
static_assert(offsetof(ConversationArea, ca_entry_flag) == 33);
static_assert(offsetof(ConversationArea, ca_appl_context) == 34);
static_assert(std::is_standard_layout_v<ConversationArea> &&
              std::is_trivially_copyable_v<ConversationArea>);

inline constexpr char kCaTypeAdmin = 'A';
inline constexpr char kCaTypeRegular = 'U';
inline constexpr char kCaFirstEntry = '0';
inline constexpr char kCaReentry = '1';

// The 194-byte area of the update-user and delete-user programs: the common
// part and the user selection tail.
//   offset  size  field
//        0   160  common
//      160    24  ca_user_sel_filler_1  carried unchanged
//      184     1  ca_user_sel_filler_2  carried unchanged; "N" in a fresh area
//      185     1  ca_user_sel_filler_3  carried unchanged
//      186     8  ca_selected_user_id   user chosen by the program that came here
struct UserSelectionArea {
  ConversationArea common;
  char ca_user_sel_filler_1[24];
  char ca_user_sel_filler_2[1] = {'N'};
  char ca_user_sel_filler_3[1];
  char ca_selected_user_id[8];
};
static_assert(sizeof(UserSelectionArea) == 194);
static_assert(offsetof(UserSelectionArea, ca_user_sel_filler_1) == 160);
static_assert(offsetof(UserSelectionArea, ca_user_sel_filler_2) == 184);
static_assert(offsetof(UserSelectionArea, ca_user_sel_filler_3) == 185);
static_assert(offsetof(UserSelectionArea, ca_selected_user_id) == 186);
static_assert(std::is_standard_layout_v<UserSelectionArea> &&
              std::is_trivially_copyable_v<UserSelectionArea>);

// The 218-byte area of the transaction view: the common part and the
// transaction selection tail.
//   offset  size  field
//        0   160  common
//      160    42  ca_tran_sel_filler   carried unchanged
//      202    16  ca_selected_tran_id  transaction chosen in the transaction list
struct TransactionSelectionArea {
  ConversationArea common;
  char ca_tran_sel_filler[42];
  char ca_selected_tran_id[16];
};
static_assert(sizeof(TransactionSelectionArea) == 218);
static_assert(offsetof(TransactionSelectionArea, ca_tran_sel_filler) == 160);
static_assert(offsetof(TransactionSelectionArea, ca_selected_tran_id) == 202);
static_assert(std::is_standard_layout_v<TransactionSelectionArea> &&
              std::is_trivially_copyable_v<TransactionSelectionArea>);

// A list's page, as it keeps it in its area's tail: the keys of the first
// and last rows shown, the page number and whether a page follows.
template <std::size_t KeyLength>
struct ListPage {
  char first_key[KeyLength];
  char last_key[KeyLength];
  char page_num[4];    // 4 digits
  char more_pages[1];  // 'Y' when a page follows
};

// The user list's view of the 194-byte user selection area: the same bytes,
// with 160-185 its page.
//   offset  size  field
//        0   160  common
//      160    26  page (first and last user id, page number, more flag)
//      186     8  ca_selected_user_id
struct UserListArea {
  ConversationArea common;
  ListPage<8> page;
  char page_filler[5];
  char ca_selected_user_id[8];
};
static_assert(sizeof(UserListArea) == sizeof(UserSelectionArea));
static_assert(offsetof(UserListArea, page) == 160);
static_assert(offsetof(UserListArea, page.page_num) == 176);
static_assert(offsetof(UserListArea, page.more_pages) == 180);
static_assert(offsetof(UserListArea, ca_selected_user_id) ==
              offsetof(UserSelectionArea, ca_selected_user_id));

// The transaction list's view of the 218-byte transaction selection area.
//   offset  size  field
//        0   160  common
//      160    37  page (first and last transaction id, page number, more flag)
//      197     5  spaces
//      202    16  ca_selected_tran_id
struct TransactionListArea {
  ConversationArea common;
  ListPage<16> page;
  char page_filler[5];
  char ca_selected_tran_id[16];
};
static_assert(sizeof(TransactionListArea) == sizeof(TransactionSelectionArea));
static_assert(offsetof(TransactionListArea, page.page_num) == 192);
static_assert(offsetof(TransactionListArea, page.more_pages) == 196);
static_assert(offsetof(TransactionListArea, ca_selected_tran_id) ==
              offsetof(TransactionSelectionArea, ca_selected_tran_id));

// The 256-byte area of the card list, the card view and the card update.
// The view and the update carry the page (160-196) and the filters
// (224-255) unchanged.
//   offset  size  field
//        0   160  common
//      160    37  page (first and last card number, page number, more flag)
//      197    11  ca_selected_acct_id
//      208    16  ca_selected_card_num
//      224    11  ca_acct_filter        the list's account filter
//      235    16  ca_card_filter        the list's card number filter
//      251     5  spaces
struct CardSelectionArea {
  ConversationArea common;
  ListPage<16> page;
  char ca_selected_acct_id[11];
  char ca_selected_card_num[16];
  char ca_acct_filter[11];
  char ca_card_filter[16];
  char ca_card_sel_filler[5];
};
static_assert(sizeof(CardSelectionArea) == 256);
static_assert(offsetof(CardSelectionArea, page.more_pages) == 196);
static_assert(offsetof(CardSelectionArea, ca_selected_acct_id) == 197);
static_assert(offsetof(CardSelectionArea, ca_selected_card_num) == 208);
static_assert(offsetof(CardSelectionArea, ca_acct_filter) == 224);
static_assert(offsetof(CardSelectionArea, ca_card_filter) == 235);
static_assert(offsetof(CardSelectionArea, ca_card_sel_filler) == 251);

static_assert(std::is_standard_layout_v<UserListArea> &&
              std::is_trivially_copyable_v<UserListArea> &&
              std::is_standard_layout_v<TransactionListArea> &&
              std::is_trivially_copyable_v<TransactionListArea> &&
              std::is_standard_layout_v<CardSelectionArea> &&
              std::is_trivially_copyable_v<CardSelectionArea>);

// The 187-byte area of the bill payment: the common part, the account whose
// balance it offered to pay and the fingerprint of that account's record as
// shown (both spaces when it offers nothing).
//   offset  size  field
//        0   160  common
//      160    11  ca_pay_acct_id       the account shown with its balance
//      171    16  ca_pay_fingerprint   of the account record shown
struct PaymentArea {
  ConversationArea common;
  char ca_pay_acct_id[11];
  char ca_pay_fingerprint[16];
};
static_assert(sizeof(PaymentArea) == 187);
static_assert(offsetof(PaymentArea, ca_pay_acct_id) == 160);
static_assert(offsetof(PaymentArea, ca_pay_fingerprint) == 171);
static_assert(std::is_standard_layout_v<PaymentArea> && std::is_trivially_copyable_v<PaymentArea>);

// The account update's own area: the common part and what the update shows
// between interactions: the account and its customer, the fingerprints of
// both records as shown (common/fingerprint.h), and the fingerprint of the
// values its last check accepted (spaces: none accepted since they were
// shown). An account id of spaces: nothing is shown.
//   offset  size  field
//        0   160  common
//      160    11  au_acct_id           account shown
//      171     9  au_cust_id           its customer shown
//      180    16  au_acct_fingerprint  of the account record shown
//      196    16  au_cust_fingerprint  of the customer record shown
//      212    16  au_checked_values    of the values the last check accepted
struct AccountUpdateArea {
  ConversationArea common;
  char au_acct_id[11];
  char au_cust_id[9];
  char au_acct_fingerprint[16];
  char au_cust_fingerprint[16];
  char au_checked_values[16];
};
static_assert(sizeof(AccountUpdateArea) == 228);
static_assert(offsetof(AccountUpdateArea, au_acct_id) == 160);
static_assert(offsetof(AccountUpdateArea, au_cust_fingerprint) == 196);
static_assert(offsetof(AccountUpdateArea, au_checked_values) == 212);

// The card update's own area: the 256 bytes of the card selection area
// (the card list's page and filters carried unchanged), then the card shown
// between interactions as the account update keeps its account. A card
// number of spaces: nothing is shown. The card list reads the first 256
// bytes; an area from the list or the menu reads as nothing shown.
//   offset  size  field
//        0   256  selection            the card selection area
//      256    11  cu_acct_id           account of the card shown
//      267    16  cu_card_num          card shown
//      283    16  cu_card_fingerprint  of the card record shown
//      299    16  cu_checked_values    of the values the last check accepted
struct CardUpdateArea {
  CardSelectionArea selection;
  char cu_acct_id[11];
  char cu_card_num[16];
  char cu_card_fingerprint[16];
  char cu_checked_values[16];
};
static_assert(sizeof(CardUpdateArea) == 315);
static_assert(offsetof(CardUpdateArea, cu_acct_id) == 256);
static_assert(offsetof(CardUpdateArea, cu_card_fingerprint) == 283);
static_assert(offsetof(CardUpdateArea, cu_checked_values) == 299);
static_assert(std::is_standard_layout_v<AccountUpdateArea> &&
              std::is_trivially_copyable_v<AccountUpdateArea> &&
              std::is_standard_layout_v<CardUpdateArea> &&
              std::is_trivially_copyable_v<CardUpdateArea>);

// The common part of a program's own area.
inline ConversationArea& CommonPart(ConversationArea& a) { return a; }
inline ConversationArea& CommonPart(UserSelectionArea& a) { return a.common; }
inline ConversationArea& CommonPart(TransactionSelectionArea& a) { return a.common; }
inline ConversationArea& CommonPart(UserListArea& a) { return a.common; }
inline ConversationArea& CommonPart(TransactionListArea& a) { return a.common; }
inline ConversationArea& CommonPart(CardSelectionArea& a) { return a.common; }
inline ConversationArea& CommonPart(PaymentArea& a) { return a.common; }
inline ConversationArea& CommonPart(AccountUpdateArea& a) { return a.common; }
inline ConversationArea& CommonPart(CardUpdateArea& a) { return a.selection.common; }

// Copies a received area of `length` bytes into the program's own area: the
// first `length` bytes, at most the own length; a shorter area leaves the
// rest of the own area as spaces (so a tail reads as spaces), a longer one
// loses what does not fit.
template <typename Area>
void CopyReceivedArea(Area& own, const void* received, std::size_t length) {
  static_assert(std::is_trivially_copyable_v<Area>);
  std::size_t n = received == nullptr ? 0 : (length < sizeof own ? length : sizeof own);
  auto* to = static_cast<unsigned char*>(static_cast<void*>(&own));
  if (n > 0) std::memcpy(to, received, n);
  std::memset(to + n, ' ', sizeof own - n);
}

}  // namespace quorvane::common
