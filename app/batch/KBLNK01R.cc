// KBLNK01R: lists the card cross-reference file XREFFILE in ascending key
// order, each 50-character record twice in a row.
//
// Routines: the main routine, 0000-XREFFILE-OPEN, 1000-XREFFILE-GET-NEXT,
// 9000-XREFFILE-CLOSE, 9910-DISPLAY-IO-STATUS, 9999-ABEND-PROGRAM; the
// per-record step prints the record area.
#include "app/batch/listing_frame.h"
#include "app/common/account_record.h"

namespace {

// The cross-reference record, printed whole; the listing does not look
// inside it.
//   offset  size  field
//        0    16  card key
//       16    34  the rest of the cross-reference record
struct XrefRecordArea {
  char xref_record[quorvane::batch::kXrefRecordLength];
};
static_assert(sizeof(XrefRecordArea) == 50);

struct Kblnk01r {
  static constexpr quorvane::batch::ListingDefinition kDefinition = {
      .program_name = "KBLNK01R",
      .file = {.assignment_name = "XREFFILE",
               .record_length = quorvane::batch::kXrefRecordLength,
               .key_length = quorvane::batch::kXrefKeyLength},
      .open_error_line = "ERROR OPENING XREFFILE",
      .read_error_line = "ERROR READING XREFFILE",
      .close_error_line = "ERROR CLOSING XREFFILE",
  };
  static constexpr quorvane::batch::ListingRoutines<Kblnk01r> Routines() {
    return {
        .open = &Kblnk01r::p0000_xreffile_open,
        .get_next = &Kblnk01r::p1000_xreffile_get_next,
        .per_record_step = &Kblnk01r::per_record_step,
        .close = &Kblnk01r::p9000_xreffile_close,
        .status_line = &Kblnk01r::p9910_display_io_status,
        .abend = &Kblnk01r::p9999_abend_program,
    };
  }

  quorvane::batch::ListingFrame<Kblnk01r, XrefRecordArea> frame;

  int main_routine() { return frame.main_routine(*this); }
  void p0000_xreffile_open() { frame.open_routine(*this); }
  void p1000_xreffile_get_next() { frame.get_next_routine(*this); }
  // The record line, which the main routine then prints once more.
  void per_record_step() { frame.display_record_area(); }
  void p9000_xreffile_close() { frame.close_routine(*this); }
  void p9910_display_io_status() { frame.status_line_routine(); }
  [[noreturn]] void p9999_abend_program() { frame.abend_routine(); }
};

}  // namespace

int main(int argc, char** argv, char** envp) {
  int usage = quorvane::batch::CheckNoArguments(Kblnk01r::kDefinition, argc, argv);
  if (usage >= 0) return usage;
  return quorvane::batch::RunListing<Kblnk01r>(envp);
}
