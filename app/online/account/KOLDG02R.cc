// KOLDG02R, transaction KG02: the account update. ENTER with an account id
// shows what the account view shows, the account and the customer of its
// first card (through XREFACCT), open for typing except the account id, the
// balance, the cycle amounts and the customer id. ENTER again checks what
// was changed ("Changes validated..."), PF5 then saves it and PF12 shows the
// stored values again. The save is one unit of work: both records read for
// update, both rewritten, or neither (a failed REWRITE of the customer puts
// the account back as it was read; an abnormal end backs out both). Nothing
// is written when either record is no longer the one shown (its
// fingerprint, kept in the area's tail, differs): another terminal changed
// it meanwhile, and the operator sees the values it has now. PF3 goes back
// to whoever sent control here.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/common/account_record.h"
#include "app/common/amount.h"
#include "app/common/audit.h"
#include "app/common/commarea.h"
#include "app/common/console_line.h"
#include "app/common/customer_record.h"
#include "app/common/fingerprint.h"
#include "app/common/fixed.h"
#include "app/common/interaction_cycle.h"
#include "app/common/messages.h"
#include "app/common/programs.h"
#include "app/common/record_audit.h"
#include "app/common/working_storage.h"
#include "app/common/xref_record.h"
#include "app/online/account/KOLDG02.h"
#include "app/online/field_rules.h"
#include "app/online/program_rules.h"
#include "app/platform/api/aid.h"
#include "app/platform/api/cics.h"
#include "app/platform/api/export.h"

namespace {

using namespace quorvane;
using common::EditAmount;
using common::FillSpaces;
using common::IsEmpty;
using common::MapField;
using common::MarkCursor;
using common::Move;
using common::SameBytes;
using common::SetError;
using common::View;
using online::FieldError;
using online::account::Koldg2a;

constexpr common::ProgramDef kProgram{common::kAccountUpdate, online::account::kKoldg02,
                                      online::account::kKoldg2a};

constexpr std::string_view kUnableToUpdate = "Unable to update Account...";
constexpr std::string_view kLookUpFirst = "Press ENTER to look up the account first...";
constexpr std::string_view kExpiryBeforeOpen = "Expiry Date can not be before the Open Date...";
constexpr std::string_view kCashAboveCredit =
    "Cash Credit Limit can not be above the Credit Limit...";
constexpr std::string_view kBirthNotBeforeToday = "Date of Birth must be before today...";

// Account amounts as typed: at most 10 integer digits (12 zoned digits in
// the record, 2 of them decimals).
constexpr std::size_t kAmountIntegerDigits = 10;

// The two records of the account, as one unit for their fingerprint.
struct AccountAndCustomer {
  common::AccountRecord acct;
  common::CustomerRecord cust;
};

struct WorkingStorage {
  common::CommonWorkingFields common;
  char ws_acctfile_file[8];
  char ws_xrefacct_path[8];
  char ws_custfile_file[8];
  common::AccountRecord acct_record;
  common::XrefRecord xref_record;
  common::CustomerRecord cust_record;
  AccountAndCustomer changed;  // the records read with the typed changes
  common::AccountUpdateArea commarea;
  Koldg2a screen;
};

// One task of the account update; its member functions are the program's
// routines.
class Activation {
 public:
  explicit Activation(api::CommandInterface& cics)
      : cics_(cics), ws_{}, cycle_(cics, kProgram, ws_.common, ws_.commarea, ws_.screen) {
    Move(ws_.ws_acctfile_file, common::kAccountDataset);
    Move(ws_.ws_xrefacct_path, common::kXrefAccountPath);
    Move(ws_.ws_custfile_file, common::kCustomerDataset);
  }

