// Attention key codes as programs see them in EIBAID. The terminal server
// maps each key to one of these; programs compare them literally: never
// change a value.
#pragma once

namespace quorvane::api::aid {

inline constexpr unsigned char kEnter = 0x27;  // '
inline constexpr unsigned char kClear = 0x5F;  // _
inline constexpr unsigned char kPa1 = '%';
inline constexpr unsigned char kPa2 = '>';
inline constexpr unsigned char kPa3 = ',';
inline constexpr unsigned char kPf1 = '1';
inline constexpr unsigned char kPf2 = '2';
inline constexpr unsigned char kPf3 = '3';
inline constexpr unsigned char kPf4 = '4';
inline constexpr unsigned char kPf5 = '5';
inline constexpr unsigned char kPf6 = '6';
inline constexpr unsigned char kPf7 = '7';
inline constexpr unsigned char kPf8 = '8';
inline constexpr unsigned char kPf9 = '9';
inline constexpr unsigned char kPf10 = ':';
inline constexpr unsigned char kPf11 = '#';
inline constexpr unsigned char kPf12 = '@';
inline constexpr unsigned char kPf13 = 'A';
inline constexpr unsigned char kPf14 = 'B';
inline constexpr unsigned char kPf15 = 'C';
inline constexpr unsigned char kPf16 = 'D';
inline constexpr unsigned char kPf17 = 'E';
inline constexpr unsigned char kPf18 = 'F';
inline constexpr unsigned char kPf19 = 'G';
inline constexpr unsigned char kPf20 = 'H';
inline constexpr unsigned char kPf21 = 'I';
inline constexpr unsigned char kPf22 = 0x20;  // a space
inline constexpr unsigned char kPf23 = '.';
inline constexpr unsigned char kPf24 = '<';

// PF1..PF24 in order, for tables indexed by key number - 1.
inline constexpr unsigned char kPf[24] = {kPf1,  kPf2,  kPf3,  kPf4,  kPf5,  kPf6,  kPf7,  kPf8,
                                          kPf9,  kPf10, kPf11, kPf12, kPf13, kPf14, kPf15, kPf16,
                                          kPf17, kPf18, kPf19, kPf20, kPf21, kPf22, kPf23, kPf24};

// True for CLEAR and the PA keys: they send no field data.
constexpr bool SendsNoData(unsigned char code) {
  return code == kClear || code == kPa1 || code == kPa2 || code == kPa3;
}

}  // namespace quorvane::api::aid
