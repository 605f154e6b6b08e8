// The fields a change set in an application record, by their names in the
// record layouts, for the "fields=" of its audit line: each field of the
// record before the change compared with the record after it. Fillers are
// not named; the key never changes.
#pragma once

#include "app/common/account_record.h"
#include "app/common/audit.h"
#include "app/common/card_record.h"
#include "app/common/customer_record.h"

namespace quorvane::common {

// The overload is chosen by the record type, and both arguments must be the same kind of record.
// Fields are compared one at a time, so two equal records give a result with no field added.
inline AuditFields ChangedFields(const AccountRecord& before, const AccountRecord& after) {
  AuditFields f;
  f.AddIfChanged("acct_active_status", before.acct_active_status, after.acct_active_status);
  f.AddIfChanged("acct_curr_bal", before.acct_curr_bal, after.acct_curr_bal);
  f.AddIfChanged("acct_credit_limit", before.acct_credit_limit, after.acct_credit_limit);
  f.AddIfChanged("acct_cash_credit_limit", before.acct_cash_credit_limit,
                 after.acct_cash_credit_limit);
  f.AddIfChanged("acct_open_date", before.acct_open_date, after.acct_open_date);
  // The text repeats the member's spelling, "expiraion" included. Nothing ties the two together at
  // compile time, so renaming a member means changing its text by hand.
  f.AddIfChanged("acct_expiraion_date", before.acct_expiraion_date, after.acct_expiraion_date);
  f.AddIfChanged("acct_reissue_date", before.acct_reissue_date, after.acct_reissue_date);
  f.AddIfChanged("acct_curr_cyc_credit", before.acct_curr_cyc_credit, after.acct_curr_cyc_credit);
  f.AddIfChanged("acct_curr_cyc_debit", before.acct_curr_cyc_debit, after.acct_curr_cyc_debit);
  f.AddIfChanged("acct_group_id", before.acct_group_id, after.acct_group_id);
  return f;
}

// A field added to the record is reported only once it has a line of its own here. For example,
// when just the zip code and the first phone number differ, cust_addr_zip and cust_phone_1 are the
// two names added.
inline AuditFields ChangedFields(const CustomerRecord& before, const CustomerRecord& after) {
  AuditFields f;
  f.AddIfChanged("cust_first_name", before.cust_first_name, after.cust_first_name);
  f.AddIfChanged("cust_middle_name", before.cust_middle_name, after.cust_middle_name);
  f.AddIfChanged("cust_last_name", before.cust_last_name, after.cust_last_name);
  f.AddIfChanged("cust_addr_line_1", before.cust_addr_line_1, after.cust_addr_line_1);
  f.AddIfChanged("cust_addr_line_2", before.cust_addr_line_2, after.cust_addr_line_2);
  f.AddIfChanged("cust_addr_city", before.cust_addr_city, after.cust_addr_city);
  f.AddIfChanged("cust_addr_state", before.cust_addr_state, after.cust_addr_state);
  f.AddIfChanged("cust_addr_country", before.cust_addr_country, after.cust_addr_country);
  f.AddIfChanged("cust_addr_zip", before.cust_addr_zip, after.cust_addr_zip);
  f.AddIfChanged("cust_phone_1", before.cust_phone_1, after.cust_phone_1);
  f.AddIfChanged("cust_phone_2", before.cust_phone_2, after.cust_phone_2);
  f.AddIfChanged("cust_date_of_birth", before.cust_date_of_birth, after.cust_date_of_birth);
  f.AddIfChanged("cust_credit_score", before.cust_credit_score, after.cust_credit_score);
  return f;
}

// Works on the card as it was read and as it is to stand after the change, so `before` must be a
// copy taken before the first field is altered; comparing a record with itself would report
// nothing.
inline AuditFields ChangedFields(const CardRecord& before, const CardRecord& after) {
  AuditFields f;
  // The account id is an ordinary field of a card here, so moving a card to another account is
  // reported like other changes.
  f.AddIfChanged("card_acct_id", before.card_acct_id, after.card_acct_id);
  f.AddIfChanged("card_embossed_name", before.card_embossed_name, after.card_embossed_name);
  f.AddIfChanged("card_issue_date", before.card_issue_date, after.card_issue_date);
  f.AddIfChanged("card_expiry_date", before.card_expiry_date, after.card_expiry_date);
  f.AddIfChanged("card_active_status", before.card_active_status, after.card_active_status);
  return f;
}

}  // namespace quorvane::common
