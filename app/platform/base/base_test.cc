// The platform's shared pieces: listen addresses and errno messages.
#include <gtest/gtest.h>

#include "app/platform/base/listen_address.h"
#include "app/platform/base/status.h"

namespace quorvane {
namespace {

// Host and port matter just for the accepted rows. Port 65535 is the last accepted and 65536 the
// first refused, while 123456 is turned away for its six digits before any arithmetic.
TEST(ListenAddressTest, AcceptsHostPortAndBracketedIpv6Only) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    std::uint16_t port;
  } cases[] = {
      {"127.0.0.1:3270", true, "127.0.0.1", 3270},
      {"localhost:0", true, "localhost", 0},
      {"0.0.0.0:65535", true, "0.0.0.0", 65535},
      {"[::1]:3270", true, "::1", 3270},
      {"[fe80::1%eth0]:23", true, "fe80::1%eth0", 23},
      {"::1:3270", false, "", 0},  // bare IPv6: which colon ends the host?
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:99999", false, "", 0},
      {"127.0.0.1:123456", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {":3270", false, "", 0},
      {"foo", false, "", 0},
      {"", false, "", 0},
      {"host:32a0", false, "", 0},
      {"host:-1", false, "", 0},
      {"host:+23", false, "", 0},
      {"[::1]3270", false, "", 0},
      {"[::1]:", false, "", 0},
      {"[]:3270", false, "", 0},
      {"[::1:3270", false, "", 0},
  };
  for (const Case& c : cases) {
    std::optional<ListenAddress> a = ParseListenAddress(c.text);
    ASSERT_EQ(a.has_value(), c.ok) << c.text;
    // Past the assertion a missing value means the row expects a refusal, so skipping it hides no
    // failure.
    if (!a) continue;
    EXPECT_EQ(a->host, c.host) << c.text;
    EXPECT_EQ(a->port, c.port) << c.text;
  }
}

TEST(ErrnoStatusTest, JoinsTheContextAndTheErrorText) {
  // Cleared so that only the EACCES passed in can yield the permission text; reading errno instead
  // would give another message.
  errno = 0;
  Status s = ErrnoStatus(Code::kNoAccess, {"cannot open ", std::string("/x/A.db")}, EACCES);
  EXPECT_EQ(s.code(), Code::kNoAccess);
  EXPECT_EQ(s.message(), "cannot open /x/A.db: Permission denied");
  // By default the error is errno as it stood at the call.
  errno = ENOENT;
  // The default argument is evaluated as the call is made, before the function's own string work
  // could change errno.
  EXPECT_EQ(ErrnoStatus(Code::kMissing, {"A.db"}).message(), "A.db: No such file or directory");
}

TEST(PeerAddressTextTest, MappedIpv4AsIpv4AndIpv6InBrackets) {
  const struct {
    std::string_view address;
    const char* client;
    const char* endpoint;  // with port 3270
  } cases[] = {
      {"192.0.2.7", "192.0.2.7", "192.0.2.7:3270"},
      {"::ffff:192.0.2.7", "192.0.2.7", "192.0.2.7:3270"},
      {"2001:db8::7", "2001:db8::7", "[2001:db8::7]:3270"},
      {"::1", "::1", "[::1]:3270"},
      {"::ffff:1:2", "::ffff:1:2", "[::ffff:1:2]:3270"},  // not a mapped IPv4 address
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClientAddressText(c.address), c.client) << c.address;
    EXPECT_EQ(EndpointText(c.address, 3270), c.endpoint) << c.address;
  }
  // %g drops trailing zeros, so 30000 / 1000.0 prints as 30 and 500 / 1000.0 as 0.5.
  EXPECT_EQ(SecondsText(std::chrono::milliseconds(30000)), "30 s");
  EXPECT_EQ(SecondsText(std::chrono::milliseconds(500)), "0.5 s");
}

}  // namespace
}  // namespace quorvane
