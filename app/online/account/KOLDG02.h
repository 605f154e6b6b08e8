// Account update screen: map KOLDG2A in map set KOLDG02. The account view's
// places and names with the prefix AU-: the account id at the top, the
// account's fields in two columns, then its customer. Open for typing:
// everything but the account id, the balance, the cycle amounts and the
// customer id. The field table is the single source of the physical screen
// and of the 836-byte symbolic buffer.
#pragma once

#include <cstddef>

#include "app/common/screen_buffer.h"
#include "app/common/screen_fields.h"
#include "app/common/screen_header.h"
#include "app/platform/api/bms.h"

namespace quorvane::online::account {

namespace kg02 {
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
    Title(2, "Update Account", Color::kNeutral),
    Label(4, 1, "Account ID    :"),
    Input("AU-ACCT-ID", 4, 17, 11, {.bright = true, .numeric = true, .cursor = true}),
    Label(4, 30, "(11 digits)", Color::kBlue),
    Separator(5, 1, 78, Color::kNeutral),
    Label(6, 1, "Active        :"),
    Input("AU-ACTIVE-STATUS", 6, 17, 1),
    Label(6, 20, "(Y/N)", Color::kBlue),
    Label(6, 44, "Current balance   :"),
    Output("AU-CURR-BAL", 6, 64, 14),
    Label(7, 1, "Opened        :"),
    Input("AU-OPEN-DATE", 7, 17, 10),
    Label(7, 44, "Credit limit      :"),
    Input("AU-CREDIT-LIMIT", 7, 64, 14),
    Label(8, 1, "Expires       :"),
    Input("AU-EXPIRY-DATE", 8, 17, 10),
    Label(8, 44, "Cash credit limit :"),
    Input("AU-CASH-CREDIT-LIMIT", 8, 64, 14),
    Label(9, 1, "Reissued      :"),
    Input("AU-REISSUE-DATE", 9, 17, 10),
    Label(9, 44, "Cycle credit      :"),
    Output("AU-CURR-CYC-CREDIT", 9, 64, 14),
    Label(10, 1, "Group ID      :"),
    Input("AU-GROUP-ID", 10, 17, 10),
    Label(10, 44, "Cycle debit       :"),
    Output("AU-CURR-CYC-DEBIT", 10, 64, 14),
    Separator(11, 1, 78, Color::kNeutral),
    Label(12, 1, "Customer ID   :"),
    Output("AU-CUST-ID", 12, 17, 9),
    Label(12, 44, "Date of birth     :"),
    Input("AU-DATE-OF-BIRTH", 12, 64, 10),
    Label(13, 1, "First name    :"),
    Input("AU-FIRST-NAME", 13, 17, 25),
    Label(13, 44, "Credit score      :"),
    Input("AU-CREDIT-SCORE", 13, 64, 3),
    Label(14, 1, "Middle name   :"),
    Input("AU-MIDDLE-NAME", 14, 17, 25),
    Label(15, 1, "Last name     :"),
    Input("AU-LAST-NAME", 15, 17, 25),
    Label(16, 1, "Address       :"),
    Input("AU-ADDR-LINE-1", 16, 17, 50),
    Input("AU-ADDR-LINE-2", 17, 17, 50),
    Label(18, 1, "City          :"),
    Input("AU-CITY", 18, 17, 50),
    Label(19, 1, "Region        :"),
    Input("AU-REGION", 19, 17, 2),
    Label(19, 22, "Country :"),
    Input("AU-COUNTRY", 19, 32, 3),
    Label(19, 44, "Postal code       :"),
    Input("AU-POSTAL-CODE", 19, 64, 10),
    Label(20, 1, "Phone 1       :"),
    Input("AU-PHONE-1", 20, 17, 15),
    Label(20, 44, "Phone 2           :"),
    Input("AU-PHONE-2", 20, 64, 15),
    hf::kMessageLine,
    KeyLegend("ENTER=Check  F3=Back  F5=Save  F12=Cancel"),
};
}  // namespace kg02

// Pairs the map name with the field table above. KOLDG02R's program definition refers to this
// object, and the asserts below tie it to Koldg2a.
inline constexpr api::MapDef kKoldg2a{"KOLDG2A", kg02::kFields};
inline constexpr api::MapDef kKoldg02Maps[] = {kKoldg2a};
// Needs static storage, because quorvane_mapsets() hands out its address in a list that ends with
// nullptr.
inline constexpr api::MapSetDef kKoldg02{"KOLDG02", kKoldg02Maps};

