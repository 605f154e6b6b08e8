// Delete-user screen: map KOOPR3A in map set KOOPR03. The field table is the
// single source of the physical screen and of the 324-byte symbolic buffer.
// The names and type are shown from the record and cannot be typed over.
#pragma once

#include <cstddef>

#include "app/common/screen_buffer.h"
#include "app/common/screen_fields.h"
#include "app/common/screen_header.h"
#include "app/platform/api/bms.h"

namespace quorvane::online::security {

namespace kp03 {
using api::Color;
using common::Input;
using common::KeyLegend;
using common::Label;
using common::Output;
using common::Separator;
using common::Title;
namespace hf = common::header_fields;

// Describes the delete-user screen twice, as a field table and as the struct a program reads and
// writes, and has the compiler check that the two agree. The table is wrapped in a map and the map
// in a map set, both of which a program names in its definition. The struct follows the table's
// data-carrying fields in table order; labels, the separator and the key legend have no member. A
// change to a field's order or length therefore has to be made in the table, the struct and the
// asserted offsets together.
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
    Title(4, 20, "Delete a user", Color::kTurquoise),
    Label(6, 6, 16, "Enter User ID :"),
    Input("UA-USER-ID", 6, 23, 8, {.cursor = true}),
    Label(6, 33, "(8 Char)", Color::kBlue),
    Separator(8, 6, 70),
    Label(10, 6, 13, "First Name :"),
    Output("UA-FIRST-NAME", 10, 20, 20, {.color = Color::kNeutral}),
    Label(10, 44, 12, "Last Name :"),
    Output("UA-LAST-NAME", 10, 57, 20, {.color = Color::kNeutral}),
    Label(13, 6, 13, "User Type  :"),
    Output("UA-USER-TYPE", 13, 20, 1, {.color = Color::kNeutral}),
    Label(13, 23, 30, "(A=Admin, U=User)", Color::kBlue),
    hf::kMessageLine,
    KeyLegend(70, "ENTER=Fetch  F3=Back  F4=Clear  F5=Delete  F12=Cancel"),
};
}  // namespace kp03

inline constexpr api::MapDef kKoopr3a{"KOOPR3A", kp03::kFields};
inline constexpr api::MapDef kKoopr03Maps[] = {kKoopr3a};
inline constexpr api::MapSetDef kKoopr03{"KOOPR03", kKoopr03Maps};

// The symbolic buffer of KOOPR3A.
struct Koopr3a {
  // The prefix and header together take 162 bytes: the user id's data starts at 169, after the 7
  // bytes that come before it in its own field.
  common::BufferPrefix prefix;
  common::ScreenHeader<8> header;
  common::MapField<8> ua_user_id;
  common::MapField<20> ua_first_name;
  common::MapField<20> ua_last_name;
  common::MapField<1> ua_user_type;
  common::MapField<78> scr_message;
};
// The message data starts at 246 and is 78 bytes long, so the buffer ends at 324 with no padding
// after it.
static_assert(sizeof(Koopr3a) == 324 && api::BufferLength(kKoopr3a) == 324);
// One offset for each of the 11 data fields, in table order; swapping two members or two table
// rows stops the build.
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

// Each data area starts 7 bytes after the previous one ends: 169 + 8 + 7 = 184, 184 + 20 + 7 =
// 211, 211 + 20 + 7 = 238, 238 + 1 + 7 = 246.
static_assert(offsetof(Koopr3a, ua_user_id.data) == 169);
static_assert(offsetof(Koopr3a, ua_first_name.data) == 184);
static_assert(offsetof(Koopr3a, ua_last_name.data) == 211);
static_assert(offsetof(Koopr3a, ua_user_type.data) == 238);
static_assert(offsetof(Koopr3a, scr_message.data) == 246);

}  // namespace quorvane::online::security
