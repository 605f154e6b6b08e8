// For the listings' tests: runs listing PROGRAM as a job step over a
// fault-injecting file around its real one; the first call of OPERATION
// answers STATUS, the two status bytes in hex ("3900": '9' then byte 0).
// The failures a sound keyed file never reports come from here. The four
// listings' sources are built in, their entry points renamed. Not part of
// the product.
//
//     listing_fault_child PROGRAM open|read|close STATUS
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/batch/listing_frame.h"
#include "app/platform/batchfile/faulty_record_file.h"
#include "app/platform/batchfile/job_step.h"
#include "app/platform/batchfile/record_file.h"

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
#undef main

int main(int argc, char** argv, char** envp) {
  using quorvane::batchfile::FaultyRecordFile;
  if (argc != 4 || std::strlen(argv[3]) != 4) return 2;
  const quorvane::batch::ListingDefinition* definition = nullptr;
  for (const quorvane::batch::ListingDefinition* d :
       {&kKbldg01r, &kKbpls01r, &kKblnk01r, &kKbclt01r}) {
    if (d->program_name == argv[1]) definition = d;
  }
  const std::string_view op = argv[2];
  FaultyRecordFile::Operation operation;
  if (op == "open") {
    operation = FaultyRecordFile::Operation::kOpen;
  } else if (op == "read") {
    operation = FaultyRecordFile::Operation::kRead;
  } else if (op == "close") {
    operation = FaultyRecordFile::Operation::kClose;
  } else {
    return 2;
  }
  if (definition == nullptr) return 2;
  const unsigned long hex = std::strtoul(argv[3], nullptr, 16);
  const quorvane::batchfile::FileStatus status{
      {static_cast<char>(hex >> 8), static_cast<char>(hex & 0xff)}};
  quorvane::batchfile::JobStep step(definition->program_name, envp);
  quorvane::batchfile::KeyedRecordFile real(step, definition->file);
  FaultyRecordFile file(real, operation, 1, status);
  quorvane::batch::ListingFrame frame(*definition, step, file);
  return step.End(frame.main_routine());
}
