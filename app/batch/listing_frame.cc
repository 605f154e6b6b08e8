// The parts of the listing frame that do not depend on the program.
#include "app/batch/listing_frame.h"

#include <cstdio>
#include <cstring>

namespace quorvane::batch {
namespace {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void FormatStatusText(const char (&status)[2], char (&text)[4]) {
  if (!IsDigit(status[0]) || !IsDigit(status[1]) || status[0] == '9') {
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

int CheckNoArguments(const ListingDefinition& d, int argc, char** argv) {
  if (argc <= 1) return -1;
  bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
  std::FILE* out = help ? stdout : stderr;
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
