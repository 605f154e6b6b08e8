// The tests' process runner, on /bin/sh: what a child sees and how its end
// is reported.
#include "app/platform/testing/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/platform/testing/scratch.h"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;

ProcessOptions Shell(const std::string& script) { return {.argv = {"/bin/sh", "-c", script}}; }

TEST(ProcessTest, TheChildSeesItsArgumentsEnvironmentDirectoryAndInput) {
  const std::filesystem::path dir = FreshTestDir("qv_process_");
  std::ofstream(dir / "in") << "from a file";
  ::setenv("QV_PROCESS_KEPT", "kept", 1);
  ::setenv("QV_PROCESS_GONE", "gone", 1);
  ::setenv("QV_PROCESS_SET", "old", 1);
  ProcessOptions o = Shell(
      "printf '%s|%s|%s|%s|' \"$0\" \"$QV_PROCESS_KEPT\" \"${QV_PROCESS_GONE-unset}\" "
      "\"$QV_PROCESS_SET\"; pwd; cat; echo oops >&2; exit 7");
  // The first argument after the script of sh -c becomes $0, which the script prints first.
  o.argv.push_back("zero");
  o.env = {"QV_PROCESS_SET=new"};
  o.unset_env = {"QV_PROCESS_GONE"};
  o.cwd = dir;
  o.stdin_file = dir / "in";
  ProcessResult r = RunProcess(o);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.signal, 0);
  // pwd prints the directory with symbolic links resolved, hence canonical(). The input has no
  // newline at its end, so neither has the expected text.
  EXPECT_EQ(r.out,
            "zero|kept|unset|new|" + std::filesystem::canonical(dir).string() + "\nfrom a file");
  EXPECT_EQ(r.err, "oops\n");
  // Without a file, standard input is empty.
  EXPECT_EQ(RunProcess(Shell("wc -c")).out, "0\n");
  std::filesystem::remove_all(dir);
}

TEST(ProcessTest, HowTheChildEndedIsReported) {
  // An exit code of -1 goes with a signal or with a program that never started; the two are told
  // apart by `started` and `signal`.
  struct Case {
    const char* what;
    ProcessOptions options;
    bool started, timed_out;
    int exit_code, signal;
  } cases[] = {
      {"exit 0", Shell("exit 0"), true, false, 0, 0},
      {"killed by a signal", Shell("kill -SEGV $$"), true, false, -1, SIGSEGV},
      {"runs past its time", Shell("exec sleep 30"), true, true, -1, SIGKILL},
      {"no such program", {.argv = {"/nonexistent/program"}}, false, false, -1, 0},
  };
  for (const Case& c : cases) {
    // With 300 ms only the sleep runs out of time. Its exec replaces the shell, so SIGKILL reaches
    // the sleep itself and leaves no orphan behind.
    ProcessResult r = RunProcess(c.options, 300ms);
    EXPECT_EQ(r.started, c.started) << c.what;
    EXPECT_EQ(r.timed_out, c.timed_out) << c.what;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
    EXPECT_EQ(r.signal, c.signal) << c.what;
  }
}

TEST(ProcessTest, TheChildCanStartCleanUnreadOrAsNobody) {
  ::setenv("QV_PROCESS_KEPT", "kept", 1);
  ProcessOptions clean = Shell("echo \"${QV_PROCESS_KEPT-unset}|$QV_PROCESS_SET\"");
  clean.clean_env = true;
  clean.env = {"QV_PROCESS_SET=set"};
  EXPECT_EQ(RunProcess(clean).out, "unset|set\n");

  // A reader that went away: the write ends the child with SIGPIPE, even
  // though the test itself ignores the signal.
  ::signal(SIGPIPE, SIG_IGN);
  ProcessOptions unread = Shell("sleep 0.1; echo lost; echo after >&2");
  unread.stdout_unread = true;
  ProcessResult r = RunProcess(unread);
  ::signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(r.signal, SIGPIPE) << r.Describe();
  EXPECT_EQ(r.out, "");
  // echo is built into the shell, so SIGPIPE ends the shell itself and the second echo never runs.
  // Had the signal stayed ignored, "after" would show up here.
  EXPECT_EQ(r.err, "");

  ProcessOptions nobody = Shell("id -u");
  nobody.as_nobody = true;
  // Without root the option changes nothing, so the test's own user id is expected.
  const std::string uid = std::to_string(::geteuid() == 0 ? 65534 : ::geteuid());
  EXPECT_EQ(RunProcess(nobody).out, uid + "\n");
}

TEST(ProcessTest, ABackgroundChildRunsUntilStopped) {
  BackgroundProcess p(
      Shell("trap 'echo stopping; exit 3' TERM; echo up; while :; do sleep 0.05; done"));
  ASSERT_TRUE(p.started());
  // The script sets its trap before it prints "up", so waiting for that line makes sure SIGTERM
  // finds the handler in place.
  ASSERT_TRUE(WaitUntil([&] { return p.Out() == "up\n"; }));
  EXPECT_TRUE(p.Running());
  // The shell runs a trap only once its foreground command is over; the short sleeps in the loop
  // keep that well within the grace time.
  ProcessResult r = p.Stop();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "up\nstopping\n");
  // Stop() has collected the child already, so this looks at no process at all.
  EXPECT_FALSE(p.Running());
  EXPECT_EQ(p.Stop().exit_code, 3) << "a second Stop gives the same result";

  // One that ignores SIGTERM is killed once the grace time is over.
  BackgroundProcess stubborn(Shell("trap '' TERM; echo up; while :; do sleep 0.05; done"));
  ASSERT_TRUE(WaitUntil([&] { return stubborn.Out() == "up\n"; }));
  // A short grace keeps the test quick: SIGTERM has no effect, the 200 ms pass, and End() goes on
  // to SIGKILL, which sets both values checked below.
  r = stubborn.Stop(200ms);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
}

}  // namespace
}  // namespace quorvane::testing
