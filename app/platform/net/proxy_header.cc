// The PROXY protocol header, versions 1 and 2, and the trusted proxies.
#include "app/platform/net/proxy_header.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "app/platform/base/listen_address.h"

namespace quorvane::net {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kV1Start = "PROXY "sv;
// The sv suffix keeps the whole 12 bytes; taken from a plain char pointer, the view would end at
// the NUL in the middle.
constexpr std::string_view kV2Signature = "\r\n\r\n\0\r\nQUIT\n"sv;
// Address and port bytes of a version 2 header: two addresses, two ports.
constexpr std::size_t kV2Inet = 4 + 4 + 2 + 2;
constexpr std::size_t kV2Inet6 = 16 + 16 + 2 + 2;

ProxyHeader Invalid(std::string error) {
  ProxyHeader h;
  h.state = ProxyHeader::State::kInvalid;
  h.error = std::move(error);
  return h;
}

// A header read in full, whose `length` bytes end with its last one. The parsers add the source
// only where the header names a client; UNKNOWN, LOCAL and the address families without a network
// address return it as it is here.
ProxyHeader Done(std::size_t length) {
  ProxyHeader h;
  h.state = ProxyHeader::State::kDone;
  h.length = length;
  return h;
}

// The address of `family` in `raw` (4 or 16 bytes) as the budget names it.
std::string AddressText(int family, const void* raw) {
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(family, raw, text, sizeof text) == nullptr) return {};
  return ClientAddressText(text);
}

// A decimal port without sign or leading zeros, 0 to 65535.
std::optional<std::uint16_t> Port(std::string_view text) {
  // Five digits at most keep the sum below at 99999 or less, so it cannot overflow before the
  // range check. "0" passes, "080" does not.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

ProxyHeader ParseV1(std::string_view bytes) {
  const std::string_view start = bytes.substr(0, kV1Start.size());
  // Compares only as much as has arrived, so "PRO" goes on waiting while "POST" is refused at once
  // rather than after a full line.
  if (start != kV1Start.substr(0, start.size())) return Invalid("no PROXY header");
  // The line ends at the first CR, which a LF must follow.
  const std::size_t cr = bytes.substr(0, kProxyV1MaxLength).find_first_of("\r\n");
  if (cr == std::string_view::npos) {
    // With 106 bytes and no line end the answer is still to read on; at 107 no valid line can
    // follow, which bounds what a client can make the caller collect.
    if (bytes.size() >= kProxyV1MaxLength) {
      return Invalid("malformed PROXY v1 header: no CRLF within 107 bytes");
    }
    return ProxyHeader{};
  }
  if (bytes[cr] == '\n') return Invalid("malformed PROXY v1 header: LF without CR");
  // A CR at index 105 is the last that fits, its LF being byte 107. One at index 106 is refused
  // without waiting for the LF.
  if (cr + 2 > kProxyV1MaxLength) {
    return Invalid("malformed PROXY v1 header: no CRLF within 107 bytes");
  }
  // The CR is the last byte received, so the LF may still be on its way.
  if (cr + 1 == bytes.size()) return ProxyHeader{};
  if (bytes[cr + 1] != '\n') return Invalid("malformed PROXY v1 header: CR without LF");
  const std::size_t length = cr + 2;

  std::vector<std::string_view> fields;
  std::string_view rest = bytes.substr(0, cr);
  // Splits at every single space, so a doubled space yields an empty field and the count of six
  // below fails.
  for (;;) {
    const std::size_t sp = rest.find(' ');
    fields.push_back(rest.substr(0, sp));
    if (sp == std::string_view::npos) break;
    rest.remove_prefix(sp + 1);
  }
  // "PROXY UNKNOWN" may carry anything after it.
  if (fields.size() >= 2 && fields[1] == "UNKNOWN") return Done(length);
  if (fields.size() < 2 || (fields[1] != "TCP4" && fields[1] != "TCP6")) {
    return Invalid("malformed PROXY v1 header: protocol not TCP4, TCP6 or UNKNOWN");
  }
  if (fields.size() != 6) {
    return Invalid("malformed PROXY v1 header: not two addresses and two ports");
  }
  const int family = fields[1] == "TCP4" ? AF_INET : AF_INET6;
  unsigned char raw[2][16];
  for (int i = 0; i < 2; ++i) {
    const std::string text(fields[2 + i]);
    // The destination is checked like the source, though only the source is kept. An IPv6 scope
    // ("fe80::1%eth0") is refused here, whatever the platform's inet_pton makes of it.
    if (text.find('%') != std::string::npos || inet_pton(family, text.c_str(), raw[i]) != 1) {
      return Invalid("malformed PROXY v1 header: '" + text + "' is no " +
                     std::string(fields[1] == "TCP4" ? "IPv4" : "IPv6") + " address");
    }
  }
  const std::optional<std::uint16_t> source_port = Port(fields[4]);
  if (!source_port || !Port(fields[5])) {
    return Invalid("malformed PROXY v1 header: a port is not 0 to 65535");
  }
  ProxyHeader h = Done(length);
  // Written back from the bytes, not copied from the header, so that "2001:DB8::0:1" and
  // "2001:db8::1" come out as one client.
  h.source_address = AddressText(family, raw[0]);
  h.source_port = *source_port;
  return h;
}

ProxyHeader ParseV2(std::string_view bytes) {
  const std::string_view start = bytes.substr(0, kV2Signature.size());
  if (start != kV2Signature.substr(0, start.size())) return Invalid("no PROXY header");
  if (bytes.size() < kProxyV2FixedLength) return ProxyHeader{};
  // A plain char may be signed; without the cast a byte such as 0xC0 would turn negative and spoil
  // the shifts and comparisons below.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t version_command = byte(12);
  const std::uint8_t family = byte(13);
  // The length is big-endian and counts what follows the fixed part: 0x01 0x0C is 268 bytes. Two
  // bytes hold 65535 at most, so the sum cannot overflow.
  const std::size_t length = kProxyV2FixedLength + ((std::size_t{byte(14)} << 8) | byte(15));
  if ((version_command >> 4) != 2) return Invalid("malformed PROXY v2 header: not version 2");
  const int command = version_command & 0x0F;
  if (command > 1) return Invalid("malformed PROXY v2 header: command neither LOCAL nor PROXY");
  // Waits for the whole announced body, even for LOCAL, since the caller needs every byte of the
  // header in hand to tell where the client's own data starts.
  if (bytes.size() < length) return ProxyHeader{};
  // LOCAL: the proxy's own connection (a health check); the addresses, if
  // any, mean nothing.
  if (command == 0) return Done(length);
  const std::size_t body = length - kProxyV2FixedLength;
  const std::string_view addresses = bytes.substr(kProxyV2FixedLength, body);
  // The source port follows the source and destination addresses.
  const auto source_port = [&](std::size_t address_size) {
    // For IPv4 this is 8 bytes into the body, for IPv6 32. Call it only after the body size check,
    // which guarantees that both port bytes are there.
    const std::size_t at = kProxyV2FixedLength + 2 * address_size;
    return static_cast<std::uint16_t>((byte(at) << 8) | byte(at + 1));
  };
  ProxyHeader h = Done(length);
  switch (family) {
    case 0x00:  // unspecified: nothing said of the client
    case 0x31:  // a UNIX stream socket: no address of the network
      return h;
    case 0x11:  // TCP over IPv4
      // A longer body is fine: whatever follows the ports is ignored but stays counted in
      // `length`.
      if (body < kV2Inet) return Invalid("malformed PROXY v2 header: IPv4 addresses cut short");
      h.source_address = AddressText(AF_INET, addresses.data());
      h.source_port = source_port(4);
      return h;
    case 0x21:  // TCP over IPv6
      if (body < kV2Inet6) return Invalid("malformed PROXY v2 header: IPv6 addresses cut short");
      h.source_address = AddressText(AF_INET6, addresses.data());
      h.source_port = source_port(16);
      return h;
    default:
      return Invalid("malformed PROXY v2 header: not a TCP connection");
  }
}

// `text` as 16 bytes, an IPv4 address IPv4-mapped; false when no address.
bool AddressBytes(const std::string& text, std::array<std::uint8_t, 16>* out, bool* v4) {
  in_addr a4{};
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
    out->fill(0);
    (*out)[10] = 0xFF;
    (*out)[11] = 0xFF;
    std::memcpy(out->data() + 12, &a4, 4);
    *v4 = true;
    return true;
  }
  *v4 = false;
  return text.find('%') == std::string::npos && inet_pton(AF_INET6, text.c_str(), out->data()) == 1;
}

