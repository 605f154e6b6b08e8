// TN3270 session protocol.
#include "app/platform/terminal/session.h"

#include "app/platform/api/aid.h"
#include "app/platform/terminal/inbound.h"
#include "app/platform/terminal/outbound.h"

namespace quorvane::terminal {

Session::Session(SessionLimits limits) : limits_(limits), decoder_(limits.max_record) {}

std::string Session::Start() {
  std::string out;
  negotiator_.Start(&out);
  return out;
}

// Bytes may end mid-record: the decoder keeps the remainder between calls, so a record is handled
// only once a later call completes it. After a close, each further call returns just a close
// reason.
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
        // Read before Handle, which may change the state: the plain-text notice goes only to a
        // peer refused before it was ready.
        const bool was_ready = negotiator_.ready();
        switch (negotiator_.Handle(e, &r.reply)) {
          case Negotiator::Outcome::kReady:
            r.ready = true;
            break;
          case Negotiator::Outcome::kRefused:
            Close(negotiator_.refusal(), &r);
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
  // The reason set by an event stands; a decode error later in the same bytes must not replace it.
  if (closed_) return r;
  if (err != telnet::DecodeError::kNone) {
    Close(telnet::DecodeErrorText(err), &r);
  } else if (!negotiator_.ready() && decoder_.has_data()) {
    // Plain text such as "hello\r\n" has no end-of-record mark, so it yields no record event; the
    // undecoded data left over gives it away.
    Close("data before the TN3270 negotiation ended", &r);
    r.reply.append(kNotTn3270Notice);
  }
  return r;
}

void Session::OnRecord(const std::string& record, Result* r) {
  ParsedRead parsed;
  if (ReadError e = ParseRead(record, &parsed); e != ReadError::kNone) {
    Close(std::string("malformed 3270 data: ") + ReadErrorText(e), r);
    return;
  }
  if (!parsed.key) {
    telnet::AppendRecord(BuildKeyboardRestore(), &r->reply);
    return;
  }
  // With a limit of 3, three unanswered keys pass and the fourth closes the session.
  if (++inputs_ahead_ > limits_.max_inputs_ahead) {
    Close("too many keys without an answer", r);
    return;
  }
  TerminalInput& in = parsed.input;
  // Must come before TypedText, or later typing would be compared with text no longer on the
  // screen.
  if (in.aid == api::aid::kClear) shown_ = TextImage{};  // the terminal erased its screen
  if (in.fields.empty()) in.text = TypedText(shown_, in.text, in.cursor);
  r->inputs.push_back(std::move(in));
}

// One screen answers all keys so far, so the count returns to zero instead of dropping by one.
void Session::ScreenSent(TextImage shown) {
  shown_ = std::move(shown);
  inputs_ahead_ = 0;
}

namespace {

// A 3270 leaves nulls out of the data it sends, so the stored cells need the same treatment before
// comparison.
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

// Separates the operator's typing from host text on an unformatted screen. With "Goodbye." shown,
// "Goodbye.ABCD" gives "ABCD"; when nothing matches, the text comes back whole.
std::string TypedText(const TextImage& shown, const std::string& text, int cursor) {
  if (shown.cells.size() != static_cast<std::size_t>(kScreenSize)) return text;
  // Typed after everything the host wrote (or nothing typed).
  const std::string all = NonNull(shown.cells);
  if (StartsWith(text, all)) return text.substr(all.size());
  // Typed from where the cursor was put up to where it is now, over the
  // host's text: the buffer reads host text before, the typing, host text after.
  if (shown.cursor <= cursor && cursor < kScreenSize) {
    const std::string before = NonNull(std::string_view(shown.cells).substr(0, shown.cursor));
    const std::string after = NonNull(std::string_view(shown.cells).substr(cursor));
    // The length test keeps before and after from overlapping, which would make the count below
    // wrap around. With "READY" before, "END" after and "READYXYEND" received, 10 - 5 - 3 leaves
    // the two characters "XY".
    if (text.size() >= before.size() + after.size() && StartsWith(text, before) &&
        EndsWith(text, after)) {
      return text.substr(before.size(), text.size() - before.size() - after.size());
    }
  }
  return text;
}

// Leaves the reply untouched, so answers already gathered still go back and callers can append a
// notice.
void Session::Close(std::string why, Result* r) {
  closed_ = true;
  r->close = std::move(why);
}

}  // namespace quorvane::terminal
