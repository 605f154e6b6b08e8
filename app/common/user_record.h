// USR-RECORD: the 80-byte record of the user security file USRSEC, keyed by
// USR-ID.
//   offset  size  field
//        0     8  usr_id          user id, space padded (key)
//        8    20  usr_first_name  space padded
//       28    20  usr_last_name   space padded
//       48     8  usr_password    space padded
//       56     1  usr_type        'A' administrator, 'U' regular user
//       57    23  usr_filler      carried unchanged
#pragma once

#include <cstddef>
#include <type_traits>

namespace quorvane::common {

inline constexpr char kUserSecurityDataset[8] = {'U', 'S', 'R', 'S', 'E', 'C', ' ', ' '};
inline constexpr char kUsrTypeAdmin = 'A';
inline constexpr char kUsrTypeRegular = 'U';

struct UserRecord {
  char usr_id[8];
  char usr_first_name[20];
  char usr_last_name[20];
  char usr_password[8];
  char usr_type[1];
  char usr_filler[23];
};
static_assert(sizeof(UserRecord) == 80);
static_assert(offsetof(UserRecord, usr_password) == 48);
static_assert(offsetof(UserRecord, usr_type) == 56);
static_assert(std::is_standard_layout_v<UserRecord> && std::is_trivially_copyable_v<UserRecord>);

}  // namespace quorvane::common
