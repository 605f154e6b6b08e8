// Rules the programs behind the menus share, compiled into each: a message
// put together from parts, the check of a number typed as a key, PF3's way
// back to whoever sent control, and the messages of looking up and saving
// the records they show.
#pragma once

#include <cstddef>
#include <string_view>

#include "app/common/commarea.h"
#include "app/common/fixed.h"
#include "app/common/interaction_cycle.h"
#include "app/common/programs.h"
#include "app/common/screen_buffer.h"
#include "app/common/working_storage.h"

namespace quorvane::online {

inline constexpr std::string_view kAccountNotFound = "Account not found...";
inline constexpr std::string_view kNoCustomerLinked = "No customer is linked to this account...";
inline constexpr std::string_view kUnableToLookupAccount = "Unable to lookup Account...";
inline constexpr std::string_view kCardNotFound = "Card not found...";
inline constexpr std::string_view kCardNotOfAccount = "Card does not belong to this account...";
inline constexpr std::string_view kUnableToLookupCard = "Unable to lookup Card...";
inline constexpr std::string_view kUnableToLookupTransaction = "Unable to lookup Transaction...";
// A record changed by another task between its display and the save.
inline constexpr std::string_view kRecordChanged =
    "Record changed by another user. Review the values shown and save again...";

// A message put together from parts, cut to MSG-BUFFER's 80 characters.
class MessageText {
 public:
  MessageText& operator<<(std::string_view part) {
    for (char c : part) {
      if (n_ < sizeof text_) text_[n_++] = c;
    }
    return *this;
  }
  // ERR-FLAG := "Y", MSG-BUFFER := the message.
  void SetError(common::CommonWorkingFields& ws) const {
    common::SetError(ws, std::string_view(text_, n_));
  }
  // MSG-BUFFER := the message, ERR-FLAG as it was (a confirmation, a prompt).
  void SetMessage(common::CommonWorkingFields& ws) const {
    common::MovePadded(ws.msg_buffer, std::string_view(text_, n_));
  }

 private:
  char text_[sizeof(common::CommonWorkingFields::msg_buffer)];
  std::size_t n_ = 0;
};

// A key typed as a number of N digits (account 11, card 16, customer 9,
// transaction id 16; every program and list checks its keys with it):
// true when the field holds N digits. Otherwise ERR-FLAG := "Y", MSG-BUFFER
// := "<name> must be a number of <N> digits...", the field marked for the
// cursor, and false. An empty field (spaces or binary zeros) is not a number.
template <std::size_t N>
bool CheckKeyNumber(common::CommonWorkingFields& ws, common::MapField<N>& field,
                    std::string_view name) {
  static_assert(N >= 1 && N <= 99);
  if (common::IsDigits(field.data)) return true;
  const char digits[2] = {static_cast<char>('0' + N / 10), static_cast<char>('0' + N % 10)};
  const std::string_view count(digits + (N < 10 ? 1 : 0), N < 10 ? 1 : 2);
  (MessageText() << name << " must be a number of " << count << " digits...").SetError(ws);
  common::MarkCursor(field);
  return false;
}

// PF3: CA-NEXT-PROGRAM := CA-SENDER-PROGRAM, or `menu` when the sender is
// blank (spaces or binary zeros) or the program itself; then the transfer
// with the area, which makes the program the sender and the entry flag "0".
template <typename Area, typename Screen>
common::Exit BackToSender(common::InteractionCycle<Area, Screen>& cycle, Area& area,
                          std::string_view self, std::string_view menu) {
  common::ConversationArea& ca = common::CommonPart(area);
  if (common::IsEmpty(ca.ca_sender_program) || common::View(ca.ca_sender_program) == self) {
    common::MovePadded(ca.ca_next_program, menu);
  } else {
    common::Move(ca.ca_next_program, ca.ca_sender_program);
  }
  return cycle.transfer_to_next_program_with_area();
}

// A start without a conversation area, or with one that names no signed-on
// user: to the sign-on, with the program's own area.
template <typename Area, typename Screen>
common::Exit ToSignon(common::InteractionCycle<Area, Screen>& cycle, Area& area) {
  common::MovePadded(common::CommonPart(area).ca_next_program, common::kSignon.program);
  return cycle.transfer_to_next_program_with_area();
}

}  // namespace quorvane::online
