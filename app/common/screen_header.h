// The common screen header: six output fields on the first two rows of
// every screen, filled by populate_header_info().
//   HDR-TRANID 4, HDR-TITLE-1 40, HDR-DATE 8, HDR-PROGRAM 8, HDR-TITLE-2 40,
//   HDR-TIME 8 (9 on the sign-on screen: the time and one space)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/common/fixed.h"
#include "app/common/screen_buffer.h"
#include "app/common/screen_fields.h"
#include "app/common/working_storage.h"
#include "app/platform/api/bms.h"
#include "app/platform/api/cics.h"

namespace quorvane::common {

// Provides the top two rows of a screen in two halves that must agree: the field definitions that
// a map's table takes in, and the ScreenHeader struct that lies at the same place in the symbolic
// buffer. PopulateHeaderInfo() fills the struct from the program's working fields and the current
// time. It writes the data bytes alone and leaves the length, attribute and colour bytes in front
// of them as they were.
inline constexpr std::string_view kTitle1 = "      Kelvarion";
// The leading blanks are part of the text: they shift the title to the right inside its
// 40-character field, which starts at column 20 on both rows.
inline constexpr std::string_view kTitle2 = "              Quorvane";

// The width of the time field sets the size of the whole header, so it moves everything behind it
// in the buffer. With 8 the header takes 6 * 7 + 108 = 150 bytes, with 9 it takes 151.
template <std::size_t TimeWidth>
struct ScreenHeader {
  MapField<4> hdr_tranid;
  MapField<40> hdr_title_1;
  MapField<8> hdr_date;
  MapField<8> hdr_program;
  MapField<40> hdr_title_2;
  MapField<TimeWidth> hdr_time;
};

// The header's labels and fields, for a screen's field table: rows 0 and 1.
namespace header_fields {
using api::Color;
inline constexpr api::FieldDef kTranLabel = Label(0, 1, "Tran:", Color::kBlue);
inline constexpr api::FieldDef kTranid = Output("HDR-TRANID", 0, 7, 4);
inline constexpr api::FieldDef kTitle1Field =
    Output("HDR-TITLE-1", 0, 20, 40, {.color = Color::kYellow, .bright = true});
inline constexpr api::FieldDef kDateLabel = Label(0, 64, "Date:", Color::kBlue);
inline constexpr api::FieldDef kDate = Output("HDR-DATE", 0, 71, 8);
inline constexpr api::FieldDef kProgLabel = Label(1, 1, "Prog:", Color::kBlue);
inline constexpr api::FieldDef kProgram = Output("HDR-PROGRAM", 1, 7, 8);
inline constexpr api::FieldDef kTitle2Field =
    Output("HDR-TITLE-2", 1, 20, 40, {.color = Color::kYellow, .bright = true});
inline constexpr api::FieldDef kTimeLabel = Label(1, 64, "Time:", Color::kBlue);
constexpr api::FieldDef Time(std::uint16_t width) { return Output("HDR-TIME", 1, 71, width); }
// The message line SCR-MESSAGE that every screen has, on row 21.
inline constexpr api::FieldDef kMessageLine =
    Output("SCR-MESSAGE", 21, 1, 78, {.color = Color::kRed, .bright = true});
}  // namespace header_fields

namespace header_detail {
// Writes exactly two characters and no terminator: 7 gives "07", and 107 gives "07" as well, since
// higher digits are dropped. The value must not be negative, because a negative remainder would
// yield a character below '0'.
inline void TwoDigits(char* at, int v) {
  at[0] = static_cast<char>('0' + (v / 10) % 10);
  at[1] = static_cast<char>('0' + v % 10);
}
}  // namespace header_detail

// POPULATE-HEADER-INFO: titles, transaction id, program name, the date as
// MM/DD/YY and the time as HH:MM:SS (hundredths dropped; a space follows
// where the field has 9 characters).
template <std::size_t TimeWidth>
void PopulateHeaderInfo(api::CommandInterface& cics, ScreenHeader<TimeWidth>& h,
                        const CommonWorkingFields& ws) {
  // The time text fills 8 characters and the branch at the end fills a ninth. A wider field would
  // keep old bytes at its end, and a narrower one would be overrun.
  static_assert(TimeWidth == 8 || TimeWidth == 9);
  // The clock is read once for both fields, so a task running at midnight can't show the old date
  // beside the new time.
  api::LocalTime now = cics.AskTime();
  MovePadded(h.hdr_title_1.data, kTitle1);
  MovePadded(h.hdr_title_2.data, kTitle2);
  // Program name and transaction id come from the working fields, which start as binary zeros, so
  // they must be set before this call.
  Move(h.hdr_tranid.data, ws.pgm_tranid);
  Move(h.hdr_program.data, ws.pgm_name);
  char* d = h.hdr_date.data;
  // Month 3, day 7 and year 2025 become "03/07/25": digits at offsets 0, 3 and 6, slashes at 2 and
  // 5. The time below uses the same offsets with colons.
  header_detail::TwoDigits(d, now.month);
  d[2] = '/';
  header_detail::TwoDigits(d + 3, now.day);
  d[5] = '/';
  header_detail::TwoDigits(d + 6, now.year % 100);
  char* t = h.hdr_time.data;
  header_detail::TwoDigits(t, now.hour);
  t[2] = ':';
  header_detail::TwoDigits(t + 3, now.minute);
  t[5] = ':';
  header_detail::TwoDigits(t + 6, now.second);
  // Decided at compile time: in an 8-character field, t[8] would lie outside the array.
  if constexpr (TimeWidth == 9) t[8] = ' ';
}

}  // namespace quorvane::common
