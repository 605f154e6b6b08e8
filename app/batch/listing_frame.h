// The run frame every master-file listing shares: announce the start, open
// the file for input, read it from the first record to the last in key order
// printing each record, close it, announce the end. Any file failure prints
// the program's error line, the status line and "ABENDING PROGRAM", then ends
// the run with abend code 999.
//
// A listing is its ListingDefinition: its name, its file, its error lines and
// its per-record step. The frame holds the working fields and runs its own
// routines (open, get-next, close, status line, abend); a listing's routine
// names (0000-ACCTFILE-OPEN, 9910-DISPLAY-IO-STATUS, ...) name these same
// routines for its file.
//
// Every line goes to SYSOUT through the job step.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/platform/batchfile/job_step.h"
#include "app/platform/batchfile/record_file.h"

namespace quorvane::batch {

// What tells one listing from another.
struct ListingDefinition {
  std::string_view program_name;  // 8 characters, in the start and end lines
  batchfile::FileDescription file;
  std::string_view open_error_line;
  std::string_view read_error_line;
  std::string_view close_error_line;
  // Run by the get-next routine for each record read with status "00", with
  // the record area (file.record_length bytes); prints on `out`.
  void (*per_record_step)(std::string_view record_area, batchfile::JobStep& out);
};

// FILE-OP-RESULT values.
inline constexpr std::int32_t kOpSucceeded = 0;
inline constexpr std::int32_t kOpFailed = 12;
inline constexpr std::int32_t kOpEndOfFile = 16;

inline constexpr std::string_view kStartLine = "START OF EXECUTION OF PROGRAM ";
inline constexpr std::string_view kEndLine = "END OF EXECUTION OF PROGRAM ";
inline constexpr std::string_view kStatusLineText = "FILE STATUS IS: NNNN";
inline constexpr std::string_view kAbendingLine = "ABENDING PROGRAM";
inline constexpr std::int32_t kListingAbendCode = 999;

// STATUS-TEXT for a status: "00" and the status when it is two decimal
// digits not starting with "9"; otherwise its first character and the value
// of its second byte as three digits ("3A" gives "3065", "97" gives "9055").
void FormatStatusText(const char (&status)[2], char (&text)[4]);

// One run of a listing: its working fields and the frame's routines.
class ListingFrame {
 public:
  // `definition`, `step` and `file` outlive the frame.
  ListingFrame(const ListingDefinition& definition, batchfile::JobStep& step,
               batchfile::RecordFile& file);

  // The main routine: the whole run. Answers the return code, 0; a failure
  // ends the run in the abend routine instead.
  int main_routine();

  // Open, get-next and close routines: one file operation each; a status
  // other than the ones the run goes on with ends it through fail().
  void open_routine();
  void get_next_routine();
  void close_routine();
  // The status line: its fixed text, then STATUS-TEXT for SHOWN-STATUS.
  void status_line_routine();
  [[noreturn]] void abend_routine();

  // Working fields, named after their roles in the run.
  std::vector<char> record_area;  // the last record a read delivered
  char master_file_status[2];     // status of the last operation on the file
  std::int32_t file_op_result;    // 0 success, 12 failure, 16 end of file
  char at_end_flag[1] = {'N'};    // "Y" once a read reports the end of the file
  char shown_status[2];           // the status handed to the status line
  char status_text[4];            // printed after the status line's fixed text
  std::int32_t abend_code;
  std::int32_t abend_timing;

 private:
  std::string_view record() const {
    return std::string_view(record_area.data(), record_area.size());
  }
  void copy_status(batchfile::FileStatus s);
  bool status_is(std::string_view s) const;
  // The error line, the status line for MASTER-FILE-STATUS and the abend.
  [[noreturn]] void fail(std::string_view error_line);

  const ListingDefinition& def_;
  batchfile::JobStep& step_;
  batchfile::RecordFile& file_;
};

// A listing's whole process: refuses arguments (CheckNoArguments), else runs
// the listing as this process's job step, its file bound in `envp`, and
// answers the exit status.
int ListingMain(const ListingDefinition& definition, int argc, char** argv, char** envp);

// The command line of a listing: none. Answers -1 to go on, or the exit
// status after printing usage (help on standard output, status 0; any other
// argument on standard error, status 1).
int CheckNoArguments(const ListingDefinition& definition, int argc, char** argv);

}  // namespace quorvane::batch
