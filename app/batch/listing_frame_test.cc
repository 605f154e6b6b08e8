// Listing frame: the status line, and the failure paths a sound keyed file
// never takes (a failing close, a read that warns), driven through a
// fault-injecting file under a small test listing.
#include "app/batch/listing_frame.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/platform/batchfile/faulty_record_file.h"
#include "app/platform/filestore/keyed_file.h"
#include "app/platform/testing/scratch.h"

namespace quorvane::batch {
namespace {

using batchfile::FaultyRecordFile;
using batchfile::FileStatus;
using batchfile::JobStep;
using batchfile::KeyedRecordFile;

// A listing of 8-byte records whose per-record step marks where it runs.
void MarkStep(std::string_view record_area, JobStep& out) {
  // The first three bytes are the whole key, so the record "k01one  " gives the line "STEP k01".
  out.Display({"STEP ", record_area.substr(0, 3)});
}
// The lengths 8 and 3 must agree with the file created in SetUp and with the record literals
// inserted there.
constexpr ListingDefinition kKbtst01r = {
    .program_name = "KBTST01R",
    .file = {.assignment_name = "TESTFILE", .record_length = 8, .key_length = 3},
    .open_error_line = "ERROR OPENING TESTFILE",
    .read_error_line = "ERROR READING TESTFILE",
    .close_error_line = "ERROR CLOSING TESTFILE",
    .per_record_step = &MarkStep,
};

// Gives each test its own scratch directory with a three-record keyed file and a SYSOUT path. The
// tests bind both through DD_ variables and then compare the lines the listing left behind.
class ListingFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::quorvane::testing::FreshTestDir("lf_");
    file_var_ = "DD_TESTFILE=" + (dir_ / "TESTFILE.db").string();
    sysout_path_ = (dir_ / "SYSOUT").string();
    sysout_var_ = "DD_SYSOUT=" + sysout_path_;
    // The handle is local, so it is released when SetUp returns, before a listing opens the same
    // path.
    std::unique_ptr<filestore::KeyedFile> f;
    ASSERT_TRUE(filestore::KeyedFile::Create((dir_ / "TESTFILE.db").string(), {8, 3}, &f).ok());
    ASSERT_TRUE(f->Begin().ok());
    // Inserted out of key order on purpose: the expected k01, k02, k03 then shows that the listing
    // follows the keys and not the order of insertion. Each literal is padded to exactly 8
    // characters.
    for (const char* r : {"k02two  ", "k01one  ", "k03three"}) ASSERT_TRUE(f->Insert(r).ok());
    ASSERT_TRUE(f->Commit().ok());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::vector<std::string> SysoutLines() {
    std::ifstream in(sysout_path_, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  // Runs the test listing with the given call answering `status`; the run
  // must end abnormally.
  void RunWithFault(FaultyRecordFile::Operation op, int nth, FileStatus status) {
    // An abend ends the process, so the run happens in a child process. Its SYSOUT is a file on
    // disk, which the parent can still read afterwards; the message is matched against the child's
    // standard error.
    EXPECT_EXIT(ListWithFault(op, nth, status),
                ::testing::ExitedWithCode(batchfile::kAbendExitStatus), "KBTST01R: ABEND CODE 999");
  }
  void ListWithFault(FaultyRecordFile::Operation op, int nth, FileStatus status) {
    // Laid out like envp, so the list must end with a null pointer.
    const char* env[] = {file_var_.c_str(), sysout_var_.c_str(), nullptr};
    JobStep step(kKbtst01r.program_name, env);
    KeyedRecordFile real(step, kKbtst01r.file);
    // The nth call of op answers status, counting from 1; nth 2 on a read lets the first record
    // through.
    FaultyRecordFile file(real, op, nth, status);
    ListingFrame frame(kKbtst01r, step, file);
    // Reached only if the run does not abend. Exiting here keeps the child from returning into the
    // test code, and the exit status and message checks in RunWithFault then decide the outcome.
    std::_Exit(step.End(frame.main_routine()));
  }

  std::filesystem::path dir_;
  std::string file_var_, sysout_path_, sysout_var_;
};

// Calls the status line routine directly, without opening the file, which is why the environment
// binds SYSOUT alone. In the last two cases '1' is byte 49 and a space is byte 32, hence A049 and
// a blank followed by 032.
TEST_F(ListingFrameTest, StatusLineForEachKindOfStatus) {
  struct Case {
    char status[2];
    const char* line;
  } cases[] = {
      // Two digits not starting with 9: "00" and the status.
      {{'0', '0'}, "FILE STATUS IS: NNNN0000"},
      {{'1', '0'}, "FILE STATUS IS: NNNN0010"},
      {{'3', '0'}, "FILE STATUS IS: NNNN0030"},
      {{'3', '5'}, "FILE STATUS IS: NNNN0035"},
      {{'3', '7'}, "FILE STATUS IS: NNNN0037"},
      {{'3', '9'}, "FILE STATUS IS: NNNN0039"},
      {{'4', '1'}, "FILE STATUS IS: NNNN0041"},
      {{'4', '2'}, "FILE STATUS IS: NNNN0042"},
      {{'4', '6'}, "FILE STATUS IS: NNNN0046"},
      {{'4', '7'}, "FILE STATUS IS: NNNN0047"},
      {{'0', '4'}, "FILE STATUS IS: NNNN0004"},
      // First character 9: the second byte as a number, whatever it is.
      {{'9', '\0'}, "FILE STATUS IS: NNNN9000"},
      {{'9', '#'}, "FILE STATUS IS: NNNN9035"},
      {{'9', '7'}, "FILE STATUS IS: NNNN9055"},
      {{'9', '\xff'}, "FILE STATUS IS: NNNN9255"},
      // Not two digits: the same rule.
      {{'3', 'A'}, "FILE STATUS IS: NNNN3065"},
      {{'A', '1'}, "FILE STATUS IS: NNNNA049"},
      {{' ', ' '}, "FILE STATUS IS: NNNN 032"},
  };
  const char* env[] = {sysout_var_.c_str(), nullptr};
  std::vector<std::string> expected;
  {
    // The step lives in an inner block and is ended there, so the listing is finished before
    // SysoutLines reads it.
    JobStep step("KBTST01R", env);
    KeyedRecordFile file(step, kKbtst01r.file);
    ListingFrame frame(kKbtst01r, step, file);
    for (const Case& c : cases) {
      frame.shown_status[0] = c.status[0];
      frame.shown_status[1] = c.status[1];
      frame.status_line_routine();
      expected.push_back(c.line);
    }
    ASSERT_EQ(step.End(0), 0);
  }
  EXPECT_EQ(SysoutLines(), expected);
}

// The get-next routine runs the step and the main routine prints the record afterwards, so each
// STEP line must come just ahead of its record.
TEST_F(ListingFrameTest, PerRecordStepRunsBeforeTheRecordLine) {
  const char* env[] = {file_var_.c_str(), sysout_var_.c_str(), nullptr};
  {
    JobStep step("KBTST01R", env);
    KeyedRecordFile file(step, kKbtst01r.file);
    ListingFrame frame(kKbtst01r, step, file);
    ASSERT_EQ(step.End(frame.main_routine()), 0);
  }
  EXPECT_EQ(SysoutLines(),
            (std::vector<std::string>{"START OF EXECUTION OF PROGRAM KBTST01R", "STEP k01",
                                      "k01one  ", "STEP k02", "k02two  ", "STEP k03", "k03three",
                                      "END OF EXECUTION OF PROGRAM KBTST01R"}));
}

// All three records are already out when the close fails. The main routine closes before it
// announces the end, so the abend leaves no end line.
TEST_F(ListingFrameTest, FailedCloseEndsAfterTheLastRecordWithoutEndLine) {
  RunWithFault(FaultyRecordFile::Operation::kClose, 1, FileStatus{{'4', '2'}});
  EXPECT_EQ(SysoutLines(),
            (std::vector<std::string>{"START OF EXECUTION OF PROGRAM KBTST01R", "STEP k01",
                                      "k01one  ", "STEP k02", "k02two  ", "STEP k03", "k03three",
                                      "ERROR CLOSING TESTFILE", "FILE STATUS IS: NNNN0042",
                                      "ABENDING PROGRAM"}));
}

// The second read answers "04": k01 is listed in full, while k02 gets neither its STEP line nor
// its record line.
TEST_F(ListingFrameTest, ReadThatDeliversWithAWarningIsAFailureAndNotPrinted) {
  RunWithFault(FaultyRecordFile::Operation::kRead, 2, FileStatus{{'0', '4'}});
  EXPECT_EQ(SysoutLines(),
            (std::vector<std::string>{"START OF EXECUTION OF PROGRAM KBTST01R", "STEP k01",
                                      "k01one  ", "ERROR READING TESTFILE",
                                      "FILE STATUS IS: NNNN0004", "ABENDING PROGRAM"}));
}

// The open fails before any read, so no record or STEP line appears. The zero second byte must
// still print as three digits, 000.
TEST_F(ListingFrameTest, OpenFailureWithAnImplementorStatus) {
  RunWithFault(FaultyRecordFile::Operation::kOpen, 1, FileStatus{{'9', '\0'}});
  EXPECT_EQ(SysoutLines(), (std::vector<std::string>{
                               "START OF EXECUTION OF PROGRAM KBTST01R", "ERROR OPENING TESTFILE",
                               "FILE STATUS IS: NNNN9000", "ABENDING PROGRAM"}));
}

}  // namespace
}  // namespace quorvane::batch
