// The PROXY protocol header a TCP proxy (haproxy's send-proxy and
// send-proxy-v2) writes before a client's own bytes, so that the region
// learns the client's address; and the addresses such proxies are trusted
// from. Pure: bytes in, a verdict out, no I/O.
//
// Version 1 is one text line, at most 107 bytes with its CRLF:
//   PROXY TCP4 192.0.2.7 198.51.100.1 51234 3270\r\n
//   PROXY TCP6 2001:db8::7 2001:db8::1 51234 3270\r\n
//   PROXY UNKNOWN[ anything]\r\n
// Version 2 is binary: a 12-byte signature, a version and command byte
// (0x20 LOCAL, 0x21 PROXY), a family and transport byte (0x11 TCP over
// IPv4, 0x21 TCP over IPv6, 0x00 unspecified), a 16-bit length in network
// order, then the addresses and ports (12 bytes for IPv4, 36 for IPv6) and
// extensions (TLVs), which are skipped.
//
// Thread-safety: functions are pure; a ProxySources is immutable once made.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::net {

// Version 1 headers end within this many bytes, CRLF included.
constexpr std::size_t kProxyV1MaxLength = 107;
// Version 2: signature 12, version and command 1, family 1, length 2.
constexpr std::size_t kProxyV2FixedLength = 12 + 1 + 1 + 2;

struct ProxyHeader {
  enum class State {
    kMore,     // a valid start; the header needs more bytes
    kDone,     // a whole header of `length` bytes
    kInvalid,  // no PROXY header, or a malformed one; `error` says how
  };
  State state = State::kMore;
  std::size_t length = 0;  // kDone: the header's bytes; what follows is the client's
  // kDone: the client's address as ClientAddressText gives it, and its
  // port. Empty for a header that names no client (v1 UNKNOWN, v2 LOCAL or an
  // unspecified family): the connection's own address stands then.
  std::string source_address;
  std::uint16_t source_port = 0;
  std::string error;  // kInvalid: "no PROXY header", "malformed PROXY v1 header: ..."
};

// How the header at the start of `bytes` stands. kMore means every byte
// given belongs to the header so far (a reader may consume them all and
// come back with more); kDone never reaches past the header.
ProxyHeader ParseProxyHeader(std::string_view bytes);

// The addresses PROXY headers are accepted from: single addresses and
// CIDR blocks, IPv4 and IPv6 (an IPv4 address also matches its IPv4-mapped
// IPv6 form).
class ProxySources {
 public:
  ProxySources() = default;  // none: no connection may carry a header

  // "ADDR[,ADDR|CIDR...]" ("127.0.0.1,10.0.0.0/8,2001:db8::/32"); spaces
  // around items allowed; empty text gives none. Nothing, with `error` set,
  // when an item is no address or its prefix is out of range.
  static std::optional<ProxySources> Parse(std::string_view text, std::string* error);

  bool empty() const { return blocks_.empty(); }
  // True when `address` (a client address as text) is one of them.
  bool Contains(std::string_view address) const;

 private:
  struct Block {
    std::array<std::uint8_t, 16> bytes;  // IPv6, IPv4 as IPv4-mapped
    int prefix;                          // leading bits that must match, 0 to 128
  };
  std::vector<Block> blocks_;
};

}  // namespace quorvane::net
