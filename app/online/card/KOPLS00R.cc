// KOPLS00R, transaction KC00: the card list. Cards of the card file
// CARDFILE, seven a page in card number order, each with its account and
// active status. Two optional filters: with an account id the list holds
// that account's cards (its cross-references, read through the path
// XREFACCT), with a card number only that card, with both the card if it
// belongs to the account. PF7 and PF8 page back and forth; "S" on a row
// goes to the card view and "U" to the card update with that card chosen,
// and PF3 from there comes back to the same page. PF3 goes back to the main
// menu. The program only reads.
#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "app/common/card_record.h"
#include "app/common/commarea.h"
#include "app/common/console_line.h"
#include "app/common/fixed.h"
#include "app/common/interaction_cycle.h"
#include "app/common/messages.h"
#include "app/common/programs.h"
#include "app/common/working_storage.h"
#include "app/common/xref_record.h"
#include "app/online/card/KOPLS00.h"
#include "app/online/list/list.h"
#include "app/online/program_rules.h"
#include "app/platform/api/aid.h"
#include "app/platform/api/cics.h"
#include "app/platform/api/export.h"

namespace {

using namespace quorvane;
using common::IsEmpty;
using common::MarkCursor;
using common::Move;
using online::card::kCardListRows;
using online::card::Kopls0a;

constexpr common::ProgramDef kProgram{common::kCardList, online::card::kKopls00,
                                      online::card::kKopls0a};
constexpr online::list::SelectionCode kCodes[] = {
    {'S', common::kCardView.program},
    {'U', common::kCardUpdate.program},
};
constexpr std::string_view kCardFile = "CARDFILE";
constexpr std::string_view kXrefFile = "XREFFILE";
// XREFFILE by account id (offset 25, 11 bytes, not unique): an account's
// cross-references in card number order.
constexpr std::string_view kXrefByAccount = "XREFACCT";

// The card list's rows: card records in card number order, of the whole
// card file, of the account of the account filter, or the one card of the
// card filter (with an account filter too, only when its cross-reference
// names that account). The filters are the area's; a card that has a
// cross-reference but no card record shows with a blank status.
class CardSource {
 public:
  using Row = common::CardRecord;
  static constexpr std::size_t kKeyLength = sizeof(Row::card_num);
  using Key = char[kKeyLength];

  CardSource(api::CommandInterface& cics, common::CommonWorkingFields& ws,
             const char (&acct_filter)[11], const char (&card_filter)[16])
      : cics_(cics),
        ws_(ws),
        acct_(acct_filter),
        card_(card_filter),
        all_cards_(cics, ws, kCardFile) {}

  static const Key& KeyOf(const Row& r) { return r.card_num; }

  std::optional<std::size_t> Forward(const Key& from, bool after, Row* rows, std::size_t max) {
    if (!IsEmpty(card_)) {
      const int c = std::memcmp(card_, from, kKeyLength);
      if (max == 0 || c < 0 || (after && c == 0)) return 0;
      return read_filtered_card(rows[0]);
    }
    if (IsEmpty(acct_)) return all_cards_.Forward(from, after, rows, max);
    return account_cards_forward(from, after, rows, max);
  }

  std::optional<std::size_t> Backward(const Key& before, Row* rows, std::size_t max) {
    if (!IsEmpty(card_)) {
      if (max == 0 || std::memcmp(card_, before, kKeyLength) >= 0) return 0;
      return read_filtered_card(rows[0]);
    }
    if (IsEmpty(acct_)) return all_cards_.Backward(before, rows, max);
    return account_cards_backward(before, rows, max);
  }

