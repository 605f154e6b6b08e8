// The page's files and the request checks.
#include "app/platform/web/site.h"

#include <cctype>
#include <cstdlib>

#include "app/platform/datastream/buffer_address.h"
#include "app/platform/datastream/codepage.h"
#include "app/platform/web/page_files.h"

namespace quorvane::web {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsIpv4Literal(std::string_view s) {
  int parts = 0;
  std::size_t i = 0;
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

}  // namespace

std::string_view CodePageScript() {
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

SitePolicy::SitePolicy(std::string_view listen_host, int port, bool tls)
    : listen_host_(Lower(listen_host)), port_(port), tls_(tls) {}

bool SitePolicy::HostAllowed(std::string_view host_header) const {
  const std::string host = Lower(host_header);
  // Split off the port: the last colon after any closing bracket.
  const std::size_t bracket = host.rfind(']');
  const std::size_t colon = host.rfind(':');
  std::string name = host;
  int port = tls_ ? 443 : 80;
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    name = host.substr(0, colon);
    const std::string digits = host.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    port = std::atoi(digits.c_str());
  } else if (bracket == std::string::npos && host.find(':') != std::string::npos) {
    return false;
  }
  if (port != port_) return false;
  if (name == "localhost" || name == "127.0.0.1" || name == "[::1]") return true;
  const bool v6 = listen_host_.find(':') != std::string::npos;
  if (name == (v6 ? "[" + listen_host_ + "]" : listen_host_)) return true;
  return IsWildcard(listen_host_) && (IsIpv4Literal(name) || IsIpv6Literal(name));
}

bool SitePolicy::OriginAllowed(std::string_view origin, std::string_view host) const {
  std::string own = std::string(tls_ ? "https://" : "http://") + Lower(host);
  // A browser leaves the scheme's default port out of the Origin.
  const std::string default_port = tls_ ? ":443" : ":80";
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
