// The PROXY header as proxies write it (and as they must not), whole and
// arriving a byte at a time; and the trusted proxies' addresses.
#include "app/platform/net/proxy_header.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::net {
namespace {

using namespace std::string_literals;
using State = ProxyHeader::State;

// The s suffix keeps all 12 bytes: the fifth is a NUL, where a conversion from a plain C string
// would stop after four.
const std::string kSig = "\r\n\r\n\0\r\nQUIT\n"s;

// A version 2 header: version and command, family, then `body` with its
// length in front.
std::string V2(unsigned char command, unsigned char family, const std::string& body) {
  // The length goes high byte first and counts only the body, not the 16 bytes before it. A
  // 216-byte body gives 00 D8, and the 12 bytes of kInet give 00 0C, for a header of 28 bytes.
  std::string h = kSig;
  h.push_back(static_cast<char>(command));
  h.push_back(static_cast<char>(family));
  h.push_back(static_cast<char>(body.size() >> 8));
  h.push_back(static_cast<char>(body.size() & 0xFF));
  return h + body;
}
// 192.0.2.7:51234 -> 198.51.100.1:3270
const std::string kInet = "\xC0\x00\x02\x07\xC6\x33\x64\x01\xC8\x22\x0C\xC6"s;
// [2001:db8::7]:443 -> [2001:db8::1]:3270
const std::string kInet6 =
    "\x20\x01\x0D\xB8\0\0\0\0\0\0\0\0\0\0\0\x07"
    "\x20\x01\x0D\xB8\0\0\0\0\0\0\0\0\0\0\0\x01\x01\xBB\x0C\xC6"s;

// Parses each header twice over: once whole with client bytes behind it, to show where it ends,
// and then cut at every shorter length, as a slow connection could deliver it.
TEST(ProxyHeaderTest, HeadersAsProxiesWriteThem) {
  // These bytes must stay outside the reported length, since a reader that took them for header
  // would lose the start of the client's telnet negotiation.
  const std::string after = "\xFF\xFB\x18"s;  // the client's own first bytes
  struct Case {
    const char* what;
    std::string header;
    std::string address;  // empty: the connection's own stands
    int port;
  };
  const Case cases[] = {
      {"v1 TCP4", "PROXY TCP4 192.0.2.7 198.51.100.1 51234 3270\r\n", "192.0.2.7", 51234},
      {"v1 TCP6", "PROXY TCP6 2001:db8::7 2001:db8::1 443 3270\r\n", "2001:db8::7", 443},
      {"v1 TCP6, IPv4-mapped", "PROXY TCP6 ::ffff:192.0.2.9 ::1 1 2\r\n", "192.0.2.9", 1},
      {"v1 TCP6, spelt long", "PROXY TCP6 2001:0db8:0:0::7 ::1 0 65535\r\n", "2001:db8::7", 0},
      {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", "", 0},
      {"v1 UNKNOWN with addresses", "PROXY UNKNOWN ffff:: ffff:: 1 2\r\n", "", 0},
      {"v1 at its longest",
       "PROXY TCP6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff "
       "65535 65535\r\n",
       "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535},
      {"v2 PROXY IPv4", V2(0x21, 0x11, kInet), "192.0.2.7", 51234},
      {"v2 PROXY IPv6", V2(0x21, 0x21, kInet6), "2001:db8::7", 443},
      {"v2 PROXY IPv4 with TLVs", V2(0x21, 0x11, kInet + "\x04\x00\x03" + "abc"s), "192.0.2.7",
       51234},
      {"v2 LOCAL (a health check)", V2(0x20, 0x00, ""), "", 0},
      {"v2 LOCAL with addresses", V2(0x20, 0x11, kInet), "", 0},
      {"v2 PROXY, unspecified family", V2(0x21, 0x00, ""), "", 0},
      {"v2 PROXY, UNIX stream", V2(0x21, 0x31, std::string(216, 'x')), "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Checks the table itself, not the parser: a version 1 entry over the limit would be a mistake
    // in the test. Version 1 is told from version 2 by its first byte, P against CR.
    ASSERT_LE(c.header.size(), c.header[0] == 'P' ? kProxyV1MaxLength : 65535u);
    const ProxyHeader whole = ParseProxyHeader(c.header + after);
    // Fatal on failure, because the length, address and port compared below mean something only
    // for kDone.
    ASSERT_EQ(whole.state, State::kDone) << whole.error;
    EXPECT_EQ(whole.length, c.header.size());
    EXPECT_EQ(whole.source_address, c.address);
    EXPECT_EQ(whole.source_port, c.port);
    // Every shorter start asks for more: a reader may take it all in.
    for (std::size_t n = 0; n < c.header.size(); ++n) {
      // Each prefix is parsed afresh from its first byte, as the parser keeps nothing between
      // calls. The loop starts at no bytes at all and stops one short of the whole header, so even
      // a line lacking just its LF must give kMore.
      ASSERT_EQ(ParseProxyHeader(c.header.substr(0, n)).state, State::kMore) << n;
    }
  }
}

// Feeds input that must be rejected for good, so that a reader neither waits for more bytes nor
// takes an address from it.
TEST(ProxyHeaderTest, WhatIsNoHeaderOrAMalformedOne) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;  // a part of it
  };
  // Many entries miss a valid header by one detail, so each pins one check. The line with 92
  // filler bytes is 14 + 92 + 2 = 108 bytes long, one over the limit although it does end in CRLF.
  // The cut signature is right for 7 bytes and wrong at the eighth. The short IPv4 body has 11 of
  // its 12 bytes, and the short IPv6 one has 12 of 36.
  const Case cases[] = {
      {"telnet", "\xFF\xFB\x18"s, "no PROXY header"},
      {"HTTP", "GET / HTTP/1.1\r\n", "no PROXY header"},
      {"TLS", "\x16\x03\x01\x02\x00"s, "no PROXY header"},
      {"lower case", "proxy TCP4 1.2.3.4 1.2.3.4 1 2\r\n", "no PROXY header"},
      {"v1 without CRLF in 107 bytes", "PROXY UNKNOWN " + std::string(100, 'x'), "no CRLF"},
      {"v1 over 107 bytes", "PROXY UNKNOWN " + std::string(92, 'x') + "\r\n", "no CRLF"},
      {"v1 LF alone", "PROXY UNKNOWN\n", "LF without CR"},
      {"v1 CR alone", "PROXY UNKNOWN\rx\n", "CR without LF"},
      {"v1 other protocol", "PROXY UDP4 1.2.3.4 1.2.3.4 1 2\r\n", "protocol"},
      {"v1 no protocol", "PROXY \r\n", "protocol"},
      {"v1 a field short", "PROXY TCP4 1.2.3.4 1.2.3.4 1\r\n", "two addresses"},
      {"v1 a field over", "PROXY TCP4 1.2.3.4 1.2.3.4 1 2 3\r\n", "two addresses"},
      {"v1 two spaces", "PROXY TCP4  1.2.3.4 1.2.3.4 1 2\r\n", "two addresses"},
      {"v1 IPv6 as TCP4", "PROXY TCP4 ::1 ::1 1 2\r\n", "no IPv4 address"},
      {"v1 IPv4 as TCP6", "PROXY TCP6 1.2.3.4 ::1 1 2\r\n", "no IPv6 address"},
      {"v1 a name", "PROXY TCP4 localhost 1.2.3.4 1 2\r\n", "no IPv4 address"},
      {"v1 a zone", "PROXY TCP6 fe80::1%eth0 ::1 1 2\r\n", "no IPv6 address"},
      {"v1 port over 65535", "PROXY TCP4 1.2.3.4 1.2.3.4 65536 2\r\n", "port"},
      {"v1 port with a sign", "PROXY TCP4 1.2.3.4 1.2.3.4 +1 2\r\n", "port"},
      {"v1 port with leading zero", "PROXY TCP4 1.2.3.4 1.2.3.4 1 02\r\n", "port"},
      {"v1 port empty", "PROXY TCP4 1.2.3.4 1.2.3.4 1 \r\n", "port"},
      {"v2 signature cut", kSig.substr(0, 7) + "x", "no PROXY header"},
      {"v2 version 1", V2(0x11, 0x11, kInet), "not version 2"},
      {"v2 other command", V2(0x22, 0x11, kInet), "command"},
      {"v2 IPv4 short", V2(0x21, 0x11, kInet.substr(0, 11)), "IPv4 addresses cut short"},
      {"v2 IPv6 short", V2(0x21, 0x21, kInet), "IPv6 addresses cut short"},
      {"v2 UDP over IPv4", V2(0x21, 0x12, kInet), "not a TCP connection"},
      {"v2 unknown family", V2(0x21, 0x41, kInet), "not a TCP connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProxyHeader h = ParseProxyHeader(c.bytes);
    EXPECT_EQ(h.state, State::kInvalid);
    // Looks for a part of the message only, so its wording may change around that part. The part
    // still shows that the input failed for the intended reason and not at some earlier check.
    EXPECT_NE(h.error.find(c.error), std::string::npos) << h.error;
  }
}

TEST(ProxyHeaderTest, TrustedProxiesByAddressAndBlock) {
  std::string error;
  // The spaces before and after items are deliberate, as the list mixes them with plain commas,
  // single addresses and blocks of both families.
  const auto sources =
      ProxySources::Parse(" 127.0.0.1, 10.0.0.0/8,192.0.2.128/25 ,2001:db8::/32,::1", &error);
  ASSERT_TRUE(sources) << error;
  struct Case {
    const char* address;
    bool trusted;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"::ffff:127.0.0.1", true},
      {"127.0.0.2", false},
      {"10.200.3.4", true},
      {"11.0.0.1", false},
      {"192.0.2.128", true},
      {"192.0.2.255", true},
      {"192.0.2.127", false},
      {"2001:db8:ffff::1", true},
      {"2001:db9::1", false},
      {"::1", true},
      {"::2", false},
      {"unknown", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sources->Contains(c.address), c.trusted) << c.address;

  const auto none = ProxySources::Parse("", &error);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(none->Contains("127.0.0.1"));
  // Blocks are held as IPv6 with IPv4 in its mapped form, so a /0 written for IPv4 must still
  // require the 96 leading bits of that form. Taken as 0 of 128 bits, it would match every IPv6
  // address too.
  const auto all_v4 = ProxySources::Parse("0.0.0.0/0", &error);
  ASSERT_TRUE(all_v4);
  EXPECT_TRUE(all_v4->Contains("203.0.113.9"));
  EXPECT_FALSE(all_v4->Contains("2001:db8::1")) << "an IPv4 block holds no IPv6 address";

  for (const char* bad : {"localhost", "10.0.0.0/33", "2001:db8::/129", "10.0.0.0/", "10.0.0.0/08",
                          "127.0.0.1,,::1", "127.0.0.1,", "1.2.3", "fe80::1%eth0"}) {
    // Cleared on each round, or a message left by the previous item would satisfy the check that
    // this one set its own.
    error.clear();
    EXPECT_FALSE(ProxySources::Parse(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

}  // namespace
}  // namespace quorvane::net
