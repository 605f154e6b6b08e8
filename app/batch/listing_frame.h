// The run frame every master-file listing shares: announce the start, open
// the file for input, read it from the first record to the last in key order
// printing each record, close it, announce the end. Any file failure prints
// the program's error line, the status line and "ABENDING PROGRAM", then ends
// the run with abend code 999.
//
// A listing is an activation struct of its own (see KBLDG01R.cc) holding a
// ListingFrame and its named routines. It provides
//   static constexpr ListingDefinition kDefinition;      names, file, texts
//   static constexpr ListingRoutines<P> Routines();      its routines by role
// and the frame's routines, given the program, run its named routines where
// the run calls for "the open routine", "the status line routine" and so on.
//
// Nothing here allocates or throws; every line goes to SYSOUT through the job
// step.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <type_traits>

#include "app/platform/batchfile/job_step.h"
#include "app/platform/batchfile/record_file.h"

namespace quorvane::batch {

// What tells one listing from another, besides its routines.
struct ListingDefinition {
  std::string_view program_name;  // 8 characters, in the start and end lines
  batchfile::FileDescription file;
  std::string_view open_error_line;
  std::string_view read_error_line;
  std::string_view close_error_line;
};

// A program's routines by the part they play in the run.
template <class Program>
struct ListingRoutines {
  using Routine = void (Program::*)();
  Routine open;             // e.g. 0000-ACCTFILE-OPEN
  Routine get_next;         // e.g. 1000-ACCTFILE-GET-NEXT
  Routine per_record_step;  // run for each record read with status "00"
  Routine close;            // e.g. 9000-ACCTFILE-CLOSE
  Routine status_line;      // 9910-DISPLAY-IO-STATUS or Z-DISPLAY-IO-STATUS
  Routine abend;            // 9999-ABEND-PROGRAM or Z-ABEND-PROGRAM; never returns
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

// The frame's working fields and routines. RecordArea is the program's
// record layout, exactly record_length bytes of characters.
template <class Program, class RecordArea>
class ListingFrame {
 public:
  // Working fields, named after their roles in the run.
  RecordArea record_area;       // the last record a read delivered
  char master_file_status[2];   // status of the last operation on the file
  std::int32_t file_op_result;  // 0 success, 12 failure, 16 end of file
  char at_end_flag[1] = {'N'};  // "Y" once a read reports the end of the file
  char shown_status[2];         // the status handed to the status line
  char status_text[4];          // printed after the status line's fixed text
  std::int32_t abend_code;
  std::int32_t abend_timing;

  // `step` and `file` outlive the frame.
  ListingFrame(batchfile::JobStep& step, batchfile::RecordFile& file) : step_(step), file_(file) {
    static_assert(std::is_standard_layout_v<RecordArea> &&
                  std::is_trivially_copyable_v<RecordArea>);
    static_assert(sizeof(RecordArea) == Program::kDefinition.file.record_length);
  }

  // The main routine: the whole run. Answers the return code, 0; a failure
  // ends the run in the abend routine instead.
  int main_routine(Program& p) {
    step_.Display({kStartLine, def().program_name});
    (p.*R().open)();
    while (at_end_flag[0] != 'Y') {
      if (at_end_flag[0] == 'N') {
        (p.*R().get_next)();
        if (at_end_flag[0] == 'N') display_record_area();
      }
    }
    (p.*R().close)();
    step_.Display({kEndLine, def().program_name});
    return 0;
  }

  void open_routine(Program& p) {
    copy_status(file_.OpenInput());
    file_op_result = status_is("00") ? kOpSucceeded : kOpFailed;
    if (file_op_result != kOpSucceeded) fail(p, def().open_error_line);
  }

  void get_next_routine(Program& p) {
    // A status starting with "0" has delivered the record into the area.
    copy_status(file_.ReadNext(&record_area));
    if (status_is("00")) {
      file_op_result = kOpSucceeded;
      (p.*R().per_record_step)();
    } else if (status_is("10")) {
      file_op_result = kOpEndOfFile;
    } else {
      file_op_result = kOpFailed;
    }
    if (file_op_result == kOpSucceeded) return;
    if (file_op_result == kOpEndOfFile) {
      at_end_flag[0] = 'Y';
      return;
    }
    fail(p, def().read_error_line);
  }

  void close_routine(Program& p) {
    copy_status(file_.Close());
    file_op_result = status_is("00") ? kOpSucceeded : kOpFailed;
    if (file_op_result != kOpSucceeded) fail(p, def().close_error_line);
  }

  // The status line: its fixed text, then STATUS-TEXT for SHOWN-STATUS.
  void status_line_routine() {
    FormatStatusText(shown_status, status_text);
    step_.Display({kStatusLineText, std::string_view(status_text, sizeof status_text)});
  }

  [[noreturn]] void abend_routine() {
    step_.Display(kAbendingLine);
    abend_timing = 0;
    abend_code = kListingAbendCode;
    step_.Cee3abd(abend_code, abend_timing);
  }

  // Prints the record area as one line, every character unchanged.
  void display_record_area() {
    step_.Display(
        std::string_view(reinterpret_cast<const char*>(&record_area), sizeof record_area));
  }

  batchfile::JobStep& step() { return step_; }

 private:
  static constexpr const ListingDefinition& def() { return Program::kDefinition; }
  static constexpr ListingRoutines<Program> R() { return Program::Routines(); }

  void copy_status(batchfile::FileStatus s) {
    master_file_status[0] = s.code[0];
    master_file_status[1] = s.code[1];
  }
  bool status_is(std::string_view s) const {
    return master_file_status[0] == s[0] && master_file_status[1] == s[1];
  }
  // The failure lines after the error line, then the abnormal end.
  [[noreturn]] void fail(Program& p, std::string_view error_line) {
    step_.Display(error_line);
    shown_status[0] = master_file_status[0];
    shown_status[1] = master_file_status[1];
    (p.*R().status_line)();
    (p.*R().abend)();
    std::abort();  // an abend routine that returned: a fault in the program
  }

  batchfile::JobStep& step_;
  batchfile::RecordFile& file_;
};

// Runs a listing as this process's job step: binds its file in `envp`, runs
// the main routine and answers the exit status.
template <class Program>
int RunListing(const char* const* envp) {
  batchfile::JobStep step(Program::kDefinition.program_name, envp);
  batchfile::KeyedRecordFile file(step, Program::kDefinition.file);
  Program program{{step, file}};
  return step.End(program.main_routine());
}

// The command line of a listing: none. Answers -1 to go on, or the exit
// status after printing usage (help on standard output, status 0; any other
// argument on standard error, status 1).
int CheckNoArguments(const ListingDefinition& definition, int argc, char** argv);

}  // namespace quorvane::batch
