// What the tests of the user administration programs share: a region with a
// user security file of known users, a way to reach a program with a chosen
// conversation area, the transfers a terminal made, and a program wrapper
// that changes a file command's answer or fails a task after a command.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/api/aid.h"
#include "app/platform/api/cics.h"
#include "app/platform/testing/forwarding_commands.h"
#include "app/platform/testing/test_terminal.h"

namespace quorvane::security_testing {

namespace aid = api::aid;
using quorvane::testing::TestRegion;
using quorvane::testing::TestRegionOptions;
using quorvane::testing::TestTerminal;

// An 80-byte user record; `filler` goes to offset 57.
inline std::string UserRecord(std::string_view id, std::string_view first, std::string_view last,
                              std::string_view password, char type, std::string_view filler = {}) {
  std::string r(80, ' ');
  r.replace(0, id.size(), id);
  r.replace(8, first.size(), first);
  r.replace(28, last.size(), last);
  r.replace(48, password.size(), password);
  r[56] = type;
  r.replace(57, filler.size(), filler);
  return r;
}

// The 8-byte key of `id`.
inline std::string Key(std::string_view id) {
  std::string k(id);
  k.resize(8, ' ');
  return k;
}

inline const std::string kAdminRecord = UserRecord("ADMIN01", "Ada", "Admin", "SECRET1", 'A');
inline const std::string kUserRecord =
    UserRecord("USER01", "Una", "User", "USERPW12", 'U', "carried filler bytes");
inline const std::string kOtherRecord = UserRecord("OTHER01", "Otto", "Other", "OTHERPW", 'U');
inline const std::string kSpacedRecord = UserRecord("AB CD", "Abe", "Spaced", "ABPW", 'U');

inline std::vector<std::string> KnownUsers() {
  return {kAdminRecord, kUserRecord, kOtherRecord, kSpacedRecord};
}

// A conversation area as another program would pass it: the sign-on's
// common part (`user`, an administrator, signed on, sender the menu), other
// applications' context bytes, and for 194 bytes a tail naming `selected`.
inline std::vector<unsigned char> Area(std::size_t length, std::string_view selected = {},
                                       std::string_view sender_program = "KOSUP01R",
                                       std::string_view user = "ADMIN01") {
  std::vector<unsigned char> a(length, 0);
  auto put = [&](std::size_t at, std::string_view s, std::size_t width) {
    for (std::size_t i = 0; i < width && at + i < length; ++i) {
      a[at + i] = static_cast<unsigned char>(i < s.size() ? s[i] : ' ');
    }
  };
  put(0, "KS00", 4);
  if (!sender_program.empty()) put(4, sender_program, 8);
  put(24, user, 8);
  if (length > 32) a[32] = 'A';
  if (length > 33) a[33] = '0';
  for (std::size_t i = 34; i < 160 && i < length; ++i)
    a[i] = static_cast<unsigned char>('a' + i % 26);
  for (std::size_t i = 160; i < 186 && i < length; ++i) a[i] = static_cast<unsigned char>('Q');
  if (length >= 194) put(186, selected, 8);
  return a;
}

// Launches the program chosen by the test with the area chosen by the test:
// started by typing its transaction id on an unformatted screen.
struct Launch {
  std::string program;
  std::vector<unsigned char> area;
};
inline Launch* g_launch = nullptr;  // one test at a time sets it

// Stands in for the programs the user administration programs go back to
// (the menus, a user list): shows its name and ends the conversation.
inline void StandIn(api::CommandInterface& cics) {
  char text[80] = "stand-in for the program transferred to";
  cics.SendText(text, sizeof text);
  cics.Return();
}

inline void Launcher(api::CommandInterface& cics) {
  if (g_launch->area.empty()) cics.Xctl(g_launch->program, nullptr, 0);
  cics.Xctl(g_launch->program, g_launch->area.data(),
            static_cast<std::uint16_t>(g_launch->area.size()));
}

// Wraps a program's command interface: forwards every command, may answer a
// file command with a chosen response instead, and may end the task
// abnormally at the first SEND MAP after a change it let through.
class Interposer final : public testing::ForwardingCommands {
 public:
  struct Plan {
    std::optional<api::Response> write, rewrite, remove;  // answered instead of done
    bool fail_send_after_change = false;
  };

