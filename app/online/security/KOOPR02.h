// Update-user screen: map KOOPR2A in map set KOOPR02. The field table is the
// single source of the physical screen and of the 339-byte symbolic buffer.
// The password field never shows the stored password.
#pragma once

#include <cstddef>

#include "app/common/screen_buffer.h"
#include "app/common/screen_header.h"
#include "app/platform/api/bms.h"

namespace quorvane::online::security {

namespace kp02 {
using api::Color;
using api::FieldDef;
using api::Intensity;
using api::Protection;
namespace hf = common::header_fields;

// The named entries must stand in the same order and with the same widths as the members of
// Koopr2a, because the assertions below compare the two one by one. Entries without a name are
// fixed text and take no room in the buffer. The user id comes first and holds the initial cursor,
// since it has to be typed before anything can be fetched.
inline constexpr FieldDef kFields[] = {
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
    {.row = 4,
     .col = 30,
     .width = 20,
     .protection = Protection::kProtected,
     .intensity = Intensity::kBright,
     .color = Color::kTurquoise,
     .initial = "Update a user"},
    {.row = 6,
     .col = 6,
     .width = 16,
     .protection = Protection::kProtected,
     .color = Color::kTurquoise,
     .initial = "Enter User ID :"},
    {.name = "UA-USER-ID",
     .row = 6,
     .col = 23,
     .width = 8,
     .protection = Protection::kInput,
     .color = Color::kGreen,
     .initial_cursor = true},
    {.row = 6,
     .col = 33,
     .width = 8,
     .protection = Protection::kProtected,
     .color = Color::kBlue,
     .initial = "(8 Char)"},
    {.row = 8,
     .col = 6,
     .width = 70,
     .protection = Protection::kProtected,
     .color = Color::kYellow,
     .initial = "----------------------------------------------------------------------"},
    {.row = 10,
     .col = 6,
     .width = 13,
     .protection = Protection::kProtected,
     .color = Color::kTurquoise,
     .initial = "First Name :"},
    {.name = "UA-FIRST-NAME",
     .row = 10,
     .col = 20,
     .width = 20,
     .protection = Protection::kInput,
     .color = Color::kGreen},
    {.row = 10,
     .col = 44,
     .width = 12,
     .protection = Protection::kProtected,
     .color = Color::kTurquoise,
     .initial = "Last Name :"},
    {.name = "UA-LAST-NAME",
     .row = 10,
     .col = 57,
     .width = 20,
     .protection = Protection::kInput,
     .color = Color::kGreen},
    {.row = 13,
     .col = 6,
     .width = 13,
     .protection = Protection::kProtected,
     .color = Color::kTurquoise,
     .initial = "Password   :"},
    {.name = "UA-PASSWORD",
     .row = 13,
     .col = 20,
     .width = 8,
     .protection = Protection::kInput,
     .intensity = Intensity::kDark,
     .color = Color::kGreen},
    {.row = 13,
     .col = 30,
     .width = 8,
     .protection = Protection::kProtected,
     .color = Color::kBlue,
     .initial = "(8 Char)"},
    {.row = 16,
     .col = 6,
     .width = 13,
     .protection = Protection::kProtected,
     .color = Color::kTurquoise,
     .initial = "User Type  :"},
    {.name = "UA-USER-TYPE",
     .row = 16,
     .col = 20,
     .width = 1,
     .protection = Protection::kInput,
     .color = Color::kGreen},
    {.row = 16,
     .col = 23,
     .width = 30,
     .protection = Protection::kProtected,
     .color = Color::kBlue,
     .initial = "(A=Admin, U=User)"},
    hf::kMessageLine,
    {.row = 23,
     .col = 1,
     .width = 70,
     .protection = Protection::kProtected,
     .color = Color::kYellow,
     .initial = "ENTER=Fetch  F3=Save&Exit  F4=Clear  F5=Save  F12=Cancel"},
};
}  // namespace kp02

// KOOPR02R.cc names this map, together with its set, in the program definition that its
// interaction cycle works from.
inline constexpr api::MapDef kKoopr2a{"KOOPR2A", kp02::kFields};
inline constexpr api::MapDef kKoopr02Maps[] = {kKoopr2a};
// KOOPR02R.cc exports the address of this set through quorvane_mapsets, so it has to remain an
// object with static storage and not become a temporary.
inline constexpr api::MapSetDef kKoopr02{"KOOPR02", kKoopr02Maps};

// The symbolic buffer of KOOPR2A.
struct Koopr2a {
  common::BufferPrefix prefix;
  // The 8 is the width of the time field and has to agree with hf::Time(8) in the table; another
  // value here would shift every field that follows.
  common::ScreenHeader<8> header;
  // Each field carries 7 bytes in front of its data. The id's data starts at 169 and takes 8
  // bytes, so the first name's data starts at 169 + 8 + 7 = 184.
  common::MapField<8> ua_user_id;
  common::MapField<20> ua_first_name;
  common::MapField<20> ua_last_name;
  common::MapField<8> ua_password;
  common::MapField<1> ua_user_type;
  common::MapField<78> scr_message;
};
// Checks the total from both sides: the struct must have no padding, and the map must add up to
// the same length. The last field confirms it, as 261 + 78 = 339.
static_assert(sizeof(Koopr2a) == 339 && api::BufferLength(kKoopr2a) == 339);
// One data offset for each named field, in table order. A field added to the table needs a member
// in the struct and an entry at the same place in this list, or the build stops.
static_assert(common::MatchesMap(kKoopr2a, {
                                               offsetof(Koopr2a, header.hdr_tranid.data),
                                               offsetof(Koopr2a, header.hdr_title_1.data),
                                               offsetof(Koopr2a, header.hdr_date.data),
                                               offsetof(Koopr2a, header.hdr_program.data),
                                               offsetof(Koopr2a, header.hdr_title_2.data),
                                               offsetof(Koopr2a, header.hdr_time.data),
                                               offsetof(Koopr2a, ua_user_id.data),
                                               offsetof(Koopr2a, ua_first_name.data),
                                               offsetof(Koopr2a, ua_last_name.data),
                                               offsetof(Koopr2a, ua_password.data),
                                               offsetof(Koopr2a, ua_user_type.data),
                                               offsetof(Koopr2a, scr_message.data),
                                           }));

// These fixed numbers catch what the comparison above cannot. If password and type changed places
// in both the table and the struct, the two would still agree and the length would still be 339,
// but the type's data would no longer start at 253.
static_assert(offsetof(Koopr2a, ua_user_id.data) == 169);
static_assert(offsetof(Koopr2a, ua_first_name.data) == 184);
static_assert(offsetof(Koopr2a, ua_last_name.data) == 211);
static_assert(offsetof(Koopr2a, ua_password.data) == 238);
static_assert(offsetof(Koopr2a, ua_user_type.data) == 253);
static_assert(offsetof(Koopr2a, scr_message.data) == 261);

}  // namespace quorvane::online::security
