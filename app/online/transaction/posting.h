// What the programs that add card transactions share (transaction add and
// bill payment), compiled into each: the checks of typed amounts and dates,
// the next transaction id and the WRITE that takes another when it is taken, the
// posting of an amount to its account, the timestamps of a new transaction,
// the card an account's transactions go to, and the audit lines of a
// posting.
//
// Ids: a new transaction's id is the next number after the highest id of
// TRANSACT. Tasks may choose the same one at once; a key a task adds is held
// for it until it ends, and the WRITE of the others does not wait for it
// (NOSUSPEND): it answers RECORDBUSY, and the task tries the id after it, so
// that concurrent tasks take consecutive ids without waiting for each other.
// An id left by a task that backs out stays a gap. A WRITE that answers
// DUPREC (the id was committed meanwhile) chooses again from the file as it
// then is. The operator sees neither answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/common/account_record.h"
#include "app/common/amount.h"
#include "app/common/audit.h"
#include "app/common/commarea.h"
#include "app/common/console_line.h"
#include "app/common/date_service.h"
#include "app/common/fixed.h"
#include "app/common/record_audit.h"
#include "app/common/screen_buffer.h"
#include "app/common/transaction_record.h"
#include "app/common/working_storage.h"
#include "app/common/xref_record.h"
#include "app/online/list/list.h"
#include "app/platform/api/cics.h"

namespace quorvane::online::transaction {

inline constexpr std::string_view kTransactFile = "TRANSACT";
inline constexpr std::string_view kAccountFile = "ACCTFILE";
inline constexpr std::string_view kXrefFile = "XREFFILE";
// XREFFILE by account id: an account's cards in card number order.
inline constexpr std::string_view kXrefByAccount = "XREFACCT";
inline constexpr std::string_view kDateMask = "YYYY-MM-DD";

inline constexpr std::string_view kNoCardForAccount = "No card is linked to this account...";

// The most integer digits an account amount holds (12 zoned digits, 2 of
// them decimals), and a transaction amount (11, 2).
inline constexpr std::int64_t kAccountAmountLimit = 1'000'000'000'000;  // cents, exclusive
inline constexpr std::int64_t kTransactionAmountLimit = 100'000'000'000;

// ---------------------------------------------------------------------------
// Typed fields.

// A typed amount of at most `integer_digits` integer digits: its cents.
// Otherwise ERR-FLAG, "<name> must be a number with at most 2 decimals..."
// and the field marked for the cursor.
template <std::size_t N>
std::optional<std::int64_t> CheckAmount(common::CommonWorkingFields& ws, std::string_view name,
                                        common::MapField<N>& field, std::size_t integer_digits) {
  std::optional<std::int64_t> cents = common::ParseAmount(field.data, integer_digits);
  if (!cents) {
    (MessageText() << name << " must be a number with at most 2 decimals...").SetError(ws);
    common::MarkCursor(field);
  }
  return cents;
}

// True when `field` reads YYYY-MM-DD with digits only where the form has
// them.
inline bool InDateForm(const char (&field)[10]) {
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? field[i] != '-' : (field[i] < '0' || field[i] > '9')) return false;
  }
  return true;
}

// A typed date, checked by the date service under YYYY-MM-DD. A date it
// refuses answers "<name> is not a valid date (<its result text>)..."; one it
// takes in another spelling (2024/1/5) "<name> must be in the form
// YYYY-MM-DD...", since dates are stored in that form. Either sets ERR-FLAG
// and marks the field. True when the date holds.
inline bool CheckDate(api::CommandInterface& cics, common::CommonWorkingFields& ws,
                      std::string_view name, common::MapField<10>& field) {
  char typed[10];
  for (std::size_t i = 0; i < sizeof typed; ++i) {
    typed[i] = field.data[i] == '\0' ? ' ' : field.data[i];
  }
  char result[common::kDateResultLength];
  const int rc =
      common::CallDateService(cics, std::string_view(typed, sizeof typed), kDateMask, result);
  if (rc == 0 && InDateForm(typed)) return true;
  if (rc == 0) {
    (MessageText() << name << " must be in the form YYYY-MM-DD...").SetError(ws);
  } else {
    // RM-TEXT: offset 20, 15 characters, without its trailing spaces.
    std::string_view text(result + 20, 15);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    (MessageText() << name << " is not a valid date (" << text << ")...").SetError(ws);
  }
  common::MarkCursor(field);
  return false;
}

