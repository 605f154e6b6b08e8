// The console line written after an unexpected file response:
// "RESP:", RESP-CODE as ten digits, "REAS:", RESP2-CODE as ten digits.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/common/fixed.h"
#include "app/common/working_storage.h"
#include "app/platform/api/cics.h"

namespace quorvane::common {

//   offset  size  field
//        0     5  "RESP:"
//        5    10  resp, zoned with leading zeros
//       15     5  "REAS:"
//       20    10  resp2, zoned with leading zeros
struct RespReasLine {
  char resp_label[5];
  char resp[10];
  char reas_label[5];
  char reas[10];
};
static_assert(sizeof(RespReasLine) == 30);

// The line for one response. A negative code (none is defined) would carry
// its sign in the last digit's zone, as every zoned number here does.
constexpr RespReasLine MakeRespReasLine(std::int32_t resp, std::int32_t resp2) {
  RespReasLine l{};
  MovePadded(l.resp_label, "RESP:");
  PutZoned(l.resp, resp);
  MovePadded(l.reas_label, "REAS:");
  PutZoned(l.reas, resp2);
  return l;
}

// The line's 30 characters.
inline std::string_view View(const RespReasLine& l) {
  return std::string_view(reinterpret_cast<const char*>(&l), sizeof l);
}

// Writes the line for RESP-CODE and RESP2-CODE to the region's console.
inline void WriteRespReasLine(api::CommandInterface& cics, const CommonWorkingFields& ws) {
  RespReasLine line = MakeRespReasLine(ws.resp_code, ws.resp2_code);
  cics.WriteConsole(View(line));
}

}  // namespace quorvane::common