  Interposer(api::CommandInterface& base, const Plan& plan)
      : ForwardingCommands(base), plan_(plan) {}

  void SendMap(std::string_view map, std::string_view mapset, const void* from, std::size_t length,
               api::Erase erase, api::Cursor cursor) override {
    if (plan_.fail_send_after_change && changed_) {
      throw std::runtime_error("the screen could not be sent");
    }
    base().SendMap(map, mapset, from, length, erase, cursor);
  }
  api::Response Write(std::string_view dataset, const void* from, std::uint16_t length,
                      const void* ridfld, std::uint16_t keylength, api::Suspend suspend) override {
    if (plan_.write) return *plan_.write;
    return Changed(base().Write(dataset, from, length, ridfld, keylength, suspend));
  }
  api::Response Rewrite(std::string_view dataset, const void* from, std::uint16_t length) override {
    if (plan_.rewrite) return *plan_.rewrite;
    return Changed(base().Rewrite(dataset, from, length));
  }
  api::Response Delete(std::string_view dataset) override {
    if (plan_.remove) return *plan_.remove;
    return Changed(base().Delete(dataset));
  }

 private:
  api::Response Changed(api::Response r) {
    if (r.resp == api::kNormal) changed_ = true;
    return r;
  }
  const Plan& plan_;
  bool changed_ = false;
};

// The wrapped program: its real module's entry point and the plan.
struct Wrapped {
  api::ProgramEntry entry = nullptr;
  Interposer::Plan plan;
};
inline Wrapped* g_wrapped = nullptr;

inline void WrappedProgram(api::CommandInterface& cics) {
  Interposer wrapper(cics, g_wrapped->plan);
  g_wrapped->entry(wrapper);
}

inline TestRegionOptions Options() {
  TestRegionOptions o;
  o.program_dir = QUORVANE_TEST_PROGRAM_DIR;
  o.transactions = {{"KL00", "KOLGN00R"},
                    {"KP00", "KOOPR00R"},
                    {"KP01", "KOOPR01R"},
                    {"KP02", "KOOPR02R"},
                    {"KP03", "KOOPR03R"}};
  return o;
}

// Every read of USRSEC fails underneath (IOERR) but the acting
// administrator's own, which the check of its rights makes.
inline TestRegionOptions FailingReads() {
  TestRegionOptions o = Options();
  o.fail = [](filestore::FaultyFileStore::Op op, std::string_view ds, std::string_view key) {
    return op == filestore::FaultyFileStore::Op::kGet && ds == "USRSEC" && key != Key("ADMIN01");
  };
  return o;
}

// Only the reads of the acting administrator's own record fail underneath.
inline TestRegionOptions FailingRightsReads() {
  TestRegionOptions o = Options();
  o.fail = [](filestore::FaultyFileStore::Op op, std::string_view ds, std::string_view key) {
    return op == filestore::FaultyFileStore::Op::kGet && ds == "USRSEC" && key == Key("ADMIN01");
  };
  return o;
}

// Every commit to USRSEC fails underneath.
inline TestRegionOptions FailingCommits() {
  TestRegionOptions o = Options();
  o.fail = [](filestore::FaultyFileStore::Op op, std::string_view ds, std::string_view) {
    return op == filestore::FaultyFileStore::Op::kCommit && ds == "USRSEC";
  };
  return o;
}

// The programs the user administration programs go back to, stood in for.
inline const std::vector<std::string> kStandIns = {"KOSUP01R", "KOOPR00R"};

// A region with the known users; terminals reach the program under test
// with the area the test chooses. The programs of `stand_ins` only show
// that they were reached.
class UserAdminTest : public ::testing::Test {
 protected:
  explicit UserAdminTest(TestRegionOptions o = Options(),
                         const std::vector<std::string>& users = KnownUsers(),
                         const std::vector<std::string>& stand_ins = kStandIns)
      : region_(std::move(o)) {
    region_.region().SetClock([] { return api::LocalTime{2024, 3, 7, 14, 5, 9, 37}; });
    region_.CreateFile("USRSEC", 80, 8, users);
    region_.region().programs().Install("QLAUNCH", Launcher);
    region_.region().InstallTransaction("QL01", "QLAUNCH");
    for (const std::string& p : stand_ins) region_.region().programs().Install(p, StandIn);
    g_launch = &launch_;
    g_wrapped = &wrapped_;
  }
  ~UserAdminTest() override {
    g_launch = nullptr;
    g_wrapped = nullptr;
  }

