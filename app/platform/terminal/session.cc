// TN3270 session protocol.
#include "app/platform/terminal/session.h"

#include "app/platform/api/aid.h"
#include "app/platform/datastream/inbound.h"
#include "app/platform/datastream/outbound.h"

namespace quorvane::terminal {

// Turns the bytes of one terminal into replies, keys for the host or a reason to drop the
// connection. Feed decodes them into telnet events, gives options to the negotiator and passes
// records to OnRecord, which parses out the keys. Once Close has set closed_, further calls to
// Feed only report that the session is closed. ScreenSent has to be called for each screen that
// goes out, as OnRecord relies on the image and the count it resets.
Session::Session(SessionLimits limits) : limits_(limits), decoder_(limits.max_record) {}

std::string Session::Start() {
  std::string out;
  negotiator_.Start(&out);
  return out;
}

Session::Result Session::Feed(std::string_view bytes) {
  Result r;
  if (closed_) {
    r.close = "session closed";
    return r;
  }
  std::vector<telnet::Event> events;
  const telnet::DecodeError err = decoder_.Feed(bytes, &events);
  // Events before the error still count (a reply to a good record).
  for (telnet::Event& e : events) {
    if (closed_) break;
    switch (e.kind) {
      case telnet::Event::Kind::kRecord:
        if (!negotiator_.ready()) {
          Close("data before the TN3270 negotiation ended", &r);
          r.reply.append(kNotTn3270Notice);
        } else {
          OnRecord(e.data, &r);
        }
        break;
      case telnet::Event::Kind::kOption:
      case telnet::Event::Kind::kSubnegotiation: {
        const bool was_ready = negotiator_.ready();
        switch (negotiator_.Handle(e, &r.reply)) {
          case Negotiator::Outcome::kReady:
            r.ready = true;
            break;
          case Negotiator::Outcome::kRefused:
            Close(negotiator_.refusal(), &r);
            // The notice is plain text, so a terminal that had already agreed on 3270 records does
            // not get it.
            if (!was_ready) r.reply.append(kNotTn3270Notice);
            break;
          case Negotiator::Outcome::kContinue:
            break;
        }
        break;
      }
      case telnet::Event::Kind::kCommand:
        // NOP (keep-alive), BRK (ATTN), AYT, IP and the rest: nothing to do
        // on a 3270 session.
        break;
    }
  }
  if (closed_) return r;
  // Reached only if no earlier event closed the session, so the first reason stands.
  if (err != telnet::DecodeError::kNone) {
    Close(telnet::DecodeErrorText(err), &r);
  } else if (!negotiator_.ready() && decoder_.has_data()) {
    // Text such as hello has no record end and yields no record event; the data pending in the
    // decoder reveals it.
    Close("data before the TN3270 negotiation ended", &r);
    r.reply.append(kNotTn3270Notice);
  }
  return r;
}

void Session::OnRecord(const std::string& record, Result* r) {
  datastream::ParsedRead parsed;
  if (datastream::ReadError e = datastream::ParseRead(record, &parsed);
      e != datastream::ReadError::kNone) {
    Close(std::string("malformed 3270 data: ") + datastream::ReadErrorText(e), r);
    return;
  }
  if (!parsed.key) {
    telnet::AppendRecord(datastream::BuildKeyboardRestore(), &r->reply);
    return;
  }
  // With the default limit of 16, the sixteenth unanswered key still passes and the seventeenth
  // closes the session.
  if (++inputs_ahead_ > limits_.max_inputs_ahead) {
    Close("too many keys without an answer", r);
    return;
  }
  monitor::TerminalInput& in = parsed.input;
  if (in.aid == api::aid::kClear)
    shown_ = datastream::TextImage{};  // the terminal erased its screen
  // Must follow the reset for CLEAR above, or the text would be compared with a screen already
  // erased.
  if (in.fields.empty()) in.text = datastream::TypedText(shown_, in.text, in.cursor);
  r->inputs.push_back(std::move(in));
}

void Session::ScreenSent(datastream::TextImage shown) {
  shown_ = std::move(shown);
  inputs_ahead_ = 0;
}

void Session::Close(std::string why, Result* r) {
  closed_ = true;
  r->close = std::move(why);
}

}  // namespace quorvane::terminal
