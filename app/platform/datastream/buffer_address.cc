// Buffer address coding.
#include "app/platform/datastream/buffer_address.h"

namespace quorvane::datastream {
namespace {

constexpr bool LowBitsMatch() {
  for (int i = 0; i < 64; ++i) {
    if ((kSixBit[i] & 0x3F) != i) return false;
  }
  return true;
}
static_assert(LowBitsMatch());

constexpr unsigned char kFormBits = 0xC0;  // zero in the first byte of a 14-bit address

}  // namespace

int DecodeAddress(unsigned char b1, unsigned char b2) {
  if ((b1 & kFormBits) == 0) return ((b1 & 0x3F) << 8) | b2;
  return ((b1 & 0x3F) << 6) | (b2 & 0x3F);
}

}  // namespace quorvane::datastream
