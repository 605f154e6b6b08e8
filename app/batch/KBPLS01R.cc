// KBPLS01R: lists the card master file CARDFILE in ascending key order, each
// 150-character card record as one line.
//
// Routines: the main routine, 0000-CARDFILE-OPEN, 1000-CARDFILE-GET-NEXT,
// 9000-CARDFILE-CLOSE, 9910-DISPLAY-IO-STATUS, 9999-ABEND-PROGRAM; the
// per-record step does nothing.
#include "app/batch/listing_frame.h"
#include "app/common/account_record.h"

namespace {

// The card record, printed whole; the listing does not look inside it.
//   offset  size  field
//        0    16  card key
//       16   134  the rest of the card record
struct CardRecordArea {
  char card_record[quorvane::batch::kCardRecordLength];
};
static_assert(sizeof(CardRecordArea) == 150);

struct Kbpls01r {
  static constexpr quorvane::batch::ListingDefinition kDefinition = {
      .program_name = "KBPLS01R",
      .file = {.assignment_name = "CARDFILE",
               .record_length = quorvane::batch::kCardRecordLength,
               .key_length = quorvane::batch::kCardKeyLength},
      .open_error_line = "ERROR OPENING CARDFILE",
      .read_error_line = "ERROR READING CARDFILE",
      .close_error_line = "ERROR CLOSING CARDFILE",
  };
  static constexpr quorvane::batch::ListingRoutines<Kbpls01r> Routines() {
    return {
        .open = &Kbpls01r::p0000_cardfile_open,
        .get_next = &Kbpls01r::p1000_cardfile_get_next,
        .per_record_step = &Kbpls01r::per_record_step,
        .close = &Kbpls01r::p9000_cardfile_close,
        .status_line = &Kbpls01r::p9910_display_io_status,
        .abend = &Kbpls01r::p9999_abend_program,
    };
  }

  quorvane::batch::ListingFrame<Kbpls01r, CardRecordArea> frame;

  int main_routine() { return frame.main_routine(*this); }
  void p0000_cardfile_open() { frame.open_routine(*this); }
  void p1000_cardfile_get_next() { frame.get_next_routine(*this); }
  // Nothing: the main routine's record line is the card's only line.
  void per_record_step() {}
  void p9000_cardfile_close() { frame.close_routine(*this); }
  void p9910_display_io_status() { frame.status_line_routine(); }
  [[noreturn]] void p9999_abend_program() { frame.abend_routine(); }
};

}  // namespace

int main(int argc, char** argv, char** envp) {
  int usage = quorvane::batch::CheckNoArguments(Kbpls01r::kDefinition, argc, argv);
  if (usage >= 0) return usage;
  return quorvane::batch::RunListing<Kbpls01r>(envp);
}
