// The four listings' own routines on the failure paths a sound keyed file
// never takes (a failing close, a read that warns, a status starting with
// "9" and a binary byte): each program's source is built into this test and
// run over a real keyed file wrapped in a fault-injecting one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/batch/listing_frame.h"
#include "app/platform/batchfile/faulty_record_file.h"
#include "app/platform/filestore/keyed_file.h"

// Each program's entry point is renamed so that the four sources can sit in
// one test beside gtest's main.
#define main kbldg01r_entry
#include "app/batch/KBLDG01R.cc"
#undef main
#define main kbpls01r_entry
#include "app/batch/KBPLS01R.cc"
#undef main
#define main kblnk01r_entry
#include "app/batch/KBLNK01R.cc"
#undef main
#define main kbclt01r_entry
#include "app/batch/KBCLT01R.cc"
#include "app/platform/testing/scratch.h"
#undef main

namespace {

using quorvane::batchfile::FaultyRecordFile;
using quorvane::batchfile::FileStatus;
using quorvane::batchfile::JobStep;
using quorvane::batchfile::KeyedRecordFile;
using Op = FaultyRecordFile::Operation;

struct Fault {
  const char* what;
  Op operation;
  FileStatus status;
  bool with_record;  // the file holds one record; else it is empty
  const char* status_line;
};
constexpr Fault kFaults[] = {
    {"open, 9 and byte 0", Op::kOpen, {{'9', '\0'}}, true, "FILE STATUS IS: NNNN9000"},
    {"open, 3 and letter A", Op::kOpen, {{'3', 'A'}}, true, "FILE STATUS IS: NNNN3065"},
    {"read, 9 and byte 255", Op::kRead, {{'9', '\xff'}}, true, "FILE STATUS IS: NNNN9255"},
    {"read, 97", Op::kRead, {{'9', '7'}}, true, "FILE STATUS IS: NNNN9055"},
    {"read delivering with a warning", Op::kRead, {{'0', '4'}}, true, "FILE STATUS IS: NNNN0004"},
    {"close of an empty file", Op::kClose, {{'4', '2'}}, false, "FILE STATUS IS: NNNN0042"},
    {"close, 9 and byte 35", Op::kClose, {{'9', '#'}}, false, "FILE STATUS IS: NNNN9035"},
};

class ListingFailuresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::quorvane::testing::FreshTestDir("lfl_");
    sysout_path_ = (dir_ / "SYSOUT").string();
    sysout_var_ = "DD_SYSOUT=" + sysout_path_;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::vector<std::string> SysoutLines() {
    std::ifstream in(sysout_path_, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

  // Runs `Program` over a keyed file of its lengths with `fault` injected;
  // the run must end with the abend and leave exactly the start line and
  // the three failure lines on SYSOUT.
  template <class Program>
  void Check(const Fault& fault, const char* error_line) {
    const quorvane::batch::ListingDefinition& d = Program::kDefinition;
    SCOPED_TRACE(std::string(d.program_name) + ": " + fault.what);
    std::string path = (dir_ / (std::string(d.file.assignment_name) + ".db")).string();
    std::filesystem::remove(path);
    std::unique_ptr<quorvane::filestore::KeyedFile> f;
    ASSERT_TRUE(
        quorvane::filestore::KeyedFile::Create(path, {d.file.record_length, d.file.key_length}, &f)
            .ok());
    if (fault.with_record) {
      ASSERT_TRUE(f->Begin().ok());
      ASSERT_TRUE(f->Insert(std::string(d.file.record_length, 'R')).ok());
      ASSERT_TRUE(f->Commit().ok());
    }
    f.reset();
    std::string file_var = "DD_" + std::string(d.file.assignment_name) + "=" + path;
    EXPECT_EXIT(RunFaulted<Program>(file_var, fault),
                ::testing::ExitedWithCode(quorvane::batchfile::kAbendExitStatus),
                std::string(d.program_name) + ": ABEND CODE 999");
    EXPECT_EQ(SysoutLines(), (std::vector<std::string>{
                                 "START OF EXECUTION OF PROGRAM " + std::string(d.program_name),
                                 error_line, fault.status_line, "ABENDING PROGRAM"}));
  }

  template <class Program>
  void RunFaulted(const std::string& file_var, const Fault& fault) {
    const quorvane::batch::ListingDefinition& d = Program::kDefinition;
    const char* env[] = {file_var.c_str(), sysout_var_.c_str(), nullptr};
    JobStep step(d.program_name, env);
    KeyedRecordFile real(step, d.file);
    FaultyRecordFile file(real, fault.operation, 1, fault.status);
    Program program{{step, file}};
    std::_Exit(step.End(program.main_routine()));
  }

  // The program's error line for the operation that fails.
  struct ErrorLines {
    const char* open;
    const char* read;
    const char* close;
    const char* For(Op op) const { return op == Op::kOpen ? open : op == Op::kRead ? read : close; }
  };

  template <class Program>
  void CheckAll(const ErrorLines& lines) {
    for (const Fault& fault : kFaults) Check<Program>(fault, lines.For(fault.operation));
  }

  std::filesystem::path dir_;
  std::string sysout_path_, sysout_var_;
};

TEST_F(ListingFailuresTest, AccountListing) {
  CheckAll<Kbldg01r>(
      {"ERROR OPENING ACCTFILE", "ERROR READING ACCOUNT FILE", "ERROR CLOSING ACCOUNT FILE"});
}

TEST_F(ListingFailuresTest, CardListing) {
  CheckAll<Kbpls01r>(
      {"ERROR OPENING CARDFILE", "ERROR READING CARDFILE", "ERROR CLOSING CARDFILE"});
}

TEST_F(ListingFailuresTest, CrossReferenceListing) {
  CheckAll<Kblnk01r>(
      {"ERROR OPENING XREFFILE", "ERROR READING XREFFILE", "ERROR CLOSING XREFFILE"});
}

TEST_F(ListingFailuresTest, CustomerListing) {
  CheckAll<Kbclt01r>(
      {"ERROR OPENING CUSTFILE", "ERROR READING CUSTOMER FILE", "ERROR CLOSING CUSTOMER FILE"});
}

}  // namespace
