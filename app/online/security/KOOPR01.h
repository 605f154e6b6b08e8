// Add-user screen: map KOOPR1A in map set KOOPR01. The field table is the
// single source of the physical screen and of the 339-byte symbolic buffer.
#pragma once

#include <cstddef>

#include "app/common/screen_buffer.h"
#include "app/common/screen_fields.h"
#include "app/common/screen_header.h"
#include "app/platform/api/bms.h"

namespace quorvane::online::security {

namespace kp01 {
using api::Color;
using common::Input;
using common::KeyLegend;
using common::Label;
using common::Title;
namespace hf = common::header_fields;

// The order here is both the order of the buffer and the order in which KOOPR01R.cc checks the
// input. The prompt lengths 13 and 12 are one more than their texts, so that each prompt runs up
// to its input: in BMS a position is that of the attribute byte, and 6 + 1 + 13 = 20, 44 + 1 + 12
// = 57. The dark password field keeps the typing off the display, but its data still arrive in the
// buffer.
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
    Title(4, 20, "Add a new user", Color::kTurquoise),
    Label(8, 6, 13, "First Name :"),
    Input("UA-FIRST-NAME", 8, 20, 20, {.cursor = true}),
    Label(8, 44, 12, "Last Name :"),
    Input("UA-LAST-NAME", 8, 57, 20),
    Label(11, 6, 13, "User ID    :"),
    Input("UA-USER-ID", 11, 20, 8),
    Label(11, 30, "(8 Char)", Color::kBlue),
    Label(11, 44, 12, "Password  :"),
    Input("UA-PASSWORD", 11, 57, 8, {.dark = true}),
    Label(11, 67, "(8 Char)", Color::kBlue),
    Label(14, 6, 13, "User Type  :"),
    Input("UA-USER-TYPE", 14, 20, 1),
    Label(14, 23, 30, "(A=Admin, U=User)", Color::kBlue),
    hf::kMessageLine,
    KeyLegend(40, "ENTER=Add User  F3=Back  F4=Clear"),
};
}  // namespace kp01

inline constexpr api::MapDef kKoopr1a{"KOOPR1A", kp01::kFields};
inline constexpr api::MapDef kKoopr01Maps[] = {kKoopr1a};
// The set that KOOPR01R.cc exports to the platform; its ProgramDef names the set and the map
// together.
inline constexpr api::MapSetDef kKoopr01{"KOOPR01", kKoopr01Maps};

// The symbolic buffer of KOOPR1A.
struct Koopr1a {
  // The prefix and the header fill the first 162 bytes, ahead of the fields that belong to this
  // screen.
  common::BufferPrefix prefix;
  common::ScreenHeader<8> header;
  common::MapField<20> ua_first_name;
  common::MapField<20> ua_last_name;
  common::MapField<8> ua_user_id;
  common::MapField<8> ua_password;
  common::MapField<1> ua_user_type;
  // Its colour can be changed at run time: KOOPR01R.cc turns it green after a successful add.
  common::MapField<78> scr_message;
};
// The length adds up as 162 + 27 + 27 + 15 + 15 + 8 + 85 = 339, each field being its characters
// plus 7 bytes.
static_assert(sizeof(Koopr1a) == 339 && api::BufferLength(kKoopr1a) == 339);
// Catches members that are out of step with the table even when the total length is right, for
// instance the user id and the password, both 8 characters long.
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

// These pin the layout to fixed numbers, so a change made to the table and the structure alike
// still stops the build. Each offset is the previous one plus that field's length plus 7: 169 + 20
// + 7 = 196, then 196 + 20 + 7 = 223.
static_assert(offsetof(Koopr1a, ua_first_name.data) == 169);
static_assert(offsetof(Koopr1a, ua_last_name.data) == 196);
static_assert(offsetof(Koopr1a, ua_user_id.data) == 223);
static_assert(offsetof(Koopr1a, ua_password.data) == 238);
static_assert(offsetof(Koopr1a, ua_user_type.data) == 253);
static_assert(offsetof(Koopr1a, scr_message.data) == 261);

}  // namespace quorvane::online::security
