// KBCLT01R: lists the customer master file CUSTFILE in ascending key order,
// each 500-character record twice in a row.
//
// Routines: the frame's, for this file (the main routine,
// 0000-CUSTFILE-OPEN, 1000-CUSTFILE-GET-NEXT, 9000-CUSTFILE-CLOSE,
// Z-DISPLAY-IO-STATUS, Z-ABEND-PROGRAM); the per-record step prints the
// record area.
#include "app/batch/listing_frame.h"
#include "app/common/customer_record.h"

namespace {

// The customer record, printed whole; the listing does not look inside it.
//   offset  size  field
//        0     9  customer key
//        9   491  the rest of the customer record
//
// The record line, which the main routine then prints once more.
void cust_record_step(std::string_view record_area, quorvane::batchfile::JobStep& out) {
  out.Display(record_area);
}

constexpr quorvane::batch::ListingDefinition kKbclt01r = {
    .program_name = "KBCLT01R",
    .file = {.assignment_name = "CUSTFILE",
             .record_length = quorvane::common::kCustomerRecordLength,
             .key_length = quorvane::common::kCustomerKeyLength},
    .open_error_line = "ERROR OPENING CUSTFILE",
    .read_error_line = "ERROR READING CUSTOMER FILE",
    .close_error_line = "ERROR CLOSING CUSTOMER FILE",
    .per_record_step = &cust_record_step,
};

}  // namespace

int main(int argc, char** argv, char** envp) {
  return quorvane::batch::ListingMain(kKbclt01r, argc, argv, envp);
}
