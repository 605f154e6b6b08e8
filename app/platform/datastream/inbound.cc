// Inbound data stream.
#include "app/platform/datastream/inbound.h"

#include <bitset>
#include <string_view>

#include "app/platform/api/aid.h"
#include "app/platform/datastream/buffer_address.h"
#include "app/platform/datastream/codepage.h"
#include "app/platform/datastream/codes.h"

namespace quorvane::datastream {
namespace {

// Turns one raw record into a key code, a cursor and either modified fields or plain text, and
// later separates typing from host text. ParseRead decides by the first byte: records without a
// key stop at once, KeyCode translates the others, and short reads stop before an address is read.
// ReadAddress then moves a shared position over the cursor and each field address. TypedText is a
// separate later step, which needs the screen image kept when the screen was written.
bool IsShortRead(unsigned char raw) {
  return raw == codes::kAidClear || raw == codes::kAidPa1 || raw == codes::kAidPa2 ||
         raw == codes::kAidPa3;
}

// ParseRead asks this before KeyCode, so these bytes end as a good read with `key` false instead
// of kUnknownAid.
bool IsNonKeyRecord(unsigned char raw) {
  switch (raw) {
    case codes::kAidNone:
    case codes::kAidStructuredField:
    case codes::kAidSelectorPen:
    case codes::kAidClearPartition:
    case codes::kAidOperatorIdReader:
    case codes::kAidMagneticReader:
    case codes::kAidSysReq:
    case codes::kTestRequestHeading:
      return true;
    default:
      return false;
  }
}

// Reads a two-byte address at record[*pos]; kNone and the address, or an error.
ReadError ReadAddress(std::string_view record, std::size_t* pos, int* address) {
  // Checked before either byte is read, and *pos stays put on failure. For 7D 40 the position is 1
  // and the size 2, so 3 > 2 is truncated.
  if (*pos + 2 > record.size()) return ReadError::kTruncated;
  *address = DecodeAddress(static_cast<unsigned char>(record[*pos]),
                           static_cast<unsigned char>(record[*pos + 1]));
  *pos += 2;
  // The last cell is 1919, so 5E 40, which is 1920, already fails. By then *pos has moved and
  // *address holds the bad value.
  return *address < monitor::kScreenSize ? ReadError::kNone : ReadError::kAddressOutside;
}

}  // namespace

std::optional<unsigned char> KeyCode(unsigned char raw) {
  switch (raw) {
    case codes::kAidEnter:
      return api::aid::kEnter;
    case codes::kAidClear:
      return api::aid::kClear;
    case codes::kAidPa1:
      return api::aid::kPa1;
    case codes::kAidPa2:
      return api::aid::kPa2;
    case codes::kAidPa3:
      return api::aid::kPa3;
    default:
      break;
  }
  // The two tables are paired by index and must keep the same order: raw F3 is found at i = 2 and
  // gives kPf[2].
  for (int i = 0; i < 24; ++i) {
    if (codes::kAidPf[i] == raw) return api::aid::kPf[i];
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

// *out is reset first, so nothing of an earlier read survives. On an error after the AID it is
// still partly filled, with `key` true and perhaps some fields, so the returned error must be
// looked at before `key`.
ReadError ParseRead(std::string_view record, ParsedRead* out) {
  *out = ParsedRead{};
  if (record.empty()) return ReadError::kEmpty;
  const auto raw = static_cast<unsigned char>(record[0]);
  out->raw_aid = raw;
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
  // Must come before the next test, which reads record[pos].
  if (pos == record.size()) return ReadError::kNone;

  if (static_cast<unsigned char>(record[pos]) != codes::kSetBufferAddress) {
    // Unformatted screen: the whole buffer, nulls left out, in order.
    std::string_view text = record.substr(pos);
    if (text.size() > static_cast<std::size_t>(monitor::kScreenSize))
      return ReadError::kTooMuchData;
    out->input.text = cp037::ToLatin1(text);
    return ReadError::kNone;
  }

  // Indexed by buffer address. ReadAddress has already refused anything past the last cell, for
  // which test() and set() would throw.
  std::bitset<monitor::kScreenSize> seen;
  std::size_t total = 0;
  while (pos < record.size()) {
    // Each pass starts on an SBA: the first was tested above, and later ones are where find()
    // stopped.
    ++pos;  // the SBA order
    monitor::InputField field;
    if (ReadError e = ReadAddress(record, &pos, &field.address); e != ReadError::kNone) return e;
    if (seen.test(field.address)) return ReadError::kDuplicateField;
    seen.set(field.address);
    // The search starts after the two address bytes, so only data is scanned. An SBA directly
    // after the address gives a field with empty data, which is kept.
    std::size_t end = record.find(static_cast<char>(codes::kSetBufferAddress), pos);
    if (end == std::string_view::npos) end = record.size();
    // Summed over all fields, data bytes only, so many small fields cannot together exceed one
    // screen.
    total += end - pos;
    if (total > static_cast<std::size_t>(monitor::kScreenSize)) return ReadError::kTooMuchData;
    field.data = cp037::ToLatin1(record.substr(pos, end - pos));
    out->input.fields.push_back(std::move(field));
    pos = end;
  }
  return ReadError::kNone;
}

namespace {

std::string NonNull(std::string_view cells) {
  std::string out;
  for (char c : cells) {
    if (c != '\0') out.push_back(c);
  }
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string TypedText(const TextImage& shown, const std::string& text, int cursor) {
  if (shown.cells.size() != static_cast<std::size_t>(monitor::kScreenSize)) return text;
  // Typed after everything the host wrote (or nothing typed).
  const std::string all = NonNull(shown.cells);
  // With nothing written by the host `all` is empty, so the whole text counts as typed. If nothing
  // was typed the result is empty.
  if (StartsWith(text, all)) return text.substr(all.size());
  // Typed from where the cursor was put up to where it is now, over the
  // host's text: the buffer reads host text before, the typing, host text after.
  if (shown.cursor <= cursor && cursor < monitor::kScreenSize) {
    // The conditions above keep both offsets inside `cells`; substr throws for a start past the
    // end.
    const std::string before = NonNull(std::string_view(shown.cells).substr(0, shown.cursor));
    const std::string after = NonNull(std::string_view(shown.cells).substr(cursor));
    // The length test keeps `before` and `after` from overlapping in `text`, which would make the
    // count below wrap around. Example: host text ABCDEF from cell 0, cursor put at 2, xy typed,
    // cursor now 4. The text ABxyEF has AB before and EF after, leaving 6 - 2 - 2 = 2 characters,
    // xy.
    if (text.size() >= before.size() + after.size() && StartsWith(text, before) &&
        EndsWith(text, after)) {
      return text.substr(before.size(), text.size() - before.size() - after.size());
    }
  }
  return text;
}

}  // namespace quorvane::datastream
