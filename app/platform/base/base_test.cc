// The platform's shared pieces: listen addresses and errno messages.
#include <gtest/gtest.h>

#include "app/platform/base/listen_address.h"
#include "app/platform/base/status.h"

namespace quorvane {
namespace {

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
    if (!a) continue;
    EXPECT_EQ(a->host, c.host) << c.text;
    EXPECT_EQ(a->port, c.port) << c.text;
  }
}

TEST(ErrnoStatusTest, JoinsTheContextAndTheErrorText) {
  errno = 0;
  Status s = ErrnoStatus(Code::kNoAccess, {"cannot open ", std::string("/x/A.db")}, EACCES);
  EXPECT_EQ(s.code(), Code::kNoAccess);
  EXPECT_EQ(s.message(), "cannot open /x/A.db: Permission denied");
  // By default the error is errno as it stood at the call.
  errno = ENOENT;
  EXPECT_EQ(ErrnoStatus(Code::kMissing, {"A.db"}).message(), "A.db: No such file or directory");
}

}  // namespace
}  // namespace quorvane
