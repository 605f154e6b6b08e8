// Inbound data stream.
#include "app/platform/terminal/inbound.h"

#include <bitset>

#include "app/platform/api/aid.h"
#include "app/platform/terminal/buffer_address.h"
#include "app/platform/terminal/codepage.h"
#include "app/platform/terminal/datastream.h"

namespace quorvane::terminal {
namespace {

// Turns one unframed inbound record into a key code, a cursor address and either a list of fields
// or plain text. ParseRead sorts the first byte into keyless record, short read or full read, and
// KeyCode translates it for the monitor. Addresses go through ReadAddress, which moves a shared
// position forward, so the steps must run in wire order. The first error ends the parse.
bool IsShortRead(unsigned char raw) {
  return raw == ds::kAidClear || raw == ds::kAidPa1 || raw == ds::kAidPa2 || raw == ds::kAidPa3;
}

bool IsNonKeyRecord(unsigned char raw) {
  switch (raw) {
    case ds::kAidNone:
    case ds::kAidStructuredField:
    case ds::kAidSelectorPen:
    case ds::kAidClearPartition:
    case ds::kAidOperatorIdReader:
    case ds::kAidMagneticReader:
    case ds::kAidSysReq:
    case ds::kTestRequestHeading:
      return true;
    default:
      return false;
  }
}

// Reads a two-byte address at record[*pos]; kNone and the address, or an error.
ReadError ReadAddress(std::string_view record, std::size_t* pos, int* address) {
  // Both bytes must be present before either is read; on this error the position and the address
  // stay as they were.
  if (*pos + 2 > record.size()) return ReadError::kTruncated;
  *address = DecodeAddress(static_cast<unsigned char>(record[*pos]),
                           static_cast<unsigned char>(record[*pos + 1]));
  *pos += 2;
  // Both address forms can exceed the screen: 5E 40 decodes to 30 * 64 = 1920, one past the last
  // cell. The position has already moved by then.
  return *address < kScreenSize ? ReadError::kNone : ReadError::kAddressOutside;
}

}  // namespace

std::optional<unsigned char> KeyCode(unsigned char raw) {
  switch (raw) {
    case ds::kAidEnter:
      return api::aid::kEnter;
    case ds::kAidClear:
      return api::aid::kClear;
    case ds::kAidPa1:
      return api::aid::kPa1;
    case ds::kAidPa2:
      return api::aid::kPa2;
    case ds::kAidPa3:
      return api::aid::kPa3;
    default:
      break;
  }
  // The index links the two tables, so ds::kAidPf and api::aid::kPf must list the PF keys in the
  // same order.
  for (int i = 0; i < 24; ++i) {
    if (ds::kAidPf[i] == raw) return api::aid::kPf[i];
  }
  return std::nullopt;
}

const char* ReadErrorText(ReadError e) {
  switch (e) {
    case ReadError::kNone:
      return "no error";
    case ReadError::kEmpty:
      return "empty record";
    case ReadError::kUnknownAid:
      return "unknown attention identifier";
    case ReadError::kTruncated:
      return "truncated buffer address";
    case ReadError::kAddressOutside:
      return "address outside the screen";
    case ReadError::kTooMuchData:
      return "more data than the screen holds";
    case ReadError::kDuplicateField:
      return "field sent twice";
  }
  return "malformed record";
}

// Check the result before using *out: an error after the key is recognised, such as a truncated
// cursor, leaves key true and the input partly filled.
ReadError ParseRead(std::string_view record, ParsedRead* out) {
  *out = ParsedRead{};
  if (record.empty()) return ReadError::kEmpty;
  const auto raw = static_cast<unsigned char>(record[0]);
  out->raw_aid = raw;
  // This must come before KeyCode, which knows none of these bytes and would turn them into
  // kUnknownAid.
  if (IsNonKeyRecord(raw)) return ReadError::kNone;
  const std::optional<unsigned char> code = KeyCode(raw);
  if (!code) return ReadError::kUnknownAid;
  out->key = true;
  out->input.aid = *code;
  if (IsShortRead(raw)) return ReadError::kNone;  // anything after the AID means nothing

  std::size_t pos = 1;
  if (ReadError e = ReadAddress(record, &pos, &out->input.cursor); e != ReadError::kNone) {
    return e;
  }
  if (pos == record.size()) return ReadError::kNone;

  if (static_cast<unsigned char>(record[pos]) != ds::kSetBufferAddress) {
    // Unformatted screen: the whole buffer, nulls left out, in order.
    std::string_view text = record.substr(pos);
    if (text.size() > static_cast<std::size_t>(kScreenSize)) return ReadError::kTooMuchData;
    out->input.text = cp037::ToLatin1(text);
    return ReadError::kNone;
  }

  // Addresses are range-checked by ReadAddress before they index this set.
  std::bitset<kScreenSize> seen;
  std::size_t total = 0;
  while (pos < record.size()) {
    // pos is at an SBA order on each pass: the test above ensures it for the first field, and the
    // search below stops at the next one.
    ++pos;  // the SBA order
    InputField field;
    if (ReadError e = ReadAddress(record, &pos, &field.address); e != ReadError::kNone) return e;
    if (seen.test(field.address)) return ReadError::kDuplicateField;
    seen.set(field.address);
    // The search starts after the address, so an address byte equal to 0x11 does not split the
    // field. Two adjacent SBA sequences give a field with empty data, which is still reported.
    std::size_t end = record.find(static_cast<char>(ds::kSetBufferAddress), pos);
    if (end == std::string_view::npos) end = record.size();
    // The limit applies to the sum over all fields, so many short fields cannot together exceed
    // one screen.
    total += end - pos;
    if (total > static_cast<std::size_t>(kScreenSize)) return ReadError::kTooMuchData;
    field.data = cp037::ToLatin1(record.substr(pos, end - pos));
    out->input.fields.push_back(std::move(field));
    pos = end;
  }
  return ReadError::kNone;
}

}  // namespace quorvane::terminal