 private:
  // The account's cross-references in card number order from the first card
  // at or after `from` (after it when `after`), each card read.
  std::optional<std::size_t> account_cards_forward(const Key& from, bool after, Row* rows,
                                                   std::size_t max) {
    std::optional<bool> started = start_account_browse();
    if (!started) return std::nullopt;
    if (!*started) return 0;
    std::size_t n = 0;
    while (n < max) {
      std::optional<bool> more = next_xref();
      if (!more) return std::nullopt;
      if (!*more) break;
      const int c = std::memcmp(xref_.xref_card_num, from, kKeyLength);
      if (c < 0 || (after && c == 0)) continue;
      if (!read_card(rows[n])) return std::nullopt;
      ++n;
    }
    end_account_browse();
    return n;
  }

  // The account's cards below `before`, the nearest first: the browse runs
  // up to `before`, keeping the last `max` card numbers in `rows` as a
  // ring; then each card is read.
  std::optional<std::size_t> account_cards_backward(const Key& before, Row* rows, std::size_t max) {
    if (max == 0) return 0;
    std::optional<bool> started = start_account_browse();
    if (!started) return std::nullopt;
    if (!*started) return 0;
    std::size_t seen = 0;
    for (;;) {
      std::optional<bool> more = next_xref();
      if (!more) return std::nullopt;
      if (!*more || std::memcmp(xref_.xref_card_num, before, kKeyLength) >= 0) break;
      std::memcpy(rows[seen++ % max].card_num, xref_.xref_card_num, kKeyLength);
    }
    end_account_browse();
    const std::size_t n = std::min(seen, max);
    if (seen > max) std::rotate(rows, rows + seen % max, rows + max);
    std::reverse(rows, rows + n);
    for (std::size_t i = 0; i < n; ++i) {
      std::memcpy(xref_.xref_card_num, rows[i].card_num, kKeyLength);
      std::memcpy(xref_.xref_acct_id, acct_, sizeof xref_.xref_acct_id);
      if (!read_card(rows[i])) return std::nullopt;
    }
    return n;
  }

  // STARTBR of the account through the path: true when the account has a
  // cross-reference, false when it has none, nothing on a failure.
  std::optional<bool> start_account_browse() {
    std::memcpy(ridfld_, acct_, sizeof ridfld_);
    api::Response r = cics_.StartBr(kXrefByAccount, ridfld_, sizeof ridfld_);
    if (r.resp == api::kNotfnd) return false;
    if (r.resp != api::kNormal) return failed(r);
    browsing_ = true;
    return true;
  }

  // The next cross-reference into xref_: true while it is the account's,
  // false after its last, nothing on a failure.
  std::optional<bool> next_xref() {
    api::Response r = cics_.ReadNext(kXrefByAccount, &xref_, sizeof xref_, ridfld_, sizeof ridfld_);
    if (r.resp == api::kEndfile) return false;
    if (r.resp != api::kNormal && r.resp != api::kDupkey) return failed(r);
    return std::memcmp(xref_.xref_acct_id, acct_, sizeof xref_.xref_acct_id) == 0;
  }

  void end_account_browse() {
    static_cast<void>(cics_.EndBr(kXrefByAccount));
    browsing_ = false;
  }

  // The card of xref_ into `row`; without a card record, one made of the
  // cross-reference with a blank status. False on a failure.
  bool read_card(Row& row) {
    api::Response r = cics_.Read(kCardFile, &row, sizeof row, xref_.xref_card_num,
                                 sizeof xref_.xref_card_num, api::Update::kNo);
    if (r.resp == api::kNotfnd) {
      std::memset(&row, ' ', sizeof row);
      Move(row.card_num, xref_.xref_card_num);
      Move(row.card_acct_id, xref_.xref_acct_id);
      return true;
    }
    if (r.resp == api::kNormal) return true;
    failed(r);
    return false;
  }

