// The working fields every online program carries. A program's working
// storage starts with these, value-initialised afresh in every task.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/common/fixed.h"
#include "app/platform/api/cics.h"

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

// RESP-CODE and RESP2-CODE := the response of the command just issued.
inline void CopyResponse(CommonWorkingFields& ws, const api::Response& r) {
  ws.resp_code = r.resp;
  ws.resp2_code = r.resp2;
}

// An input or file error: ERR-FLAG := "Y", MSG-BUFFER := the message.
inline void SetError(CommonWorkingFields& ws, std::string_view message) {
  ws.err_flag = kErrFlagOn;
  MovePadded(ws.msg_buffer, message);
}

inline bool ErrorFound(const CommonWorkingFields& ws) { return ws.err_flag == kErrFlagOn; }

}  // namespace quorvane::common
