// The `quorvane` command line as a newcomer meets it: a word that is no
// command is named and the commands listed, every command's --help shows an
// example, --version answers.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/platform/testing/process.h"

namespace {

using quorvane::testing::ProcessResult;
using quorvane::testing::RunProcess;

const std::string kQuorvane = std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane";

ProcessResult Quorvane(std::vector<std::string> args) {
  args.insert(args.begin(), kQuorvane);
  return RunProcess({.argv = std::move(args)});
}

TEST(CommandLineTest, AWordThatIsNoCommandIsNamedWithTheCommands) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"bogus"},
       "quorvane: 'bogus' is not a command; the commands are: region, file, datecheck, inquire, "
       "set, user (see quorvane --help)\n"},
      {{"file", "bogus", "x.db"},
       "quorvane file: 'bogus' is not a command; the commands are: create, load, unload, info"},
      {{},
       "quorvane: a command is needed: region, file, datecheck, inquire, set, user (see quorvane "
       "--help)\n"},
      {{"file"}, "quorvane file: a command is needed: create, load, unload, info"},
      // Past the commands, the words are the command's own to judge.
      {{"region", "bogus"}, "bogus"},
      {{"--bogus"}, "quorvane: '--bogus' is not an option (see quorvane --help)\n"},
      {{"file", "--bogus=1"}, "quorvane file: '--bogus' is not an option"},
  };
  for (const Case& c : cases) {
    ProcessResult r = Quorvane(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.says << ": " << r.Describe();
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.says;
  }
}

TEST(CommandLineTest, VersionAnswers) {
  ProcessResult r = Quorvane({"--version"});
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_TRUE(r.out.starts_with("quorvane ")) << r.out;
}

// The names listed under "Subcommands:" in a help text.
std::vector<std::string> CommandsIn(const std::string& help) {
  std::vector<std::string> names;
  std::istringstream in(help.substr(std::min(help.find("Subcommands:"), help.size())));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line) && line.starts_with("  ")) {
    std::istringstream words(line);
    std::string name;
    if (words >> name) names.push_back(name);
  }
  return names;
}

// Walks every command the help lists, so that a new one needs its example.
TEST(CommandLineTest, EveryCommandsHelpShowsAnExample) {
  std::vector<std::vector<std::string>> todo = {{}};
  int seen = 0;
  while (!todo.empty()) {
    std::vector<std::string> command = todo.back();
    todo.pop_back();
    std::vector<std::string> args = command;
    args.push_back("--help");
    ProcessResult r = Quorvane(args);
    std::string name = "quorvane";
    for (const std::string& w : command) name += " " + w;
    ASSERT_EQ(r.exit_code, 0) << name << ": " << r.Describe();
    ++seen;
    const std::size_t example = r.out.find("\nExample");
    ASSERT_NE(example, std::string::npos) << name << " --help shows no example:\n" << r.out;
    // The example is this command's.
    EXPECT_NE(r.out.find("\n  " + name, example), std::string::npos) << r.out;
    for (const std::string& sub : CommandsIn(r.out)) {
      std::vector<std::string> deeper = command;
      deeper.push_back(sub);
      todo.push_back(deeper);
    }
  }
  EXPECT_GE(seen, 8) << "quorvane, region, file and its four commands, datecheck";
}

}  // namespace
