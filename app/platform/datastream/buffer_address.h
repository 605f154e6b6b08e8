// 3270 buffer addresses and the six-bit code shared by addresses, write
// control characters and field attributes.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane::datastream {

// The byte that carries six bits (0..63) in a 12-bit address, a WCC or a
// field attribute: the bits themselves plus the two high bits that make it a
// graphic character.
inline unsigned char SixBitCode(unsigned char bits);

// Writes `address` (0..4095) in the 12-bit form every standard model uses
// to out[0] and out[1].
inline void PutAddress(int address, char* out);
// Appends it.
inline void AppendAddress(int address, std::string* out);

// Decodes an address in either form: 12-bit when one of the first byte's two
// high bits is set, else 14-bit.
int DecodeAddress(unsigned char b1, unsigned char b2);

// ---------------------------------------------------------------------------
// Inline details: the encoder writes them for every field of every screen.

// Index = the six bits; every entry's low six bits equal its index.
inline constexpr unsigned char kSixBit[64] = {
    0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
};

inline unsigned char SixBitCode(unsigned char bits) { return kSixBit[bits & 0x3F]; }

inline void PutAddress(int address, char* out) {
  out[0] = static_cast<char>(kSixBit[(address >> 6) & 0x3F]);
  out[1] = static_cast<char>(kSixBit[address & 0x3F]);
}

inline void AppendAddress(int address, std::string* out) {
  char two[2];
  PutAddress(address, two);
  out->append(two, 2);
}

}  // namespace quorvane::datastream
