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
          OnRecord(std::move(e.data), &r);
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
  if (err != telnet::DecodeError::kNone) {
    Close(telnet::DecodeErrorText(err), &r);
  } else if (!negotiator_.ready() && decoder_.has_data()) {
    Close("data before the TN3270 negotiation ended", &r);
    r.reply.append(kNotTn3270Notice);
  }
  return r;
}

void Session::OnRecord(std::string record, Result* r) {
  ParsedRead parsed;
  if (ReadError e = ParseRead(record, &parsed); e != ReadError::kNone) {
    Close(std::string("malformed 3270 data: ") + ReadErrorText(e), r);
    return;
  }
  if (!parsed.key) {
    telnet::AppendRecord(BuildKeyboardRestore(), &r->reply);
    return;
  }
  if (++inputs_ahead_ > limits_.max_inputs_ahead) {
    Close("too many keys without an answer", r);
    return;
  }
  TerminalInput& in = parsed.input;
  if (in.aid == api::aid::kClear) host_text_.clear();  // the terminal erased its screen
  if (!host_text_.empty() && in.fields.empty() &&
      in.text.compare(0, host_text_.size(), host_text_) == 0) {
    in.text.erase(0, host_text_.size());  // keep only what the operator added
  }
  r->inputs.push_back(std::move(in));
}

void Session::ScreenSent(std::string host_text) {
  host_text_ = std::move(host_text);
  inputs_ahead_ = 0;
}

void Session::Close(std::string why, Result* r) {
  closed_ = true;
  r->close = std::move(why);
}

}  // namespace quorvane::terminal
