// Audit lines: one console line per security event (sign-on, sign-off,
// disconnect, a change to a record, a refused access), in one format that
// is easy to grep and to parse:
//
//   <timestamp> audit event=<event> user=<user> terminal=<T0001> address=<addr>
//               [tran=<transid> program=<program>] [<key>=<value> ...]
//
// Values are written bare when they are non-empty printable ASCII without a
// space, '"', '=' or '\'; otherwise in double quotes, with '"' and '\'
// escaped by a backslash. Control characters show as '?' either way, so that
// nothing from outside input reaches the console raw. Trailing spaces of a
// value (a fixed-width field) are dropped.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/platform/api/cics.h"

namespace quorvane::monitor {

// The console source of audit lines: the word right after the timestamp.
inline constexpr std::string_view kAuditSource = "audit";

// Where an audit line comes from. `transid` and `program` are left out of
// the line when empty (the region's own lines).
struct AuditOrigin {
  std::string_view terminal;
  std::string_view address;  // empty when the terminal has none
  std::string_view transid;
  std::string_view program;
};

// The text of an audit line after its source word.
std::string AuditText(std::string_view event, std::string_view user, const AuditOrigin& origin,
                      std::span<const api::AuditField> fields = {});

// Appends " key=value" in the format above.
void AppendAuditPair(std::string* line, std::string_view key, std::string_view value);

}  // namespace quorvane::monitor
