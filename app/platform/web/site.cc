// The page's files and the request checks.
#include "app/platform/web/site.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <utility>

#include "app/platform/datastream/buffer_address.h"
#include "app/platform/datastream/codepage.h"
#include "app/platform/web/page_files.h"

namespace quorvane::web {
namespace {

// Decides which built-in file a path names, which Host headers get an answer and which Origin
// counts as the page's own, all from text alone. Names are put in lower case before they are
// compared, so the comparisons can be exact. ParseSiteHosts turns the site's list into SiteHost
// entries for SitePolicy's constructor, and HostAllowed later cuts and reads a header with the
// same SplitPort and PortNumber. OriginAllowed expects a host that HostAllowed has accepted, since
// it checks no port or name itself.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsIpv4Literal(std::string_view s) {
  int parts = 0;
  std::size_t i = 0;
  // The loop also runs with i at the end of the text, so "" and the place after a last dot, as in
  // "1.2.3.", are read as a part with no digits and refused.
  while (i <= s.size()) {
    std::size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    if (j == i || j - i > 3 || std::atoi(std::string(s.substr(i, j - i)).c_str()) > 255) {
      return false;
    }
    ++parts;
    if (j == s.size()) break;
    if (s[j] != '.') return false;
    i = j + 1;
  }
  return parts == 4;
}

// "[...]" holding only hex digits, colons and dots.
bool IsIpv6Literal(std::string_view s) {
  if (s.size() < 4 || s.front() != '[' || s.back() != ']') return false;
  for (char c : s.substr(1, s.size() - 2)) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
  }
  return true;
}

bool IsWildcard(std::string_view host) { return host == "0.0.0.0" || host == "::"; }

// Letters, digits and hyphens in dot-separated labels of 1 to 63.
bool IsDnsName(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  std::size_t label = 0;
  for (char c : s) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
      if (++label > 63) return false;
    } else {
      return false;
    }
  }
  return label > 0;
}

// A port of 1 to 65535 in decimal; 0 when `digits` is none.
int PortNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return 0;
  }
  const int port = std::atoi(std::string(digits).c_str());
  return port <= 65535 ? port : 0;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// HOST[:PORT] cut at the colon before its port: the last colon after any
// closing bracket. The host, and the port's text when there is a colon.
std::pair<std::string_view, std::optional<std::string_view>> SplitPort(std::string_view s) {
  // In "[::1]" the last colon is at 2 and the bracket at 4, so there is no port; in "[::1]:8080"
  // the colon at 5 cuts. "localhost:" gives an empty port text, not nullopt, and the callers
  // refuse it. Both views point into the text behind `s`, which must outlive them.
  const std::size_t bracket = s.rfind(']');
  const std::size_t colon = s.rfind(':');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) {
    return {s, std::nullopt};
  }
  return {s.substr(0, colon), s.substr(colon + 1)};
}

}  // namespace

std::string_view CodePageScript() {
  // Built on the first call and kept for the life of the program, because the Asset body is a view
  // into it.
  static const std::string script = [] {
    std::string s =
        "\"use strict\";\n"
        "// EBCDIC 037 to and from Latin-1, and the six-bit code of addresses.\n"
        "const QV_TABLES = Object.freeze({\n  toLatin1: [";
    for (int i = 0; i < 256; ++i) {
      s += std::to_string(datastream::cp037::ToLatin1(static_cast<unsigned char>(i)));
      s += i < 255 ? "," : "],\n  fromLatin1: [";
    }
    for (int i = 0; i < 256; ++i) {
      s += std::to_string(datastream::cp037::FromLatin1(static_cast<unsigned char>(i)));
      s += i < 255 ? "," : "],\n  sixBit: [";
    }
    for (int i = 0; i < 64; ++i) {
      s += std::to_string(datastream::SixBitCode(static_cast<unsigned char>(i)));
      s += i < 63 ? "," : "],\n});\n";
    }
    return s;
  }();
  return script;
}

