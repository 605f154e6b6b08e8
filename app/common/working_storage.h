// The working fields every online program carries. A program's working
// storage starts with these, value-initialised afresh in every task.
#pragma once

#include <cstdint>

namespace quorvane::common {

struct CommonWorkingFields {
  char pgm_name[8];
  char pgm_tranid[4];
  char msg_buffer[80];
  char err_flag;
  std::int32_t resp_code;
  std::int32_t resp2_code;
};

inline constexpr char kErrFlagOn = 'Y';
inline constexpr char kErrFlagOff = 'N';

}  // namespace quorvane::common
