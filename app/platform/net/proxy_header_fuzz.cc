// libFuzzer target for the PROXY header parser: whatever arrives, a verdict
// that a reader can act on, and a header that names a client names it as an
// address the trusted proxies' matching accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/platform/net/proxy_header.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::net;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const ProxyHeader h = ParseProxyHeader(input);
  switch (h.state) {
    case ProxyHeader::State::kDone: {
      Check(h.length > 0 && h.length <= input.size());
      // The verdict depends on the header alone, not on what follows it.
      const ProxyHeader again = ParseProxyHeader(input.substr(0, h.length));
      Check(again.state == ProxyHeader::State::kDone && again.length == h.length &&
            again.source_address == h.source_address && again.source_port == h.source_port);
      if (input[0] == 'P') Check(h.length <= kProxyV1MaxLength);
      if (!h.source_address.empty()) {
        std::string error;
        const auto self = ProxySources::Parse(h.source_address, &error);
        Check(self && self->Contains(h.source_address));
      }
      break;
    }
    case ProxyHeader::State::kMore:
      // More is asked for only while nothing has reached past a header.
      Check(input.size() < kProxyV2FixedLength + 65535);
      break;
    case ProxyHeader::State::kInvalid:
      Check(!h.error.empty());
      break;
  }
  // Trusted proxies' settings parse or refuse, never crash.
  std::string error;
  (void)ProxySources::Parse(input, &error);
  return 0;
}
