// The common screen header: six output fields on the first two rows of
// every screen, filled by populate_header_info().
//   HDR-TRANID 4, HDR-TITLE-1 40, HDR-DATE 8, HDR-PROGRAM 8, HDR-TITLE-2 40,
//   HDR-TIME 8 (9 on the sign-on screen: the time and one space)
#pragma once

#include <cstddef>
#include <string_view>

#include "app/common/fixed.h"
#include "app/common/screen_buffer.h"
#include "app/platform/api/bms.h"
#include "app/platform/api/cics.h"

namespace quorvane::common {

inline constexpr std::string_view kTitle1 = "      Kelvarion";
inline constexpr std::string_view kTitle2 = "              Quorvane";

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
using api::FieldDef;
using api::Intensity;
inline constexpr FieldDef kTranLabel{
    "", 0, 1, 5, api::Protection::kProtected, Intensity::kNormal, Color::kBlue, "Tran:"};
inline constexpr FieldDef kTranid{
    "HDR-TRANID", 0, 7, 4, api::Protection::kProtected, Intensity::kNormal, Color::kBlue};
inline constexpr FieldDef kTitle1Field{
    "HDR-TITLE-1", 0, 20, 40, api::Protection::kProtected, Intensity::kBright, Color::kYellow};
inline constexpr FieldDef kDateLabel{
    "", 0, 64, 5, api::Protection::kProtected, Intensity::kNormal, Color::kBlue, "Date:"};
inline constexpr FieldDef kDate{"HDR-DATE",         0,           71, 8, api::Protection::kProtected,
                                Intensity::kNormal, Color::kBlue};
inline constexpr FieldDef kProgLabel{
    "", 1, 1, 5, api::Protection::kProtected, Intensity::kNormal, Color::kBlue, "Prog:"};
inline constexpr FieldDef kProgram{
    "HDR-PROGRAM", 1, 7, 8, api::Protection::kProtected, Intensity::kNormal, Color::kBlue};
inline constexpr FieldDef kTitle2Field{
    "HDR-TITLE-2", 1, 20, 40, api::Protection::kProtected, Intensity::kBright, Color::kYellow};
inline constexpr FieldDef kTimeLabel{
    "", 1, 64, 5, api::Protection::kProtected, Intensity::kNormal, Color::kBlue, "Time:"};
constexpr FieldDef Time(std::uint16_t width) {
  return FieldDef{"HDR-TIME",         1,           71, width, api::Protection::kProtected,
                  Intensity::kNormal, Color::kBlue};
}
}  // namespace header_fields

namespace header_detail {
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
                        const char (&pgm_tranid)[4], const char (&pgm_name)[8]) {
  static_assert(TimeWidth == 8 || TimeWidth == 9);
  api::LocalTime now = cics.AskTime();
  MovePadded(h.hdr_title_1.data, kTitle1);
  MovePadded(h.hdr_title_2.data, kTitle2);
  for (int i = 0; i < 4; ++i) h.hdr_tranid.data[i] = pgm_tranid[i];
  for (int i = 0; i < 8; ++i) h.hdr_program.data[i] = pgm_name[i];
  char* d = h.hdr_date.data;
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
  if constexpr (TimeWidth == 9) t[8] = ' ';
}

}  // namespace quorvane::common