  common::Exit main_para() {
    cycle_.start_interaction();
    if (!cycle_.has_area()) return online::ToSignon(cycle_, ws_.commarea);
    cycle_.take_area();
    if (IsEmpty(ws_.commarea.common.ca_user_id)) return online::ToSignon(cycle_, ws_.commarea);
    if (cycle_.begin_first_entry()) {
      forget_shown_account();
      MarkCursor(ws_.screen.au_acct_id);
    } else {
      cycle_.receive_screen();
      take_typed_fields();
      switch (cycle_.eibaid()) {
        case api::aid::kEnter:
          process_enter_key();
          break;
        case api::aid::kPf5:
          process_save_key();
          break;
        case api::aid::kPf12:
          process_cancel_key();
          break;
        case api::aid::kPf3:
          return online::BackToSender(cycle_, ws_.commarea, kProgram.id.program,
                                      common::kMainMenu.program);
        default:
          SetError(ws_.common, common::kInvalidKeyMessage);
          MarkCursor(ws_.screen.au_acct_id);
          refill_shown_only_fields();
          break;
      }
    }
    send_account_update_screen();
    return cycle_.return_transid();
  }

 private:
  bool account_shown() const { return !IsEmpty(ws_.commarea.au_acct_id); }
  bool key_is_shown_account() const {
    return account_shown() && SameBytes(ws_.screen.au_acct_id.data, ws_.commarea.au_acct_id);
  }

  // ---- The keys ------------------------------------------------------------

  // ENTER: another account looked up, or the changes to the one shown
  // checked.
  void process_enter_key() {
    if (!check_key()) return;
    if (!key_is_shown_account()) {
      look_up_account();
      return;
    }
    if (!read_shown_records(api::Update::kNo)) return;
    show_shown_only_fields();
    bool changed = false;
    if (!check_changes(&changed)) {
      FillSpaces(ws_.commarea.au_checked_values);
      return;
    }
    if (!changed) {
      // Nothing typed over: the records as they are now.
      show_account();
      return;
    }
    accept_checked_changes();
  }

  // PF5: the save. Both records read for update; when they are the ones
  // shown and the operator's changes are the ones checked last, both are
  // rewritten.
  void process_save_key() {
    if (!check_key()) return;
    if (!key_is_shown_account()) {
      SetError(ws_.common, kLookUpFirst);
      MarkCursor(ws_.screen.au_acct_id);
      return;
    }
    if (!read_shown_records(api::Update::kYes)) return;
    char acct_now[common::kFingerprintLength], cust_now[common::kFingerprintLength];
    common::FingerprintOf(acct_now, ws_.acct_record);
    common::FingerprintOf(cust_now, ws_.cust_record);
    if (!SameBytes(acct_now, ws_.commarea.au_acct_fingerprint) ||
        !SameBytes(cust_now, ws_.commarea.au_cust_fingerprint)) {
      show_account();
      SetError(ws_.common, online::kRecordChanged);
      return;
    }
    show_shown_only_fields();
    bool changed = false;
    if (!check_changes(&changed)) {
      FillSpaces(ws_.commarea.au_checked_values);
      return;
    }
    if (!changed) {
      FillSpaces(ws_.commarea.au_checked_values);
      SetError(ws_.common, online::kNoChangeToSave);
      MarkCursor(ws_.screen.au_active_status);
      return;
    }
    char values[common::kFingerprintLength];
    common::FingerprintOf(values, ws_.changed);
    if (!SameBytes(values, ws_.commarea.au_checked_values)) {
      // Changed since the last check (or never checked): checked now, saved
      // at the next PF5.
      accept_checked_changes();
      return;
    }
    rewrite_account_and_customer();
  }

  // PF12: the stored values again, the changes dropped.
  void process_cancel_key() {
    if (!account_shown()) {
      fill_account_fields_with_spaces();
      fill_customer_fields_with_spaces();
      MarkCursor(ws_.screen.au_acct_id);
      return;
    }
    Move(ws_.screen.au_acct_id.data, ws_.commarea.au_acct_id);
    look_up_account();
  }

