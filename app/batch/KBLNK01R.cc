// KBLNK01R: lists the card cross-reference file XREFFILE in ascending key
// order, each 50-character record twice in a row.
//
// Routines: the frame's, for this file (the main routine,
// 0000-XREFFILE-OPEN, 1000-XREFFILE-GET-NEXT, 9000-XREFFILE-CLOSE,
// 9910-DISPLAY-IO-STATUS, 9999-ABEND-PROGRAM); the per-record step prints
// the record area.
#include "app/batch/listing_frame.h"
#include "app/common/xref_record.h"

namespace {

// The cross-reference record, printed whole; the listing does not look
// inside it.
//   offset  size  field
//        0    16  card key
//       16    34  the rest of the cross-reference record
//
// The record line, which the main routine then prints once more.
void xref_record_step(std::string_view record_area, quorvane::batchfile::JobStep& out) {
  out.Display(record_area);
}

constexpr quorvane::batch::ListingDefinition kKblnk01r = {
    .program_name = "KBLNK01R",
    .file = {.assignment_name = "XREFFILE",
             .record_length = quorvane::common::kXrefRecordLength,
             .key_length = quorvane::common::kXrefKeyLength},
    .open_error_line = "ERROR OPENING XREFFILE",
    .read_error_line = "ERROR READING XREFFILE",
    .close_error_line = "ERROR CLOSING XREFFILE",
    .per_record_step = &xref_record_step,
};

}  // namespace

int main(int argc, char** argv, char** envp) {
  return quorvane::batch::ListingMain(kKblnk01r, argc, argv, envp);
}
