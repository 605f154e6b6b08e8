// The page's protocol.
#include "app/platform/web/page_session.h"

#include <cstdio>

#include "app/platform/api/aid.h"
#include "app/platform/datastream/inbound.h"

namespace quorvane::web {

// Turns a page's messages into terminal input, and screens into outbound records. OnMessage checks
// and parses one record; for input without fields it uses shown_ to tell typed text from the
// region's own. After sending a screen, the caller must hand the image that ScreenMessage filled
// to ScreenSent, or shown_ and the count of unanswered keys go stale.
datastream::Device PageDevice() { return datastream::Device{"IBM-3279-2-E", true}; }

std::string HelloMessage(std::string_view terminal_name) {
  std::string out = "{\"terminal\":\"";
  for (char ch : terminal_name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);  // Latin-1 is the first 256 code points
      out += buf;
    } else {
      out.push_back(ch);
    }
  }
  out += "\"}";
  return out;
}

std::string ScreenMessage(const monitor::Screen& screen, datastream::TextImage* shown) {
  return datastream::BuildScreen(screen, PageDevice(), shown);
}

PageSession::Result PageSession::OnMessage(bool binary, std::string_view data) {
  if (closed_) return Close("page closed");
  if (!binary) return Close("text message from the page (keys travel as 3270 records)");
  if (data.size() > limits_.max_message) return Close("message over the size limit");
  datastream::ParsedRead parsed;
  if (datastream::ReadError e = datastream::ParseRead(data, &parsed);
      e != datastream::ReadError::kNone) {
    return Close(std::string("malformed 3270 data: ") + datastream::ReadErrorText(e));
  }
  Result r;
  if (!parsed.key) {
    r.reply = datastream::BuildKeyboardRestore();
    return r;
  }
  // Counted before the test: with a limit of 3, the fourth unanswered key closes the page.
  if (++inputs_ahead_ > limits_.max_inputs_ahead) return Close("too many keys without an answer");
  monitor::TerminalInput& in = parsed.input;
  // Must precede TypedText, which would otherwise work from text the page no longer holds.
  if (in.aid == api::aid::kClear) shown_ = datastream::TextImage{};  // the page erased its screen
  if (in.fields.empty()) in.text = datastream::TypedText(shown_, in.text, in.cursor);
  r.inputs.push_back(std::move(in));
  return r;
}

void PageSession::ScreenSent(datastream::TextImage shown) {
  shown_ = std::move(shown);
  inputs_ahead_ = 0;
}

PageSession::Result PageSession::Close(std::string why) {
  // From here on OnMessage refuses every message at its first check.
  closed_ = true;
  Result r;
  r.close = std::move(why);
  return r;
}

}  // namespace quorvane::web
