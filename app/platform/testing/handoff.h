// For tests of programs: enter a program by a transfer with a conversation
// area of the test's choosing (as another program would hand over), and find
// the transfers and returns a terminal's tasks made.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/api/aid.h"
#include "app/platform/api/cics.h"
#include "app/platform/base/mutex.h"
#include "app/platform/testing/test_terminal.h"

namespace quorvane::testing {

// Transaction QH01 runs a program that transfers to `program` with `area`
// (none when empty), as the test set them last. One handoff per test binary.
class Handoff {
 public:
  explicit Handoff(TestRegion& region) {
    region.region().programs().Install("QHANDOFF", Run);
    region.region().InstallTransaction("QH01", "QHANDOFF");
  }

  // From the first (sign-on) screen: ends that conversation, then starts
  // QH01 with ENTER; the target answers as if entered by a transfer.
  static bool Enter(TestTerminal& t, std::string program, std::vector<unsigned char> area) {
    {
      MutexLock lock(mu_);
      program_ = std::move(program);
      area_ = std::move(area);
    }
    if (t.formatted() && !t.Press(api::aid::kPf3)) return false;
    t.TypeText("QH01");
    return t.Press(api::aid::kEnter);
  }

 private:
  static void Run(api::CommandInterface& cics) {
    std::string program;
    std::vector<unsigned char> area;
    {
      MutexLock lock(mu_);
      program = program_;
      area = area_;
    }
    cics.Xctl(program, area.empty() ? nullptr : area.data(),
              static_cast<std::uint16_t>(area.size()));
  }

  static inline Mutex mu_;
  static inline std::string program_ GUARDED_BY(mu_);
  static inline std::vector<unsigned char> area_ GUARDED_BY(mu_);
};

// The events of `kind` of the terminal's tasks, oldest first; only those
// `program` issued when it is not empty.
inline std::vector<monitor::TaskEvent> EventsOf(TestRegion& region, const TestTerminal& t,
                                                monitor::TaskEvent::Kind kind,
                                                std::string_view program = {}) {
  std::vector<monitor::TaskEvent> out;
  for (monitor::TaskEvent& e : region.Events()) {
    if (e.terminal != t.label() || e.kind != kind) continue;
    if (!program.empty() && e.program != program) continue;
    out.push_back(std::move(e));
  }
  return out;
}

// The latest of them.
inline std::optional<monitor::TaskEvent> LastEvent(TestRegion& region, const TestTerminal& t,
                                                   monitor::TaskEvent::Kind kind,
                                                   std::string_view program = {}) {
  std::vector<monitor::TaskEvent> all = EventsOf(region, t, kind, program);
  if (all.empty()) return std::nullopt;
  return all.back();
}

}  // namespace quorvane::testing
