// Transaction list screen: map KOPST0A in map set KOPST00. The start
// transaction id and the page number at the top, ten rows of a selection
// field, transaction id, date, description and amount, the message line and
// the key legend. The field table is the single source of the physical
// screen and of the symbolic buffer.
#pragma once

#include <cstddef>

#include "app/common/screen_buffer.h"
#include "app/common/screen_fields.h"
#include "app/common/screen_header.h"
#include "app/online/list/list_screen.h"
#include "app/platform/api/bms.h"

namespace quorvane::online::transaction {

// Ties the layout of one screen to the C++ structure through which the list program reads and
// fills it. The field table feeds the map, the map feeds the map set that KOPST00R.cc exports, and
// compile-time checks hold the map against the size and data offsets of Kopst0a. The row count
// sizes the rows array here and the pager's page there, so a different count also needs its rows
// written into the table.
inline constexpr std::size_t kTransactionListRows = 10;

namespace kt00 {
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
    Title(3, "List Transactions", Color::kNeutral),
    Label(5, 3, "Search Tran ID :"),
    Input("TL-START-ID", 5, 20, 16, {.bright = true, .numeric = true, .cursor = true}),
    Label(5, 38, "(16 digits)", Color::kBlue),
    Label(5, 63, "Page :"),
    Output("TL-PAGE", 5, 70, 4),
    Label(7, 2, "Sel"),
    Label(7, 6, "Transaction ID"),
    Label(7, 24, "Date"),
    Label(7, 36, "Description"),
    Label(7, 64, "Amount"),
    Separator(8, 2, 3),
    Separator(8, 6, 16),
    Separator(8, 24, 10),
    Separator(8, 36, 26),
    Separator(8, 64, 12),
    Input("TL-SEL-01", 9, 3, 1),
    Output("TL-ID-01", 9, 6, 16),
    Output("TL-DATE-01", 9, 24, 10),
    Output("TL-DESC-01", 9, 36, 26),
    Output("TL-AMOUNT-01", 9, 64, 12),
    Input("TL-SEL-02", 10, 3, 1),
    Output("TL-ID-02", 10, 6, 16),
    Output("TL-DATE-02", 10, 24, 10),
    Output("TL-DESC-02", 10, 36, 26),
    Output("TL-AMOUNT-02", 10, 64, 12),
    Input("TL-SEL-03", 11, 3, 1),
    Output("TL-ID-03", 11, 6, 16),
    Output("TL-DATE-03", 11, 24, 10),
    Output("TL-DESC-03", 11, 36, 26),
    Output("TL-AMOUNT-03", 11, 64, 12),
    Input("TL-SEL-04", 12, 3, 1),
    Output("TL-ID-04", 12, 6, 16),
    Output("TL-DATE-04", 12, 24, 10),
    Output("TL-DESC-04", 12, 36, 26),
    Output("TL-AMOUNT-04", 12, 64, 12),
    Input("TL-SEL-05", 13, 3, 1),
    Output("TL-ID-05", 13, 6, 16),
    Output("TL-DATE-05", 13, 24, 10),
    Output("TL-DESC-05", 13, 36, 26),
    Output("TL-AMOUNT-05", 13, 64, 12),
    Input("TL-SEL-06", 14, 3, 1),
    Output("TL-ID-06", 14, 6, 16),
    Output("TL-DATE-06", 14, 24, 10),
    Output("TL-DESC-06", 14, 36, 26),
    Output("TL-AMOUNT-06", 14, 64, 12),
    Input("TL-SEL-07", 15, 3, 1),
    Output("TL-ID-07", 15, 6, 16),
    Output("TL-DATE-07", 15, 24, 10),
    Output("TL-DESC-07", 15, 36, 26),
    Output("TL-AMOUNT-07", 15, 64, 12),
    Input("TL-SEL-08", 16, 3, 1),
    Output("TL-ID-08", 16, 6, 16),
    Output("TL-DATE-08", 16, 24, 10),
    Output("TL-DESC-08", 16, 36, 26),
    Output("TL-AMOUNT-08", 16, 64, 12),
    Input("TL-SEL-09", 17, 3, 1),
    Output("TL-ID-09", 17, 6, 16),
    Output("TL-DATE-09", 17, 24, 10),
    Output("TL-DESC-09", 17, 36, 26),
    Output("TL-AMOUNT-09", 17, 64, 12),
    Input("TL-SEL-10", 18, 3, 1),
    Output("TL-ID-10", 18, 6, 16),
    Output("TL-DATE-10", 18, 24, 10),
    Output("TL-DESC-10", 18, 36, 26),
    Output("TL-AMOUNT-10", 18, 64, 12),
    Label(19, 3, "Type S to view a transaction and press ENTER", Color::kNeutral),
    hf::kMessageLine,
    KeyLegend(60, "ENTER=Continue  F3=Back  F7=Backward  F8=Forward"),
};
}  // namespace kt00

