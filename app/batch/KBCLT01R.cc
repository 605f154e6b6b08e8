// KBCLT01R: lists the customer master file CUSTFILE in ascending key order,
// each 500-character record twice in a row.
//
// Routines: the main routine, 0000-CUSTFILE-OPEN, 1000-CUSTFILE-GET-NEXT,
// 9000-CUSTFILE-CLOSE, Z-DISPLAY-IO-STATUS, Z-ABEND-PROGRAM; the per-record
// step prints the record area.
#include "app/batch/listing_frame.h"
#include "app/common/account_record.h"

namespace {

// The customer record, printed whole; the listing does not look inside it.
//   offset  size  field
//        0     9  customer key
//        9   491  the rest of the customer record
struct CustRecordArea {
  char cust_record[quorvane::batch::kCustomerRecordLength];
};
static_assert(sizeof(CustRecordArea) == 500);

struct Kbclt01r {
  static constexpr quorvane::batch::ListingDefinition kDefinition = {
      .program_name = "KBCLT01R",
      .file = {.assignment_name = "CUSTFILE",
               .record_length = quorvane::batch::kCustomerRecordLength,
               .key_length = quorvane::batch::kCustomerKeyLength},
      .open_error_line = "ERROR OPENING CUSTFILE",
      .read_error_line = "ERROR READING CUSTOMER FILE",
      .close_error_line = "ERROR CLOSING CUSTOMER FILE",
  };
  static constexpr quorvane::batch::ListingRoutines<Kbclt01r> Routines() {
    return {
        .open = &Kbclt01r::p0000_custfile_open,
        .get_next = &Kbclt01r::p1000_custfile_get_next,
        .per_record_step = &Kbclt01r::per_record_step,
        .close = &Kbclt01r::p9000_custfile_close,
        .status_line = &Kbclt01r::z_display_io_status,
        .abend = &Kbclt01r::z_abend_program,
    };
  }

  quorvane::batch::ListingFrame<Kbclt01r, CustRecordArea> frame;

  int main_routine() { return frame.main_routine(*this); }
  void p0000_custfile_open() { frame.open_routine(*this); }
  void p1000_custfile_get_next() { frame.get_next_routine(*this); }
  // The record line, which the main routine then prints once more.
  void per_record_step() { frame.display_record_area(); }
  void p9000_custfile_close() { frame.close_routine(*this); }
  void z_display_io_status() { frame.status_line_routine(); }
  [[noreturn]] void z_abend_program() { frame.abend_routine(); }
};

}  // namespace

int main(int argc, char** argv, char** envp) {
  int usage = quorvane::batch::CheckNoArguments(Kbclt01r::kDefinition, argc, argv);
  if (usage >= 0) return usage;
  return quorvane::batch::RunListing<Kbclt01r>(envp);
}
