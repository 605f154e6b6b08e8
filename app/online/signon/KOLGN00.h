// Sign-on screen: map KOLGN0A in map set KOLGN00. The field table is the
// single source of the physical screen and of the 308-byte symbolic buffer.
#pragma once

#include <cstddef>

#include "app/common/screen_buffer.h"
#include "app/common/screen_header.h"
#include "app/platform/api/bms.h"

namespace quorvane::online::signon {

using api::Color;
using api::FieldDef;
using api::Intensity;
using api::Protection;
namespace hf = common::header_fields;

// Lays out the sign-on screen twice, as a table of positioned fields and as a struct the program
// reads and fills, and has the compiler check that the two agree. Table entries with a name have a
// member in the struct, in the same order, while unnamed labels exist on the screen alone.
// KOLGN00R takes the typed user id and password out of the struct and sends its answers through
// the same storage. Adding or reordering a named field therefore means changing the table, the
// struct and the offset list together.
inline constexpr FieldDef kKolgn0aFields[] = {
    hf::kTranLabel,
    hf::kTranid,
    hf::kTitle1Field,
    hf::kDateLabel,
    hf::kDate,
    hf::kProgLabel,
    hf::kProgram,
    hf::kTitle2Field,
    hf::kTimeLabel,
    hf::Time(9),
    {.row = 4,
     .col = 17,
     .width = 45,
     .protection = Protection::kProtected,
     .intensity = Intensity::kBright,
     .color = Color::kTurquoise,
     .initial = "Sign on to the Quorvane credit card system"},
    {.row = 6,
     .col = 28,
     .width = 7,
     .protection = Protection::kProtected,
     .color = Color::kBlue,
     .initial = "APPLID:"},
    {.name = "SGN-APPLID",
     .row = 6,
     .col = 37,
     .width = 8,
     .protection = Protection::kProtected,
     .color = Color::kTurquoise},
    {.row = 7,
     .col = 28,
     .width = 7,
     .protection = Protection::kProtected,
     .color = Color::kBlue,
     .initial = "SYSID :"},
    {.name = "SGN-SYSID",
     .row = 7,
     .col = 37,
     .width = 8,
     .protection = Protection::kProtected,
     .color = Color::kTurquoise},
    {.row = 10,
     .col = 20,
     .width = 15,
     .protection = Protection::kProtected,
     .color = Color::kTurquoise,
     .initial = "User ID     :"},
    {.name = "SGN-USER-ID",
     .row = 10,
     .col = 37,
     .width = 8,
     .protection = Protection::kInput,
     .color = Color::kGreen,
     .initial_cursor = true},
    {.row = 10,
     .col = 47,
     .width = 12,
     .protection = Protection::kProtected,
     .color = Color::kBlue,
     .initial = "(8 Char)"},
    {.row = 12,
     .col = 20,
     .width = 15,
     .protection = Protection::kProtected,
     .color = Color::kTurquoise,
     .initial = "Password    :"},
    {.name = "SGN-PASSWORD",
     .row = 12,
     .col = 37,
     .width = 8,
     .protection = Protection::kInput,
     .intensity = Intensity::kDark,
     .color = Color::kGreen},
    {.row = 12,
     .col = 47,
     .width = 12,
     .protection = Protection::kProtected,
     .color = Color::kBlue,
     .initial = "(8 Char)"},
    hf::kMessageLine,
    {.row = 23,
     .col = 1,
     .width = 40,
     .protection = Protection::kProtected,
     .color = Color::kYellow,
     .initial = "ENTER=Sign on  F3=Exit"},
};
inline constexpr api::MapDef kKolgn0a{"KOLGN0A", kKolgn0aFields};
// Holds its own copy of the map, so the map above must be complete before this line.
inline constexpr api::MapDef kKolgn00Maps[] = {kKolgn0a};
// The module's quorvane_mapsets hands out the address of this object, which static storage keeps
// valid after the call.
inline constexpr api::MapSetDef kKolgn00{"KOLGN00", kKolgn00Maps};

// The symbolic buffer of KOLGN0A.
struct Kolgn0a {
  common::BufferPrefix prefix;
  // The 9 must equal the width given to hf::Time in the table; a time such as "14:05:09" fills
  // eight columns and leaves one blank.
  common::ScreenHeader<9> header;
  // AssignApplid and AssignSysid take a reference to exactly eight chars, so another width here
  // would not compile.
  common::MapField<8> sgn_applid;
  common::MapField<8> sgn_sysid;
  // Goes back to the terminal as typed, because the program upper-cases into a separate working
  // field.
  common::MapField<8> sgn_user_id;
  // Zeroed before each send of the sign-on screen, so it carries data only from the receive to the
  // check.
  common::MapField<8> sgn_password;
  common::MapField<78> scr_message;
};
static_assert(sizeof(Kolgn0a) == 308 && api::BufferLength(kKolgn0a) == 308);
// Catches what the size alone cannot: swapping sgn_applid and sgn_sysid in the struct keeps 308
// bytes but moves their offsets. The list follows the order of the table's named fields.
static_assert(common::MatchesMap(kKolgn0a, {
                                               offsetof(Kolgn0a, header.hdr_tranid.data),
                                               offsetof(Kolgn0a, header.hdr_title_1.data),
                                               offsetof(Kolgn0a, header.hdr_date.data),
                                               offsetof(Kolgn0a, header.hdr_program.data),
                                               offsetof(Kolgn0a, header.hdr_title_2.data),
                                               offsetof(Kolgn0a, header.hdr_time.data),
                                               offsetof(Kolgn0a, sgn_applid.data),
                                               offsetof(Kolgn0a, sgn_sysid.data),
                                               offsetof(Kolgn0a, sgn_user_id.data),
                                               offsetof(Kolgn0a, sgn_password.data),
                                               offsetof(Kolgn0a, scr_message.data),
                                           }));

}  // namespace quorvane::online::signon
