/*
 * Builds the text of an audit line as a run of key=value pairs. AuditText fixes the order of the
 * leading pairs and passes each one to AppendAuditPair, which replaces unfit key characters, trims
 * the value and asks Bare whether it needs quotes. No state is kept between calls: everything is
 * appended to one string.
 */
#include "app/platform/monitor/audit.h"

#include "app/platform/monitor/console.h"

namespace quorvane::monitor {
namespace {

bool KeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

bool Bare(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '"' || c == '=' || c == '\\') return false;
  }
  return true;
}

}  // namespace

void AppendAuditPair(std::string* line, std::string_view key, std::string_view value) {
  line->push_back(' ');
  if (key.empty()) line->push_back('_');
  for (char c : key) line->push_back(KeyChar(c) ? c : '_');
  line->push_back('=');
  // Trimming comes before the Bare test, so "WALK01  " is written bare. A value of spaces alone
  // finds no last character, becomes empty and is written as "".
  std::size_t end = value.find_last_not_of(' ');
  value = end == std::string_view::npos ? std::string_view() : value.substr(0, end + 1);
  if (Bare(value)) {
    line->append(value);
    return;
  }
  line->push_back('"');
  for (char c : value) {
    if (c == '"' || c == '\\') line->push_back('\\');
    line->push_back(PrintableChar(c));
  }
  line->push_back('"');
}

std::string AuditText(std::string_view event, std::string_view user, const AuditOrigin& origin,
                      std::span<const api::AuditField> fields) {
  std::string line;
  line.reserve(128);
  AppendAuditPair(&line, "event", event);
  AppendAuditPair(&line, "user", user);
  AppendAuditPair(&line, "terminal", origin.terminal);
  AppendAuditPair(&line, "address", origin.address);
  if (!origin.transid.empty()) AppendAuditPair(&line, "tran", origin.transid);
  if (!origin.program.empty()) AppendAuditPair(&line, "program", origin.program);
  for (const api::AuditField& f : fields) AppendAuditPair(&line, f.key, f.value);
  // The event pair is appended unconditionally, so there is a first character to erase.
  line.erase(0, 1);  // the first pair's leading space
  return line;
}

}  // namespace quorvane::monitor
