// Update-user screen: map KOOPR2A in map set KOOPR02. The field table is the
// single source of the physical screen and of the 339-byte symbolic buffer.
// The password field never shows the stored password.
#pragma once

#include <cstddef>

#include "app/common/screen_buffer.h"
#include "app/common/screen_fields.h"
#include "app/common/screen_header.h"
#include "app/platform/api/bms.h"

namespace quorvane::online::security {

namespace kp02 {
using api::Color;
using common::Input;
using common::KeyLegend;
using common::Label;
using common::Separator;
using common::Title;
namespace hf = common::header_fields;

// Describes the update-user screen twice, as a table of positioned fields and as a struct laid
// over the buffer that the program reads and fills. The table feeds the map and map set
// definitions, and the program works on the struct's members. Compile-time checks tie the two
// together, so a named field must be added, resized or moved in both places at once.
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
    Title(4, 20, "Update a user", Color::kTurquoise),
    Label(6, 6, 16, "Enter User ID :"),
    Input("UA-USER-ID", 6, 23, 8, {.cursor = true}),
    Label(6, 33, "(8 Char)", Color::kBlue),
    Separator(8, 6, 70),
    Label(10, 6, 13, "First Name :"),
    Input("UA-FIRST-NAME", 10, 20, 20),
    Label(10, 44, 12, "Last Name :"),
    Input("UA-LAST-NAME", 10, 57, 20),
    Label(13, 6, 13, "Password   :"),
    Input("UA-PASSWORD", 13, 20, 8, {.dark = true}),
    Label(13, 30, "(8 Char)", Color::kBlue),
    Label(16, 6, 13, "User Type  :"),
    Input("UA-USER-TYPE", 16, 20, 1),
    Label(16, 23, 30, "(A=Admin, U=User)", Color::kBlue),
    hf::kMessageLine,
    KeyLegend(70, "ENTER=Fetch  F3=Save&Exit  F4=Clear  F5=Save  F12=Cancel"),
};
}  // namespace kp02

inline constexpr api::MapDef kKoopr2a{"KOOPR2A", kp02::kFields};
inline constexpr api::MapDef kKoopr02Maps[] = {kKoopr2a};
// The map set that KOOPR02R names in its program definition and exports by address.
inline constexpr api::MapSetDef kKoopr02{"KOOPR02", kKoopr02Maps};

// The symbolic buffer of KOOPR2A.
struct Koopr2a {
  common::BufferPrefix prefix;
  // The 8 is the width of the time field and has to agree with hf::Time(8) in the table.
  common::ScreenHeader<8> header;
  common::MapField<8> ua_user_id;
  common::MapField<20> ua_first_name;
  common::MapField<20> ua_last_name;
  // ENTER leaves this blank and a save rejects a blank password, so it must be typed before each
  // save that follows a fetch.
  common::MapField<8> ua_password;
  common::MapField<1> ua_user_type;
  common::MapField<78> scr_message;
};
// Catches padding in the struct as well as a width changed on one side only.
static_assert(sizeof(Koopr2a) == 339 && api::BufferLength(kKoopr2a) == 339);
// Offsets are listed in the table's order of named fields; labels, separators and the key legend
// have no member and are left out.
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

// Each field puts 7 bytes ahead of its data, so the next data offset is this one plus the width
// plus 7: 169 + 8 + 7 = 184, then 184 + 20 + 7 = 211.
static_assert(offsetof(Koopr2a, ua_user_id.data) == 169);
static_assert(offsetof(Koopr2a, ua_first_name.data) == 184);
static_assert(offsetof(Koopr2a, ua_last_name.data) == 211);
static_assert(offsetof(Koopr2a, ua_password.data) == 238);
static_assert(offsetof(Koopr2a, ua_user_type.data) == 253);
// The message is the last field, and 261 + 78 gives the buffer's 339 bytes.
static_assert(offsetof(Koopr2a, scr_message.data) == 261);

}  // namespace quorvane::online::security
