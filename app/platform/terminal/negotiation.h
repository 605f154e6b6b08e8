// Telnet option negotiation for plain TN3270 (RFC 1576): TERMINAL-TYPE from
// the terminal, END-OF-RECORD and BINARY both ways. Every other option,
// TN3270E included, is refused.
//
// Each option keeps its state on both sides; only changes are answered, so a
// request that confirms the state in force gets no reply and no loop starts.
// A terminal may send its own requests in any order and at any time.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/datastream/device.h"
#include "app/platform/terminal/telnet.h"

namespace quorvane::terminal {

// The device for a TERMINAL-TYPE name, or nothing when the name is not a
// 3270 display this server serves: IBM-3278-n or IBM-3279-n for models 2 to
// 5, each with or without -E, and IBM-DYNAMIC. Case-insensitive. Every model
// is driven at the 24 x 80 primary size.
std::optional<datastream::Device> DeviceForTerminalType(std::string_view name);

class Negotiator {
 public:
  enum class Outcome {
    kContinue,  // keep going (also after the session is ready)
    kReady,     // this event completed the negotiation; device() is valid
    kRefused,   // not a TN3270 display; refusal() says why
  };

  // The opening request: DO TERMINAL-TYPE.
  void Start(std::string* out);
  // One kOption or kSubnegotiation event; replies go to *out.
  Outcome Handle(const telnet::Event& event, std::string* out);

  bool ready() const { return ready_; }
  const datastream::Device& device() const { return device_; }
  const std::string& refusal() const { return refusal_; }

 private:
  enum class Q : unsigned char { kNo, kYes, kWantYes };
  static constexpr int kMaxTerminalTypeRequests = 8;

  Outcome OnOption(unsigned char command, unsigned char option, std::string* out);
  Outcome OnTerminalType(const std::string& payload, std::string* out);
  Outcome Refuse(std::string why);
  Outcome CheckReady();
  void RequestSessionOptions(std::string* out);

  std::array<Q, 256> him_{};  // what the terminal does (WILL/WONT)
  std::array<Q, 256> us_{};   // what this server does (DO/DONT asked of us)
  std::array<bool, 256> refused_him_{};
  std::array<bool, 256> refused_us_{};
  bool type_sent_ = false;  // a TERMINAL-TYPE SEND is outstanding
  int type_requests_ = 0;
  std::string last_type_;
  bool have_device_ = false;
  bool ready_ = false;
  datastream::Device device_;
  std::string refusal_;
};

}  // namespace quorvane::terminal
