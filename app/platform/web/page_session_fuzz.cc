// libFuzzer target for everything a page sends: each input is a sequence of
// messages (a length byte, a kind byte, the bytes), fed to one PageSession.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/platform/monitor/screen.h"
#include "app/platform/web/page_session.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  web::PageSession session(web::PageLimits{600, 4});
  datastream::TextImage bye;
  web::ScreenMessage(monitor::TextScreen("Bye"), &bye);
  std::size_t i = 0;
  int n = 0;
  while (i + 2 <= size) {
    // Length in units of 4 bytes, so that one message can pass the limit.
    const std::size_t len = std::min<std::size_t>(data[i] * 4u, size - i - 2);
    const bool binary = (data[i + 1] & 1) == 0;
    const std::string_view message(reinterpret_cast<const char*>(data) + i + 2, len);
    web::PageSession::Result r = session.OnMessage(binary, message);
    Check(r.inputs.size() <= 1);
    for (const monitor::TerminalInput& in : r.inputs) {
      Check(in.cursor >= 0 && in.cursor < monitor::kScreenSize);
      Check(in.text.size() <= static_cast<std::size_t>(monitor::kScreenSize));
      for (const monitor::InputField& f : in.fields) {
        Check(f.address >= 0 && f.address < monitor::kScreenSize);
      }
    }
    if (!r.close.empty()) {
      Check(session.OnMessage(true, "\x6D").close.size() > 0);
      break;
    }
    if (data[i + 1] & 2) session.ScreenSent(++n % 2 ? bye : datastream::TextImage{});
    i += 2 + len;
  }
  return 0;
}
