// Option negotiation state machine and terminal types.
#include "app/platform/terminal/negotiation.h"

#include <cctype>

namespace quorvane::terminal {
namespace {

using telnet::kDo;
using telnet::kDont;
using telnet::kWill;
using telnet::kWont;

// Options this server agrees to on the terminal's side and on its own.
bool SupportedForHim(unsigned char o) {
  // TERMINAL-TYPE is agreed on the terminal's side only, since it is the terminal that names its
  // type; a DO TERMINAL-TYPE sent to this server gets WONT.
  return o == telnet::kOptTerminalType || o == telnet::kOptEor || o == telnet::kOptBinary;
}
bool SupportedForUs(unsigned char o) { return o == telnet::kOptEor || o == telnet::kOptBinary; }
// Options a TN3270 session cannot do without.
bool RequiredForHim(unsigned char o) { return SupportedForHim(o); }
bool RequiredForUs(unsigned char o) { return SupportedForUs(o); }

// Both callers pass required options only, so the default merely completes the switch.
const char* OptionName(unsigned char o) {
  switch (o) {
    case telnet::kOptBinary:
      return "BINARY";
    case telnet::kOptEor:
      return "END-OF-RECORD";
    case telnet::kOptTerminalType:
      return "TERMINAL-TYPE";
    default:
      return "an option";
  }
}

// Printable form of a name a peer sent, for console lines.
std::string Printable(std::string_view s) {
  // The name comes from the peer and goes into the refusal text, so it is cut to 40 characters and
  // control bytes become question marks. The cast matters: isprint is undefined for a negative
  // char.
  std::string out;
  for (char c : s.substr(0, 40)) {
    out.push_back(std::isprint(static_cast<unsigned char>(c)) ? c : '?');
  }
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Matching uses the upper-case copy, while the device keeps the name as sent. For ibm-3279-4-e the
// length is 12, the kind 9 and the model 4, and the suffix fits, so it is served with colour.
std::optional<datastream::Device> DeviceForTerminalType(std::string_view name) {
  const std::string n = Upper(name);
  if (n == "IBM-DYNAMIC") return datastream::Device{std::string(name), true};
  // IBM-327T-M or IBM-327T-M-E, T in {8, 9}, M in 2..5.
  constexpr std::string_view kPrefix = "IBM-327";
  // The length test comes first because it keeps the fixed positions read below, 7 to 9 and the
  // suffix at 10, inside the string.
  if (n.size() != 10 && n.size() != 12) return std::nullopt;
  if (n.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  const char kind = n[7];
  if ((kind != '8' && kind != '9') || n[8] != '-' || n[9] < '2' || n[9] > '5') return std::nullopt;
  const bool extended = n.size() == 12;
  if (extended && n.compare(10, 2, "-E") != 0) return std::nullopt;
  return datastream::Device{std::string(name), extended && kind == '9'};
}

void Negotiator::Start(std::string* out) {
  // Records that our DO is out, so that OnOption takes the coming WILL as its answer and sends no
  // second DO.
  him_[telnet::kOptTerminalType] = Q::kWantYes;
  telnet::AppendOption(kDo, telnet::kOptTerminalType, out);
}

Negotiator::Outcome Negotiator::Handle(const telnet::Event& event, std::string* out) {
  // A refusal is final: later events change no state and get no reply.
  if (!refusal_.empty()) return Outcome::kRefused;
  if (event.kind == telnet::Event::Kind::kOption) return OnOption(event.command, event.option, out);
  if (event.kind == telnet::Event::Kind::kSubnegotiation &&
      event.option == telnet::kOptTerminalType) {
    return OnTerminalType(event.data, out);
  }
  return Outcome::kContinue;  // subnegotiations of refused options: ignored
}

// WILL and WONT speak of the terminal's side (him_), DO and DONT of ours (us_). A request that
// finds kNo is new and gets a reply; one that finds kWantYes answers our own request and gets
// none.
Negotiator::Outcome Negotiator::OnOption(unsigned char command, unsigned char o, std::string* out) {
  switch (command) {
    case kWill:
      if (!SupportedForHim(o)) {
        if (!refused_him_[o]) telnet::AppendOption(kDont, o, out);
        refused_him_[o] = true;
        return Outcome::kContinue;
      }
      if (him_[o] == Q::kNo) telnet::AppendOption(kDo, o, out);
      him_[o] = Q::kYes;
      // Asks for the type as soon as the option is agreed. The two flags keep a repeated WILL from
      // causing another SEND while one is outstanding or once a device is known.
      if (o == telnet::kOptTerminalType && !type_sent_ && !have_device_) {
        telnet::AppendSubnegotiation(o, std::string(1, static_cast<char>(telnet::kTtSend)), out);
        type_sent_ = true;
        ++type_requests_;
      }
      return CheckReady();
    case kWont:
      // Only giving up an agreed option is acknowledged; in kWantYes the WONT is itself the answer
      // to our DO. In kNo it changes nothing, so a WONT for something never requested does not end
      // the session. Once the device is known, TERMINAL-TYPE has done its work and may be dropped.
      if (him_[o] == Q::kYes) telnet::AppendOption(kDont, o, out);
      if (him_[o] != Q::kNo && RequiredForHim(o) &&
          !(o == telnet::kOptTerminalType && have_device_)) {
        him_[o] = Q::kNo;
        return Refuse(std::string("terminal refused ") + OptionName(o));
      }
      him_[o] = Q::kNo;
      return Outcome::kContinue;
    case kDo:
      if (!SupportedForUs(o)) {
        if (!refused_us_[o]) telnet::AppendOption(kWont, o, out);
        refused_us_[o] = true;
        return Outcome::kContinue;
      }
      if (us_[o] == Q::kNo) telnet::AppendOption(kWill, o, out);
      us_[o] = Q::kYes;
      return CheckReady();
    case kDont:
      if (us_[o] == Q::kYes) telnet::AppendOption(kWont, o, out);
      if (us_[o] != Q::kNo && RequiredForUs(o)) {
        us_[o] = Q::kNo;
        return Refuse(std::string("terminal refused ") + OptionName(o));
      }
      us_[o] = Q::kNo;
      return Outcome::kContinue;
    default:
      return Outcome::kContinue;
  }
}

Negotiator::Outcome Negotiator::OnTerminalType(const std::string& payload, std::string* out) {
  // Only an answer to our SEND counts: IS <name>.
  if (!type_sent_ || payload.empty() || static_cast<unsigned char>(payload[0]) != telnet::kTtIs) {
    return Outcome::kContinue;
  }
  // Each SEND is good for one answer; further names are ignored until the next SEND.
  type_sent_ = false;
  const std::string name = payload.substr(1);
  if (auto device = DeviceForTerminalType(name)) {
    device_ = *device;
    have_device_ = true;
    RequestSessionOptions(out);
    return CheckReady();
  }
  // RFC 1091: ask again for the next name on the terminal's list; the same
  // name twice means the list is at its end.
  if (name == last_type_ || type_requests_ >= kMaxTerminalTypeRequests) {
    return Refuse("terminal type " + Printable(name) + " is not a 3270 display");
  }
  last_type_ = name;
  telnet::AppendSubnegotiation(telnet::kOptTerminalType,
                               std::string(1, static_cast<char>(telnet::kTtSend)), out);
  type_sent_ = true;
  ++type_requests_;
  return Outcome::kContinue;
}

// Skips whatever the terminal has already offered or requested by itself. Marking the rest
// kWantYes keeps the answers from being answered in turn.
void Negotiator::RequestSessionOptions(std::string* out) {
  for (unsigned char o : {telnet::kOptEor, telnet::kOptBinary}) {
    if (him_[o] == Q::kNo) {
      telnet::AppendOption(kDo, o, out);
      him_[o] = Q::kWantYes;
    }
    if (us_[o] == Q::kNo) {
      telnet::AppendOption(kWill, o, out);
      us_[o] = Q::kWantYes;
    }
  }
}

// The text must not be empty, as Handle recognises a refused session by it.
Negotiator::Outcome Negotiator::Refuse(std::string why) {
  refusal_ = std::move(why);
  ready_ = false;
  return Outcome::kRefused;
}

// Runs after each event that can supply the last missing piece: a WILL, a DO or an accepted type.
// A kWantYes is not enough, as the terminal has yet to agree. The ready_ flag makes kReady come
// out only once.
Negotiator::Outcome Negotiator::CheckReady() {
  if (ready_ || !have_device_) return Outcome::kContinue;
  for (unsigned char o : {telnet::kOptEor, telnet::kOptBinary}) {
    if (him_[o] != Q::kYes || us_[o] != Q::kYes) return Outcome::kContinue;
  }
  ready_ = true;
  return Outcome::kReady;
}

}  // namespace quorvane::terminal
