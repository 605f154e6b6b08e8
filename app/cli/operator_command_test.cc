// The operator commands against a real region: inquire, set, drain and user
// through the control socket with terminals signed on over TN3270 and a page;
// the figures and health endpoint after a scripted walk; a locked-out site
// getting back in with and without a region.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/online/security/admin_terminal_test.h"
#include "app/platform/api/aid.h"
#include "app/platform/testing/http_get.h"
#include "app/platform/testing/listening_port.h"
#include "app/platform/testing/page_client.h"
#include "app/platform/testing/process.h"
#include "app/platform/testing/raw_client.h"
#include "app/platform/testing/region_process.h"
#include "app/platform/testing/scratch.h"

namespace {

namespace fs = std::filesystem;
namespace aid = quorvane::api::aid;
using quorvane::security_testing::AdminTerminal;
using quorvane::testing::HttpGet;
using quorvane::testing::kRegionAdmin;
using quorvane::testing::kRegionAdminPassword;
using quorvane::testing::kRegionUser;
using quorvane::testing::kRegionUserPassword;
using quorvane::testing::ListeningPort;
using quorvane::testing::ProcessOptions;
using quorvane::testing::ProcessResult;
using quorvane::testing::RegionProcess;
using quorvane::testing::RegionProcessOptions;
using quorvane::testing::RunProcess;
using quorvane::testing::WaitUntil;

const std::string kQuorvane = std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane";

// `quorvane ARGS...` to its end, with `env` added.
ProcessResult Quorvane(std::vector<std::string> args, std::vector<std::string> env = {}) {
  ProcessOptions o{.argv = {kQuorvane}, .env = std::move(env), .unset_env = {"QUORVANE_DATA"}};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  return RunProcess(o);
}

// A region with the page and the figures on ports of their own.
RegionProcess StartRegion(const std::vector<std::string>& more = {}) {
  std::vector<std::string> extra{"--web", "127.0.0.1:0", "--metrics", "127.0.0.1:0"};
  extra.insert(extra.end(), more.begin(), more.end());
  return RegionProcess(
      RegionProcessOptions{.binary = kQuorvane, .extra = extra, .ready_text = "QUORVANE started"});
}

int WebPort(const RegionProcess& r) {
  return ListeningPort(r.console_file(), "serving the terminal page at http://127.0.0.1:");
}
int MetricsPort(const RegionProcess& r) {
  return ListeningPort(r.console_file(), "/readyz on http://127.0.0.1:");
}

// The value of the series `line` starts ("name{labels}") in a /metrics text.
long Series(const std::string& text, const std::string& line) {
  const std::size_t at = text.find("\n" + line + " ");
  if (at == std::string::npos) return -1;
  return std::atol(text.c_str() + at + line.size() + 2);
}

// The id (T0001...) of the terminal whose inquire line holds `text`.
std::string TerminalWith(const std::string& inquire, const std::string& text) {
  std::smatch m;
  const std::regex line("(T[0-9]{4})[^\\n]*" + text);
  return std::regex_search(inquire, m, line) ? m[1].str() : std::string();
}

TEST(OperatorCommandTest, EachCommandAnswersThroughTheRegion) {
  RegionProcess region = StartRegion();
  ASSERT_NE(region.port(), 0) << region.console();
  const std::string data = region.data().string();
  AdminTerminal admin, user;
  ASSERT_TRUE(admin.Connect(region.port()) && admin.SignOn(kRegionAdmin, kRegionAdminPassword))
      << admin.error();
  ASSERT_TRUE(user.Connect(region.port()));
  user.SignOn(kRegionUser, kRegionUserPassword);
  ASSERT_NE(user.client().Row(1).find("KONAV01R"), std::string::npos) << user.client().Row(1);
  quorvane::testing::PageClient page(WebPort(region));
  ASSERT_TRUE(page.Open()) << page.received();

  const ProcessResult terminals = Quorvane({"inquire", "terminals", "--data", data});
  ASSERT_EQ(terminals.exit_code, 0) << terminals.Describe();
  const std::string admin_id = TerminalWith(terminals.out, "tn3270 +127.0.0.1 +ADMIN01 +KS00");
  const std::string user_id = TerminalWith(terminals.out, "tn3270 +127.0.0.1 +USER01 +KN00");
  EXPECT_FALSE(admin_id.empty()) << terminals.out;
  EXPECT_FALSE(user_id.empty()) << terminals.out;
  EXPECT_FALSE(TerminalWith(terminals.out, "web +127.0.0.1 +- +KL00").empty()) << terminals.out;

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* says;  // on standard output, or standard error when it fails
  } cases[] = {
      {{"inquire", "tasks"}, 0, "TERMINAL  TRANSACTION  PROGRAM  RUNNING FOR  STATE\n"},
      {{"inquire", "programs"}, 0, "KOLGN00R  20"},  // loaded: its version starts with the year
      {{"inquire", "files"}, 0, "USRSEC    sqlite  2        open"},
      {{"user", "list"}, 0, "ADMIN01   A     Quorvane Administrator"},
      {{"set", "program", "KOPST01R", "newcopy"}, 0, "KOPST01R newcopy: version 20"},
      {{"set", "program", "NOSUCHPG", "newcopy"}, 1, "NOSUCHPG not replaced"},
      {{"set", "terminal", "T9999", "cancel"}, 1, "no terminal T9999 is connected"},
      {{"set", "terminal", user_id, "cancel"}, 0, " cancelled"},
      {{"inquire", "nothing"}, 1, "not in {terminals,tasks,programs,files}"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--data", data});
    const ProcessResult r = Quorvane(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << " " << c.args[1] << ": " << r.Describe();
    EXPECT_NE((c.exit_code == 0 ? r.out : r.err).find(c.says), std::string::npos)
        << c.args[0] << " " << c.args[1] << ": " << r.out << r.err;
    EXPECT_EQ(r.out.find(kRegionAdminPassword), std::string::npos) << "no password shown";
  }
  // The cancelled terminal read a line and was dropped; the others go on.
  // (The client takes in what the region sent when it next presses a key.)
  user.client().Press(aid::kEnter, std::chrono::seconds(2));
  EXPECT_NE(user.client().Row(0).find("cancelled by the region's operator"), std::string::npos)
      << user.client().Row(0);
  EXPECT_FALSE(user.client().Press(aid::kEnter, std::chrono::seconds(2)));
  EXPECT_NE(region.console().find(user_id + " cancelled by an operator"), std::string::npos);
  const ProcessResult after = Quorvane({"inquire", "terminals", "--data", data});
  EXPECT_EQ(after.out.find(user_id), std::string::npos) << after.out;
  EXPECT_NE(after.out.find(admin_id), std::string::npos) << after.out;
}

TEST(OperatorCommandTest, EachCommandHasHelpAndSaysWhenNoRegionRuns) {
  const fs::path dir = quorvane::testing::FreshTestDir("operator_none_");
  struct Command {
    std::vector<std::string> args, help;
  } commands[] = {
      {{"inquire", "terminals"}, {"inquire"}},
      {{"set", "terminal", "T0001", "cancel"}, {"set", "terminal"}},
      {{"set", "program", "KOLGN00R", "newcopy"}, {"set", "program"}},
      {{"region", "drain"}, {"region", "drain"}},
  };
  for (const Command& cmd : commands) {
    std::vector<std::string> help = cmd.help;
    help.push_back("--help");
    const ProcessResult h = Quorvane(help);
    EXPECT_EQ(h.exit_code, 0) << h.Describe();
    EXPECT_NE(h.out.find("Example"), std::string::npos) << h.out;
    const std::vector<std::string>& c = cmd.args;
    std::vector<std::string> args = c;
    args.insert(args.end(), {"--data", (dir / "data").string()});
    const ProcessResult r = Quorvane(args);
    EXPECT_EQ(r.exit_code, 1) << r.Describe();
    EXPECT_NE(r.err.find("no region runs on " + (dir / "data").string()), std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  fs::remove_all(dir);
}

// The region stops taking terminals and sign-ons at once (a new terminal and
// one at the sign-on read a line; readiness goes false), lets the signed-on
// conversation go on, and stops when it has ended.
TEST(OperatorCommandTest, ADrainWaitsForTheConversationsThenStops) {
  RegionProcess region = StartRegion();
  ASSERT_NE(region.port(), 0) << region.console();
  const std::string data = region.data().string();
  AdminTerminal admin, idle;
  ASSERT_TRUE(admin.Connect(region.port()) && admin.SignOn(kRegionAdmin, kRegionAdminPassword));
  ASSERT_TRUE(idle.Connect(region.port()));
  ASSERT_EQ(HttpGet(MetricsPort(region), "/readyz").first, 200);

  const ProcessResult drain = Quorvane({"region", "drain", "--data", data});
  ASSERT_EQ(drain.exit_code, 0) << drain.Describe();
  EXPECT_NE(drain.out.find("draining: 2 terminals connected"), std::string::npos) << drain.out;
  const auto [status, why] = HttpGet(MetricsPort(region), "/readyz");
  EXPECT_EQ(status, 503);
  EXPECT_EQ(why, "not ready: draining\n");
  // The one at the sign-on is dropped with the line; a new one reads it.
  idle.client().Press(aid::kEnter, std::chrono::seconds(2));
  EXPECT_NE(idle.client().Row(0).find("The region is draining"), std::string::npos)
      << idle.client().Row(0);
  EXPECT_FALSE(idle.client().Press(aid::kEnter, std::chrono::seconds(2))) << "dropped";
  quorvane::testing::RawClient fresh(region.port());
  ASSERT_TRUE(fresh.connected());
  EXPECT_TRUE(fresh.WaitClosed());
  EXPECT_NE(fresh.received().find("The region is draining"), std::string::npos) << fresh.received();
  // The administrator works on; PF3 to the sign-on ends the conversation,
  // and with it the region.
  EXPECT_TRUE(admin.Choose("2", "KOOPR01R")) << admin.error();
  EXPECT_TRUE(admin.BackToMenu(aid::kPf3)) << admin.error();
  EXPECT_TRUE(region.running());
  admin.client().Press(aid::kPf3);
  EXPECT_NE(admin.client().Row(0).find("draining"), std::string::npos) << admin.client().Row(0);
  ASSERT_TRUE(WaitUntil([&] { return !region.running(); }, std::chrono::seconds(20)))
      << region.console();
  EXPECT_EQ(region.Stop().exit_code, 0);
  EXPECT_NE(region.console().find("stopping: drained, no terminal is left"), std::string::npos);
}

TEST(OperatorCommandTest, ADrainThatRunsOutOfTimeStopsTheRegion) {
  RegionProcess region = StartRegion();
  AdminTerminal admin;
  ASSERT_TRUE(admin.Connect(region.port()) && admin.SignOn(kRegionAdmin, kRegionAdminPassword));
  const ProcessResult drain =
      Quorvane({"region", "drain", "--timeout", "1", "--data", region.data().string()});
  ASSERT_EQ(drain.exit_code, 0) << drain.Describe();
  ASSERT_TRUE(WaitUntil([&] { return !region.running(); }, std::chrono::seconds(20)));
  EXPECT_EQ(region.Stop().exit_code, 0);
  EXPECT_NE(region.console().find("stopping: the drain's time ran out"), std::string::npos);
}

// A sign-on that fails, one that succeeds, the menu and the view: the
// counters say so, by transaction, listener and end.
TEST(OperatorCommandTest, TheFiguresCountAScriptedWalk) {
  RegionProcess region = StartRegion();
  const int port = MetricsPort(region);
  ASSERT_NE(port, 0) << region.console();
  EXPECT_EQ(HttpGet(port, "/healthz"), std::make_pair(200, std::string("ok\n")));
  EXPECT_EQ(HttpGet(port, "/readyz"), std::make_pair(200, std::string("ready\n")));
  AdminTerminal t;
  ASSERT_TRUE(t.Connect(region.port()));
  EXPECT_FALSE(t.SignOn(kRegionAdmin, "WRONG"));
  ASSERT_TRUE(t.SignOn(kRegionAdmin, kRegionAdminPassword)) << t.error();
  ASSERT_TRUE(t.Choose("9", "KOSUP01R"));  // not an option: the menu again
  const auto [status, text] = HttpGet(port, "/metrics");
  ASSERT_EQ(status, 200);
  struct Want {
    const char* series;
    long value;
  } wants[] = {
      {"quorvane_signons_total{result=\"failed\"}", 1},
      {"quorvane_signons_total{result=\"succeeded\"}", 1},
      // The first screen, the two sign-ons.
      {"quorvane_tasks_total{transaction=\"KL00\",end=\"normal\"}", 3},
      {"quorvane_tasks_total{transaction=\"KS00\",end=\"normal\"}", 1},
      {"quorvane_tasks_total{transaction=\"KS00\",end=\"ASRA\"}", 0},
      {"quorvane_task_seconds_count{transaction=\"KL00\"}", 3},
      {"quorvane_interactions_total{listener=\"tn3270\"}", 3},
      {"quorvane_terminals_connected{listener=\"tn3270\"}", 1},
      {"quorvane_commits_total", 4},
      {"quorvane_hold_wait_timeouts_total", 0},
      {"quorvane_ready", 1},
  };
  for (const Want& w : wants)
    EXPECT_EQ(Series(text, w.series), w.value) << w.series << "\n" << text;
  EXPECT_NE(text.find("# TYPE quorvane_task_seconds histogram"), std::string::npos);
  EXPECT_EQ(HttpGet(port, "/nothing").first, 404);
}

// An administrator locked out: a new password, generated and shown once or
// taken from QUORVANE_NEW_PASSWORD, with the region running and without.
TEST(OperatorCommandTest, ALockedOutSiteGetsBackInWithAResetPassword) {
  const fs::path dir = quorvane::testing::FreshTestDir("operator_reset_");
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running ? "region running" : "no region");
    const fs::path data = dir / (running ? "running" : "alone");
    std::string password;
    {
      RegionProcess region(RegionProcessOptions{.binary = kQuorvane,
                                                .data = data,
                                                .console = data.string() + ".first",
                                                .ready_text = "QUORVANE started"});
      ASSERT_NE(region.port(), 0) << region.console();
      if (!running) region.Stop();
      const ProcessResult r =
          Quorvane({"user", "reset-password", "admin01", "--data", data.string()});
      ASSERT_EQ(r.exit_code, 0) << r.Describe();
      std::smatch m;
      ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Password of ADMIN01: ([A-Z2-9]{8}) ")))
          << r.out;
      password = m[1];
      EXPECT_EQ(region.console().find(password), std::string::npos) << "never on the console";
      const ProcessResult given =
          Quorvane({"user", "add", "clerk01", "--first", "Jo", "--data", data.string()},
                   {"QUORVANE_NEW_PASSWORD=given1"});
      EXPECT_EQ(given.exit_code, 0) << given.Describe();
      EXPECT_EQ(given.out.find("GIVEN1"), std::string::npos) << given.out;
      const ProcessResult again = Quorvane({"user", "add", "clerk01", "--data", data.string()});
      EXPECT_EQ(again.exit_code, 1);
      EXPECT_NE(again.err.find("user CLERK01 exists"), std::string::npos) << again.err;
      const ProcessResult list = Quorvane({"user", "list", "--data", data.string()});
      EXPECT_NE(list.out.find("CLERK01   U     Jo"), std::string::npos) << list.out;
      EXPECT_EQ(list.out.find(password), std::string::npos) << list.out;
      EXPECT_EQ(list.out.find("GIVEN1"), std::string::npos) << list.out;
    }
    // Started again: the new password signs on.
    RegionProcess region(RegionProcessOptions{
        .binary = kQuorvane, .data = data, .console = data.string() + ".console"});
    AdminTerminal t;
    ASSERT_TRUE(t.Connect(region.port()));
    EXPECT_TRUE(t.SignOn(kRegionAdmin, password)) << t.error();
  }
  fs::remove_all(dir);
}

}  // namespace
