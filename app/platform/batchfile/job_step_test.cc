// Job step: assignment binding and SYSOUT written to a file.
#include "app/platform/batchfile/job_step.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/platform/testing/scratch.h"

namespace quorvane::batchfile {
namespace {

TEST(BindAssignmentTest, FirstSetNonEmptyVariableWinsElseTheNameItself) {
  struct Case {
    std::vector<const char*> env;
    const char* expected;
  } cases[] = {
      {{"DD_ACCTFILE=/a", "dd_ACCTFILE=/b", "ACCTFILE=/c"}, "/a"},
      {{"dd_ACCTFILE=/b", "ACCTFILE=/c"}, "/b"},
      {{"ACCTFILE=/c"}, "/c"},
      {{}, "ACCTFILE"},
      // An empty variable is passed over.
      {{"DD_ACCTFILE=", "dd_ACCTFILE=/b"}, "/b"},
      {{"DD_ACCTFILE=", "ACCTFILE="}, "ACCTFILE"},
      // Names are matched whole and with their case.
      {{"DD_ACCTFILEX=/x", "DD_ACCTFIL=/y", "dd_acctfile=/z", "XDD_ACCTFILE=/w"}, "ACCTFILE"},
      // The value is taken as it is, relative or with an '=' in it.
      {{"DD_ACCTFILE=data/a=b.db"}, "data/a=b.db"},
  };
  for (Case& c : cases) {
    // The lookup stops at a null pointer, so each row's block gets its terminator here; the empty
    // row becomes a block holding nothing else.
    c.env.push_back(nullptr);
    EXPECT_EQ(BindAssignment("ACCTFILE", c.env.data()), c.expected) << c.expected;
  }
}

TEST(BindAssignmentTest, TrailingSpacesOfTheNameDoNotCount) {
  const char* env[] = {"DD_CARDFILE=/cards", nullptr};
  EXPECT_EQ(BindAssignment("CARDFILE", env), "/cards");
  const char* none[] = {nullptr};
  EXPECT_EQ(BindAssignment("XREF    ", none), "XREF");
}

// Gives each test its own directory and an environment entry that sends SYSOUT to a file there.
// JobStep keeps the environment pointer and reads it at the first line written, so the entry's
// text is a member that outlives the step.
class SysoutFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::quorvane::testing::FreshTestDir("js_");
    path_ = (dir_ / "SYSOUT.txt").string();
    var_ = "DD_SYSOUT=" + path_;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Contents() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::filesystem::path dir_;
  std::string path_;
  std::string var_;
};

TEST_F(SysoutFileTest, LinesArriveExactlyAndReplaceAnEarlierRun) {
  std::ofstream(path_) << "output of an earlier run\n";
  const char* env[] = {var_.c_str(), nullptr};
  std::string long_line(200000, 'x');  // longer than the job step's buffer
  {
    JobStep step("KBTEST01", env);
    step.Display({"AB", "", "C  "});
    // The explicit length keeps the leading NUL from ending the text; Display adds its own
    // newline, making four bytes.
    step.Display(std::string_view("\0\xff\n", 3));
    // At 200001 bytes with its newline this exceeds the 65536-byte buffer: the 10 bytes waiting
    // are flushed first, then the line goes straight to the file, which keeps the order.
    step.Display(long_line);
    step.Display("last");
    // End writes the buffered "last"; the destructor only closes the descriptor and would lose it.
    EXPECT_EQ(step.End(0), 0);
  }
  EXPECT_EQ(Contents(),
            std::string("ABC  \n") + std::string("\0\xff\n\n", 4) + long_line + "\nlast\n");
}

TEST_F(SysoutFileTest, ANewSysoutFileIsOwnerOnly) {
  const char* env[] = {var_.c_str(), nullptr};
  JobStep step("KBTEST01", env);
  step.Display("card numbers");
  ASSERT_EQ(step.End(0), 0);
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mode given to open applies only when it creates the file, which the fresh directory
  // ensures.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SysoutFileTest, AbendKeepsTheLinesAndEndsWithTheAbendStatus) {
  const char* env[] = {var_.c_str(), nullptr};
  // Cee3abd ends its process, so the block runs in a child whose exit status and standard error
  // are checked.
  EXPECT_EXIT(
      {
        JobStep step("KBTEST01", env);
        step.Display("before the abend");
        std::int32_t code = 999;
        std::int32_t timing = 0;
        step.Cee3abd(code, timing);
      },
      ::testing::ExitedWithCode(kAbendExitStatus), "KBTEST01: ABEND CODE 999");
  // _Exit runs no destructors, so the line is here only because Cee3abd flushed the buffer first.
  EXPECT_EQ(Contents(), "before the abend\n");
}

}  // namespace
}  // namespace quorvane::batchfile