inline constexpr api::MapDef kKopst0a{"KOPST0A", kt00::kFields};
inline constexpr api::MapDef kKopst00Maps[] = {kKopst0a};
inline constexpr api::MapSetDef kKopst00{"KOPST00", kKopst00Maps};

// One row of KOPST0A.
struct TransactionListRow {
  // The program passes the rows to ClearSelections before a send unless its keep_selections_ flag
  // is set.
  common::MapField<1> sel;
  // Display only: on a selection the program takes the id from the pager's record at that row, not
  // from this field.
  common::MapField<16> id;
  common::MapField<10> date;
  common::MapField<26> description;
  common::MapField<12> amount;
};

// The symbolic buffer of KOPST0A.
struct Kopst0a {
  common::BufferPrefix prefix;
  // The 8 is the width of the time field and has to agree with hf::Time(8) in the table.
  common::ScreenHeader<8> header;
  // Has to pass CheckKeyNumber before the pager looks for it. When no page is found the typed
  // value stays and takes the cursor.
  common::MapField<16> tl_start_id;
  // Written only when the pager has rows to show.
  common::MapField<4> tl_page;
  // Only as many entries are filled as the pager has records: with 7, rows[0] to rows[6].
  TransactionListRow rows[kTransactionListRows];
  common::MapField<78> scr_message;
};
// Catches a field missing on one side or a differing total length, but not two widths exchanged
// within a row, such as 16 and 12, which leave the sum unchanged.
static_assert(sizeof(Kopst0a) == api::BufferLength(kKopst0a));
// Compares positions, in table order: the fields before the rows, then the start, stride and count
// of the rows, the fields inside one row, and the message after them. A new named field needs its
// offset in the matching list.
static_assert(list::MatchesListMap(kKopst0a,
                                   {
                                       offsetof(Kopst0a, header.hdr_tranid.data),
                                       offsetof(Kopst0a, header.hdr_title_1.data),
                                       offsetof(Kopst0a, header.hdr_date.data),
                                       offsetof(Kopst0a, header.hdr_program.data),
                                       offsetof(Kopst0a, header.hdr_title_2.data),
                                       offsetof(Kopst0a, header.hdr_time.data),
                                       offsetof(Kopst0a, tl_start_id.data),
                                       offsetof(Kopst0a, tl_page.data),
                                   },
                                   offsetof(Kopst0a, rows), sizeof(TransactionListRow),
                                   kTransactionListRows,
                                   {
                                       offsetof(TransactionListRow, sel.data),
                                       offsetof(TransactionListRow, id.data),
                                       offsetof(TransactionListRow, date.data),
                                       offsetof(TransactionListRow, description.data),
                                       offsetof(TransactionListRow, amount.data),
                                   },
                                   {offsetof(Kopst0a, scr_message.data)}));

}  // namespace quorvane::online::transaction
