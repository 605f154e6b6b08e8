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
    {"", 4, 17, 45, Protection::kProtected, Intensity::kBright, Color::kTurquoise,
     "Sign on to the Quorvane credit card system"},
    {"", 6, 28, 7, Protection::kProtected, Intensity::kNormal, Color::kBlue, "APPLID:"},
    {"SGN-APPLID", 6, 37, 8, Protection::kProtected, Intensity::kNormal, Color::kTurquoise},
    {"", 7, 28, 7, Protection::kProtected, Intensity::kNormal, Color::kBlue, "SYSID :"},
    {"SGN-SYSID", 7, 37, 8, Protection::kProtected, Intensity::kNormal, Color::kTurquoise},
    {"", 10, 20, 15, Protection::kProtected, Intensity::kNormal, Color::kTurquoise,
     "User ID     :"},
    {"SGN-USER-ID",
     10,
     37,
     8,
     Protection::kInput,
     Intensity::kNormal,
     Color::kGreen,
     {},
     false,
     true},
    {"", 10, 47, 12, Protection::kProtected, Intensity::kNormal, Color::kBlue, "(8 Char)"},
    {"", 12, 20, 15, Protection::kProtected, Intensity::kNormal, Color::kTurquoise,
     "Password    :"},
    {"SGN-PASSWORD", 12, 37, 8, Protection::kInput, Intensity::kDark, Color::kGreen},
    {"", 12, 47, 12, Protection::kProtected, Intensity::kNormal, Color::kBlue, "(8 Char)"},
    {"SCR-MESSAGE", 21, 1, 78, Protection::kProtected, Intensity::kBright, Color::kRed},
    {"", 23, 1, 40, Protection::kProtected, Intensity::kNormal, Color::kYellow,
     "ENTER=Sign on  F3=Exit"},
};
inline constexpr api::MapDef kKolgn0a{"KOLGN0A", kKolgn0aFields};
inline constexpr api::MapDef kKolgn00Maps[] = {kKolgn0a};
inline constexpr api::MapSetDef kKolgn00{"KOLGN00", kKolgn00Maps};

// The symbolic buffer of KOLGN0A.
struct Kolgn0a {
  common::BufferPrefix prefix;
  common::ScreenHeader<9> header;
  common::MapField<8> sgn_applid;
  common::MapField<8> sgn_sysid;
  common::MapField<8> sgn_user_id;
  common::MapField<8> sgn_password;
  common::MapField<78> scr_message;
};
static_assert(sizeof(Kolgn0a) == 308 && api::BufferLength(kKolgn0a) == 308);
static_assert(offsetof(Kolgn0a, sgn_user_id.data) == api::DataOffset(kKolgn0a, "SGN-USER-ID"));
static_assert(offsetof(Kolgn0a, sgn_password.data) == api::DataOffset(kKolgn0a, "SGN-PASSWORD"));
static_assert(offsetof(Kolgn0a, scr_message.data) == api::DataOffset(kKolgn0a, "SCR-MESSAGE"));
static_assert(offsetof(Kolgn0a, header.hdr_time.data) == api::DataOffset(kKolgn0a, "HDR-TIME"));

}  // namespace quorvane::online::signon
