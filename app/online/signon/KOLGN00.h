// Sign-on screen: map KOLGN0A in map set KOLGN00. The field table is the
// single source of the physical screen and of the 308-byte symbolic buffer.
#pragma once

#include <cstddef>

#include "app/common/screen_buffer.h"
#include "app/common/screen_fields.h"
#include "app/common/screen_header.h"
#include "app/platform/api/bms.h"

namespace quorvane::online::signon {

namespace kl00 {
using api::Color;
using common::Input;
using common::KeyLegend;
using common::Label;
using common::Output;
using common::Title;
namespace hf = common::header_fields;

// Order matters here: the named entries, from the header's through SGN-APPLID to the message line,
// must come in the same order as the members of Kolgn0a, while labels, the title and the key
// legend have no member there. The time width of 9 has to agree with ScreenHeader<9>.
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
    hf::Time(9),
    Title(4, 45, "Sign on to the Quorvane credit card system", Color::kTurquoise),
    Label(6, 28, "APPLID:", Color::kBlue),
    Output("SGN-APPLID", 6, 37, 8, {.color = Color::kTurquoise}),
    Label(7, 28, "SYSID :", Color::kBlue),
    Output("SGN-SYSID", 7, 37, 8, {.color = Color::kTurquoise}),
    Label(10, 20, 15, "User ID     :"),
    Input("SGN-USER-ID", 10, 37, 8, {.cursor = true}),
    Label(10, 47, 12, "(8 Char)", Color::kBlue),
    Label(12, 20, 15, "Password    :"),
    Input("SGN-PASSWORD", 12, 37, 8, {.dark = true}),
    Label(12, 47, 12, "(8 Char)", Color::kBlue),
    hf::kMessageLine,
    KeyLegend(40, "ENTER=Sign on  F3=Exit"),
};
}  // namespace kl00

inline constexpr api::MapDef kKolgn0a{"KOLGN0A", kl00::kFields};
inline constexpr api::MapDef kKolgn00Maps[] = {kKolgn0a};
// Used twice by KOLGN00R: in its program definition and, by address, in the null-ended list that
// quorvane_mapsets returns.
inline constexpr api::MapSetDef kKolgn00{"KOLGN00", kKolgn00Maps};

// The symbolic buffer of KOLGN0A.
struct Kolgn0a {
  common::BufferPrefix prefix;
  common::ScreenHeader<9> header;
  // Filled anew, like sgn_sysid, before each send of the screen.
  common::MapField<8> sgn_applid;
  common::MapField<8> sgn_sysid;
  // Typed in any case; the program works on an upper-case copy, which is also the key for reading
  // USRSEC.
  common::MapField<8> sgn_user_id;
  // Zeroed before each send, so a refused password has to be typed again in full.
  common::MapField<8> sgn_password;
  common::MapField<78> scr_message;
};
// Widening a field in only the table or only the struct stops the build here.
static_assert(sizeof(Kolgn0a) == 308 && api::BufferLength(kKolgn0a) == 308);
// The total alone misses a reordering: with sgn_user_id and sgn_password swapped in the struct the
// size is still 308, but their offsets no longer fit the table. List the offsets in table order.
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
