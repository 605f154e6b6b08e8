// `quorvane datecheck`, run as a user runs it: the message on standard
// output, the return code as exit status, where the library is looked for,
// and one line on standard error for what stops the check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/platform/testing/process.h"

namespace {

struct Outcome {
  int status;
  std::string out, err;
};

// Runs `exe args...` with `env` added to the environment (and
// QUORVANE_LIB_DIR removed unless given).
Outcome RunProgram(const std::string& exe, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {}) {
  // A value inherited from the caller's shell would otherwise redirect the tests that rely on the
  // default library directory.
  quorvane::testing::ProcessOptions o{.argv = {exe}, .env = env, .unset_env = {"QUORVANE_LIB_DIR"}};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  quorvane::testing::ProcessResult r = quorvane::testing::RunProcess(o);
  return {r.exit_code, r.out, r.err};
}

// The macro must expand to a string literal, since adjacent literals are joined at compile time.
const std::string kQuorvane = QUORVANE_TEST_BIN_DIR "/quorvane";

Outcome Datecheck(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> a = {"datecheck"};
  a.insert(a.end(), args.begin(), args.end());
  return RunProgram(kQuorvane, a, env);
}

// Pins the whole 80-character message: the return code in four digits, the message number, a
// 15-character result text, then the date and the mask in 10 columns each, with four spaces at the
// end. The newline comes on top of the 80.
TEST(DatecheckCommand, AValidDatePrintsTheMessageAndExitsZero) {
  const Outcome o = Datecheck({"1988-05-16", "YYYY-MM-DD"});
  EXPECT_EQ(o.out,
            "0000Mesg Code: 0000 Date is valid   TstDate: 1988-05-16 Mask used:YYYY-MM-DD    \n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
}

// The return code shows twice, as the leading 0003 and as exit status 3; 2508 is the message
// number and does not reach the exit status.
TEST(DatecheckCommand, AnInvalidDateExitsWithTheReturnCode) {
  const Outcome o = Datecheck({"2024-02-30", "YYYY-MM-DD"});
  EXPECT_EQ(o.out,
            "0003Mesg Code: 2508 Datevalue error TstDate: 2024-02-30 Mask used:YYYY-MM-DD    \n");
  EXPECT_EQ(o.status, 3);
}

TEST(DatecheckCommand, ShortArgumentsArePaddedWithSpaces) {
  Outcome o = Datecheck({"6/2/88", "MM/DD/YY"});
  // "6/2/88" has 6 characters, so 4 spaces fill its field and one more separates it from "Mask
  // used:". The 8-character mask gets 2, followed by the message's closing 4.
  EXPECT_EQ(o.out,
            "0000Mesg Code: 0000 Date is valid   TstDate: 6/2/88     Mask used:MM/DD/YY      \n");
  EXPECT_EQ(o.status, 0);
  o = Datecheck({"06/02/88", ""});
  // The first 35 characters run from the return code to the end of the result text: 4 + 15 for
  // "Mesg Code: 0000", a space, then 15.
  EXPECT_EQ(o.out.substr(0, 35), "0000Mesg Code: 0000 Date is valid  ");
  o = Datecheck({"", "YYYY-MM-DD"});
  EXPECT_EQ(o.out.substr(0, 35), "0003Mesg Code: 2507 Insufficient   ");
  EXPECT_EQ(o.status, 3);
}

TEST(DatecheckCommand, BadArgumentsGiveOneLineAndStatusOne) {
  // Eleven characters, one more than the field holds: refused, not cut to fit.
  Outcome o = Datecheck({"2024-01-05X", "YYYY-MM-DD"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("at most 10"), std::string::npos) << o.err;
  // The first newline is also the last character, so the message is a single line.
  EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
  o = Datecheck({"2024-01-05"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
}

TEST(DatecheckCommand, HelpNamesTheExitStatuses) {
  const Outcome o = Datecheck({"--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("Exit status"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("QUORVANE_LIB_DIR"), std::string::npos) << o.out;
}

TEST(DatecheckCommand, TheLibraryDirectoryCanBeNamed) {
  const std::string fake = QUORVANE_TEST_FAKE_LIB_DIR;
  Outcome o = Datecheck({"--library-dir", fake, "0254", "M"});
  // The fake library's line shows both arguments as it received them, each padded to 10
  // characters, then 60 dots to make up 80. In these tests the expected exit status follows the
  // number given as the date.
  EXPECT_EQ(o.out, "0254      M         " + std::string(60, '.') + "\n");
  EXPECT_EQ(o.status, 254);
  o = Datecheck({"0002", "M"}, {"QUORVANE_LIB_DIR=" + fake});
  EXPECT_EQ(o.status, 2);
  // The option wins over the environment.
  o = Datecheck({"--library-dir", QUORVANE_TEST_LIB_DIR, "1988-05-16", "YYYY-MM-DD"},
                {"QUORVANE_LIB_DIR=" + fake});
  EXPECT_EQ(o.status, 0);
  // The fake's line would begin with the date, "1988", so "0000" shows that the other library
  // answered.
  EXPECT_EQ(o.out.substr(0, 4), "0000");
}

// An exit status keeps only the low eight bits, so 2345 passed on unchanged would appear as 41.
// Expecting 255 shows that larger codes are capped instead; 255 itself is the boundary.
TEST(DatecheckCommand, AReturnCodeBeyondAnExitStatusGives255) {
  const std::string fake = QUORVANE_TEST_FAKE_LIB_DIR;
  EXPECT_EQ(Datecheck({"0255", "M"}, {"QUORVANE_LIB_DIR=" + fake}).status, 255);
  EXPECT_EQ(Datecheck({"2345", "M"}, {"QUORVANE_LIB_DIR=" + fake}).status, 255);
}

// A directory named in the environment is final: when the library is not in it, the command fails
// and names the file without falling back to the default directory.
TEST(DatecheckCommand, AMissingLibraryIsOneLineAndStatusOne) {
  const Outcome o = Datecheck({"1988-05-16", "YYYY-MM-DD"}, {"QUORVANE_LIB_DIR=/nonexistent"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("libKUCALV0R.so"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
}

// Installed or copied elsewhere, the command finds the library in ../lib.
TEST(DatecheckCommand, TheDefaultIsTheLibDirectoryBesideTheExecutable) {
  // The process id keeps test processes running at the same time out of each other's tree.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("datecheck_tree_" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left; copy_file fails by default
  // when its target exists.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "bin");
  std::filesystem::create_directories(root / "lib");
  std::filesystem::copy_file(kQuorvane, root / "bin" / "quorvane");
  // The fake is copied, not the real library, so that status 42 can only come from this tree's lib
  // directory.
  std::filesystem::copy_file(QUORVANE_TEST_FAKE_LIB_DIR "/libKUCALV0R.so",
                             root / "lib" / "libKUCALV0R.so");
  const Outcome o = RunProgram((root / "bin" / "quorvane").string(), {"datecheck", "0042", "M"});
  EXPECT_EQ(o.status, 42);
  std::filesystem::remove_all(root);
}

}  // namespace