// ---------------------------------------------------------------------------
// Records.

// TXN-TS-1 and TXN-TS-2 as the sample data writes them: the date, then the
// task's time, "2024-03-05 17:20:55.120000".
inline void PutTimestamp(char (&ts)[26], const char (&date)[10], const api::LocalTime& now) {
  std::memcpy(ts, date, sizeof date);
  const int parts[] = {now.hour, now.minute, now.second, now.hundredths};
  char* at = ts + 10;
  *at++ = ' ';
  for (int i = 0; i < 4; ++i) {
    if (i > 0) *at++ = i == 3 ? '.' : ':';
    *at++ = static_cast<char>('0' + parts[i] / 10 % 10);
    *at++ = static_cast<char>('0' + parts[i] % 10);
  }
  std::memset(at, '0', static_cast<std::size_t>(ts + sizeof ts - at));
}

// The task's date as YYYY-MM-DD.
inline void PutDate(char (&date)[10], const api::LocalTime& now) {
  const int parts[] = {now.year, now.month, now.day};
  const int widths[] = {4, 2, 2};
  char* at = date;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) *at++ = '-';
    int v = parts[i];
    for (int w = widths[i]; w-- > 0;) {
      at[w] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    at += widths[i];
  }
}

// The account after a transaction of `cents`: the balance moves by it, a
// charge (positive) adds to the cycle debit, a credit (negative) its size to
// the cycle credit. False, and the account unchanged, when a field is not a
// zoned number or a result would not fit its 12 digits.
inline bool PostToAccount(common::AccountRecord& acct, std::int64_t cents) {
  std::optional<std::int64_t> bal = common::GetZoned(acct.acct_curr_bal);
  std::optional<std::int64_t> credit = common::GetZoned(acct.acct_curr_cyc_credit);
  std::optional<std::int64_t> debit = common::GetZoned(acct.acct_curr_cyc_debit);
  if (!bal || !credit || !debit) return false;
  const std::int64_t new_bal = *bal + cents;
  const std::int64_t new_credit = cents < 0 ? *credit - cents : *credit;
  const std::int64_t new_debit = cents > 0 ? *debit + cents : *debit;
  for (std::int64_t v : {new_bal, new_credit, new_debit}) {
    if (v <= -kAccountAmountLimit || v >= kAccountAmountLimit) return false;
  }
  common::PutZoned(acct.acct_curr_bal, new_bal);
  common::PutZoned(acct.acct_curr_cyc_credit, new_credit);
  common::PutZoned(acct.acct_curr_cyc_debit, new_debit);
  return true;
}

// ---------------------------------------------------------------------------
// File commands. Each failure other than the ones named writes the
// RESP/REAS console line; the caller shows its own message.

// READ of XREFACCT: the account's cross-reference with the lowest card
// number into `xref`. kNotfnd when the account has no card.
inline std::int32_t ReadFirstCardOfAccount(api::CommandInterface& cics,
                                           common::CommonWorkingFields& ws,
                                           const char (&acct_id)[11], common::XrefRecord& xref) {
  char key[11];
  std::memcpy(key, acct_id, sizeof key);
  common::CopyResponse(
      ws, cics.Read(kXrefByAccount, &xref, sizeof xref, key, sizeof key, api::Update::kNo));
  switch (ws.resp_code) {
    case api::kNormal:
    case api::kDupkey:  // more cards follow; the first is the lowest
      return api::kNormal;
    case api::kNotfnd:
      return api::kNotfnd;
    default:
      common::WriteRespReasLine(cics, ws);
      return ws.resp_code;
  }
}

