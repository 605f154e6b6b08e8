// Card view screen: map KOPLS1A in map set KOPLS01. The two keys at the top
// (account id and card number), the card's fields below them, the message
// line and the key legend. The field table is the single source of the
// physical screen and of the 387-byte symbolic buffer. The card update's
// screen keeps these places and names, with its own prefix.
#pragma once

#include <cstddef>

#include "app/common/screen_buffer.h"
#include "app/common/screen_fields.h"
#include "app/common/screen_header.h"
#include "app/platform/api/bms.h"

namespace quorvane::online::card {

namespace kc01 {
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
    Title(3, "View Credit Card", Color::kNeutral),
    Label(5, 6, "Account ID   :"),
    Input("CV-ACCT-ID", 5, 22, 11, {.bright = true, .numeric = true, .cursor = true}),
    Label(5, 40, "(11 digits)", Color::kBlue),
    Label(6, 6, "Card Number  :"),
    Input("CV-CARD-NUM", 6, 22, 16, {.bright = true, .numeric = true}),
    Label(6, 40, "(16 digits)", Color::kBlue),
    Separator(8, 1, 78, Color::kNeutral),
    Label(10, 6, "Name on card :"),
    Output("CV-EMBOSSED-NAME", 10, 22, 50),
    Label(12, 6, "Card active  :"),
    Output("CV-ACTIVE-STATUS", 12, 22, 1),
    Label(12, 25, "(Y/N)", Color::kBlue),
    Label(14, 6, "Issued       :"),
    Output("CV-ISSUE-DATE", 14, 22, 10),
    Label(14, 40, "Expires :"),
    Output("CV-EXPIRY-DATE", 14, 50, 10),
    hf::kMessageLine,
    KeyLegend("ENTER=Look up  F3=Back"),
};
}  // namespace kc01

inline constexpr api::MapDef kKopls1a{"KOPLS1A", kc01::kFields};
inline constexpr api::MapDef kKopls01Maps[] = {kKopls1a};
inline constexpr api::MapSetDef kKopls01{"KOPLS01", kKopls01Maps};

// The symbolic buffer of KOPLS1A. cv_acct_id and cv_card_num are typed;
// the four after them are the card's fields.
struct Kopls1a {
  common::BufferPrefix prefix;
  common::ScreenHeader<8> header;
  common::MapField<11> cv_acct_id;
  common::MapField<16> cv_card_num;
  common::MapField<50> cv_embossed_name;
  common::MapField<1> cv_active_status;
  common::MapField<10> cv_issue_date;
  common::MapField<10> cv_expiry_date;
  common::MapField<78> scr_message;
};
static_assert(sizeof(Kopls1a) == 387 && api::BufferLength(kKopls1a) == 387);
static_assert(common::MatchesMap(kKopls1a, {
                                               offsetof(Kopls1a, header.hdr_tranid.data),
                                               offsetof(Kopls1a, header.hdr_title_1.data),
                                               offsetof(Kopls1a, header.hdr_date.data),
                                               offsetof(Kopls1a, header.hdr_program.data),
                                               offsetof(Kopls1a, header.hdr_title_2.data),
                                               offsetof(Kopls1a, header.hdr_time.data),
                                               offsetof(Kopls1a, cv_acct_id.data),
                                               offsetof(Kopls1a, cv_card_num.data),
                                               offsetof(Kopls1a, cv_embossed_name.data),
                                               offsetof(Kopls1a, cv_active_status.data),
                                               offsetof(Kopls1a, cv_issue_date.data),
                                               offsetof(Kopls1a, cv_expiry_date.data),
                                               offsetof(Kopls1a, scr_message.data),
                                           }));

}  // namespace quorvane::online::card