  // A terminal showing what `program` answers to a transfer with `area`
  // (none when empty).
  std::unique_ptr<TestTerminal> Open(std::string program, std::vector<unsigned char> area) {
    launch_ = {std::move(program), std::move(area)};
    auto t = std::make_unique<TestTerminal>(region_);
    EXPECT_TRUE(t->Press(aid::kPf3));  // the sign-on's farewell: an unformatted screen
    t->TypeText("QL01");
    EXPECT_TRUE(t->Press(aid::kEnter));
    return t;
  }

  // Runs `program` through the interposer under its own transaction from
  // now on; the plan can be changed between keys.
  Interposer::Plan& Wrap(const std::string& program, const std::string& transid) {
    std::string why;
    const monitor::ProgramLibrary::Copy* copy = region_.region().programs().Find(program, &why);
    wrapped_.entry = copy != nullptr ? copy->entry : nullptr;
    EXPECT_NE(wrapped_.entry, nullptr) << why;
    region_.region().programs().Install("QWRAP", WrappedProgram);
    region_.region().InstallTransaction(transid, "QWRAP");
    return wrapped_.plan;
  }

  // This terminal's task events of one kind, in order.
  std::vector<monitor::TaskEvent> EventsOf(const TestTerminal& t, monitor::TaskEvent::Kind kind) {
    std::vector<monitor::TaskEvent> out;
    for (const monitor::TaskEvent& e : region_.Events()) {
      if (e.terminal == t.label() && e.kind == kind) out.push_back(e);
    }
    return out;
  }
  // The last XCTL made by `program` from this terminal.
  std::optional<monitor::TaskEvent> XctlFrom(const TestTerminal& t, std::string_view program) {
    std::optional<monitor::TaskEvent> last;
    for (const monitor::TaskEvent& e : EventsOf(t, monitor::TaskEvent::Kind::kXctl)) {
      if (e.program == program) last = e;
    }
    return last;
  }
  std::optional<monitor::TaskEvent> LastReturn(const TestTerminal& t) {
    std::vector<monitor::TaskEvent> r = EventsOf(t, monitor::TaskEvent::Kind::kReturn);
    if (r.empty()) return std::nullopt;
    return r.back();
  }

  std::optional<std::string> Stored(std::string_view id) {
    return region_.ReadRecord("USRSEC", Key(id));
  }

  // The audit lines on the console so far, without their timestamps.
  std::vector<std::string> AuditLines() {
    std::vector<std::string> out;
    for (const std::string& l : region_.ConsoleLines()) {
      if (l.starts_with("audit ")) out.push_back(l);
    }
    return out;
  }

  // The programs' response lines on the console, without their source.
  std::vector<std::string> ResponseLines() {
    std::vector<std::string> out;
    for (const std::string& l : region_.ConsoleLines()) {
      std::size_t at = l.find(" RESP:");
      if (at != std::string::npos) out.push_back(l.substr(at + 1));
    }
    return out;
  }

  TestRegion region_;
  Launch launch_;
  Wrapped wrapped_;
};

// Area bytes as text, for comparisons.
inline std::string Bytes(const std::vector<unsigned char>& v, std::size_t at, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(v.data()) + at, n);
}

}  // namespace quorvane::security_testing
