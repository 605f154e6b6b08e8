// Account view screen: map KOLDG1A in map set KOLDG01. The account id at the
// top; the account's fields below it in two columns (status and dates on the
// left, amounts on the right); then its customer: id and names, address,
// phones. The field table is the single source of the physical screen and of
// the 836-byte symbolic buffer. The account update's screen keeps these
// places and names, with its own prefix.
#pragma once

#include <cstddef>

#include "app/common/screen_buffer.h"
#include "app/common/screen_fields.h"
#include "app/common/screen_header.h"
#include "app/platform/api/bms.h"

namespace quorvane::online::account {

namespace kg01 {
using api::Color;
using common::Input;
using common::KeyLegend;
using common::Label;
using common::Output;
using common::Separator;
using common::Title;
namespace hf = common::header_fields;

// Left column: labels at 1, fields at 17. Right column: labels at 44,
// fields at 64.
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
    Title(2, "View Account", Color::kNeutral),
    Label(4, 1, "Account ID    :"),
    Input("AV-ACCT-ID", 4, 17, 11, {.bright = true, .numeric = true, .cursor = true}),
    Label(4, 30, "(11 digits)", Color::kBlue),
    Separator(5, 1, 78, Color::kNeutral),
    Label(6, 1, "Active        :"),
    Output("AV-ACTIVE-STATUS", 6, 17, 1),
    Label(6, 20, "(Y/N)", Color::kBlue),
    Label(6, 44, "Current balance   :"),
    Output("AV-CURR-BAL", 6, 64, 14),
    Label(7, 1, "Opened        :"),
    Output("AV-OPEN-DATE", 7, 17, 10),
    Label(7, 44, "Credit limit      :"),
    Output("AV-CREDIT-LIMIT", 7, 64, 14),
    Label(8, 1, "Expires       :"),
    Output("AV-EXPIRY-DATE", 8, 17, 10),
    Label(8, 44, "Cash credit limit :"),
    Output("AV-CASH-CREDIT-LIMIT", 8, 64, 14),
    Label(9, 1, "Reissued      :"),
    Output("AV-REISSUE-DATE", 9, 17, 10),
    Label(9, 44, "Cycle credit      :"),
    Output("AV-CURR-CYC-CREDIT", 9, 64, 14),
    Label(10, 1, "Group ID      :"),
    Output("AV-GROUP-ID", 10, 17, 10),
    Label(10, 44, "Cycle debit       :"),
    Output("AV-CURR-CYC-DEBIT", 10, 64, 14),
    Separator(11, 1, 78, Color::kNeutral),
    Label(12, 1, "Customer ID   :"),
    Output("AV-CUST-ID", 12, 17, 9),
    Label(12, 44, "Date of birth     :"),
    Output("AV-DATE-OF-BIRTH", 12, 64, 10),
    Label(13, 1, "First name    :"),
    Output("AV-FIRST-NAME", 13, 17, 25),
    Label(13, 44, "Credit score      :"),
    Output("AV-CREDIT-SCORE", 13, 64, 3),
    Label(14, 1, "Middle name   :"),
    Output("AV-MIDDLE-NAME", 14, 17, 25),
    Label(15, 1, "Last name     :"),
    Output("AV-LAST-NAME", 15, 17, 25),
    Label(16, 1, "Address       :"),
    Output("AV-ADDR-LINE-1", 16, 17, 50),
    Output("AV-ADDR-LINE-2", 17, 17, 50),
    Label(18, 1, "City          :"),
    Output("AV-CITY", 18, 17, 50),
    Label(19, 1, "Region        :"),
    Output("AV-REGION", 19, 17, 2),
    Label(19, 22, "Country :"),
    Output("AV-COUNTRY", 19, 32, 3),
    Label(19, 44, "Postal code       :"),
    Output("AV-POSTAL-CODE", 19, 64, 10),
    Label(20, 1, "Phone 1       :"),
    Output("AV-PHONE-1", 20, 17, 15),
    Label(20, 44, "Phone 2           :"),
    Output("AV-PHONE-2", 20, 64, 15),
    hf::kMessageLine,
    KeyLegend("ENTER=Look up  F3=Back"),
};
}  // namespace kg01

// The map is built straight from kFields, so a field added, moved or resized there changes the
// physical screen and BufferLength() at once. The struct Koldg1a and the offset list below it have
// to be changed by hand to match, or the static_asserts stop the build.
inline constexpr api::MapDef kKoldg1a{"KOLDG1A", kg01::kFields};
inline constexpr api::MapDef kKoldg01Maps[] = {kKoldg1a};
// An inline constexpr object has one address in the whole program. That matters here, because
// quorvane_mapsets() hands out a pointer to this set, while kProgram names the same set and its
// map for the view's sends and receives.
inline constexpr api::MapSetDef kKoldg01{"KOLDG01", kKoldg01Maps};

