// User list screen: map KOOPR0A in map set KOOPR00. The start user id and
// the page number at the top, ten rows of a selection field, user id, first
// and last name and type, the message line and the key legend. The field
// table is the single source of the physical screen and of the symbolic
// buffer. No field shows a password.
#pragma once

#include <cstddef>

#include "app/common/screen_buffer.h"
#include "app/common/screen_fields.h"
#include "app/common/screen_header.h"
#include "app/online/list/list_screen.h"
#include "app/platform/api/bms.h"

namespace quorvane::online::security {

// Sizes the buffer's row array, its layout check and the pager in KOOPR00R.cc, so that one page of
// users fits the screen. The field table does not use it: its rows are written out one by one, so
// a new count without matching table entries stops the build at the checks below.
inline constexpr std::size_t kUserListRows = 10;

namespace kp00 {
using api::Color;
using common::Input;
using common::KeyLegend;
using common::Label;
using common::Output;
using common::Separator;
using common::Title;
namespace hf = common::header_fields;

inline constexpr api::FieldDef kFields[] = {
    hf::kTranLabel,
    hf::kTranid,
    hf::kTitle1Field,
    hf::kDateLabel,
    hf::kDate,
    hf::kProgLabel,
    hf::kProgram,
    hf::kTitle2Field,
    hf::kTimeLabel,
    hf::Time(8),
    Title(3, "List Users", Color::kNeutral),
    Label(5, 6, "Search User ID :"),
    Input("UL-START-ID", 5, 23, 8, {.bright = true, .cursor = true}),
    Label(5, 33, "(the list starts there)", Color::kBlue),
    Label(5, 63, "Page :"),
    Output("UL-PAGE", 5, 70, 4),
    Label(7, 5, "Sel"),
    Label(7, 10, "User ID"),
    Label(7, 20, "First Name"),
    Label(7, 42, "Last Name"),
    Label(7, 63, "Type"),
    Separator(8, 5, 3),
    Separator(8, 10, 8),
    Separator(8, 20, 20),
    Separator(8, 42, 20),
    Separator(8, 63, 4),
    Input("UL-SEL-01", 9, 6, 1),
    Output("UL-ID-01", 9, 10, 8),
    Output("UL-FNAME-01", 9, 20, 20),
    Output("UL-LNAME-01", 9, 42, 20),
    Output("UL-TYPE-01", 9, 65, 1),
    Input("UL-SEL-02", 10, 6, 1),
    Output("UL-ID-02", 10, 10, 8),
    Output("UL-FNAME-02", 10, 20, 20),
    Output("UL-LNAME-02", 10, 42, 20),
    Output("UL-TYPE-02", 10, 65, 1),
    Input("UL-SEL-03", 11, 6, 1),
    Output("UL-ID-03", 11, 10, 8),
    Output("UL-FNAME-03", 11, 20, 20),
    Output("UL-LNAME-03", 11, 42, 20),
    Output("UL-TYPE-03", 11, 65, 1),
    Input("UL-SEL-04", 12, 6, 1),
    Output("UL-ID-04", 12, 10, 8),
    Output("UL-FNAME-04", 12, 20, 20),
    Output("UL-LNAME-04", 12, 42, 20),
    Output("UL-TYPE-04", 12, 65, 1),
    Input("UL-SEL-05", 13, 6, 1),
    Output("UL-ID-05", 13, 10, 8),
    Output("UL-FNAME-05", 13, 20, 20),
    Output("UL-LNAME-05", 13, 42, 20),
    Output("UL-TYPE-05", 13, 65, 1),
    Input("UL-SEL-06", 14, 6, 1),
    Output("UL-ID-06", 14, 10, 8),
    Output("UL-FNAME-06", 14, 20, 20),
    Output("UL-LNAME-06", 14, 42, 20),
    Output("UL-TYPE-06", 14, 65, 1),
    Input("UL-SEL-07", 15, 6, 1),
    Output("UL-ID-07", 15, 10, 8),
    Output("UL-FNAME-07", 15, 20, 20),
    Output("UL-LNAME-07", 15, 42, 20),
    Output("UL-TYPE-07", 15, 65, 1),
    Input("UL-SEL-08", 16, 6, 1),
    Output("UL-ID-08", 16, 10, 8),
    Output("UL-FNAME-08", 16, 20, 20),
    Output("UL-LNAME-08", 16, 42, 20),
    Output("UL-TYPE-08", 16, 65, 1),
    Input("UL-SEL-09", 17, 6, 1),
    Output("UL-ID-09", 17, 10, 8),
    Output("UL-FNAME-09", 17, 20, 20),
    Output("UL-LNAME-09", 17, 42, 20),
    Output("UL-TYPE-09", 17, 65, 1),
    Input("UL-SEL-10", 18, 6, 1),
    Output("UL-ID-10", 18, 10, 8),
    Output("UL-FNAME-10", 18, 20, 20),
    Output("UL-LNAME-10", 18, 42, 20),
    Output("UL-TYPE-10", 18, 65, 1),
    Label(19, 6, "Type U to update or D to delete a user and press ENTER", Color::kNeutral),
    hf::kMessageLine,
    KeyLegend(60, "ENTER=Continue  F3=Back  F7=Backward  F8=Forward"),
};
}  // namespace kp00

inline constexpr api::MapDef kKoopr0a{"KOOPR0A", kp00::kFields};
inline constexpr api::MapDef kKoopr00Maps[] = {kKoopr0a};
// KOOPR00R.cc hands this set to the platform through quorvane_mapsets and names it, with the map,
// in its ProgramDef.
inline constexpr api::MapSetDef kKoopr00{"KOOPR00", kKoopr00Maps};

// One row of KOOPR0A.
struct UserListRow {
  // Takes the codes U and D of kCodes in KOOPR00R.cc. It is cleared before every send unless
  // keep_selections_ is set there.
  common::MapField<1> sel;
  // For display: the user acted on is taken from the pager's row of the same index, not from this
  // field.
  common::MapField<8> id;
  common::MapField<20> first_name;
  common::MapField<20> last_name;
  common::MapField<1> type;
};

// The symbolic buffer of KOOPR0A.
struct Koopr0a {
  common::BufferPrefix prefix;
  common::ScreenHeader<8> header;
  // After a search the program fills it with binary zeros, so the next ENTER does not repeat the
  // jump; if no user was found it stays as typed and gets the cursor.
  common::MapField<8> ul_start_id;
  // Filled only when the page has at least one row.
  common::MapField<4> ul_page;
  // Each row is 85 bytes: 50 characters of data and 7 bytes ahead of each of the five fields. The
  // first starts at offset 188, so the row with index 9 starts at 188 + 9 * 85 = 953.
  UserListRow rows[kUserListRows];
  common::MapField<78> scr_message;
};
// Both sides come to 1123 bytes: 188 before the rows, 850 for the rows and 85 for the message
// line.
static_assert(sizeof(Koopr0a) == api::BufferLength(kKoopr0a));
// Equal sizes would not reveal two members of the same length in swapped places, such as the first
// and last name; comparing offsets does. The lists give the fields before the rows, then those
// inside one row, then those after. Only offsets are passed, not names, so the lists must follow
// the order of the field table.
static_assert(list::MatchesListMap(kKoopr0a,
                                   {
                                       offsetof(Koopr0a, header.hdr_tranid.data),
                                       offsetof(Koopr0a, header.hdr_title_1.data),
                                       offsetof(Koopr0a, header.hdr_date.data),
                                       offsetof(Koopr0a, header.hdr_program.data),
                                       offsetof(Koopr0a, header.hdr_title_2.data),
                                       offsetof(Koopr0a, header.hdr_time.data),
                                       offsetof(Koopr0a, ul_start_id.data),
                                       offsetof(Koopr0a, ul_page.data),
                                   },
                                   offsetof(Koopr0a, rows), sizeof(UserListRow), kUserListRows,
                                   {
                                       offsetof(UserListRow, sel.data),
                                       offsetof(UserListRow, id.data),
                                       offsetof(UserListRow, first_name.data),
                                       offsetof(UserListRow, last_name.data),
                                       offsetof(UserListRow, type.data),
                                   },
                                   {offsetof(Koopr0a, scr_message.data)}));

}  // namespace quorvane::online::security