  // Another key: the records' protected fields as they are, when an account
  // is shown.
  void refill_shown_only_fields() {
    if (!key_is_shown_account()) return;
    Move(ws_.acct_record.acct_id, ws_.commarea.au_acct_id);
    Move(ws_.cust_record.cust_id, ws_.commarea.au_cust_id);
    if (read_account(api::Update::kNo).resp == api::kNormal &&
        read_customer(api::Update::kNo).resp == api::kNormal) {
      show_shown_only_fields();
    }
  }

  // ---- Reading -------------------------------------------------------------

  // The account id checked; while it is wrong nothing is read and nothing
  // is shown.
  bool check_key() {
    if (online::CheckKeyNumber(ws_.common, ws_.screen.au_acct_id, "Account ID")) return true;
    fill_account_fields_with_spaces();
    fill_customer_fields_with_spaces();
    forget_shown_account();
    return false;
  }

  // The account of the id typed, read without UPDATE, with the customer of
  // its first card, as the account view finds it.
  void look_up_account() {
    forget_shown_account();
    fill_account_fields_with_spaces();
    fill_customer_fields_with_spaces();
    Koldg2a& s = ws_.screen;
    if (!online::CheckKeyNumber(ws_.common, s.au_acct_id, "Account ID")) return;
    Move(ws_.acct_record.acct_id, s.au_acct_id.data);
    if (!account_read_ok(read_account(api::Update::kNo), api::Update::kNo)) return;
    common::CopyResponse(ws_.common, cics_.Read(View(ws_.ws_xrefacct_path), &ws_.xref_record,
                                                sizeof ws_.xref_record, ws_.acct_record.acct_id,
                                                sizeof ws_.acct_record.acct_id, api::Update::kNo));
    switch (ws_.common.resp_code) {
      case api::kNormal:
      case api::kDupkey:
        break;
      case api::kNotfnd:
        // Shown, but not open to a save: the account has no customer.
        populate_account_fields();
        SetError(ws_.common, online::kNoCustomerLinked);
        MarkCursor(s.au_acct_id);
        return;
      default:
        failed(online::kUnableToLookupAccount);
        return;
    }
    Move(ws_.cust_record.cust_id, ws_.xref_record.xref_cust_id);
    // A customer the cross-reference names is always there: NOTFND is a
    // failure too.
    if (read_customer(api::Update::kNo).resp != api::kNormal) {
      failed(online::kUnableToLookupAccount);
      return;
    }
    show_account();
  }

  // The account and the customer shown, read again (for update at the
  // save). When either is gone the account is looked up afresh.
  bool read_shown_records(api::Update update) {
    Move(ws_.acct_record.acct_id, ws_.commarea.au_acct_id);
    Move(ws_.cust_record.cust_id, ws_.commarea.au_cust_id);
    if (!account_read_ok(read_account(update), update)) return false;
    const api::Response cust = read_customer(update);
    switch (cust.resp) {
      case api::kNormal:
        return true;
      case api::kNotfnd:
        // The customer shown is gone: what the account has now.
        look_up_account();
        if (!common::ErrorFound(ws_.common)) SetError(ws_.common, online::kRecordChanged);
        return false;
      default:
        failed(update == api::Update::kYes ? kUnableToUpdate : online::kUnableToLookupAccount);
        return false;
    }
  }

  api::Response read_account(api::Update update) {
    common::AccountRecord& r = ws_.acct_record;
    const api::Response resp =
        cics_.Read(View(ws_.ws_acctfile_file), &r, sizeof r, r.acct_id, sizeof r.acct_id, update);
    common::CopyResponse(ws_.common, resp);
    return resp;
  }

  api::Response read_customer(api::Update update) {
    common::CustomerRecord& r = ws_.cust_record;
    const api::Response resp =
        cics_.Read(View(ws_.ws_custfile_file), &r, sizeof r, r.cust_id, sizeof r.cust_id, update);
    common::CopyResponse(ws_.common, resp);
    return resp;
  }

