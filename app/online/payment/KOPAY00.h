// Bill payment screen: map KOPAY0A in map set KOPAY00. The account id, its
// current balance, the confirmation, the message line and the key legend.
// The field table is the single source of the physical screen and of the
// symbolic buffer.
#pragma once

#include <cstddef>

#include "app/common/screen_buffer.h"
#include "app/common/screen_fields.h"
#include "app/common/screen_header.h"
#include "app/platform/api/bms.h"

namespace quorvane::online::payment {

namespace ky00 {
using api::Color;
using common::Input;
using common::KeyLegend;
using common::Label;
using common::Output;
using common::Separator;
using common::Title;
namespace hf = common::header_fields;

// Describes the bill payment screen twice and has the compiler hold the two together. The table
// gives the place and width of what is shown, the map and map set wrap it for the platform, and
// the struct is the same data as the program reads and fills it. The named fields must stand in
// the same order in table and struct; labels, separator and legend have no member.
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
    Title(3, "Bill Payment", Color::kNeutral),
    Label(6, 6, "Enter Acct ID :"),
    Input("BP-ACCT-ID", 6, 22, 11, {.bright = true, .cursor = true}),
    Label(6, 36, "(11 digits)", Color::kBlue),
    Separator(8, 6, 68, Color::kNeutral),
    Label(11, 6, "Your current balance is :"),
    Output("BP-CURR-BAL", 11, 32, 14, {.color = Color::kNeutral}),
    Label(15, 6, "Do you want to pay your balance now. Please confirm :", Color::kNeutral),
    Input("BP-CONFIRM", 15, 60, 1),
    Label(15, 63, "(Y/N)"),
    hf::kMessageLine,
    KeyLegend(60, "ENTER=Continue  F3=Back"),
};
}  // namespace ky00

inline constexpr api::MapDef kKopay0a{"KOPAY0A", ky00::kFields};
inline constexpr api::MapDef kKopay00Maps[] = {kKopay0a};
inline constexpr api::MapSetDef kKopay00{"KOPAY00", kKopay00Maps};

// The symbolic buffer of KOPAY0A.
struct Kopay0a {
  common::BufferPrefix prefix;
  // The 8 has to agree with hf::Time(8) in the table.
  common::ScreenHeader<8> header;
  common::MapField<11> bp_acct_id;
  common::MapField<14> bp_curr_bal;
  // The program takes Y in either case and blanks this after reading it, so one Y confirms one
  // ENTER only.
  common::MapField<1> bp_confirm;
  common::MapField<78> scr_message;
};
// Catches a width changed on one side only.
static_assert(sizeof(Kopay0a) == api::BufferLength(kKopay0a));
// Catches what the length cannot: swapping `bp_acct_id` and `bp_curr_bal` keeps the total but
// moves their data. A new named field needs its offset here, in table order.
static_assert(common::MatchesMap(kKopay0a, {
                                               offsetof(Kopay0a, header.hdr_tranid.data),
                                               offsetof(Kopay0a, header.hdr_title_1.data),
                                               offsetof(Kopay0a, header.hdr_date.data),
                                               offsetof(Kopay0a, header.hdr_program.data),
                                               offsetof(Kopay0a, header.hdr_title_2.data),
                                               offsetof(Kopay0a, header.hdr_time.data),
                                               offsetof(Kopay0a, bp_acct_id.data),
                                               offsetof(Kopay0a, bp_curr_bal.data),
                                               offsetof(Kopay0a, bp_confirm.data),
                                               offsetof(Kopay0a, scr_message.data),
                                           }));

}  // namespace quorvane::online::payment