// The id after the highest all-digit id of TRANSACT (1 for none) into `id`.
// False on a file failure, or when the highest id is the last 16-digit one.
inline bool NextTransactionId(api::CommandInterface& cics, common::CommonWorkingFields& ws,
                              char (&id)[16]) {
  char ridfld[16];
  std::memset(ridfld, 0xFF, sizeof ridfld);  // after the last record
  common::CopyResponse(ws, cics.StartBr(kTransactFile, ridfld, sizeof ridfld));
  if (ws.resp_code != api::kNormal) {
    common::WriteRespReasLine(cics, ws);
    return false;
  }
  std::int64_t highest = 0;
  common::TransactionRecord r;
  for (;;) {
    common::CopyResponse(ws, cics.ReadPrev(kTransactFile, &r, sizeof r, ridfld, sizeof ridfld));
    if (ws.resp_code == api::kEndfile) break;
    if (ws.resp_code != api::kNormal) {
      common::WriteRespReasLine(cics, ws);
      static_cast<void>(cics.EndBr(kTransactFile));
      return false;
    }
    // Ids of other forms (letters sort after digits) are passed over.
    if (common::IsDigits(r.txn_id)) {
      highest = *common::GetZoned(r.txn_id);
      break;
    }
  }
  static_cast<void>(cics.EndBr(kTransactFile));
  if (highest >= 9'999'999'999'999'999) return false;
  common::PutZoned(id, highest + 1);
  return true;
}

// WRITE of `txn` under the next id (set in the record). The WRITE does not
// wait for a key another task holds: on RECORDBUSY (another task is adding
// that id and has not ended) the id after it is tried at once; on DUPREC
// (another task committed that id meanwhile) the id is chosen again from
// the file. True when written.
inline bool WriteNewTransaction(api::CommandInterface& cics, common::CommonWorkingFields& ws,
                                common::TransactionRecord& txn) {
  // Each RECORDBUSY means another task is adding that id and each DUPREC
  // that one committed; the bound only stops a file that answers so for
  // every id.
  bool choose = true;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (choose && !NextTransactionId(cics, ws, txn.txn_id)) return false;
    common::CopyResponse(ws, cics.Write(kTransactFile, &txn, sizeof txn, txn.txn_id,
                                        sizeof txn.txn_id, api::Suspend::kNo));
    switch (ws.resp_code) {
      case api::kNormal:
        return true;
      case api::kDuprec:
        choose = true;
        continue;
      case api::kRecordbusy: {
        const std::int64_t id = *common::GetZoned(txn.txn_id);
        if (id >= 9'999'999'999'999'999) return false;
        common::PutZoned(txn.txn_id, id + 1);
        choose = false;
        continue;
      }
      default:
        common::WriteRespReasLine(cics, ws);
        return false;
    }
  }
  common::WriteRespReasLine(cics, ws);
  return false;
}

// The REWRITE of the account, as `posted`, after the WRITE of the
// transaction posted to it. When it fails, the RESP/REAS console line is
// written and SYNCPOINT ROLLBACK backs out the WRITE, so that the task
// commits neither. True when rewritten.
inline bool RewritePostedAccount(api::CommandInterface& cics, common::CommonWorkingFields& ws,
                                 const common::AccountRecord& posted) {
  common::CopyResponse(ws, cics.Rewrite(kAccountFile, &posted, sizeof posted));
  if (ws.resp_code == api::kNormal) return true;
  common::WriteRespReasLine(cics, ws);
  static_cast<void>(cics.SyncpointRollback());
  return false;
}

// ---------------------------------------------------------------------------
// Audit.

// The audit lines of a transaction `txn` posted to an account that was
// `before` and is `after`: the transaction added (its card masked, its
// amount), then the account's fields the posting changed, with the
// transaction's id.
inline void AuditPosting(api::CommandInterface& cics, const common::ConversationArea& ca,
                         const common::TransactionRecord& txn, const common::AccountRecord& before,
                         const common::AccountRecord& after) {
  const common::MaskedCardNumber card(txn.txn_card_number);
  char amount[13];  // a sign, 9 integer digits, the point, 2 decimals
  common::EditAmount(amount, txn.txn_amount);
  const api::AuditField added[] = {{"txn_card_number", card.view()},
                                   {"txn_amount", common::View(amount)}};
  common::WriteChangeAudit(cics, ca, common::kAuditAdd, kTransactFile, common::View(txn.txn_id),
                           common::AuditFields(), added);
  const api::AuditField posted[] = {{"txn_id", common::View(txn.txn_id)}};
  common::WriteChangeAudit(cics, ca, common::kAuditUpdate, kAccountFile,
                           common::View(after.acct_id), common::ChangedFields(before, after),
                           posted);
}

}  // namespace quorvane::online::transaction
