/*
 * Splits a listener setting into host and port, and turns peer addresses and durations into
 * console text. The parser works on views of the caller's text and copies the host only once every
 * check has passed. EndpointText builds on ClientAddressText, so both give a mapped IPv4 peer the
 * same host.
 */
#include "app/platform/base/listen_address.h"

#include <cstdio>

namespace quorvane {

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  std::string_view host, port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  // The five-digit cap comes before the arithmetic, so value is at most 99999 and cannot overflow;
  // leading zeros pass, "00080" giving 80.
  if (host.empty() || port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return ListenAddress{std::string(host), static_cast<std::uint16_t>(value)};
}

}  // namespace quorvane

namespace quorvane {

std::string ClientAddressText(std::string_view address) {
  constexpr std::string_view kMapped = "::ffff:";
  if (address.substr(0, kMapped.size()) == kMapped) {
    const std::string_view v4 = address.substr(kMapped.size());
    if (v4.find('.') != std::string_view::npos && v4.find(':') == std::string_view::npos) {
      return std::string(v4);
    }
  }
  return std::string(address);
}

std::string EndpointText(std::string_view address, std::uint16_t port) {
  std::string host = ClientAddressText(address);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

std::string SecondsText(std::chrono::milliseconds ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g s", static_cast<double>(ms.count()) / 1000.0);
  return buf;
}

}  // namespace quorvane
