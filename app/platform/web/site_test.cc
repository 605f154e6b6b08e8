// Whom the web listener answers, and what the page's responses carry.
#include "app/platform/web/site.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane::web {
namespace {

// Runs the request checks, the host-list parser and the page's files directly, with no listener or
// network. The Host and Origin tests walk tables whose rows hold the inputs and the expected
// answer, and build a SitePolicy for each row, since listen address, port and scheme are fixed at
// construction. EXPECT lets the remaining rows run after a failure and prints the row's inputs;
// ASSERT stands where the next lines read an optional that may be empty. The asset tests look for
// literal text in what FindAsset and PageHeaders return.
TEST(SitePolicyTest, HostHeaders) {
  const struct {
    const char* listen;
    int port;
    bool tls;
    const char* host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", 8080, false, "127.0.0.1:8080", true},
      {"127.0.0.1", 8080, false, "localhost:8080", true},
      {"127.0.0.1", 8080, false, "LocalHost:8080", true},
      {"127.0.0.1", 8080, false, "[::1]:8080", true},
      {"127.0.0.1", 8080, false, "127.0.0.1:8081", false},  // another port
      {"127.0.0.1", 8080, false, "127.0.0.1", false},       // port 80 implied
      {"127.0.0.1", 80, false, "localhost", true},
      {"127.0.0.1", 443, true, "localhost", true},
      {"127.0.0.1", 8080, false, "evil.example:8080", false},  // DNS rebinding
      {"127.0.0.1", 8080, false, "", false},
      {"127.0.0.1", 8080, false, "localhost:", false},
      {"127.0.0.1", 8080, false, "localhost:8080x", false},
      {"127.0.0.1", 8080, false, "::1:8080", false},
      {"192.0.2.7", 8080, false, "192.0.2.7:8080", true},
      {"192.0.2.7", 8080, false, "192.0.2.8:8080", false},
      {"0.0.0.0", 8080, false, "192.0.2.8:8080", true},  // any address literal
      {"0.0.0.0", 8080, false, "[2001:db8::1]:8080", true},
      {"0.0.0.0", 8080, false, "host.example:8080", false},
      {"0.0.0.0", 8080, false, "1.2.3.256:8080", false},
      {"::", 8080, false, "10.0.0.1:8080", true},
      {"2001:db8::5", 8080, false, "[2001:db8::5]:8080", true},
  };
  for (const auto& c : cases) {
    // The row "::1:8080" shows why brackets matter: it is cut at the last colon into "::1" and a
    // matching port 8080, but the loopback name compared is "[::1]". "localhost:" and
    // "localhost:8080x" fail earlier, as their port text reads as 0.
    SitePolicy policy(c.listen, c.port, c.tls);
    EXPECT_EQ(policy.HostAllowed(c.host), c.allowed) << c.listen << " " << c.host;
  }
}

// Behind a proxy the page is reached by the proxy's name and port, which the
// site names; nothing else opens up.
TEST(SitePolicyTest, HostsTheSiteNames) {
  std::string error;
  const std::optional<std::vector<SiteHost>> extra =
      ParseSiteHosts("Terminals.Example.com, 127.0.0.1:28080,[2001:db8::5]:8443", &error);
  ASSERT_TRUE(extra) << error;
  const struct {
    bool tls;
    const char* host;
    bool allowed;
  } cases[] = {
      {false, "127.0.0.1:28080", true},  // the proxy's own port
      {false, "127.0.0.1:8080", true},   // the region's own, as before
      {false, "127.0.0.1:28081", false},
      {false, "terminals.example.com", true},  // no port named: the scheme's default
      {false, "TERMINALS.example.com:80", true},
      {false, "terminals.example.com:8080", false},
      {true, "terminals.example.com", true},
      {true, "terminals.example.com:443", true},
      {true, "terminals.example.com:80", false},
      {false, "[2001:db8::5]:8443", true},
      {false, "[2001:db8::5]:8080", false},
      {false, "evil.example:28080", false},
      {false, "example.com", false},
      {false, "terminals.example.com.evil:80", false},
  };
  for (const auto& c : cases) {
    // Port 0 is resolved at each check, not when parsed: the same entry means port 80 without TLS
    // and 443 with it, so "terminals.example.com:80" passes in one case and fails in the other.
    SitePolicy policy("127.0.0.1", 8080, c.tls, *extra);
    EXPECT_EQ(policy.HostAllowed(c.host), c.allowed) << c.tls << " " << c.host;
  }
  // The WebSocket follows the Host the proxy's page was loaded by.
  SitePolicy policy("127.0.0.1", 8080, false, *extra);
  EXPECT_TRUE(policy.OriginAllowed("http://127.0.0.1:28080", "127.0.0.1:28080"));
  // 8080 is the policy's own bound port, yet this origin is refused, because the expected one is
  // built from the Host given and not from port_.
  EXPECT_FALSE(policy.OriginAllowed("http://127.0.0.1:8080", "127.0.0.1:28080"));
}

TEST(SitePolicyTest, ParsingTheSitesHosts) {
  const struct {
    const char* text;
    std::size_t count;  // names parsed; with `error` empty
    const char* error;
  } cases[] = {
      {"", 0, ""},
      {"  ", 0, ""},
      {"a.example", 1, ""},
      {"a.example:1,b-2.example:65535, 10.0.0.5:8080 ,[::1]", 4, ""},
      {"a.example:0", 0, "'a.example:0' has a port outside 1 to 65535"},
      {"a.example:65536", 0, "'a.example:65536' has a port outside 1 to 65535"},
      {"a.example:", 0, "'a.example:' has a port outside 1 to 65535"},
      {"a.example:80x", 0, "'a.example:80x' has a port outside 1 to 65535"},
      {"*", 0, "'*' is no host name"},
      {"a.example,", 0, "'' is no host name"},
      {"a..example", 0, "'a..example' is no host name"},
      {"a_b.example", 0, "'a_b.example' is no host name"},
      {"2001:db8::5", 0, "'2001:db8::5' is no host name"},  // IPv6 needs brackets
      {"http://a.example", 0, "'http://a.example' has a port outside 1 to 65535"},
      {"a.example/x", 0, "'a.example/x' is no host name"},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::optional<std::vector<SiteHost>> hosts = ParseSiteHosts(c.text, &error);
    if (*c.error == '\0') {
      ASSERT_TRUE(hosts) << c.text << ": " << error;
      EXPECT_EQ(hosts->size(), c.count) << c.text;
    } else {
      EXPECT_FALSE(hosts) << c.text;
      // rfind with position 0 tests for a prefix, so a row may give just the start of the message,
      // as "'*' is no host name" does.
      EXPECT_EQ(error.rfind(c.error, 0), 0U) << c.text << ": " << error;
    }
  }
}

TEST(SitePolicyTest, OnlyThePagesOwnOriginOpensTheWebSocket) {
  const struct {
    bool tls;
    const char* host;
    const char* origin;
    bool allowed;
  } cases[] = {
      {false, "127.0.0.1:8080", "http://127.0.0.1:8080", true},
      {false, "localhost:8080", "http://LOCALHOST:8080", true},
      {false, "localhost:8080", "http://127.0.0.1:8080", false},  // another origin
      {false, "127.0.0.1:8080", "http://evil.example", false},
      {false, "127.0.0.1:8080", "https://127.0.0.1:8080", false},
      {false, "127.0.0.1:8080", "http://127.0.0.1:8080/", false},
      {false, "127.0.0.1:8080", "null", false},
      {false, "127.0.0.1:8080", "", false},  // no Origin: not a page of ours
      {true, "localhost:8443", "https://localhost:8443", true},
      {true, "localhost:443", "https://localhost", true},
      {true, "localhost", "https://localhost", true},
      {false, "localhost:80", "http://localhost", true},
  };
  for (const auto& c : cases) {
    // Port 8080 stays fixed even for the rows on 8443 and 443: OriginAllowed takes the port from
    // the host it is given. The row whose origin ends in "/" fails because the strings must match
    // whole.
    SitePolicy policy("127.0.0.1", 8080, c.tls);
    EXPECT_EQ(policy.OriginAllowed(c.origin, c.host), c.allowed) << c.host << " " << c.origin;
  }
}

TEST(SitePolicyTest, PageUrl) {
  EXPECT_EQ(SitePolicy("127.0.0.1", 8080, false).PageUrl(), "http://127.0.0.1:8080/");
  EXPECT_EQ(SitePolicy("0.0.0.0", 8080, true).PageUrl(), "https://127.0.0.1:8080/");
  EXPECT_EQ(SitePolicy("::1", 9, false).PageUrl(), "http://[::1]:9/");
}

TEST(AssetsTest, ThePageLoadsOnlyItsOwnFiles) {
  const std::optional<Asset> page = FindAsset("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  for (const char* path : {"/app.js", "/app.css", "/codepage.js"}) {
    EXPECT_NE(page->body.find(std::string("\"") + path + "\""), std::string::npos) << path;
    EXPECT_TRUE(FindAsset(path)) << path;
  }
  // Nothing from elsewhere, nothing inline for the CSP to refuse.
  for (const char* absent : {"http://", "https://", "<script>", "style=\"", "onclick"}) {
    // A script tag with no attributes can only hold inline code, which script-src 'self' makes the
    // browser block; a tag that loads a file has a space after "<script" and is not found here.
    EXPECT_EQ(page->body.find(absent), std::string::npos) << absent;
  }
  EXPECT_FALSE(FindAsset("/../etc/passwd"));
  EXPECT_FALSE(FindAsset("/favicon.ico"));
}

TEST(AssetsTest, TheCodePageScriptHoldsTheRegionsTables) {
  // The temporary optional ends with this statement, but the view stays valid since the script is
  // a static string. Each search below includes the list's name, which pins the values to its
  // first places.
  const std::string_view s = FindAsset("/codepage.js")->body;
  // EBCDIC C1 is 'A' (65); Latin-1 'A' is C1 (193); six-bit 0 is 0x40 (64).
  EXPECT_NE(s.find("toLatin1: [0,1,2,3,156,"), std::string_view::npos) << s.substr(0, 200);
  EXPECT_NE(s.find("sixBit: [64,193,194,"), std::string_view::npos);
}

TEST(AssetsTest, TheCspAllowsOnlyThePagesOwnScript) {
  for (const auto& [name, value] : PageHeaders()) {
    if (name != "Content-Security-Policy") continue;
    EXPECT_NE(value.find("script-src 'self'"), std::string_view::npos);
    EXPECT_NE(value.find("default-src 'none'"), std::string_view::npos);
    EXPECT_EQ(value.find("unsafe"), std::string_view::npos);
    // Returning here means the failure after the loop is reached only when no header has that
    // name.
    return;
  }
  ADD_FAILURE() << "no Content-Security-Policy";
}

}  // namespace
}  // namespace quorvane::web
