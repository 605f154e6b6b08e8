// 3270 buffer addresses and the six-bit code shared by addresses, write
// control characters and field attributes.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane::datastream {

// The byte that carries six bits (0..63) in a 12-bit address, a WCC or a
// field attribute: the bits themselves plus the two high bits that make it a
// graphic character.
unsigned char SixBitCode(unsigned char bits);

// Appends `address` (0..4095) in the 12-bit form every standard model uses.
void AppendAddress(int address, std::string* out);

// Decodes an address in either form: 12-bit when one of the first byte's two
// high bits is set, else 14-bit.
int DecodeAddress(unsigned char b1, unsigned char b2);

}  // namespace quorvane::datastream