  bool account_read_ok(api::Response resp, api::Update update) {
    switch (resp.resp) {
      case api::kNormal:
        return true;
      case api::kNotfnd:
        fill_account_fields_with_spaces();
        fill_customer_fields_with_spaces();
        forget_shown_account();
        SetError(ws_.common, online::kAccountNotFound);
        MarkCursor(ws_.screen.au_acct_id);
        return false;
      default:
        failed(update == api::Update::kYes ? kUnableToUpdate : online::kUnableToLookupAccount);
        return false;
    }
  }

  // An unexpected response: the console line, the message, nothing shown.
  void failed(std::string_view message) {
    common::WriteRespReasLine(cics_, ws_.common);
    fill_account_fields_with_spaces();
    fill_customer_fields_with_spaces();
    forget_shown_account();
    SetError(ws_.common, message);
    MarkCursor(ws_.screen.au_acct_id);
  }

  // ---- Checking --------------------------------------------------------------

  // The fields typed over the records read, checked in screen order, each
  // only when it was changed (a rule that involves two fields, when either
  // was); ws_.changed becomes the records with them. *any: whether any
  // field was changed.
  bool check_changes(bool* any) {
    Koldg2a& s = ws_.screen;
    common::AccountRecord& a = ws_.changed.acct;
    common::CustomerRecord& c = ws_.changed.cust;
    std::memcpy(&a, &ws_.acct_record, sizeof a);
    std::memcpy(&c, &ws_.cust_record, sizeof c);
    common::CommonWorkingFields& ws = ws_.common;
    *any = false;
    auto changed = [any](const auto& field, const auto& stored) {
      const bool differs = !SameBytes(field.data, stored);
      *any = *any || differs;
      return differs;
    };

    if (changed(s.au_active_status, a.acct_active_status)) {
      if (!online::CheckYesNo(ws, s.au_active_status, "Active Status")) return false;
      Move(a.acct_active_status, s.au_active_status.data);
    }
    const bool open_changed = changed(s.au_open_date, a.acct_open_date);
    if (open_changed) {
      if (!online::CheckDate(cics_, ws, s.au_open_date, "Open Date")) return false;
      Move(a.acct_open_date, s.au_open_date.data);
    }
    const bool credit_changed = online::AmountChanged(s.au_credit_limit, a.acct_credit_limit);
    if (credit_changed) {
      *any = true;
      std::int64_t cents = 0;
      if (!online::CheckAmount(ws, s.au_credit_limit, "Credit Limit", kAmountIntegerDigits,
                               &cents)) {
        return false;
      }
      common::PutZoned(a.acct_credit_limit, cents);
    }
    const bool expiry_changed = changed(s.au_expiry_date, a.acct_expiraion_date);
    if (expiry_changed && !online::CheckDate(cics_, ws, s.au_expiry_date, "Expiry Date")) {
      return false;
    }
    if ((expiry_changed || open_changed) &&
        std::memcmp(s.au_expiry_date.data, a.acct_open_date, sizeof a.acct_open_date) < 0) {
      return FieldError(ws, s.au_expiry_date, {kExpiryBeforeOpen});
    }
    if (expiry_changed) Move(a.acct_expiraion_date, s.au_expiry_date.data);
    const bool cash_changed =
        online::AmountChanged(s.au_cash_credit_limit, a.acct_cash_credit_limit);
    if (cash_changed) {
      *any = true;
      std::int64_t cents = 0;
      if (!online::CheckAmount(ws, s.au_cash_credit_limit, "Cash Credit Limit",
                               kAmountIntegerDigits, &cents)) {
        return false;
      }
      common::PutZoned(a.acct_cash_credit_limit, cents);
    }
    if (cash_changed || credit_changed) {
      const std::optional<std::int64_t> cash = common::GetZoned(a.acct_cash_credit_limit);
      const std::optional<std::int64_t> credit = common::GetZoned(a.acct_credit_limit);
      if (cash && credit && *cash > *credit) {
        return FieldError(ws, s.au_cash_credit_limit, {kCashAboveCredit});
      }
    }
    if (changed(s.au_reissue_date, a.acct_reissue_date)) {
      if (!online::CheckDate(cics_, ws, s.au_reissue_date, "Reissue Date")) return false;
      Move(a.acct_reissue_date, s.au_reissue_date.data);
    }
    if (changed(s.au_group_id, a.acct_group_id)) Move(a.acct_group_id, s.au_group_id.data);

    if (changed(s.au_date_of_birth, c.cust_date_of_birth)) {
      if (!online::CheckDate(cics_, ws, s.au_date_of_birth, "Date of Birth")) return false;
      char today[10];
      online::Today(cics_, today);
      if (std::memcmp(s.au_date_of_birth.data, today, sizeof today) >= 0) {
        return FieldError(ws, s.au_date_of_birth, {kBirthNotBeforeToday});
      }
      Move(c.cust_date_of_birth, s.au_date_of_birth.data);
    }
    if (changed(s.au_first_name, c.cust_first_name)) {
      if (!online::CheckNotEmpty(ws, s.au_first_name, "Forename")) return false;
      if (!online::CheckName(ws, s.au_first_name, "Forename")) return false;
      Move(c.cust_first_name, s.au_first_name.data);
    }
    if (changed(s.au_credit_score, c.cust_credit_score)) {
      if (!check_credit_score()) return false;
      Move(c.cust_credit_score, s.au_credit_score.data);
    }
    if (changed(s.au_middle_name, c.cust_middle_name)) {
      if (!online::CheckName(ws, s.au_middle_name, "Middle")) return false;
      Move(c.cust_middle_name, s.au_middle_name.data);
    }
    if (changed(s.au_last_name, c.cust_last_name)) {
      if (!online::CheckNotEmpty(ws, s.au_last_name, "Surname")) return false;
      if (!online::CheckName(ws, s.au_last_name, "Surname")) return false;
      Move(c.cust_last_name, s.au_last_name.data);
    }
    if (changed(s.au_addr_line_1, c.cust_addr_line_1)) {
      if (!online::CheckNotEmpty(ws, s.au_addr_line_1, "Address Line 1")) return false;
      Move(c.cust_addr_line_1, s.au_addr_line_1.data);
    }
    if (changed(s.au_addr_line_2, c.cust_addr_line_2)) {
      Move(c.cust_addr_line_2, s.au_addr_line_2.data);
    }
    if (changed(s.au_city, c.cust_addr_city)) {
      if (!online::CheckNotEmpty(ws, s.au_city, "City")) return false;
      Move(c.cust_addr_city, s.au_city.data);
    }
    if (changed(s.au_region, c.cust_addr_state)) {
      if (!all_letters(s.au_region.data)) {
        return FieldError(ws, s.au_region, {"Region must be 2 letters..."});
      }
      Move(c.cust_addr_state, s.au_region.data);
    }
    if (changed(s.au_country, c.cust_addr_country)) {
      if (!all_letters(s.au_country.data)) {
        return FieldError(ws, s.au_country, {"Country must be 3 letters..."});
      }
      Move(c.cust_addr_country, s.au_country.data);
    }
    if (changed(s.au_postal_code, c.cust_addr_zip)) {
      if (!postal_code(s.au_postal_code.data)) {
        return FieldError(ws, s.au_postal_code, {"Postal Code must be 5 to 10 digits..."});
      }
      Move(c.cust_addr_zip, s.au_postal_code.data);
    }
    if (changed(s.au_phone_1, c.cust_phone_1)) {
      if (!phone_number(s.au_phone_1.data)) {
        return FieldError(ws, s.au_phone_1, {"Phone 1 must be in the form (999) 999-9999..."});
      }
      Move(c.cust_phone_1, s.au_phone_1.data);
    }
    if (changed(s.au_phone_2, c.cust_phone_2)) {
      if (!IsEmpty(s.au_phone_2.data) && !phone_number(s.au_phone_2.data)) {
        return FieldError(ws, s.au_phone_2,
                          {"Phone 2 must be in the form (999) 999-9999 or blank..."});
      }
      Move(c.cust_phone_2, s.au_phone_2.data);
    }
    return true;
  }

