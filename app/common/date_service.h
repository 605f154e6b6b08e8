// The date validation service KUCALV0R as an online program calls it: loaded
// by name through the monitor (LOAD, kept loaded by the region) and called
// with a 10-byte date, a 10-byte picture mask and an 80-byte result area,
// as its batch callers do. The result message's layout and the return codes
// are the service's (README, "Date validation").
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "app/platform/api/cics.h"

namespace quorvane::common {

inline constexpr char kDateService[] = "KUCALV0R";
inline constexpr std::size_t kDateFieldLength = 10;
inline constexpr std::size_t kDateResultLength = 80;

// KUCALV0R's signature.
using DateServiceEntry = int (*)(const char* dv_date, const char* dv_mask, char* dv_result);

// The service's return code for `date` under `mask` (each cut or padded
// with spaces to 10 bytes; a mask of "YYYY-MM-DD" for this system's
// dates), its message in `result`. A service that is not installed ends
// the task (AEI0, naming it). -1, `result` all spaces, when the program's
// run has ended (after XCTL or RETURN), as every command then does nothing.
inline int CallDateService(api::CommandInterface& cics, std::string_view date,
                           std::string_view mask, char (&result)[kDateResultLength]) {
  std::memset(result, ' ', sizeof result);
  const auto entry = reinterpret_cast<DateServiceEntry>(cics.Load(kDateService));
  if (entry == nullptr) return -1;
  char dv_date[kDateFieldLength], dv_mask[kDateFieldLength];
  std::memset(dv_date, ' ', sizeof dv_date);
  std::memset(dv_mask, ' ', sizeof dv_mask);
  std::memcpy(dv_date, date.data(), std::min(date.size(), sizeof dv_date));
  std::memcpy(dv_mask, mask.data(), std::min(mask.size(), sizeof dv_mask));
  return entry(dv_date, dv_mask, result);
}

}  // namespace quorvane::common