  // The card of the card filter: 1 row, 0 when there is no such card or it
  // does not belong to the account of the account filter.
  std::optional<std::size_t> read_filtered_card(Row& row) {
    api::Response r =
        cics_.Read(kCardFile, &row, sizeof row, card_, sizeof card_, api::Update::kNo);
    if (r.resp == api::kNotfnd) return 0;
    if (r.resp != api::kNormal) return failed(r);
    if (IsEmpty(acct_)) return 1;
    r = cics_.Read(kXrefFile, &xref_, sizeof xref_, card_, sizeof card_, api::Update::kNo);
    if (r.resp == api::kNotfnd) return 0;
    if (r.resp != api::kNormal) return failed(r);
    return std::memcmp(xref_.xref_acct_id, acct_, sizeof acct_) == 0 ? 1 : 0;
  }

  // A failed command: RESP-CODE and RESP2-CODE, the console line, the
  // browse ended if one is open. Answers nothing, for the caller to pass on.
  std::nullopt_t failed(const api::Response& r) {
    common::CopyResponse(ws_, r);
    common::WriteRespReasLine(cics_, ws_);
    if (browsing_) end_account_browse();
    return std::nullopt;
  }

  api::CommandInterface& cics_;
  common::CommonWorkingFields& ws_;
  const char (&acct_)[11];
  const char (&card_)[16];
  online::list::DataSetSource<&common::CardRecord::card_num> all_cards_;
  char ridfld_[11];
  bool browsing_ = false;
  common::XrefRecord xref_;
};

using CardPager = online::list::Pager<CardSource, kCardListRows>;

struct WorkingStorage {
  common::CommonWorkingFields common;
  char ws_acct_filter[11];  // as typed, binary zeros as spaces
  char ws_card_filter[16];
  common::CardSelectionArea commarea;
  Kopls0a screen;
};

// One task of the card list; its member functions are the program's
// routines.
class Activation {
 public:
  explicit Activation(api::CommandInterface& cics)
      : ws_{},
        cycle_(cics, kProgram, ws_.common, ws_.commarea, ws_.screen),
        cards_(cics, ws_.common, ws_.commarea.ca_acct_filter, ws_.commarea.ca_card_filter),
        pager_(cards_, ws_.commarea.page) {}

  common::Exit main_para() {
    cycle_.start_interaction();
    if (!cycle_.has_area()) return leave_to(common::kSignon.program);
    cycle_.take_area();
    if (IsEmpty(ca().ca_user_id)) return leave_to(common::kSignon.program);
    if (cycle_.begin_first_entry()) {
      announce(pager_.same_page());
      send_crdlst_screen();
    } else {
      cycle_.receive_screen();
      switch (cycle_.eibaid()) {
        case api::aid::kEnter:
          return process_enter_key();
        case api::aid::kPf3:
          return leave_to(
              online::list::WayBack(ca(), common::kCardList, common::kMainMenu.program, kCodes));
        case api::aid::kPf7:
          announce(pager_.prev_page());
          send_crdlst_screen();
          break;
        case api::aid::kPf8:
          announce(pager_.next_page());
          send_crdlst_screen();
          break;
        default:
          common::SetError(ws_.common, common::kInvalidKeyMessage);
          announce(pager_.same_page());
          send_crdlst_screen();
          break;
      }
    }
    return cycle_.return_transid();
  }

 private:
  common::ConversationArea& ca() { return ws_.commarea.common; }

  // ENTER: a code on a row of the page acts on that card; without one,
  // filters that differ from the list's make a new list from its first
  // page; else the page is shown again.
  common::Exit process_enter_key() {
    announce(pager_.same_page());
    if (const std::optional<online::list::Chosen> chosen = online::list::ChooseEntry(
            ws_.common, ws_.screen.rows, pager_.rows().size(), kCodes, &keep_selections_)) {
      const common::CardRecord& card = pager_.rows()[chosen->row];
      Move(ws_.commarea.ca_selected_acct_id, card.card_acct_id);
      Move(ws_.commarea.ca_selected_card_num, card.card_num);
      return cycle_.transfer_with_area(chosen->program);
    }
    if (!common::ErrorFound(ws_.common)) {
      process_filters();
    }
    send_crdlst_screen();
    return cycle_.return_transid();
  }

