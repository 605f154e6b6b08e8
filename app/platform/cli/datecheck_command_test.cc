// `quorvane datecheck`, run as a user runs it: the message on standard
// output, the return code as exit status, where the library is looked for,
// and one line on standard error for what stops the check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// A status of -1 means the child could not be spawned or did not exit normally, such as on a
// signal; no real exit status is negative.
struct Outcome {
  int status;
  std::string out, err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs `exe args...` with `env` added to the environment (and
// QUORVANE_LIB_DIR removed unless given).
Outcome RunProgram(const std::string& exe, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {}) {
  // The process id keeps test processes running side by side apart. Within one process the runs
  // follow each other, so the same two names can be used again.
  const std::string base =
      std::filesystem::temp_directory_path() / ("datecheck_" + std::to_string(::getpid()));
  const std::string out_path = base + ".out", err_path = base + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> argv_s = {exe};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer to the strings inside argv_s, so it must be complete before this loop: a
  // later insertion could move the strings and leave the pointers dangling. The same holds for
  // env_s and envp below.
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (char** e = environ; *e != nullptr; ++e) {
    // A value inherited from the developer's shell would otherwise decide which library is loaded,
    // and the tests of the default lookup would depend on it.
    if (std::string_view(*e).starts_with("QUORVANE_LIB_DIR=")) continue;
    env_s.emplace_back(*e);
  }
  env_s.insert(env_s.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid;
  Outcome o{-1, {}, {}};
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // Read only after waitpid has returned, when the child can write no more.
  o.out = ReadFile(out_path);
  o.err = ReadFile(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return o;
}

const std::string kQuorvane = QUORVANE_TEST_BIN_DIR "/quorvane";

Outcome Datecheck(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> a = {"datecheck"};
  a.insert(a.end(), args.begin(), args.end());
  return RunProgram(kQuorvane, a, env);
}

TEST(DatecheckCommand, AValidDatePrintsTheMessageAndExitsZero) {
  const Outcome o = Datecheck({"1988-05-16", "YYYY-MM-DD"});
  // The 80-byte result plus the newline the command adds.
  EXPECT_EQ(o.out,
            "0000Mesg Code: 0000 Date is valid   TstDate: 1988-05-16 Mask used:YYYY-MM-DD    \n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
}

TEST(DatecheckCommand, AnInvalidDateExitsWithTheReturnCode) {
  const Outcome o = Datecheck({"2024-02-30", "YYYY-MM-DD"});
  EXPECT_EQ(o.out,
            "0003Mesg Code: 2508 Datevalue error TstDate: 2024-02-30 Mask used:YYYY-MM-DD    \n");
  EXPECT_EQ(o.status, 3);
}

TEST(DatecheckCommand, ShortArgumentsArePaddedWithSpaces) {
  Outcome o = Datecheck({"6/2/88", "MM/DD/YY"});
  // The six bytes of 6/2/88 get four spaces of padding, and a fifth separates the field from the
  // next label.
  EXPECT_EQ(o.out,
            "0000Mesg Code: 0000 Date is valid   TstDate: 6/2/88     Mask used:MM/DD/YY      \n");
  EXPECT_EQ(o.status, 0);
  // An empty mask reaches the service as ten spaces, which it reads as MM/DD/YY.
  o = Datecheck({"06/02/88", ""});
  EXPECT_EQ(o.out.substr(0, 35), "0000Mesg Code: 0000 Date is valid  ");
  o = Datecheck({"", "YYYY-MM-DD"});
  EXPECT_EQ(o.out.substr(0, 35), "0003Mesg Code: 2507 Insufficient   ");
  EXPECT_EQ(o.status, 3);
}

TEST(DatecheckCommand, BadArgumentsGiveOneLineAndStatusOne) {
  // Eleven bytes, one over the limit, so the argument check refuses it before a library is loaded.
  Outcome o = Datecheck({"2024-01-05X", "YYYY-MM-DD"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("at most 10"), std::string::npos) << o.err;
  // The first newline is also the last byte, so the message is a single line.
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
  // Ten bytes of padded date, ten of padded mask and 60 dots make up the 80 bytes. 254 is the
  // highest return code passed through unchanged.
  EXPECT_EQ(o.out, "0254      M         " + std::string(60, '.') + "\n");
  EXPECT_EQ(o.status, 254);
  o = Datecheck({"0002", "M"}, {"QUORVANE_LIB_DIR=" + fake});
  EXPECT_EQ(o.status, 2);
  // The option wins over the environment.
  o = Datecheck({"--library-dir", QUORVANE_TEST_LIB_DIR, "1988-05-16", "YYYY-MM-DD"},
                {"QUORVANE_LIB_DIR=" + fake});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.substr(0, 4), "0000");
}

TEST(DatecheckCommand, AReturnCodeBeyondAnExitStatusGives255) {
  const std::string fake = QUORVANE_TEST_FAKE_LIB_DIR;
  EXPECT_EQ(Datecheck({"0255", "M"}, {"QUORVANE_LIB_DIR=" + fake}).status, 255);
  // Without the range check the system would keep only the low eight bits: 2345 would appear as
  // 41.
  EXPECT_EQ(Datecheck({"2345", "M"}, {"QUORVANE_LIB_DIR=" + fake}).status, 255);
}

TEST(DatecheckCommand, AMissingLibraryIsOneLineAndStatusOne) {
  const Outcome o = Datecheck({"1988-05-16", "YYYY-MM-DD"}, {"QUORVANE_LIB_DIR=/nonexistent"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("libKUCALV0R.so"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
}

// Installed or copied elsewhere, the command finds the library in ../lib.
TEST(DatecheckCommand, TheDefaultIsTheLibDirectoryBesideTheExecutable) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("datecheck_tree_" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left; copy_file fails when its
  // target exists.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "bin");
  std::filesystem::create_directories(root / "lib");
  std::filesystem::copy_file(kQuorvane, root / "bin" / "quorvane");
  std::filesystem::copy_file(QUORVANE_TEST_FAKE_LIB_DIR "/libKUCALV0R.so",
                             root / "lib" / "libKUCALV0R.so");
  // No directory is given by option or environment, so 42 can only come from the copy in lib.
  const Outcome o = RunProgram((root / "bin" / "quorvane").string(), {"datecheck", "0042", "M"});
  EXPECT_EQ(o.status, 42);
  std::filesystem::remove_all(root);
}

}  // namespace
