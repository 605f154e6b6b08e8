// Card update screen: map KOPLS2A in map set KOPLS02. The card view's
// places and names with the prefix CU-: the two keys at the top, then the
// card's fields, the embossed name, the active status and the expiry date
// open for typing. The field table is the single source of the physical
// screen and of the 387-byte symbolic buffer.
#pragma once

#include <cstddef>

#include "app/common/screen_buffer.h"
#include "app/common/screen_fields.h"
#include "app/common/screen_header.h"
#include "app/platform/api/bms.h"

namespace quorvane::online::card {

namespace kc02 {
using api::Color;
using common::Input;
using common::KeyLegend;
using common::Label;
using common::Output;
using common::Separator;
using common::Title;
namespace hf = common::header_fields;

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
    Title(3, "Update Credit Card", Color::kNeutral),
    Label(5, 6, "Account ID   :"),
    Input("CU-ACCT-ID", 5, 22, 11, {.bright = true, .numeric = true, .cursor = true}),
    Label(5, 40, "(11 digits)", Color::kBlue),
    Label(6, 6, "Card Number  :"),
    Input("CU-CARD-NUM", 6, 22, 16, {.bright = true, .numeric = true}),
    Label(6, 40, "(16 digits)", Color::kBlue),
    Separator(8, 1, 78, Color::kNeutral),
    Label(10, 6, "Name on card :"),
    Input("CU-EMBOSSED-NAME", 10, 22, 50),
    Label(12, 6, "Card active  :"),
    Input("CU-ACTIVE-STATUS", 12, 22, 1),
    Label(12, 25, "(Y/N)", Color::kBlue),
    Label(14, 6, "Issued       :"),
    Output("CU-ISSUE-DATE", 14, 22, 10),
    Label(14, 40, "Expires :"),
    Input("CU-EXPIRY-DATE", 14, 50, 10),
    Label(14, 62, "(YYYY-MM-DD)", Color::kBlue),
    hf::kMessageLine,
    KeyLegend("ENTER=Check  F3=Back  F5=Save  F12=Cancel"),
};
}  // namespace kc02

inline constexpr api::MapDef kKopls2a{"KOPLS2A", kc02::kFields};
inline constexpr api::MapDef kKopls02Maps[] = {kKopls2a};
inline constexpr api::MapSetDef kKopls02{"KOPLS02", kKopls02Maps};

// The symbolic buffer of KOPLS2A. cu_acct_id and cu_card_num are the keys;
// cu_embossed_name, cu_active_status and cu_expiry_date are typed over the
// card's values; cu_issue_date is shown only.
struct Kopls2a {
  common::BufferPrefix prefix;
  common::ScreenHeader<8> header;
  common::MapField<11> cu_acct_id;
  common::MapField<16> cu_card_num;
  common::MapField<50> cu_embossed_name;
  common::MapField<1> cu_active_status;
  common::MapField<10> cu_issue_date;
  common::MapField<10> cu_expiry_date;
  common::MapField<78> scr_message;
};
static_assert(sizeof(Kopls2a) == 387 && api::BufferLength(kKopls2a) == 387);
static_assert(common::MatchesMap(kKopls2a, {
                                               offsetof(Kopls2a, header.hdr_tranid.data),
                                               offsetof(Kopls2a, header.hdr_title_1.data),
                                               offsetof(Kopls2a, header.hdr_date.data),
                                               offsetof(Kopls2a, header.hdr_program.data),
                                               offsetof(Kopls2a, header.hdr_title_2.data),
                                               offsetof(Kopls2a, header.hdr_time.data),
                                               offsetof(Kopls2a, cu_acct_id.data),
                                               offsetof(Kopls2a, cu_card_num.data),
                                               offsetof(Kopls2a, cu_embossed_name.data),
                                               offsetof(Kopls2a, cu_active_status.data),
                                               offsetof(Kopls2a, cu_issue_date.data),
                                               offsetof(Kopls2a, cu_expiry_date.data),
                                               offsetof(Kopls2a, scr_message.data),
                                           }));

}  // namespace quorvane::online::card
