// What the web listener serves and whom it answers, without any I/O: the
// built-in page's files with their headers, and the checks on a request's
// Host and a WebSocket's Origin.
//
// Host is checked on every request (a hostile DNS name re-pointed at this
// address would otherwise make its page same-origin with the region's), and a
// WebSocket is accepted only from the page's own origin (no cross-site
// WebSocket hijacking): scheme, host and port as the browser shows them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::web {

// One file of the page.
struct Asset {
  std::string_view content_type;
  std::string_view body;
};

// The file served at `path` (the request target without its query), or
// nothing. "/" is the page itself.
std::optional<Asset> FindAsset(std::string_view path);

// The path of the page's WebSocket.
inline constexpr std::string_view kSocketPath = "/ws";

// Headers every response of the page carries, as name and value: the
// Content-Security-Policy allowing only the page's own script, style and
// connection, and the rest of the usual hardening.
const std::vector<std::pair<std::string_view, std::string_view>>& PageHeaders();

// A further name the page is reached by, as a site names it: the address of
// a proxy or load balancer in front of the region ("terminals.example.com",
// "10.0.0.5:8080", "[2001:db8::5]:443").
struct SiteHost {
  std::string name;  // lower case; an IPv6 literal in brackets
  int port = 0;      // 0: the scheme's default (80, or 443 over HTTPS)
};

// "HOST[:PORT][,HOST[:PORT]...]": DNS names (letters, digits, hyphens and
// dots), IPv4 literals or bracketed IPv6 literals, each with an optional
// port 1 to 65535; spaces around items allowed, empty text gives none.
// Nothing, with `error` set, when an item is none of these.
std::optional<std::vector<SiteHost>> ParseSiteHosts(std::string_view text, std::string* error);

class SitePolicy {
 public:
  // `listen_host` as the settings gave it (without IPv6 brackets), `port` the
  // bound port, `tls` whether the page is served over HTTPS; `extra` the
  // further names the site reaches the page by.
  SitePolicy(std::string_view listen_host, int port, bool tls, std::vector<SiteHost> extra = {});

  // A Host header this region answers: localhost, 127.0.0.1 or [::1], or the
  // listen address itself; on a wildcard address (0.0.0.0, ::) any address
  // literal (only names can be re-pointed). The port must be the bound one
  // (left out only when it is the scheme's default). Besides, each of the
  // extra names with its own port (the scheme's default when it names
  // none), which is the proxy's, not the region's.
  bool HostAllowed(std::string_view host) const;
  // An Origin header that is the page's own for a request with `host`
  // (already allowed): "http://" or "https://" and the same host and port.
  bool OriginAllowed(std::string_view origin, std::string_view host) const;

  // The page's address for the console: http(s)://HOST:PORT/ with a
  // wildcard listen address shown as 127.0.0.1.
  std::string PageUrl() const;

 private:
  std::string listen_host_;  // lower case
  int port_;
  bool tls_;
  std::vector<SiteHost> extra_;
};

}  // namespace quorvane::web
