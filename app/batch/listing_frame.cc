// The listing frame's routines, the status text and the command line.
#include "app/batch/listing_frame.h"

#include <cstdio>
#include <cstring>

namespace quorvane::batch {
namespace {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void FormatStatusText(const char (&status)[2], char (&text)[4]) {
  // The test for '9' stands apart because 9 is itself a digit: without it "97" would take the
  // other branch and print 0097 instead of 9055.
  if (!IsDigit(status[0]) || !IsDigit(status[1]) || status[0] == '9') {
    // Going through unsigned char keeps a byte above 127 positive where char is signed. The value
    // is then at most 255, so three digits are enough: 255 splits into 2, 5 and 5.
    unsigned value = static_cast<unsigned char>(status[1]);
    text[0] = status[0];
    text[1] = static_cast<char>('0' + value / 100);
    text[2] = static_cast<char>('0' + value / 10 % 10);
    text[3] = static_cast<char>('0' + value % 10);
  } else {
    text[0] = '0';
    text[1] = '0';
    text[2] = status[0];
    text[3] = status[1];
  }
}

// The record area gets its full length here because ReadNext is handed only a bare pointer to it.
ListingFrame::ListingFrame(const ListingDefinition& definition, batchfile::JobStep& step,
                           batchfile::RecordFile& file)
    : record_area(definition.file.record_length), def_(definition), step_(step), file_(file) {}

int ListingFrame::main_routine() {
  step_.Display({kStartLine, def_.program_name});
  open_routine();
  while (at_end_flag[0] != 'Y') {
    if (at_end_flag[0] == 'N') {
      get_next_routine();
      // The flag is tested again because the read just made may have met the end of the file; no
      // new record was delivered then, so nothing may be printed.
      if (at_end_flag[0] == 'N') step_.Display(record());
    }
  }
  close_routine();
  step_.Display({kEndLine, def_.program_name});
  return 0;
}

void ListingFrame::open_routine() {
  copy_status(file_.OpenInput());
  file_op_result = status_is("00") ? kOpSucceeded : kOpFailed;
  if (file_op_result != kOpSucceeded) fail(def_.open_error_line);
}

void ListingFrame::get_next_routine() {
  // A status starting with "0" has delivered the record into the area.
  copy_status(file_.ReadNext(record_area.data()));
  // Only an exact "00" counts as success. A warning such as "04" has also delivered a record, yet
  // it falls to the failure branch, so that record is neither handed to the step nor printed.
  if (status_is("00")) {
    file_op_result = kOpSucceeded;
    def_.per_record_step(record(), step_);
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
  fail(def_.read_error_line);
}

void ListingFrame::close_routine() {
  copy_status(file_.Close());
  file_op_result = status_is("00") ? kOpSucceeded : kOpFailed;
  if (file_op_result != kOpSucceeded) fail(def_.close_error_line);
}

void ListingFrame::status_line_routine() {
  FormatStatusText(shown_status, status_text);
  step_.Display({kStatusLineText, std::string_view(status_text, sizeof status_text)});
}

void ListingFrame::abend_routine() {
  step_.Display(kAbendingLine);
  abend_timing = 0;
  abend_code = kListingAbendCode;
  step_.Cee3abd(abend_code, abend_timing);
}

void ListingFrame::copy_status(batchfile::FileStatus s) {
  master_file_status[0] = s.code[0];
  master_file_status[1] = s.code[1];
}

// Compares the first two characters of s, so s must have at least two.
bool ListingFrame::status_is(std::string_view s) const {
  return master_file_status[0] == s[0] && master_file_status[1] == s[1];
}

void ListingFrame::fail(std::string_view error_line) {
  step_.Display(error_line);
  // status_line_routine formats shown_status, not master_file_status, so this copy has to come
  // before the call.
  shown_status[0] = master_file_status[0];
  shown_status[1] = master_file_status[1];
  status_line_routine();
  abend_routine();
}

int ListingMain(const ListingDefinition& definition, int argc, char** argv, char** envp) {
  if (int usage = CheckNoArguments(definition, argc, argv); usage >= 0) return usage;
  // The frame keeps references to the step and the file, so both are declared before it and
  // destroyed after it.
  batchfile::JobStep step(definition.program_name, envp);
  batchfile::KeyedRecordFile file(step, definition.file);
  ListingFrame frame(definition, step, file);
  return step.End(frame.main_routine());
}

int CheckNoArguments(const ListingDefinition& d, int argc, char** argv) {
  if (argc <= 1) return -1;
  // Help counts only as the sole argument; "--help x" is refused with status 1 like any other
  // argument.
  bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
  std::FILE* out = help ? stdout : stderr;
  // Each %.*s takes an int length ahead of its pointer, which spares the views from having to end
  // in a null byte.
  int name_len = static_cast<int>(d.program_name.size());
  int file_len = static_cast<int>(d.file.assignment_name.size());
  const char* name = d.program_name.data();
  const char* file = d.file.assignment_name.data();
  if (!help) std::fprintf(out, "%.*s: takes no arguments\n", name_len, name);
  std::fprintf(out,
               "Usage: %.*s\n"
               "Lists the keyed file bound to %.*s (records of %u bytes, keys of %u) on SYSOUT,\n"
               "from the first record to the last in key order.\n"
               "  DD_%.*s, else dd_%.*s, else %.*s: the file's path (none set: ./%.*s)\n"
               "  DD_SYSOUT: a file for the listing instead of standard output\n"
               "Exit status: 0 when listed; %d after an abnormal end (a file failure).\n",
               name_len, name, file_len, file, d.file.record_length, d.file.key_length, file_len,
               file, file_len, file, file_len, file, file_len, file, batchfile::kAbendExitStatus);
  return help ? 0 : 1;
}

}  // namespace quorvane::batch
