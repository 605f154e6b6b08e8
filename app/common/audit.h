// The audit line of a change to a record, for every program that adds,
// changes or deletes records: who (the signed-on user, CA-USER-ID), which
// record (data set and key) and which fields. The platform adds the
// terminal, its client address, the transaction and the program, and
// writes the line when the task's changes are committed (with
// "outcome=backed-out" when they are not):
//
//   audit event=update user=ADMIN01 terminal=T0003 address=192.0.2.7 tran=KP02
//         program=KOOPR02R dataset=USRSEC key=WALK01 fields=usr_last_name,usr_password
//
// Only the names of the fields go on the line, never their values: a
// password change reads "fields=usr_password". A program adds a value only
// where it is no secret and says what the change means (the new user type).
// The key is written as given: a program keyed by a card number passes it
// masked (MaskedCardNumber). Amounts may be shown.
//
// Use:
//   common::AuditFields changed;
//   changed.Add("usr_last_name");
//   common::WriteChangeAudit(cics, ca, common::kAuditUpdate, dataset, key, changed);
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "app/common/commarea.h"
#include "app/common/fixed.h"
#include "app/platform/api/cics.h"

namespace quorvane::common {

// The events of audit lines that programs write.
inline constexpr std::string_view kAuditAdd = "add";
inline constexpr std::string_view kAuditUpdate = "update";
inline constexpr std::string_view kAuditDelete = "delete";
// A user refused by an administration program (RequireAdministrator).
inline constexpr std::string_view kAuditAccessRefused = "access-refused";
// A change a program refused for what it would do (the last administrator).
inline constexpr std::string_view kAuditChangeRefused = "change-refused";

// The names of the fields a change set, joined with ',' in the order added.
// A name that no longer fits ends the list with "...".
class AuditFields {
 public:
  void Add(std::string_view name) {
    if (truncated_) return;
    const std::size_t need = name.size() + (length_ > 0 ? 1 : 0);
    if (length_ + need > sizeof text_ - kEllipsis.size()) {
      for (char c : kEllipsis) text_[length_++] = c;
      truncated_ = true;
      return;
    }
    if (length_ > 0) text_[length_++] = ',';
    for (char c : name) text_[length_++] = c;
  }
  // Adds `name` when the field differs between the record before a change
  // and after it.
  template <std::size_t N>
  void AddIfChanged(std::string_view name, const char (&before)[N], const char (&after)[N]) {
    if (!SameBytes(before, after)) Add(name);
  }
  bool empty() const { return length_ == 0; }
  std::string_view joined() const { return std::string_view(text_, length_); }

 private:
  static constexpr std::string_view kEllipsis = "...";
  char text_[240];
  std::size_t length_ = 0;
  bool truncated_ = false;
};

// A card number as audit lines show it: every character but the last four
// as '*' ("************0017"), so that the console, which more people read
// than the application's screens, never holds a whole number.
template <std::size_t N>
class MaskedCardNumber {
 public:
  explicit MaskedCardNumber(const char (&number)[N]) {
    for (std::size_t i = 0; i < N; ++i) text_[i] = i + kShown < N ? '*' : number[i];
  }
  std::string_view view() const { return std::string_view(text_, N); }

 private:
  static constexpr std::size_t kShown = 4;
  char text_[N];
};

// Writes the audit line of `event` (kAuditAdd, kAuditUpdate, kAuditDelete)
// on the record `key` of `dataset` by the user of `ca`: "dataset=",
// "key=", then "fields=" unless `fields` is empty, then `more` in order
// (up to 12 pairs).
inline void WriteChangeAudit(api::CommandInterface& cics, const ConversationArea& ca,
                             std::string_view event, std::string_view dataset, std::string_view key,
                             const AuditFields& fields,
                             std::span<const api::AuditField> more = {}) {
  api::AuditField line[15] = {{"dataset", dataset}, {"key", key}};
  std::size_t n = 2;
  if (!fields.empty()) line[n++] = {"fields", fields.joined()};
  for (const api::AuditField& f : more) {
    if (n < std::size(line)) line[n++] = f;
  }
  cics.WriteAudit(event, View(ca.ca_user_id), std::span<const api::AuditField>(line, n));
}

}  // namespace quorvane::common
