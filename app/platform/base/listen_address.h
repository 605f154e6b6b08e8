// A listener's address as the settings give it: HOST:PORT, or [HOST]:PORT
// for an IPv6 address. Checked here once for the region command and the
// terminal servers.
#pragma once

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

}  // namespace quorvane