  // The typed filters, each optional: an account id of 11 digits, a card
  // number of 16. Bad ones keep the list as it was and stay shown as typed.
  void process_filters() {
    Kopls0a& s = ws_.screen;
    take_typed(ws_.ws_acct_filter, s.cl_acct_filter.data);
    take_typed(ws_.ws_card_filter, s.cl_card_filter.data);
    if ((!IsEmpty(ws_.ws_acct_filter) &&
         !online::CheckKeyNumber(ws_.common, s.cl_acct_filter, "Account ID")) ||
        (!IsEmpty(ws_.ws_card_filter) &&
         !online::CheckKeyNumber(ws_.common, s.cl_card_filter, "Card Number"))) {
      keep_typed_filters_ = true;
      return;
    }
    if (common::SameBytes(ws_.ws_acct_filter, ws_.commarea.ca_acct_filter) &&
        common::SameBytes(ws_.ws_card_filter, ws_.commarea.ca_card_filter)) {
      return;
    }
    Move(ws_.commarea.ca_acct_filter, ws_.ws_acct_filter);
    Move(ws_.commarea.ca_card_filter, ws_.ws_card_filter);
    announce(pager_.first_page());
  }

  template <std::size_t N>
  static void take_typed(char (&to)[N], const char (&typed)[N]) {
    for (std::size_t i = 0; i < N; ++i) to[i] = typed[i] == '\0' ? ' ' : typed[i];
  }

  void announce(online::list::Outcome outcome) {
    online::list::Announce(ws_.common, ws_.screen.scr_message.color, outcome,
                           online::kUnableToLookupCard);
  }

  // The list's filters as it holds them, a blank one as an empty field.
  template <std::size_t N>
  static void show_filter(common::MapField<N>& field, const char (&filter)[N]) {
    if (IsEmpty(filter)) {
      common::FillZeros(field.data);
    } else {
      Move(field.data, filter);
    }
  }

  void populate_card_rows() {
    Kopls0a& s = ws_.screen;
    std::span<const common::CardRecord> rows = pager_.rows();
    for (std::size_t i = 0; i < kCardListRows; ++i) {
      online::card::CardListRow& r = s.rows[i];
      if (i < rows.size()) {
        Move(r.acct_id.data, rows[i].card_acct_id);
        Move(r.card_num.data, rows[i].card_num);
        Move(r.active_status.data, rows[i].card_active_status);
      }
    }
    if (!keep_selections_) online::list::ClearSelections(s.rows);
    if (!keep_typed_filters_) {
      show_filter(s.cl_acct_filter, ws_.commarea.ca_acct_filter);
      show_filter(s.cl_card_filter, ws_.commarea.ca_card_filter);
    }
    if (!rows.empty()) online::list::ShowPageNumber(s.cl_page.data, ws_.commarea.page.page_num);
  }

  // The cursor on the account filter unless an error marked another field.
  void send_crdlst_screen() {
    if (!common::ErrorFound(ws_.common)) MarkCursor(ws_.screen.cl_acct_filter);
    cycle_.populate_header_info();
    populate_card_rows();
    cycle_.send_screen();
  }

  common::Exit leave_to(std::string_view program) {
    return online::list::LeaveTo(cycle_, ws_.commarea, program);
  }

  WorkingStorage ws_;
  common::InteractionCycle<common::CardSelectionArea, Kopls0a> cycle_;
  CardSource cards_;
  CardPager pager_;
  bool keep_selections_ = false;
  bool keep_typed_filters_ = false;
};

}  // namespace

extern "C" QUORVANE_API void KOPLS00R(quorvane::api::CommandInterface& cics) {
  static_cast<void>(Activation(cics).main_para());
}

extern "C" QUORVANE_API const quorvane::api::MapSetDef* const* quorvane_mapsets() {
  static constexpr const quorvane::api::MapSetDef* kMapSets[] = {&quorvane::online::card::kKopls00,
                                                                 nullptr};
  return kMapSets;
}