std::optional<Asset> FindAsset(std::string_view path) {
  if (path == "/" || path == "/index.html") return Asset{"text/html; charset=utf-8", kIndexHtml};
  if (path == "/app.css") return Asset{"text/css; charset=utf-8", kAppCss};
  if (path == "/app.js") return Asset{"text/javascript; charset=utf-8", kAppJs};
  if (path == "/codepage.js") return Asset{"text/javascript; charset=utf-8", CodePageScript()};
  return std::nullopt;
}

const std::vector<std::pair<std::string_view, std::string_view>>& PageHeaders() {
  static const std::vector<std::pair<std::string_view, std::string_view>> headers = {
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
       "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
      {"Cross-Origin-Opener-Policy", "same-origin"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
      {"X-Frame-Options", "DENY"},
  };
  return headers;
}

std::optional<std::vector<SiteHost>> ParseSiteHosts(std::string_view text, std::string* error) {
  std::vector<SiteHost> hosts;
  // Only text that is blank as a whole means no hosts; "a.example," still has an empty last item,
  // which fails the name check.
  if (Trim(text).empty()) return hosts;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string item = Lower(Trim(text.substr(0, comma)));
    // `name` and `digits` are views into `item`, so it has to be a named string that lasts through
    // this pass.
    const auto [name, digits] = SplitPort(item);
    SiteHost host{std::string(name), 0};
    if (digits) {
      host.port = PortNumber(*digits);
      if (host.port == 0) {
        *error = "'" + item + "' has a port outside 1 to 65535";
        return std::nullopt;
      }
    }
    if (!IsDnsName(host.name) && !IsIpv6Literal(host.name)) {
      *error = "'" + item + "' is no host name, IPv4 address or [IPv6 address], with a port or not";
      return std::nullopt;
    }
    hosts.push_back(std::move(host));
    // This must come before remove_prefix: npos + 1 wraps to 0, so the last item would be parsed
    // again without end.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return hosts;
}

// The listen address is lower-cased here but the extra names are stored as given, so they must
// already be in lower case, as ParseSiteHosts returns them.
SitePolicy::SitePolicy(std::string_view listen_host, int port, bool tls,
                       std::vector<SiteHost> extra)
    : listen_host_(Lower(listen_host)), port_(port), tls_(tls), extra_(std::move(extra)) {}

bool SitePolicy::HostAllowed(std::string_view host_header) const {
  const std::string host = Lower(host_header);
  const auto [name, digits] = SplitPort(host);
  const int default_port = tls_ ? 443 : 80;
  int port = default_port;
  if (digits) {
    port = PortNumber(*digits);
    if (port == 0) return false;
  }
  for (const SiteHost& e : extra_) {
    if (name == e.name && port == (e.port != 0 ? e.port : default_port)) return true;
  }
  if (port != port_) return false;
  if (name == "localhost" || name == "127.0.0.1" || name == "[::1]") return true;
  // The listen address is stored without brackets but a header carries them, so "2001:db8::5" is
  // compared as "[2001:db8::5]".
  const bool v6 = listen_host_.find(':') != std::string::npos;
  if (name == (v6 ? "[" + listen_host_ + "]" : listen_host_)) return true;
  return IsWildcard(listen_host_) && (IsIpv4Literal(name) || IsIpv6Literal(name));
}

bool SitePolicy::OriginAllowed(std::string_view origin, std::string_view host) const {
  std::string own = std::string(tls_ ? "https://" : "http://") + Lower(host);
  // A browser leaves the scheme's default port out of the Origin.
  const std::string default_port = tls_ ? ":443" : ":80";
  // The colon is part of the match, so "localhost:443" over HTTPS loses its port while
  // "localhost:8443" keeps it.
  if (own.size() > default_port.size() &&
      own.compare(own.size() - default_port.size(), default_port.size(), default_port) == 0) {
    own.resize(own.size() - default_port.size());
  }
  return Lower(origin) == own;
}

std::string SitePolicy::PageUrl() const {
  std::string host = IsWildcard(listen_host_) ? "127.0.0.1" : listen_host_;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + "/";
}

}  // namespace quorvane::web