// Strips spaces only; a tab stays and makes the address invalid.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

ProxyHeader ParseProxyHeader(std::string_view bytes) {
  // Nothing received yet: the version shows only in the first byte. Any byte but 'P' goes to
  // ParseV2, whose signature check refuses what is neither version.
  if (bytes.empty()) return ProxyHeader{};
  return bytes[0] == 'P' ? ParseV1(bytes) : ParseV2(bytes);
}

std::optional<ProxySources> ProxySources::Parse(std::string_view text, std::string* error) {
  ProxySources sources;
  if (Trim(text).empty()) return sources;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view item = Trim(text.substr(0, comma));
    const std::size_t slash = item.find('/');
    const std::string address(item.substr(0, slash));
    Block block{};
    bool v4 = false;
    if (!AddressBytes(address, &block.bytes, &v4)) {
      *error = "'" + std::string(item) + "' is no IPv4 or IPv6 address or CIDR block";
      return std::nullopt;
    }
    block.prefix = 128;
    if (slash != std::string_view::npos) {
      const std::string_view bits = item.substr(slash + 1);
      const std::optional<std::uint16_t> n = Port(bits);  // decimal, no leading zeros
      if (!n || *n > (v4 ? 32 : 128)) {
        *error =
            "'" + std::string(item) + "' has a prefix length outside 0 to " + (v4 ? "32" : "128");
        return std::nullopt;
      }
      block.prefix = (v4 ? 96 : 0) + *n;
    }
    sources.blocks_.push_back(block);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return sources;
}

bool ProxySources::Contains(std::string_view address) const {
  std::array<std::uint8_t, 16> bytes{};
  bool v4 = false;
  // Text that is no address, such as "unknown", matches no block, not even ::/0.
  if (blocks_.empty() || !AddressBytes(std::string(address), &bytes, &v4)) return false;
  return std::any_of(blocks_.begin(), blocks_.end(), [&](const Block& b) {
    const int whole = b.prefix / 8;
    if (!std::equal(b.bytes.begin(), b.bytes.begin() + whole, bytes.begin())) return false;
    const int bits = b.prefix % 8;
    // Needed before the masked compare: a prefix of 128 gives `whole` 16, one past the last byte.
    if (bits == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits));
    return (b.bytes[whole] & mask) == (bytes[whole] & mask);
  });
}

}  // namespace quorvane::net
