// A listener's address as the settings give it: HOST:PORT, or [HOST]:PORT
// for an IPv6 address. Checked here once for the region command and the
// terminal servers; and the servers' text for the addresses of their peers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

struct ListenAddress {
  std::string host;        // without the brackets of an IPv6 address
  std::uint16_t port = 0;  // 0: any free port
};

// The host and port of `text`, or nothing when it is not HOST:PORT with a
// non-empty host and a port of 0 to 65535 in decimal digits. A bare IPv6
// address ("::1:3270") is refused: its last colon is ambiguous.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// A client's address as printed by the network library, without the port: an
// IPv4 client of an IPv6 listener ("::ffff:192.0.2.7") counts as its IPv4
// address, so that both listeners name and count it alike.
std::string ClientAddressText(std::string_view address);
// The address and port as the console shows them: 192.0.2.7:3270, or
// [2001:db8::7]:3270.
std::string EndpointText(std::string_view address, std::uint16_t port);
// A duration in the console's words: "30 s", "0.5 s".
std::string SecondsText(std::chrono::milliseconds ms);

}  // namespace quorvane
