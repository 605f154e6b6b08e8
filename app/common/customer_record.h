// The 500-byte customer record of CUSTFILE, keyed by cust_id. All text,
// space padded; dates are YYYY-MM-DD.
//   offset  size  field
//        0     9  cust_id              customer id, 9 digits (key)
//        9    25  cust_first_name
//       34    25  cust_middle_name
//       59    25  cust_last_name
//       84    50  cust_addr_line_1
//      134    50  cust_addr_line_2
//      184    50  cust_addr_city
//      234     2  cust_addr_state      two-letter region code
//      236     3  cust_addr_country    three-letter country code
//      239    10  cust_addr_zip        postal code
//      249    15  cust_phone_1         e.g. "(541) 555-0101"
//      264    15  cust_phone_2
//      279    10  cust_date_of_birth
//      289     3  cust_credit_score    3 digits
//      292   208  cust_filler          spaces
// No government identity number is kept.
#pragma once

#include <cstddef>
#include <type_traits>

namespace quorvane::common {

inline constexpr char kCustomerDataset[8] = {'C', 'U', 'S', 'T', 'F', 'I', 'L', 'E'};

struct CustomerRecord {
  char cust_id[9];
  char cust_first_name[25];
  char cust_middle_name[25];
  char cust_last_name[25];
  char cust_addr_line_1[50];
  char cust_addr_line_2[50];
  char cust_addr_city[50];
  char cust_addr_state[2];
  char cust_addr_country[3];
  char cust_addr_zip[10];
  char cust_phone_1[15];
  char cust_phone_2[15];
  char cust_date_of_birth[10];
  char cust_credit_score[3];
  char cust_filler[208];
};
static_assert(sizeof(CustomerRecord) == 500);
static_assert(offsetof(CustomerRecord, cust_addr_line_1) == 84);
static_assert(offsetof(CustomerRecord, cust_addr_state) == 234);
static_assert(offsetof(CustomerRecord, cust_phone_1) == 249);
static_assert(offsetof(CustomerRecord, cust_date_of_birth) == 279);
static_assert(offsetof(CustomerRecord, cust_filler) == 292);
static_assert(std::is_standard_layout_v<CustomerRecord> &&
              std::is_trivially_copyable_v<CustomerRecord>);

// CUSTFILE's record and key lengths.
inline constexpr unsigned kCustomerRecordLength = sizeof(CustomerRecord);
inline constexpr unsigned kCustomerKeyLength = sizeof(CustomerRecord::cust_id);

}  // namespace quorvane::common
