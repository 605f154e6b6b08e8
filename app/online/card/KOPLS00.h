// Card list screen: map KOPLS0A in map set KOPLS00. The two filters
// (account id, card number) and the page number at the top, seven rows of a
// selection field, account id, card number and active status, the message
// line and the key legend. The field table is the single source of the
// physical screen and of the symbolic buffer.
#pragma once

#include <cstddef>

#include "app/common/screen_buffer.h"
#include "app/common/screen_fields.h"
#include "app/common/screen_header.h"
#include "app/online/list/list_screen.h"
#include "app/platform/api/bms.h"

namespace quorvane::online::card {

inline constexpr std::size_t kCardListRows = 7;

namespace kc00 {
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
    Title(3, "List Credit Cards", Color::kNeutral),
    Label(5, 6, "Account ID  :"),
    Input("CL-ACCT-FILTER", 5, 20, 11, {.bright = true, .numeric = true, .cursor = true}),
    Label(5, 33, "(11 digits, optional)", Color::kBlue),
    Label(5, 63, "Page :"),
    Output("CL-PAGE", 5, 70, 4),
    Label(6, 6, "Card Number :"),
    Input("CL-CARD-FILTER", 6, 20, 16, {.bright = true, .numeric = true}),
    Label(6, 38, "(16 digits, optional)", Color::kBlue),
    Label(8, 10, "Sel"),
    Label(8, 18, "Account ID"),
    Label(8, 36, "Card Number"),
    Label(8, 58, "Active"),
    Separator(9, 10, 3),
    Separator(9, 18, 11),
    Separator(9, 36, 16),
    Separator(9, 58, 6),
    Input("CL-SEL-01", 10, 11, 1),
    Output("CL-ACCT-01", 10, 18, 11),
    Output("CL-CARD-01", 10, 36, 16),
    Output("CL-STATUS-01", 10, 60, 1),
    Input("CL-SEL-02", 11, 11, 1),
    Output("CL-ACCT-02", 11, 18, 11),
    Output("CL-CARD-02", 11, 36, 16),
    Output("CL-STATUS-02", 11, 60, 1),
    Input("CL-SEL-03", 12, 11, 1),
    Output("CL-ACCT-03", 12, 18, 11),
    Output("CL-CARD-03", 12, 36, 16),
    Output("CL-STATUS-03", 12, 60, 1),
    Input("CL-SEL-04", 13, 11, 1),
    Output("CL-ACCT-04", 13, 18, 11),
    Output("CL-CARD-04", 13, 36, 16),
    Output("CL-STATUS-04", 13, 60, 1),
    Input("CL-SEL-05", 14, 11, 1),
    Output("CL-ACCT-05", 14, 18, 11),
    Output("CL-CARD-05", 14, 36, 16),
    Output("CL-STATUS-05", 14, 60, 1),
    Input("CL-SEL-06", 15, 11, 1),
    Output("CL-ACCT-06", 15, 18, 11),
    Output("CL-CARD-06", 15, 36, 16),
    Output("CL-STATUS-06", 15, 60, 1),
    Input("CL-SEL-07", 16, 11, 1),
    Output("CL-ACCT-07", 16, 18, 11),
    Output("CL-CARD-07", 16, 36, 16),
    Output("CL-STATUS-07", 16, 60, 1),
    Label(18, 10, "Type S to view or U to update a card and press ENTER", Color::kNeutral),
    hf::kMessageLine,
    KeyLegend(60, "ENTER=Continue  F3=Back  F7=Backward  F8=Forward"),
};
}  // namespace kc00

inline constexpr api::MapDef kKopls0a{"KOPLS0A", kc00::kFields};
inline constexpr api::MapDef kKopls00Maps[] = {kKopls0a};
inline constexpr api::MapSetDef kKopls00{"KOPLS00", kKopls00Maps};

// One row of KOPLS0A.
struct CardListRow {
  // Takes S or U from the operator. The program clears it before each send unless the selections
  // are being kept.
  common::MapField<1> sel;
  common::MapField<11> acct_id;
  common::MapField<16> card_num;
  // Blank when the account's cross-reference names a card that has no card record.
  common::MapField<1> active_status;
};

// The symbolic buffer of KOPLS0A.
struct Kopls0a {
  common::BufferPrefix prefix;
  common::ScreenHeader<8> header;
  // A blank filter is sent as binary zeros, not spaces, and binary zeros coming back are turned
  // into spaces before the filter is checked or compared.
  common::MapField<11> cl_acct_filter;
  // Written only when the page holds at least one row.
  common::MapField<4> cl_page;
  common::MapField<16> cl_card_filter;
  // On a short page only the leading entries get card data: with three cards, rows[0] to rows[2]
  // are filled and the other four are not written.
  CardListRow rows[kCardListRows];
  common::MapField<78> scr_message;
};
static_assert(sizeof(Kopls0a) == api::BufferLength(kKopls0a));
// The size check alone would miss reordered members: swapping acct_id and card_num keeps a row at
// 11 + 16 + 1 + 1 = 29 data characters but moves both fields. So the offsets are checked too, with
// the row's offsets given once and repeated at a stride of sizeof(CardListRow). A field added to
// the map and the struct needs its offset added here.
static_assert(list::MatchesListMap(kKopls0a,
                                   {
                                       offsetof(Kopls0a, header.hdr_tranid.data),
                                       offsetof(Kopls0a, header.hdr_title_1.data),
                                       offsetof(Kopls0a, header.hdr_date.data),
                                       offsetof(Kopls0a, header.hdr_program.data),
                                       offsetof(Kopls0a, header.hdr_title_2.data),
                                       offsetof(Kopls0a, header.hdr_time.data),
                                       offsetof(Kopls0a, cl_acct_filter.data),
                                       offsetof(Kopls0a, cl_page.data),
                                       offsetof(Kopls0a, cl_card_filter.data),
                                   },
                                   offsetof(Kopls0a, rows), sizeof(CardListRow), kCardListRows,
                                   {
                                       offsetof(CardListRow, sel.data),
                                       offsetof(CardListRow, acct_id.data),
                                       offsetof(CardListRow, card_num.data),
                                       offsetof(CardListRow, active_status.data),
                                   },
                                   {offsetof(Kopls0a, scr_message.data)}));

}  // namespace quorvane::online::card
