// Parses an inbound 3270 record (one Read Modified reply, IAC EOR framing
// already removed) into the monitor's TerminalInput: the attention key as its
// EIBAID code, the cursor address, and either the modified fields (formatted
// screen) or the typed text (unformatted screen), all in Latin-1.
#pragma once

#include <optional>
#include <string_view>

#include "app/platform/datastream/outbound.h"
#include "app/platform/monitor/screen.h"

namespace quorvane::datastream {

// The EIBAID code for a raw attention identifier, or nothing when the byte is
// no attention key of the key table (ENTER, CLEAR, PA1-PA3, PF1-PF24).
std::optional<unsigned char> KeyCode(unsigned char raw_aid);

enum class ReadError {
  kNone,
  kEmpty,           // a record with no bytes at all
  kUnknownAid,      // the first byte is no attention identifier
  kTruncated,       // the cursor or an SBA address is cut short
  kAddressOutside,  // an address beyond the 24 x 80 buffer
  kTooMuchData,     // more characters than the buffer holds
  kDuplicateField,  // the same field address twice
};

const char* ReadErrorText(ReadError e);

struct ParsedRead {
  // False for records that carry no key to pass on (host-read replies,
  // structured fields, readers, a SYSREQ test request): the terminal is only
  // given its keyboard back.
  bool key = false;
  unsigned char raw_aid = 0;
  monitor::TerminalInput input;  // when `key`
};

// CLEAR and the PA keys are short reads: the AID alone, cursor 0, no data.
// Other keys carry the cursor, then SBA-introduced fields, or (no SBA) the
// text of an unformatted screen. Nulls stay in the data as sent.
ReadError ParseRead(std::string_view record, ParsedRead* out);

// What the operator typed on an unformatted screen: the Read Modified text
// (the whole buffer, nulls left out) without what the host wrote there, given
// the screen as written and the cursor at the key. Typing after the host's
// text, or over it from where the cursor was put, is told apart; anything
// else comes back as the terminal sent it.
std::string TypedText(const TextImage& shown, const std::string& text, int cursor);

}  // namespace quorvane::datastream