  bool check_credit_score() {
    const char(&d)[3] = ws_.screen.au_credit_score.data;
    if (common::IsDigits(d)) {
      const int v = (d[0] - '0') * 100 + (d[1] - '0') * 10 + (d[2] - '0');
      if (v >= 300 && v <= 850) return true;
    }
    return FieldError(ws_.common, ws_.screen.au_credit_score,
                      {"Credit Score must be a number from 300 to 850..."});
  }

  template <std::size_t N>
  static bool all_letters(const char (&field)[N]) {
    for (char c : field) {
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
  }

  // 5 to 10 digits, then spaces.
  static bool postal_code(const char (&field)[10]) {
    const std::string_view t = online::Trimmed(field);
    if (t.size() < 5) return false;
    for (char c : t) {
      if (!online::IsDigit(c)) return false;
    }
    return true;
  }

  // (999) 999-9999, then a space.
  static bool phone_number(const char (&field)[15]) {
    constexpr std::string_view kForm = "(999) 999-9999 ";
    for (std::size_t i = 0; i < kForm.size(); ++i) {
      const bool ok = kForm[i] == '9' ? online::IsDigit(field[i]) : field[i] == kForm[i];
      if (!ok) return false;
    }
    return true;
  }

  // The changes hold every rule: their fingerprint kept, the prompt to save.
  void accept_checked_changes() {
    common::FingerprintOf(ws_.commarea.au_checked_values, ws_.changed);
    say(online::kChangesValidated, common::kColorNeutral);
    MarkCursor(ws_.screen.au_active_status);
  }

  // ---- Saving --------------------------------------------------------------

  // REWRITE of the account, then of the customer, both read for update.
  // When the customer's fails, SYNCPOINT ROLLBACK backs out the account's,
  // so that the task changes neither.
  void rewrite_account_and_customer() {
    common::CopyResponse(ws_.common, cics_.Rewrite(View(ws_.ws_acctfile_file), &ws_.changed.acct,
                                                   sizeof ws_.changed.acct));
    if (ws_.common.resp_code != api::kNormal) {
      save_failed();
      return;
    }
    common::CopyResponse(ws_.common, cics_.Rewrite(View(ws_.ws_custfile_file), &ws_.changed.cust,
                                                   sizeof ws_.changed.cust));
    if (ws_.common.resp_code != api::kNormal) {
      save_failed();
      static_cast<void>(cics_.SyncpointRollback());
      return;
    }
    audit_saved_records();
    std::memcpy(&ws_.acct_record, &ws_.changed.acct, sizeof ws_.acct_record);
    std::memcpy(&ws_.cust_record, &ws_.changed.cust, sizeof ws_.cust_record);
    show_account();
    say(online::kChangesSaved, common::kColorGreen);
  }

  // The audit lines of the save: one for each record with a field changed,
  // naming the fields.
  void audit_saved_records() {
    const common::AuditFields acct = common::ChangedFields(ws_.acct_record, ws_.changed.acct);
    if (!acct.empty()) {
      common::WriteChangeAudit(cics_, ws_.commarea.common, common::kAuditUpdate,
                               View(ws_.ws_acctfile_file), View(ws_.changed.acct.acct_id), acct);
    }
    const common::AuditFields cust = common::ChangedFields(ws_.cust_record, ws_.changed.cust);
    if (!cust.empty()) {
      common::WriteChangeAudit(cics_, ws_.commarea.common, common::kAuditUpdate,
                               View(ws_.ws_custfile_file), View(ws_.changed.cust.cust_id), cust);
    }
  }

  void save_failed() {
    common::WriteRespReasLine(cics_, ws_.common);
    SetError(ws_.common, kUnableToUpdate);
    MarkCursor(ws_.screen.au_active_status);
  }

  // ---- Showing -------------------------------------------------------------

  // Both records on the screen and remembered as shown: their keys and
  // fingerprints; no changes checked yet.
  void show_account() {
    populate_account_fields();
    populate_customer_fields();
    common::AccountUpdateArea& area = ws_.commarea;
    Move(area.au_acct_id, ws_.acct_record.acct_id);
    Move(area.au_cust_id, ws_.cust_record.cust_id);
    common::FingerprintOf(area.au_acct_fingerprint, ws_.acct_record);
    common::FingerprintOf(area.au_cust_fingerprint, ws_.cust_record);
    FillSpaces(area.au_checked_values);
    say(online::kChangePrompt, common::kColorNeutral);
    MarkCursor(ws_.screen.au_active_status);
  }

  void forget_shown_account() {
    common::AccountUpdateArea& area = ws_.commarea;
    FillSpaces(area.au_acct_id);
    FillSpaces(area.au_cust_id);
    FillSpaces(area.au_acct_fingerprint);
    FillSpaces(area.au_cust_fingerprint);
    FillSpaces(area.au_checked_values);
  }

  // The typed fields as the records hold them: empty ones as spaces.
  void take_typed_fields() {
    Koldg2a& s = ws_.screen;
    online::ZerosToSpaces(s.au_acct_id);
    online::ZerosToSpaces(s.au_active_status);
    online::ZerosToSpaces(s.au_open_date);
    online::ZerosToSpaces(s.au_credit_limit);
    online::ZerosToSpaces(s.au_expiry_date);
    online::ZerosToSpaces(s.au_cash_credit_limit);
    online::ZerosToSpaces(s.au_reissue_date);
    online::ZerosToSpaces(s.au_group_id);
    online::ZerosToSpaces(s.au_date_of_birth);
    online::ZerosToSpaces(s.au_first_name);
    online::ZerosToSpaces(s.au_credit_score);
    online::ZerosToSpaces(s.au_middle_name);
    online::ZerosToSpaces(s.au_last_name);
    online::ZerosToSpaces(s.au_addr_line_1);
    online::ZerosToSpaces(s.au_addr_line_2);
    online::ZerosToSpaces(s.au_city);
    online::ZerosToSpaces(s.au_region);
    online::ZerosToSpaces(s.au_country);
    online::ZerosToSpaces(s.au_postal_code);
    online::ZerosToSpaces(s.au_phone_1);
    online::ZerosToSpaces(s.au_phone_2);
  }

  // The fields the operator cannot type over, from the records read.
  void show_shown_only_fields() {
    Koldg2a& s = ws_.screen;
    EditAmount(s.au_curr_bal.data, ws_.acct_record.acct_curr_bal);
    EditAmount(s.au_curr_cyc_credit.data, ws_.acct_record.acct_curr_cyc_credit);
    EditAmount(s.au_curr_cyc_debit.data, ws_.acct_record.acct_curr_cyc_debit);
    Move(s.au_cust_id.data, ws_.cust_record.cust_id);
  }

  void fill_account_fields_with_spaces() {
    Koldg2a& s = ws_.screen;
    FillSpaces(s.au_active_status.data);
    FillSpaces(s.au_curr_bal.data);
    FillSpaces(s.au_open_date.data);
    FillSpaces(s.au_credit_limit.data);
    FillSpaces(s.au_expiry_date.data);
    FillSpaces(s.au_cash_credit_limit.data);
    FillSpaces(s.au_reissue_date.data);
    FillSpaces(s.au_curr_cyc_credit.data);
    FillSpaces(s.au_group_id.data);
    FillSpaces(s.au_curr_cyc_debit.data);
  }

  void fill_customer_fields_with_spaces() {
    Koldg2a& s = ws_.screen;
    FillSpaces(s.au_cust_id.data);
    FillSpaces(s.au_date_of_birth.data);
    FillSpaces(s.au_first_name.data);
    FillSpaces(s.au_credit_score.data);
    FillSpaces(s.au_middle_name.data);
    FillSpaces(s.au_last_name.data);
    FillSpaces(s.au_addr_line_1.data);
    FillSpaces(s.au_addr_line_2.data);
    FillSpaces(s.au_city.data);
    FillSpaces(s.au_region.data);
    FillSpaces(s.au_country.data);
    FillSpaces(s.au_postal_code.data);
    FillSpaces(s.au_phone_1.data);
    FillSpaces(s.au_phone_2.data);
  }

  // Amounts as 14 characters: the sign, 10 integer digits, the point and 2
  // decimals (see EditAmount).
  void populate_account_fields() {
    Koldg2a& s = ws_.screen;
    const common::AccountRecord& r = ws_.acct_record;
    Move(s.au_active_status.data, r.acct_active_status);
    EditAmount(s.au_curr_bal.data, r.acct_curr_bal);
    Move(s.au_open_date.data, r.acct_open_date);
    EditAmount(s.au_credit_limit.data, r.acct_credit_limit);
    Move(s.au_expiry_date.data, r.acct_expiraion_date);
    EditAmount(s.au_cash_credit_limit.data, r.acct_cash_credit_limit);
    Move(s.au_reissue_date.data, r.acct_reissue_date);
    EditAmount(s.au_curr_cyc_credit.data, r.acct_curr_cyc_credit);
    Move(s.au_group_id.data, r.acct_group_id);
    EditAmount(s.au_curr_cyc_debit.data, r.acct_curr_cyc_debit);
  }

  void populate_customer_fields() {
    Koldg2a& s = ws_.screen;
    const common::CustomerRecord& r = ws_.cust_record;
    Move(s.au_cust_id.data, r.cust_id);
    Move(s.au_date_of_birth.data, r.cust_date_of_birth);
    Move(s.au_first_name.data, r.cust_first_name);
    Move(s.au_credit_score.data, r.cust_credit_score);
    Move(s.au_middle_name.data, r.cust_middle_name);
    Move(s.au_last_name.data, r.cust_last_name);
    Move(s.au_addr_line_1.data, r.cust_addr_line_1);
    Move(s.au_addr_line_2.data, r.cust_addr_line_2);
    Move(s.au_city.data, r.cust_addr_city);
    Move(s.au_region.data, r.cust_addr_state);
    Move(s.au_country.data, r.cust_addr_country);
    Move(s.au_postal_code.data, r.cust_addr_zip);
    Move(s.au_phone_1.data, r.cust_phone_1);
    Move(s.au_phone_2.data, r.cust_phone_2);
  }

  // A message that is not an error: MSG-BUFFER and the message line's
  // colour.
  void say(std::string_view text, unsigned char color) {
    common::MovePadded(ws_.common.msg_buffer, text);
    message_color_ = color;
  }

  void send_account_update_screen() {
    ws_.screen.scr_message.color =
        common::ErrorFound(ws_.common) ? common::kColorDefault : message_color_;
    cycle_.populate_header_info();
    cycle_.send_screen();
  }

  api::CommandInterface& cics_;
  WorkingStorage ws_;
  common::InteractionCycle<common::AccountUpdateArea, Koldg2a> cycle_;
  unsigned char message_color_ = common::kColorNeutral;
};

}  // namespace

extern "C" QUORVANE_API void KOLDG02R(quorvane::api::CommandInterface& cics) {
  static_cast<void>(Activation(cics).main_para());
}

extern "C" QUORVANE_API const quorvane::api::MapSetDef* const* quorvane_mapsets() {
  static constexpr const quorvane::api::MapSetDef* kMapSets[] = {
      &quorvane::online::account::kKoldg02, nullptr};
  return kMapSets;
}
