// Delete-user screen: map KOOPR3A in map set KOOPR03. The field table is the
// single source of the physical screen and of the 324-byte symbolic buffer.
// The names and type are shown from the record and cannot be typed over.
#pragma once

#include <cstddef>

#include "app/common/screen_buffer.h"
#include "app/common/screen_header.h"
#include "app/platform/api/bms.h"

namespace quorvane::online::security {

namespace kp03 {
using api::Color;
using api::FieldDef;
using api::Intensity;
using api::Protection;
namespace hf = common::header_fields;

// Entries with a name take a place in the symbolic buffer, in the order they stand here; the
// unnamed ones are fixed text and take none. A named field that is added, moved or resized
// therefore needs the same change in Koopr3a and in the offsets asserted below. Of the fields
// spelled out here, UA-USER-ID alone takes input.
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
     .initial = "Delete a user"},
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
     .protection = Protection::kProtected,
     .color = Color::kNeutral},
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
     .protection = Protection::kProtected,
     .color = Color::kNeutral},
    {.row = 13,
     .col = 6,
     .width = 13,
     .protection = Protection::kProtected,
     .color = Color::kTurquoise,
     .initial = "User Type  :"},
    {.name = "UA-USER-TYPE",
     .row = 13,
     .col = 20,
     .width = 1,
     .protection = Protection::kProtected,
     .color = Color::kNeutral},
    {.row = 13,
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
     .initial = "ENTER=Fetch  F3=Back  F4=Clear  F5=Delete  F12=Cancel"},
};
}  // namespace kp03

inline constexpr api::MapDef kKoopr3a{"KOOPR3A", kp03::kFields};
inline constexpr api::MapDef kKoopr03Maps[] = {kKoopr3a};
// quorvane_mapsets hands out the address of this object in a null-ended list, so it has to live as
// long as the program does, which a constant at namespace scope ensures.
inline constexpr api::MapSetDef kKoopr03{"KOOPR03", kKoopr03Maps};

// The symbolic buffer of KOOPR3A.
struct Koopr3a {
  // Prefix and header together fill bytes 0 to 161; the data of the first field after them starts
  // at 169, behind 7 bytes of its own.
  common::BufferPrefix prefix;
  // The 8 is the width of the time field and must agree with hf::Time(8) in the table.
  common::ScreenHeader<8> header;
  common::MapField<8> ua_user_id;
  // ENTER blanks both names and the type before the lookup, so a failed lookup does not leave an
  // earlier user's details beside the new id.
  common::MapField<20> ua_first_name;
  common::MapField<20> ua_last_name;
  common::MapField<1> ua_user_type;
  // The program sets the colour here as well as the text: green after a delete, 0 for the screen's
  // default when the delete itself fails.
  common::MapField<78> scr_message;
};
// Checks both sides of the layout, the struct and the length worked out from the table, so a field
// added to one of them alone stops the build.
static_assert(sizeof(Koopr3a) == 324 && api::BufferLength(kKoopr3a) == 324);
// The total length cannot show two fields of equal width in the wrong order. Swapping the first
// and last name in the struct would keep 324 bytes but move their offsets to 211 and 184, against
// the table's order.
static_assert(common::MatchesMap(kKoopr3a, {
                                               offsetof(Koopr3a, header.hdr_tranid.data),
                                               offsetof(Koopr3a, header.hdr_title_1.data),
                                               offsetof(Koopr3a, header.hdr_date.data),
                                               offsetof(Koopr3a, header.hdr_program.data),
                                               offsetof(Koopr3a, header.hdr_title_2.data),
                                               offsetof(Koopr3a, header.hdr_time.data),
                                               offsetof(Koopr3a, ua_user_id.data),
                                               offsetof(Koopr3a, ua_first_name.data),
                                               offsetof(Koopr3a, ua_last_name.data),
                                               offsetof(Koopr3a, ua_user_type.data),
                                               offsetof(Koopr3a, scr_message.data),
                                           }));

// Each data offset is the one before plus that field's width plus 7: 169 + 8 + 7 = 184, 184 + 20 +
// 7 = 211, 211 + 20 + 7 = 238 and 238 + 1 + 7 = 246. The message's 78 bytes then end at 324.
static_assert(offsetof(Koopr3a, ua_user_id.data) == 169);
static_assert(offsetof(Koopr3a, ua_first_name.data) == 184);
static_assert(offsetof(Koopr3a, ua_last_name.data) == 211);
static_assert(offsetof(Koopr3a, ua_user_type.data) == 238);
static_assert(offsetof(Koopr3a, scr_message.data) == 246);

}  // namespace quorvane::online::security
