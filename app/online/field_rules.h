// Rules the update programs share, compiled into each: the checks of typed
// values (names, Y/N flags, amounts, dates through the date service), their
// messages, and the messages of the two-step save. Each check answers true
// when the field keeps its rule; otherwise it sets ERR-FLAG, MSG-BUFFER and
// the cursor on the field and answers false, so that a program checks its
// fields in screen order and stops at the first one in error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "app/common/amount.h"
#include "app/common/date_service.h"
#include "app/common/fixed.h"
#include "app/common/screen_buffer.h"
#include "app/common/working_storage.h"
#include "app/online/program_rules.h"
#include "app/platform/api/cics.h"

namespace quorvane::online {

// The two-step save: a check of the changes, then PF5.
inline constexpr std::string_view kChangesValidated =
    "Changes validated. Press PF5 to save or PF12 to cancel...";
inline constexpr std::string_view kChangesSaved = "Changes saved...";
inline constexpr std::string_view kNoChangeToSave = "No change to save...";
// A record shown: its values are open for typing.
inline constexpr std::string_view kChangePrompt =
    "Type the changes and press ENTER to check them...";

// ERR-FLAG := "Y", MSG-BUFFER := the parts one after another (cut at its 80
// characters), the cursor on `field`. Answers false, for the checks to
// return.
template <std::size_t N>
bool FieldError(common::CommonWorkingFields& ws, common::MapField<N>& field,
                std::initializer_list<std::string_view> parts) {
  MessageText text;
  for (std::string_view part : parts) text << part;
  text.SetError(ws);
  common::MarkCursor(field);
  return false;
}

// Binary zeros (what RECEIVE MAP gives for an empty field) become spaces,
// so that a field compares with the space-padded field of a record.
template <std::size_t N>
void ZerosToSpaces(common::MapField<N>& field) {
  for (char& c : field.data) {
    if (c == '\0') c = ' ';
  }
}

// The text up to its last non-space character.
template <std::size_t N>
constexpr std::string_view Trimmed(const char (&field)[N]) {
  std::size_t n = N;
  while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\0')) --n;
  return std::string_view(field, n);
}

constexpr bool IsLetter(char c) {
  const auto u = static_cast<unsigned char>(c);
  // ASCII letters, and the letters of Latin-1 (not the signs x and /).
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (u >= 0xC0 && u != 0xD7 && u != 0xF7);
}
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

template <std::size_t N>
bool CheckNotEmpty(common::CommonWorkingFields& ws, common::MapField<N>& field,
                   std::string_view name) {
  if (!common::IsEmpty(field.data)) return true;
  return FieldError(ws, field, {name, " can NOT be empty..."});
}

// Letters, spaces, hyphens, apostrophes and full stops; an empty field
// keeps the rule (CheckNotEmpty is the rule against it).
template <std::size_t N>
bool CheckName(common::CommonWorkingFields& ws, common::MapField<N>& field, std::string_view name) {
  for (char c : field.data) {
    if (!(IsLetter(c) || c == ' ' || c == '\0' || c == '-' || c == '\'' || c == '.')) {
      return FieldError(
          ws, field,
          {name, " may hold only letters, spaces, hyphens, apostrophes and full stops..."});
    }
  }
  return true;
}

inline bool CheckYesNo(common::CommonWorkingFields& ws, common::MapField<1>& field,
                       std::string_view name) {
  if (field.data[0] == 'Y' || field.data[0] == 'N') return true;
  return FieldError(ws, field, {name, " must be Y or N..."});
}

// An amount typed as an optional sign, at most `integer_digits` digits and
// optionally a point with one or two decimals; not below zero. The value in
// cents in *cents.
template <std::size_t N>
bool CheckAmount(common::CommonWorkingFields& ws, common::MapField<N>& field, std::string_view name,
                 std::size_t integer_digits, std::int64_t* cents) {
  const std::optional<std::int64_t> v = common::ParseAmount(field.data, integer_digits);
  if (!v) return FieldError(ws, field, {name, " must be a number with at most 2 decimals..."});
  if (*v < 0) return FieldError(ws, field, {name, " can not be below zero..."});
  *cents = *v;
  return true;
}

// True when the typed amount differs from the stored zoned one: by value
// when both are numbers, else by the text the screen showed for it.
template <std::size_t W, std::size_t N>
bool AmountChanged(const common::MapField<W>& field, const char (&stored)[N]) {
  char shown[W];
  common::EditAmount(shown, stored);
  if (common::SameBytes(shown, field.data)) return false;
  const std::optional<std::int64_t> typed = common::ParseAmount(field.data, W);
  const std::optional<std::int64_t> old = common::GetZoned(stored);
  return !(typed && old && *typed == *old);
}

// A date checked by the date service under the mask YYYY-MM-DD: refused,
// "<name> is not a valid date (<the service's text>)..."; accepted in
// another form than YYYY-MM-DD with its leading zeros ("2024-2-5",
// "2024/02/05"), refused too, since the records keep that form.
inline bool CheckDate(api::CommandInterface& cics, common::CommonWorkingFields& ws,
                      common::MapField<10>& field, std::string_view name) {
  // The result message: the result text at offset 20, 15 characters.
  constexpr std::size_t kTextAt = 20, kTextLength = 15;
  char result[common::kDateResultLength];
  const int rc = common::CallDateService(cics, common::View(field.data), "YYYY-MM-DD", result);
  if (rc != 0) {
    std::string_view text(result + kTextAt, kTextLength);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return FieldError(ws, field, {name, " is not a valid date (", text, ")..."});
  }
  const char* d = field.data;
  bool form = d[4] == '-' && d[7] == '-';
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) form = form && IsDigit(d[i]);
  if (form) return true;
  return FieldError(ws, field, {name, " must be a date in the form YYYY-MM-DD..."});
}

// Today as YYYY-MM-DD, from ASKTIME.
inline void Today(api::CommandInterface& cics, char (&out)[10]) {
  const api::LocalTime now = cics.AskTime();
  const int parts[] = {now.year, now.month, now.day};
  const std::size_t ends[] = {4, 7, 10};  // each part's digits end there
  std::size_t start = 0;
  for (std::size_t p = 0; p < 3; ++p) {
    int v = parts[p];
    for (std::size_t i = ends[p]; i-- > start;) {
      out[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    if (ends[p] < sizeof out) out[ends[p]] = '-';
    start = ends[p] + 1;
  }
}

}  // namespace quorvane::online
