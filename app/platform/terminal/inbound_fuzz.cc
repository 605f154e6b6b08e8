// libFuzzer target for everything a terminal sends: telnet decoding,
// negotiation and 3270 record parsing. The first byte picks whether the
// input starts before the negotiation or on an agreed session.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/platform/datastream/inbound.h"
#include "app/platform/terminal/session.h"

namespace {

using namespace std::string_view_literals;
constexpr std::string_view kClientNegotiation =
    "\xFF\xFB\x18\xFF\xFA\x18\x00IBM-3279-2-E\xFF\xF0\xFF\xFB\x19\xFF\xFD\x19\xFF\xFB\x00\xFF\xFD\x00"sv;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  using namespace quorvane::terminal;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The record parser alone: whatever it accepts stays inside the screen.
  datastream::ParsedRead parsed;
  if (datastream::ParseRead(input, &parsed) == datastream::ReadError::kNone && parsed.key) {
    Check(parsed.input.cursor >= 0 && parsed.input.cursor < monitor::kScreenSize);
    for (const monitor::InputField& f : parsed.input.fields) {
      Check(f.address >= 0 && f.address < monitor::kScreenSize);
    }
  }

  // The whole session, fed in chunks whose size the first byte also sets.
  datastream::TextImage bye{std::string(monitor::kScreenSize, '\0'), 3};
  bye.cells.replace(0, 3, "Bye");
  Session session(SessionLimits{512, 4});
  session.Start();
  if (data[0] & 1) Check(session.Feed(std::string(kClientNegotiation)).ready);
  const std::size_t chunk = (data[0] >> 1) + 1;
  for (std::size_t i = 0; i < input.size(); i += chunk) {
    Session::Result r = session.Feed(input.substr(i, chunk));
    for (const monitor::TerminalInput& in : r.inputs) {
      Check(in.cursor >= 0 && in.cursor < monitor::kScreenSize);
      Check(in.text.size() <= static_cast<std::size_t>(monitor::kScreenSize));
    }
    if (i % 7 == 0) session.ScreenSent(bye);
    if (!r.close.empty()) break;
  }
  return 0;
}