// The symbolic buffer of KOLDG2A, in screen order. au_acct_id is the key;
// au_active_status to au_curr_cyc_debit are the account's fields, au_cust_id
// to au_phone_2 its customer's; au_curr_bal, the cycle amounts and
// au_cust_id are shown only.
struct Koldg2a {
  // Has to stay first: every offset checked below is counted from the start of the buffer, this
  // prefix included.
  common::BufferPrefix prefix;
  // The 8 is the width of the time field and must agree with hf::Time(8) in the table.
  common::ScreenHeader<8> header;
  // Compared byte for byte with the id kept in the commarea. On ENTER a different id starts a new
  // lookup, and typed changes are checked only when the two are equal.
  common::MapField<11> au_acct_id;
  common::MapField<1> au_active_status;
  // Output only, so check_changes never looks at it. show_shown_only_fields fills it again from
  // the record when typed values stay on the screen.
  common::MapField<14> au_curr_bal;
  common::MapField<10> au_open_date;
  // Compared through AmountChanged instead of byte by byte, then stored as zoned cents: 1500.00
  // becomes 150000.
  common::MapField<14> au_credit_limit;
  // Checked against the open date when either of the two was changed, using the new open date if
  // one was typed. The comparison is bytewise, which orders dates only if the year comes first.
  // Equal dates pass.
  common::MapField<10> au_expiry_date;
  // May equal the credit limit but not exceed it, and is tested when either limit changes.
  // Lowering the credit limit from 5000.00 to 1000.00 with 2000.00 here is refused, and the error
  // is put on this field.
  common::MapField<14> au_cash_credit_limit;
  common::MapField<10> au_reissue_date;
  common::MapField<14> au_curr_cyc_credit;
  // Has no rule of its own: whatever is typed, blanks included, goes into the record.
  common::MapField<10> au_group_id;
  common::MapField<14> au_curr_cyc_debit;
  // Later reads take the customer id from the commarea, not from this field.
  common::MapField<9> au_cust_id;
  // Must be strictly earlier than today; today's own date is refused.
  common::MapField<10> au_date_of_birth;
  common::MapField<25> au_first_name;
  // Stands between the first and middle names because row 13's right column comes before row 14.
  // 300 and 850 themselves are accepted.
  common::MapField<3> au_credit_score;
  // May be cleared, unlike the first and last names, which must not be empty when changed.
  common::MapField<25> au_middle_name;
  common::MapField<25> au_last_name;
  common::MapField<50> au_addr_line_1;
  common::MapField<50> au_addr_line_2;
  common::MapField<50> au_city;
  // Stored as cust_addr_state. Both positions must be letters, so one letter and a space fails;
  // lower case passes and is not converted.
  common::MapField<2> au_region;
  common::MapField<3> au_country;
  // "12345" passes, "1234" is too short and "12345-6789" fails on the hyphen. A stored value that
  // breaks the rule stays acceptable until it is typed over.
  common::MapField<10> au_postal_code;
  // The form takes 14 characters, and the 15th must be a space.
  common::MapField<15> au_phone_1;
  common::MapField<15> au_phone_2;
  // Its colour is set just before sending: the default for an error, otherwise the one chosen by
  // say().
  common::MapField<78> scr_message;
};
// The 26 fields after the header hold 492 bytes of data; the rest is the prefix, the header and
// what each MapField keeps beside its data, such as its colour.
static_assert(sizeof(Koldg2a) == 836 && api::BufferLength(kKoldg2a) == 836);
// Equal size does not prove equal order: swapping au_first_name and au_last_name would still give
// 836 bytes. Hence the offsets, listed in the order of the table's named fields: six from the
// header, 25 from the body, then the message line. A new named field needs an entry in the table,
// the struct and this list.
static_assert(common::MatchesMap(kKoldg2a, {
                                               offsetof(Koldg2a, header.hdr_tranid.data),
                                               offsetof(Koldg2a, header.hdr_title_1.data),
                                               offsetof(Koldg2a, header.hdr_date.data),
                                               offsetof(Koldg2a, header.hdr_program.data),
                                               offsetof(Koldg2a, header.hdr_title_2.data),
                                               offsetof(Koldg2a, header.hdr_time.data),
                                               offsetof(Koldg2a, au_acct_id.data),
                                               offsetof(Koldg2a, au_active_status.data),
                                               offsetof(Koldg2a, au_curr_bal.data),
                                               offsetof(Koldg2a, au_open_date.data),
                                               offsetof(Koldg2a, au_credit_limit.data),
                                               offsetof(Koldg2a, au_expiry_date.data),
                                               offsetof(Koldg2a, au_cash_credit_limit.data),
                                               offsetof(Koldg2a, au_reissue_date.data),
                                               offsetof(Koldg2a, au_curr_cyc_credit.data),
                                               offsetof(Koldg2a, au_group_id.data),
                                               offsetof(Koldg2a, au_curr_cyc_debit.data),
                                               offsetof(Koldg2a, au_cust_id.data),
                                               offsetof(Koldg2a, au_date_of_birth.data),
                                               offsetof(Koldg2a, au_first_name.data),
                                               offsetof(Koldg2a, au_credit_score.data),
                                               offsetof(Koldg2a, au_middle_name.data),
                                               offsetof(Koldg2a, au_last_name.data),
                                               offsetof(Koldg2a, au_addr_line_1.data),
                                               offsetof(Koldg2a, au_addr_line_2.data),
                                               offsetof(Koldg2a, au_city.data),
                                               offsetof(Koldg2a, au_region.data),
                                               offsetof(Koldg2a, au_country.data),
                                               offsetof(Koldg2a, au_postal_code.data),
                                               offsetof(Koldg2a, au_phone_1.data),
                                               offsetof(Koldg2a, au_phone_2.data),
                                               offsetof(Koldg2a, scr_message.data),
                                           }));

}  // namespace quorvane::online::account
