// Add-user screen: map KOOPR1A in map set KOOPR01. The field table is the
// single source of the physical screen and of the 339-byte symbolic buffer.
#pragma once

#include <cstddef>

#include "app/common/screen_buffer.h"
#include "app/common/screen_header.h"
#include "app/platform/api/bms.h"

namespace quorvane::online::security {

namespace kp01 {
using api::Color;
using api::FieldDef;
using api::Intensity;
using api::Protection;
namespace hf = common::header_fields;

// Entries with a name take space in the symbolic buffer; those without one are fixed texts on the
// screen only. The twelve named entries, six of them from the shared header and one the message
// line, must keep the order of the members of Koopr1a. The col value is the first data position,
// with the attribute byte just before it: the label at column 6 with width 13 ends at 18, the
// attribute takes 19 and the input starts at 20. UA-PASSWORD is dark, so what is typed there does
// not appear.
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
     .initial = "Add a new user"},
    {.row = 8,
     .col = 6,
     .width = 13,
     .protection = Protection::kProtected,
     .color = Color::kTurquoise,
     .initial = "First Name :"},
    {.name = "UA-FIRST-NAME",
     .row = 8,
     .col = 20,
     .width = 20,
     .protection = Protection::kInput,
     .color = Color::kGreen,
     .initial_cursor = true},
    {.row = 8,
     .col = 44,
     .width = 12,
     .protection = Protection::kProtected,
     .color = Color::kTurquoise,
     .initial = "Last Name :"},
    {.name = "UA-LAST-NAME",
     .row = 8,
     .col = 57,
     .width = 20,
     .protection = Protection::kInput,
     .color = Color::kGreen},
    {.row = 11,
     .col = 6,
     .width = 13,
     .protection = Protection::kProtected,
     .color = Color::kTurquoise,
     .initial = "User ID    :"},
    {.name = "UA-USER-ID",
     .row = 11,
     .col = 20,
     .width = 8,
     .protection = Protection::kInput,
     .color = Color::kGreen},
    {.row = 11,
     .col = 30,
     .width = 8,
     .protection = Protection::kProtected,
     .color = Color::kBlue,
     .initial = "(8 Char)"},
    {.row = 11,
     .col = 44,
     .width = 12,
     .protection = Protection::kProtected,
     .color = Color::kTurquoise,
     .initial = "Password  :"},
    {.name = "UA-PASSWORD",
     .row = 11,
     .col = 57,
     .width = 8,
     .protection = Protection::kInput,
     .intensity = Intensity::kDark,
     .color = Color::kGreen},
    {.row = 11,
     .col = 67,
     .width = 8,
     .protection = Protection::kProtected,
     .color = Color::kBlue,
     .initial = "(8 Char)"},
    {.row = 14,
     .col = 6,
     .width = 13,
     .protection = Protection::kProtected,
     .color = Color::kTurquoise,
     .initial = "User Type  :"},
    {.name = "UA-USER-TYPE",
     .row = 14,
     .col = 20,
     .width = 1,
     .protection = Protection::kInput,
     .color = Color::kGreen},
    {.row = 14,
     .col = 23,
     .width = 30,
     .protection = Protection::kProtected,
     .color = Color::kBlue,
     .initial = "(A=Admin, U=User)"},
    hf::kMessageLine,
    {.row = 23,
     .col = 1,
     .width = 40,
     .protection = Protection::kProtected,
     .color = Color::kYellow,
     .initial = "ENTER=Add User  F3=Back  F4=Clear"},
};
}  // namespace kp01

// The map couples its name with the field table, so a change to kFields changes both the screen
// and the buffer length computed from it.
inline constexpr api::MapDef kKoopr1a{"KOOPR1A", kp01::kFields};
// The map set holds this one map. As inline constants these definitions can be included in several
// sources and still be one object each.
inline constexpr api::MapDef kKoopr01Maps[] = {kKoopr1a};
inline constexpr api::MapSetDef kKoopr01{"KOOPR01", kKoopr01Maps};

// The symbolic buffer of KOOPR1A.
struct Koopr1a {
  // The prefix and the header together take the first 162 bytes. The 8 given to ScreenHeader is
  // the width of the time field and must agree with hf::Time(8) in the field table.
  common::BufferPrefix prefix;
  common::ScreenHeader<8> header;
  // Each MapField puts 7 bytes of control data before its text, so a 20-character field takes 27
  // bytes and the one-character user type takes 8.
  common::MapField<20> ua_first_name;
  common::MapField<20> ua_last_name;
  common::MapField<8> ua_user_id;
  common::MapField<8> ua_password;
  common::MapField<1> ua_user_type;
  common::MapField<78> scr_message;
};
// Checks the structure and the field table separately against 339, so widening a field in only one
// of them stops the build.
static_assert(sizeof(Koopr1a) == 339 && api::BufferLength(kKoopr1a) == 339);
// The total alone would not notice two members that changed places. Here the text offset of each
// member is compared with the map, so the list must follow the order of the named fields in
// kFields.
static_assert(common::MatchesMap(kKoopr1a, {
                                               offsetof(Koopr1a, header.hdr_tranid.data),
                                               offsetof(Koopr1a, header.hdr_title_1.data),
                                               offsetof(Koopr1a, header.hdr_date.data),
                                               offsetof(Koopr1a, header.hdr_program.data),
                                               offsetof(Koopr1a, header.hdr_title_2.data),
                                               offsetof(Koopr1a, header.hdr_time.data),
                                               offsetof(Koopr1a, ua_first_name.data),
                                               offsetof(Koopr1a, ua_last_name.data),
                                               offsetof(Koopr1a, ua_user_id.data),
                                               offsetof(Koopr1a, ua_password.data),
                                               offsetof(Koopr1a, ua_user_type.data),
                                               offsetof(Koopr1a, scr_message.data),
                                           }));

// The offsets are also pinned as plain numbers, which catches a change made to the structure and
// the table alike. The first is the 162 bytes of prefix and header plus 7 control bytes.
static_assert(offsetof(Koopr1a, ua_first_name.data) == 169);
static_assert(offsetof(Koopr1a, ua_last_name.data) == 196);
// From 196, 20 characters of last name and 7 control bytes lead to 223.
static_assert(offsetof(Koopr1a, ua_user_id.data) == 223);
static_assert(offsetof(Koopr1a, ua_password.data) == 238);
static_assert(offsetof(Koopr1a, ua_user_type.data) == 253);
// The last text starts at 261 and is 78 bytes long, which ends exactly at 339.
static_assert(offsetof(Koopr1a, scr_message.data) == 261);

}  // namespace quorvane::online::security
