// Transaction add screen: map KOPST2A in map set KOPST02. The account id or
// card number at the top, the transaction's fields below it, the
// confirmation, the message line and the key legend. The field table is the
// single source of the physical screen and of the symbolic buffer.
#pragma once

#include <cstddef>

#include "app/common/screen_buffer.h"
#include "app/common/screen_fields.h"
#include "app/common/screen_header.h"
#include "app/platform/api/bms.h"

namespace quorvane::online::transaction {

namespace kt02 {
using api::Color;
using common::Input;
using common::KeyLegend;
using common::Label;
using common::Separator;
using common::Title;
namespace hf = common::header_fields;

// Order matters here: the named fields must stand in the order of the members of Kopst2a, while
// the labels have no member there. Within a row a field takes one column more than its length, so
// the 12-character label at column 1 of row 5 lets TA-ACCT-ID start at 1 + 12 + 1 = 14. A longer
// label or input has to move what follows it on the row.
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
    Title(3, "Add Transaction", Color::kNeutral),
    Label(5, 1, "Account ID :"),
    Input("TA-ACCT-ID", 5, 14, 11, {.bright = true, .cursor = true}),
    Label(5, 28, "or Card Number :"),
    Input("TA-CARD-NUM", 5, 45, 16, {.bright = true}),
    Separator(6, 1, 78, Color::kNeutral),
    Label(8, 1, "Type Code  :"),
    Input("TA-TYPE-CD", 8, 14, 2),
    Label(8, 19, "Category :"),
    Input("TA-CATEGORY", 8, 30, 4),
    Label(8, 37, "Source :"),
    Input("TA-SOURCE", 8, 46, 10),
    Label(10, 1, "Description:"),
    Input("TA-DESC", 10, 14, 60),
    Label(12, 1, "Amount     :"),
    Input("TA-AMOUNT", 12, 14, 12),
    Label(12, 29, "Orig Date :"),
    Input("TA-ORIG-DATE", 12, 41, 10),
    Label(12, 54, "Proc Date :"),
    Input("TA-PROC-DATE", 12, 66, 10),
    Label(13, 14, "(-99999999.99)", Color::kBlue),
    Label(13, 41, "(YYYY-MM-DD)", Color::kBlue),
    Label(13, 66, "(YYYY-MM-DD)", Color::kBlue),
    Label(15, 1, "Merchant ID:"),
    Input("TA-MERCHANT-ID", 15, 14, 9),
    Label(15, 26, "Merchant Name :"),
    Input("TA-MERCHANT-NAME", 15, 42, 30),
    Label(17, 1, "Merchant City :"),
    Input("TA-MERCHANT-CITY", 17, 17, 25),
    Label(17, 45, "Merchant Zip :"),
    Input("TA-MERCHANT-ZIP", 17, 60, 10),
    Label(19, 1, "You are about to add this transaction. Please confirm :", Color::kNeutral),
    Input("TA-CONFIRM", 19, 58, 1),
    Label(19, 61, "(Y/N)"),
    hf::kMessageLine,
    KeyLegend(60, "ENTER=Continue  F3=Back"),
};
}  // namespace kt02

inline constexpr api::MapDef kKopst2a{"KOPST2A", kt02::kFields};
inline constexpr api::MapDef kKopst02Maps[] = {kKopst2a};
// The program exports the address of this definition through quorvane_mapsets, and its ProgramDef
// names the same set and map.
inline constexpr api::MapSetDef kKopst02{"KOPST02", kKopst02Maps};

// The symbolic buffer of KOPST2A.
struct Kopst2a {
  common::BufferPrefix prefix;
  // The 8 has to agree with hf::Time(8) in the table, since it sets the length of the time field.
  common::ScreenHeader<8> header;
  // Either this or the card number is enough. Once the cross-reference is read, both fields are
  // overwritten from it, so the screen shows the resolved pair.
  common::MapField<11> ta_acct_id;
  common::MapField<16> ta_card_num;
  common::MapField<2> ta_type_cd;
  common::MapField<4> ta_category;
  common::MapField<10> ta_source;
  common::MapField<60> ta_desc;
  // Twelve places fit a sign, 8 integer digits, the point and 2 decimals, the same 8 that
  // CheckAmount is given. A positive amount is a charge: with a balance of 950.00 and a limit of
  // 1000.00, 50.00 passes and 50.01 is refused.
  common::MapField<12> ta_amount;
  // CheckDate and PutTimestamp accept exactly 10 characters, so another width for either date does
  // not compile.
  common::MapField<10> ta_orig_date;
  common::MapField<10> ta_proc_date;
  common::MapField<9> ta_merchant_id;
  common::MapField<30> ta_merchant_name;
  common::MapField<25> ta_merchant_city;
  common::MapField<10> ta_merchant_zip;
  // Looked at only after the other fields, the account and the credit check hold. A "y" counts as
  // "Y"; anything else, "N" included, brings the prompt again.
  common::MapField<1> ta_confirm;
  common::MapField<78> scr_message;
};
// Equal sizes alone don't prove the layout: exchanging ta_type_cd (2) and ta_category (4) would
// keep the total, which is why the offsets are compared next.
static_assert(sizeof(Kopst2a) == api::BufferLength(kKopst2a));
// One offset for each named field, in table order, header first. A new input needs its table
// entry, its member and its offset at the same position.
static_assert(common::MatchesMap(
    kKopst2a,
    {
        offsetof(Kopst2a, header.hdr_tranid.data),  offsetof(Kopst2a, header.hdr_title_1.data),
        offsetof(Kopst2a, header.hdr_date.data),    offsetof(Kopst2a, header.hdr_program.data),
        offsetof(Kopst2a, header.hdr_title_2.data), offsetof(Kopst2a, header.hdr_time.data),
        offsetof(Kopst2a, ta_acct_id.data),         offsetof(Kopst2a, ta_card_num.data),
        offsetof(Kopst2a, ta_type_cd.data),         offsetof(Kopst2a, ta_category.data),
        offsetof(Kopst2a, ta_source.data),          offsetof(Kopst2a, ta_desc.data),
        offsetof(Kopst2a, ta_amount.data),          offsetof(Kopst2a, ta_orig_date.data),
        offsetof(Kopst2a, ta_proc_date.data),       offsetof(Kopst2a, ta_merchant_id.data),
        offsetof(Kopst2a, ta_merchant_name.data),   offsetof(Kopst2a, ta_merchant_city.data),
        offsetof(Kopst2a, ta_merchant_zip.data),    offsetof(Kopst2a, ta_confirm.data),
        offsetof(Kopst2a, scr_message.data),
    }));

}  // namespace quorvane::online::transaction