// The symbolic buffer of KOLDG1A, in screen order. av_acct_id is typed;
// av_active_status to av_curr_cyc_debit are the account's fields, av_cust_id
// to av_phone_2 its customer's.
struct Koldg1a {
  // The prefix has to stay first: it takes the bytes ahead of the first named field, so every
  // offset checked below starts after it.
  common::BufferPrefix prefix;
  // The 8 has to agree with hf::Time(8) in kFields. With ScreenHeader<9> the time would be one
  // byte longer and every field from av_acct_id on would move by one.
  common::ScreenHeader<8> header;
  // As wide as acct_id, the key of ACCTFILE. Once checked, the typed characters are moved into the
  // key as they stand, so leading zeros are part of the id: 00000010001 is valid, 10001 is not.
  common::MapField<11> av_acct_id;
  common::MapField<1> av_active_status;
  // The five amounts take 14 characters each, just enough for the widest value EditAmount shows:
  // one sign, 10 digits, the point and 2 decimals, as in +9999999999.99. On the screen that fills
  // columns 64 to 77.
  common::MapField<14> av_curr_bal;
  // The three dates are moved from the record unedited, so the screen shows them in the form the
  // file holds, for example 2015-06-12.
  common::MapField<10> av_open_date;
  // From here the members alternate between the two columns, because the table goes row by row:
  // the limit on the right of row 7 comes before the expiry date on the left of row 8.
  common::MapField<14> av_credit_limit;
  common::MapField<10> av_expiry_date;
  common::MapField<14> av_cash_credit_limit;
  common::MapField<10> av_reissue_date;
  common::MapField<14> av_curr_cyc_credit;
  common::MapField<10> av_group_id;
  common::MapField<14> av_curr_cyc_debit;
  common::MapField<9> av_cust_id;
  common::MapField<10> av_date_of_birth;
  common::MapField<25> av_first_name;
  // The score stands between the first and the middle name because it shares row 13 with the first
  // name. Grouping the three names here would break the match with kFields.
  common::MapField<3> av_credit_score;
  common::MapField<25> av_middle_name;
  common::MapField<25> av_last_name;
  common::MapField<50> av_addr_line_1;
  common::MapField<50> av_addr_line_2;
  common::MapField<50> av_city;
  // Filled from cust_addr_state; likewise av_postal_code comes from cust_addr_zip. The screen's
  // names differ from the record's.
  common::MapField<2> av_region;
  common::MapField<3> av_country;
  common::MapField<10> av_postal_code;
  common::MapField<15> av_phone_1;
  common::MapField<15> av_phone_2;
  // Two characters narrower than msg_buffer in CommonWorkingFields, so a message must fit in 78
  // characters to be seen whole.
  common::MapField<78> scr_message;
};
// The 32 named fields carry 600 bytes of data: 108 in the header, 11 for the typed id, 111 for the
// account, 292 for the customer and 78 for the message. The other 236 bytes are the prefix and
// what each MapField holds besides its data. Labels have no name and take no room in the buffer.
static_assert(sizeof(Koldg1a) == 836 && api::BufferLength(kKoldg1a) == 836);
// One offset for each named field, in the order of kFields, each pointing at the field's data and
// not at the start of its MapField. The list holds positions and no names, so when two fields of
// equal width change places, the table, the struct and this list have to be kept in step by hand.
static_assert(common::MatchesMap(kKoldg1a, {
                                               offsetof(Koldg1a, header.hdr_tranid.data),
                                               offsetof(Koldg1a, header.hdr_title_1.data),
                                               offsetof(Koldg1a, header.hdr_date.data),
                                               offsetof(Koldg1a, header.hdr_program.data),
                                               offsetof(Koldg1a, header.hdr_title_2.data),
                                               offsetof(Koldg1a, header.hdr_time.data),
                                               offsetof(Koldg1a, av_acct_id.data),
                                               offsetof(Koldg1a, av_active_status.data),
                                               offsetof(Koldg1a, av_curr_bal.data),
                                               offsetof(Koldg1a, av_open_date.data),
                                               offsetof(Koldg1a, av_credit_limit.data),
                                               offsetof(Koldg1a, av_expiry_date.data),
                                               offsetof(Koldg1a, av_cash_credit_limit.data),
                                               offsetof(Koldg1a, av_reissue_date.data),
                                               offsetof(Koldg1a, av_curr_cyc_credit.data),
                                               offsetof(Koldg1a, av_group_id.data),
                                               offsetof(Koldg1a, av_curr_cyc_debit.data),
                                               offsetof(Koldg1a, av_cust_id.data),
                                               offsetof(Koldg1a, av_date_of_birth.data),
                                               offsetof(Koldg1a, av_first_name.data),
                                               offsetof(Koldg1a, av_credit_score.data),
                                               offsetof(Koldg1a, av_middle_name.data),
                                               offsetof(Koldg1a, av_last_name.data),
                                               offsetof(Koldg1a, av_addr_line_1.data),
                                               offsetof(Koldg1a, av_addr_line_2.data),
                                               offsetof(Koldg1a, av_city.data),
                                               offsetof(Koldg1a, av_region.data),
                                               offsetof(Koldg1a, av_country.data),
                                               offsetof(Koldg1a, av_postal_code.data),
                                               offsetof(Koldg1a, av_phone_1.data),
                                               offsetof(Koldg1a, av_phone_2.data),
                                               offsetof(Koldg1a, scr_message.data),
                                           }));

}  // namespace quorvane::online::account
