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
#pragma once

#include <cstddef>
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
static_assert(offsetof(ConversationArea, ca_user_id) == 24);
static_assert(offsetof(ConversationArea, ca_entry_flag) == 33);
static_assert(std::is_standard_layout_v<ConversationArea> &&
              std::is_trivially_copyable_v<ConversationArea>);

inline constexpr char kCaTypeAdmin = 'A';
inline constexpr char kCaTypeRegular = 'U';
inline constexpr char kCaFirstEntry = '0';
inline constexpr char kCaReentry = '1';

}  // namespace quorvane::common
