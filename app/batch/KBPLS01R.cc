// KBPLS01R: lists the card master file CARDFILE in ascending key order, each
// 150-character card record as one line.
//
// Routines: the frame's, for this file (the main routine,
// 0000-CARDFILE-OPEN, 1000-CARDFILE-GET-NEXT, 9000-CARDFILE-CLOSE,
// 9910-DISPLAY-IO-STATUS, 9999-ABEND-PROGRAM); the per-record step does
// nothing.
#include "app/batch/listing_frame.h"
#include "app/common/card_record.h"

namespace {

// The card record, printed whole; the listing does not look inside it.
//   offset  size  field
//        0    16  card key
//       16   134  the rest of the card record
//
// Nothing: the main routine's record line is the card's only line.
void card_record_step(std::string_view, quorvane::batchfile::JobStep&) {}

constexpr quorvane::batch::ListingDefinition kKbpls01r = {
    .program_name = "KBPLS01R",
    .file = {.assignment_name = "CARDFILE",
             .record_length = quorvane::common::kCardRecordLength,
             .key_length = quorvane::common::kCardKeyLength},
    .open_error_line = "ERROR OPENING CARDFILE",
    .read_error_line = "ERROR READING CARDFILE",
    .close_error_line = "ERROR CLOSING CARDFILE",
    .per_record_step = &card_record_step,
};

}  // namespace

int main(int argc, char** argv, char** envp) {
  return quorvane::batch::ListingMain(kKbpls01r, argc, argv, envp);
}
