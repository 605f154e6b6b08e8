// Transaction view screen: map KOPST1A in map set KOPST01. The id input at
// the top, the record's fields grouped below it, the message line and the key
// legend. The field table is the single source of the physical screen and of
// the 575-byte symbolic buffer.
#pragma once

#include <cstddef>

#include "app/common/screen_buffer.h"
#include "app/common/screen_fields.h"
#include "app/common/screen_header.h"
#include "app/platform/api/bms.h"

namespace quorvane::online::transaction {

namespace kv01 {
using api::Color;
using common::Input;
using common::KeyLegend;
using common::Label;
using common::Output;
using common::Separator;
using common::Title;
namespace hf = common::header_fields;

// The named fields must stand in the order of the members of Kopst1a: six header fields, the id
// input, the thirteen detail fields, then the message line. Labels, the title, the separator and
// the legend have no member there. A new named field therefore needs a member at the same place
// and its offset in the list at the end.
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
    Title(3, "View Transaction", Color::kNeutral),
    Label(5, 6, "Enter Tran ID :"),
    Input("TV-ID-INPUT", 5, 22, 16, {.bright = true, .cursor = true}),
    Label(5, 40, "(16 characters, as stored)"),
    Separator(6, 1, 78, Color::kNeutral),
    Label(8, 1, "Transaction ID:"),
    Output("TV-ID", 8, 18, 16),
    Label(8, 43, "Card Number :"),
    Output("TV-CARD-NUMBER", 8, 57, 16),
    Label(10, 1, "Detail 1      :"),
    Output("TV-DETAIL-1", 10, 18, 2),
    Label(10, 24, "Detail 2 :"),
    Output("TV-DETAIL-2", 10, 35, 4),
    Label(10, 43, "Detail 3    :"),
    Output("TV-DETAIL-3", 10, 57, 10),
    Label(12, 1, "Detail 4      :"),
    Output("TV-DETAIL-4", 12, 18, 60),
    Label(14, 1, "Amount        :"),
    Output("TV-AMOUNT", 14, 18, 12),
    Label(14, 34, "Date 1 :"),
    Output("TV-TS-1-DATE", 14, 43, 10),
    Label(14, 57, "Date 2 :"),
    Output("TV-TS-2-DATE", 14, 66, 10),
    Label(16, 1, "Detail 5      :"),
    Output("TV-DETAIL-5", 16, 18, 9),
    Label(16, 30, "Detail 6 :"),
    Output("TV-DETAIL-6", 16, 41, 30),
    Label(18, 1, "Detail 7      :"),
    Output("TV-DETAIL-7", 18, 18, 25),
    Label(18, 46, "Detail 8 :"),
    Output("TV-DETAIL-8", 18, 57, 10),
    hf::kMessageLine,
    KeyLegend(60, "ENTER=Look up  F3=Back  F4=Clear  F5=Transaction list"),
};
}  // namespace kv01

inline constexpr api::MapDef kKopst1a{"KOPST1A", kv01::kFields};
inline constexpr api::MapDef kKopst01Maps[] = {kKopst1a};
// An inline variable has one address in every source that includes this header, so the pointer in
// the program's exported map set list is the same object everywhere.
inline constexpr api::MapSetDef kKopst01{"KOPST01", kKopst01Maps};

// The symbolic buffer of KOPST1A. Fields 8 to 20 (tv_id to tv_detail_8) are
// the detail fields.
struct Kopst1a {
  common::BufferPrefix prefix;
  // The 8 is the width given to hf::Time in the field table; the two change together.
  common::ScreenHeader<8> header;
  // Kept apart from tv_id: a lookup writes the record's id to tv_id and leaves the keyed text
  // here, so a failed lookup still shows what was keyed.
  common::MapField<16> tv_id_input;
  common::MapField<16> tv_id;
  common::MapField<16> tv_card_number;
  common::MapField<2> tv_detail_1;
  common::MapField<4> tv_detail_2;
  common::MapField<10> tv_detail_3;
  common::MapField<60> tv_detail_4;
  common::MapField<12> tv_amount;
  // Ten characters take just the date out of a time stamp: 2024-03-05 17:20:55.000000 shows as
  // 2024-03-05.
  common::MapField<10> tv_ts_1_date;
  common::MapField<10> tv_ts_2_date;
  common::MapField<9> tv_detail_5;
  common::MapField<30> tv_detail_6;
  common::MapField<25> tv_detail_7;
  common::MapField<10> tv_detail_8;
  common::MapField<78> scr_message;
};
// One size comes from the members, the other from the field table, so a width changed on one side
// only stops the build.
static_assert(sizeof(Kopst1a) == 575 && api::BufferLength(kKopst1a) == 575);
// The total alone would not notice two members of equal width changing places, such as the two
// dates. The 21 offsets, listed in map order, tie each member to its position.
static_assert(common::MatchesMap(
    kKopst1a,
    {
        offsetof(Kopst1a, header.hdr_tranid.data),  offsetof(Kopst1a, header.hdr_title_1.data),
        offsetof(Kopst1a, header.hdr_date.data),    offsetof(Kopst1a, header.hdr_program.data),
        offsetof(Kopst1a, header.hdr_title_2.data), offsetof(Kopst1a, header.hdr_time.data),
        offsetof(Kopst1a, tv_id_input.data),        offsetof(Kopst1a, tv_id.data),
        offsetof(Kopst1a, tv_card_number.data),     offsetof(Kopst1a, tv_detail_1.data),
        offsetof(Kopst1a, tv_detail_2.data),        offsetof(Kopst1a, tv_detail_3.data),
        offsetof(Kopst1a, tv_detail_4.data),        offsetof(Kopst1a, tv_amount.data),
        offsetof(Kopst1a, tv_ts_1_date.data),       offsetof(Kopst1a, tv_ts_2_date.data),
        offsetof(Kopst1a, tv_detail_5.data),        offsetof(Kopst1a, tv_detail_6.data),
        offsetof(Kopst1a, tv_detail_7.data),        offsetof(Kopst1a, tv_detail_8.data),
        offsetof(Kopst1a, scr_message.data),
    }));

}  // namespace quorvane::online::transaction
