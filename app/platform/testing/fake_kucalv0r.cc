// A stand-in date service for the tests of `quorvane datecheck`: its return
// code is the number in the first four characters of the date (so that
// codes the real service never gives can be tried), its message the date
// and mask followed by dots.
#include <cstring>

#include "app/platform/api/export.h"

extern "C" QUORVANE_API int KUCALV0R(const char* dv_date, const char* dv_mask, char* dv_result) {
  std::memset(dv_result, '.', 80);
  std::memcpy(dv_result, dv_date, 10);
  std::memcpy(dv_result + 10, dv_mask, 10);
  int rc = 0;
  for (int i = 0; i < 4; ++i) rc = rc * 10 + (dv_date[i] - '0');
  return rc;
}
