// Bytes of the 3270 data stream as this server uses them: write commands,
// the write control character, orders, field attribute bits, extended
// attribute types and the raw attention identifiers a terminal sends.
// Never change a value: terminals interpret them.
#pragma once

namespace quorvane::datastream::codes {

// Write commands (the TN3270 forms).
inline constexpr unsigned char kEraseWrite = 0xF5;
inline constexpr unsigned char kWrite = 0xF1;

// Write control character bits, before the six-bit translation.
inline constexpr unsigned char kWccResetMdt = 0x01;         // clear every MDT before the orders
inline constexpr unsigned char kWccKeyboardRestore = 0x02;  // unlock the keyboard, reset the AID
inline constexpr unsigned char kWccAlarm = 0x04;

// Orders.
inline constexpr unsigned char kStartField = 0x1D;          // SF attr
inline constexpr unsigned char kStartFieldExtended = 0x29;  // SFE count (type value)*
inline constexpr unsigned char kSetBufferAddress = 0x11;    // SBA addr(2)
inline constexpr unsigned char kInsertCursor = 0x13;        // IC

// Field attribute bits, before the six-bit translation.
inline constexpr unsigned char kAttrProtected = 0x20;
inline constexpr unsigned char kAttrNumeric = 0x10;  // with kAttrProtected: autoskip
inline constexpr unsigned char kAttrIntensified = 0x08;
inline constexpr unsigned char kAttrNonDisplay = 0x0C;
inline constexpr unsigned char kAttrModified = 0x01;  // MDT

// Extended attribute types (SFE pairs) and foreground colour values.
inline constexpr unsigned char kXaBasic = 0xC0;  // the basic field attribute
inline constexpr unsigned char kXaHighlight = 0x41;
inline constexpr unsigned char kHighlightUnderscore = 0xF4;
inline constexpr unsigned char kXaForeground = 0x42;
inline constexpr unsigned char kColorBase = 0xF0;  // + 1 blue ... + 7 neutral (white)

// Attention identifiers (the first byte of an inbound record).
inline constexpr unsigned char kAidEnter = 0x7D;
inline constexpr unsigned char kAidClear = 0x6D;
inline constexpr unsigned char kAidPa1 = 0x6C;
inline constexpr unsigned char kAidPa2 = 0x6E;
inline constexpr unsigned char kAidPa3 = 0x6B;
// PF1..PF24 in order.
inline constexpr unsigned char kAidPf[24] = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
                                             0xF9, 0x7A, 0x7B, 0x7C, 0xC1, 0xC2, 0xC3, 0xC4,
                                             0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C};
// Records that carry no key: read replies to host reads, structured fields
// (query replies), selector pen and card readers, and the heading of a
// SYSREQ test request in plain TN3270.
inline constexpr unsigned char kAidNone = 0x60;
inline constexpr unsigned char kAidStructuredField = 0x88;
inline constexpr unsigned char kAidSelectorPen = 0x7E;
inline constexpr unsigned char kAidClearPartition = 0x6A;
inline constexpr unsigned char kAidOperatorIdReader = 0xE6;
inline constexpr unsigned char kAidMagneticReader = 0xE7;
inline constexpr unsigned char kAidSysReq = 0xF0;
inline constexpr unsigned char kTestRequestHeading = 0x01;

}  // namespace quorvane::datastream::codes
