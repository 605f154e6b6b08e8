// EBCDIC code page 037 (US/Canada) to and from ISO-8859-1, the two one-to-one
// tables of glibc's IBM037 converter. The wire carries EBCDIC; the monitor and
// the programs see Latin-1.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::datastream::cp037 {

// One byte each way. The tables are inverse permutations of 0..255.
unsigned char ToLatin1(unsigned char ebcdic);
unsigned char FromLatin1(unsigned char latin1);

// The EBCDIC byte to put in a screen cell for a Latin-1 character: its code
// point when that is a graphic (0x40..0xFE), else a space. Control characters
// would otherwise be read by the terminal as orders.
unsigned char ToScreenByte(unsigned char latin1);
// The same for every byte of `latin1`, written to out[0..latin1.size()).
void ToScreenBytes(std::string_view latin1, char* out);

// Whole strings, byte for byte.
std::string ToLatin1(std::string_view ebcdic);

}  // namespace quorvane::datastream::cp037
