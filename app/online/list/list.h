// What the three list programs (users, transactions, cards) share, compiled
// into each: the messages, the selection rule,
// the way back, and the paging of a list over a browse with its page kept
// in the conversation area.
//
// A list shows a page of rows in key order. Its page state (common::
// ListPage: the first and last key shown, the page number, whether a page
// follows) lives in the area, so that coming back to the list shows the same
// page. Every interaction reads its page again from that state: rows are
// never carried between tasks, and records added or deleted meanwhile are
// met or missed by their keys.
//
// The rows come from a Source, one per list (or per kind of filter):
//   using Row = ...;                          one row, as read
//   static constexpr std::size_t kKeyLength;  the key the rows are ordered by
//   static const char (&KeyOf(const Row&))[kKeyLength];
//   // Up to `max` rows in key order from the first key at or after `from`
//   // (after it when `after`). Answers how many, or nothing after a file
//   // failure (its RESP/REAS console line written).
//   std::optional<std::size_t> Forward(const Key& from, bool after, Row* rows, std::size_t max);
//   // Up to `max` rows of keys below `before`, the nearest first.
//   std::optional<std::size_t> Backward(const Key& before, Row* rows, std::size_t max);
// DataSetSource below is the one that reads a keyed data set itself.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "app/common/commarea.h"
#include "app/common/console_line.h"
#include "app/common/fixed.h"
#include "app/common/interaction_cycle.h"
#include "app/common/programs.h"
#include "app/common/screen_buffer.h"
#include "app/common/working_storage.h"
#include "app/online/program_rules.h"
#include "app/platform/api/cics.h"

namespace quorvane::online::list {

inline constexpr std::string_view kNoMoreBefore = "No more entries before this page...";
inline constexpr std::string_view kNoMoreAfter = "No more entries after this page...";
inline constexpr std::string_view kNoEntries = "No entries to show...";
inline constexpr std::string_view kSelectOne = "Select one entry at a time...";

// ---------------------------------------------------------------------------
// Selections.

// A selection code and the program it goes to.
struct SelectionCode {
  char code;
  std::string_view program;
};

// What the rows' selection fields hold, of the rows that show an entry: how
// many carry a code, the first of them and its code (upper-cased). A field
// of spaces or binary zeros carries none; so does a row without an entry.
struct Selection {
  std::size_t count = 0;
  std::size_t row = 0;
  char code = ' ';
};

// ScreenRow: a row of the screen's buffer, with its selection field `sel`.
template <typename ScreenRow, std::size_t N>
Selection ReadSelection(const ScreenRow (&rows)[N], std::size_t shown) {
  Selection s;
  for (std::size_t i = 0; i < N && i < shown; ++i) {
    if (common::IsEmpty(rows[i].sel.data)) continue;
    if (s.count++ == 0) {
      s.row = i;
      s.code = common::UpperAscii(rows[i].sel.data[0]);
    }
  }
  return s;
}

// The program of `code`, or nothing when it is not one of `codes`.
template <std::size_t N>
std::optional<std::string_view> ProgramFor(const SelectionCode (&codes)[N], char code) {
  for (const SelectionCode& c : codes) {
    if (c.code == code) return c.program;
  }
  return std::nullopt;
}

// ERR-FLAG and "Invalid selection. Valid codes are U and D..." (the codes in
// their order, separated by " and ").
template <std::size_t N>
void InvalidSelection(common::CommonWorkingFields& ws, const SelectionCode (&codes)[N]) {
  online::MessageText m;
  m << "Invalid selection. Valid codes are ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) m << " and ";
    m << std::string_view(&codes[i].code, 1);
  }
  (m << "...").SetError(ws);
}

// The entry chosen on ENTER: the program of the one code typed and its row.
struct Chosen {
  std::string_view program;
  std::size_t row;
};

// ENTER's selection over the rows that show an entry: the entry chosen when
// exactly one row carries a code of `codes`, else nothing. Two codes or more
// set ERR-FLAG and "Select one entry at a time...", one that is not of
// `codes` the invalid-selection message; then the codes stay as typed for
// the operator to correct (*keep := true), the cursor on the first of them.
// Without a code nothing is set.
template <typename ScreenRow, std::size_t N, std::size_t M>
std::optional<Chosen> ChooseEntry(common::CommonWorkingFields& ws, ScreenRow (&rows)[N],
                                  std::size_t shown, const SelectionCode (&codes)[M], bool* keep) {
  const Selection sel = ReadSelection(rows, shown);
  if (sel.count == 0) return std::nullopt;
  if (sel.count == 1) {
    if (std::optional<std::string_view> program = ProgramFor(codes, sel.code)) {
      return Chosen{*program, sel.row};
    }
    InvalidSelection(ws, codes);
  } else {
    common::SetError(ws, kSelectOne);
  }
  *keep = true;
  common::MarkCursor(rows[sel.row].sel);
  return std::nullopt;
}

// The selection fields of every row as the next screen shows them: empty
// after a page is shown afresh, as typed when the operator is to correct
// them.
template <typename ScreenRow, std::size_t N>
void ClearSelections(ScreenRow (&rows)[N]) {
  for (ScreenRow& r : rows) common::FillZeros(r.sel.data);
}

// ---------------------------------------------------------------------------
// The way back.

// PF3's program: CA-SENDER-PROGRAM, or `menu` when it is blank, the list
// itself or one of the programs the list selects for. Coming back from one
// of those, the list is where the operator returned to, and PF3 leaves it
// for the menu (not back into the program just left).
template <std::size_t N>
std::string_view WayBack(const common::ConversationArea& ca, const common::ProgramId& self,
                         std::string_view menu, const SelectionCode (&codes)[N]) {
  const std::string_view sender = common::View(ca.ca_sender_program);
  if (common::IsEmpty(ca.ca_sender_program) || sender == self.program) return menu;
  for (const SelectionCode& c : codes) {
    if (sender == c.program) return menu;
  }
  return sender;
}

// Leaving the list: CA-NEXT-PROGRAM := `program`, then the transfer with the
// whole area, the list as its sender.
template <typename Area, typename Screen>
common::Exit LeaveTo(common::InteractionCycle<Area, Screen>& cycle, Area& area,
                     std::string_view program) {
  common::MovePadded(common::CommonPart(area).ca_next_program, program);
  return cycle.transfer_to_next_program_with_area();
}

// ---------------------------------------------------------------------------
// Paging.

// How a page request ended; Announce() turns it into the message line.
enum class Outcome {
  kShown,         // a page shown
  kEmpty,         // nothing to show: no entries (file or filter empty)
  kNotFound,      // no key at or after the start key: the page shown before kept
  kNoMoreBefore,  // PF7 on the first page: the page kept
  kNoMoreAfter,   // PF8 on the last page: the page kept
  kFailed,        // a file failure
};

// The message of an outcome, unless an error is already set: none for a
// page shown, the end of the list and an empty list in the neutral colour,
// a file failure as an error with `failure`. `color` is the message line's
// colour byte.
inline void Announce(common::CommonWorkingFields& ws, unsigned char& color, Outcome outcome,
                     std::string_view failure) {
  if (common::ErrorFound(ws)) return;
  switch (outcome) {
    case Outcome::kShown:
      common::FillSpaces(ws.msg_buffer);  // a notice of an earlier read no longer holds
      return;
    case Outcome::kEmpty:
    case Outcome::kNotFound:
      common::MovePadded(ws.msg_buffer, kNoEntries);
      break;
    case Outcome::kNoMoreBefore:
      common::MovePadded(ws.msg_buffer, kNoMoreBefore);
      break;
    case Outcome::kNoMoreAfter:
      common::MovePadded(ws.msg_buffer, kNoMoreAfter);
      break;
    case Outcome::kFailed:
      common::SetError(ws, failure);
      color = common::kColorDefault;
      return;
  }
  color = common::kColorNeutral;
}

// The page number as shown: its digits without leading zeros, left-aligned.
template <std::size_t N>
void ShowPageNumber(char (&out)[N], const char (&page_num)[4]) {
  std::string_view digits = common::View(page_num);
  if (!common::IsDigits(page_num)) {
    common::FillSpaces(out);
    return;
  }
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  common::MovePadded(out, digits);
}

// The pages of one list over `Source`, `Rows` rows a page, kept in the
// area's `page`. Each request reads the page it shows (rows(), and the page
// state set from it) and answers how it went:
//   first_page()     page 1 from the first key
//   same_page()      the page of the state (the first page when there is
//                    none); when no key is left at or after its first, the
//                    page before that key
//   page_from(key)   from the first key at or after `key` (else the page
//                    before it), as page 1
//   page_at(start)   ENTER with a start key: page 1 from the first key at or
//                    after it; with none, kNotFound and the page shown before
//   next_page()      PF8: the keys after the page's last key, whether or not
//                    that one is still there; none: kNoMoreAfter, page kept
//   prev_page()      PF7: the keys before the page's first key; none:
//                    kNoMoreBefore, page kept; fewer than a page: page 1
// A file failure answers kFailed, shows no rows and leaves the state as it was.
template <typename Source, std::size_t Rows>
class Pager {
 public:
  using Row = typename Source::Row;
  static constexpr std::size_t kKeyLength = Source::kKeyLength;
  using Key = char[kKeyLength];
  using Page = common::ListPage<kKeyLength>;
  static_assert(std::is_trivially_copyable_v<Row>);

  Pager(Source& source, Page& page) : source_(source), page_(page) {}
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

  // The rows of the page shown, in key order.
  std::span<const Row> rows() const { return std::span<const Row>(rows_.data(), count_); }
  bool has_page() const { return !common::IsEmpty(page_.first_key); }

  Outcome first_page() {
    Key low;
    std::memset(low, 0, sizeof low);
    return show_from(low, 1);
  }

  Outcome same_page() {
    if (!has_page()) return first_page();
    return show_from(page_.first_key, page_number());
  }

  Outcome page_from(const Key& key) { return show_from(key, 1); }

  Outcome page_at(const Key& start) {
    std::optional<std::size_t> n = source_.Forward(start, false, rows_.data(), Rows + 1);
    if (!n) return failed();
    if (*n > 0) {
      take(*n, 1);
      return Outcome::kShown;
    }
    if (!has_page()) {
      count_ = 0;
      return Outcome::kNotFound;
    }
    return Kept(same_page(), Outcome::kNotFound);
  }

  Outcome next_page() {
    if (!has_page()) return first_page();
    std::optional<std::size_t> n = source_.Forward(page_.last_key, true, rows_.data(), Rows + 1);
    if (!n) return failed();
    if (*n == 0) return Kept(same_page(), Outcome::kNoMoreAfter);
    take(*n, page_number() + 1);
    return Outcome::kShown;
  }

  Outcome prev_page() {
    if (!has_page()) return first_page();
    return page_before(page_.first_key, page_number(), Outcome::kNoMoreBefore);
  }

 private:
  // A file failure: no rows shown, the state as it was.
  Outcome failed() {
    count_ = 0;
    return Outcome::kFailed;
  }

  // A page kept as it was: the page's own outcome when it could not be
  // shown, else `kept`.
  static Outcome Kept(Outcome shown, Outcome kept) {
    return shown == Outcome::kShown ? kept : shown;
  }

  int page_number() const {
    std::optional<std::int64_t> n =
        common::IsDigits(page_.page_num) ? common::GetZoned(page_.page_num) : std::nullopt;
    return n && *n > 0 ? static_cast<int>(*n) : 1;
  }

  Outcome show_from(const Key& key, int number) {
    // A local copy: `key` may be the page state that take() rewrites.
    Key from;
    std::memcpy(from, key, sizeof from);
    std::optional<std::size_t> n = source_.Forward(from, false, rows_.data(), Rows + 1);
    if (!n) return failed();
    if (*n == 0) return page_before(from, number, Outcome::kEmpty);
    take(*n, number);
    return Outcome::kShown;
  }

  // The page that ends before `key`, as page `number` - 1; page 1 when
  // fewer than a page's keys are before it. With none before it: `none`,
  // and the page kept (kNoMoreBefore) or the list shown empty (kEmpty).
  Outcome page_before(const Key& key, int number, Outcome none) {
    std::optional<std::size_t> n = source_.Backward(key, before_.data(), Rows + 1);
    if (!n) return failed();
    if (*n == 0) {
      if (none == Outcome::kNoMoreBefore) return Kept(same_page(), none);
      clear();
      return none;
    }
    if (*n <= Rows) return first_page();
    // More than a page before this one: it is not page 1.
    return show_from(Source::KeyOf(before_[Rows - 1]), std::max(2, number - 1));
  }

  // `read` rows read (one more than a page: a page follows) become the page.
  void take(std::size_t read, int number) {
    count_ = std::min(read, Rows);
    std::memcpy(page_.first_key, Source::KeyOf(rows_[0]), kKeyLength);
    std::memcpy(page_.last_key, Source::KeyOf(rows_[count_ - 1]), kKeyLength);
    common::PutZoned(page_.page_num, number);
    page_.more_pages[0] = read > Rows ? 'Y' : 'N';
  }

  void clear() {
    count_ = 0;
    common::FillSpaces(page_.first_key);
    common::FillSpaces(page_.last_key);
    common::FillSpaces(page_.page_num);
    common::FillSpaces(page_.more_pages);
  }

  Source& source_;
  Page& page_;
  std::array<Row, Rows + 1> rows_{};
  std::array<Row, Rows + 1> before_{};
  std::size_t count_ = 0;
};

// ---------------------------------------------------------------------------
// The rows of a keyed data set.

// The length of a record's key field, given as a pointer to it.
template <auto kKey>
struct KeyField;
template <typename Record, std::size_t N, char (Record::*kKey)[N]>
struct KeyField<kKey> {
  using RecordType = Record;
  static constexpr std::size_t kLength = N;
};

// A Source reading `dataset` itself, one record a row, its key the record's
// field kKey (e.g. &common::UserRecord::usr_id). Browses without holds.
template <auto kKey>
class DataSetSource {
 public:
  using Row = typename KeyField<kKey>::RecordType;
  static constexpr std::size_t kKeyLength = KeyField<kKey>::kLength;
  using Key = char[kKeyLength];

  DataSetSource(api::CommandInterface& cics, common::CommonWorkingFields& ws,
                std::string_view dataset)
      : cics_(cics), ws_(ws), dataset_(dataset) {}

  static const Key& KeyOf(const Row& r) { return r.*kKey; }

  std::optional<std::size_t> Forward(const Key& from, bool after, Row* rows, std::size_t max) {
    Key ridfld;
    std::memcpy(ridfld, from, sizeof ridfld);
    api::Response r = cics_.StartBr(dataset_, ridfld, kKeyLength);
    if (r.resp == api::kNotfnd) return 0;
    if (r.resp != api::kNormal) return Failed(r);
    std::size_t n = 0;
    while (n < max) {
      r = cics_.ReadNext(dataset_, &rows[n], sizeof(Row), ridfld, kKeyLength);
      if (r.resp == api::kEndfile) break;
      if (r.resp != api::kNormal) return Failed(r);
      if (after && std::memcmp(KeyOf(rows[n]), from, kKeyLength) == 0) continue;
      ++n;
    }
    static_cast<void>(cics_.EndBr(dataset_));
    return n;
  }

  std::optional<std::size_t> Backward(const Key& before, Row* rows, std::size_t max) {
    Key ridfld;
    std::memcpy(ridfld, before, sizeof ridfld);
    api::Response r = cics_.StartBr(dataset_, ridfld, kKeyLength);
    if (r.resp == api::kNotfnd) {
      // Nothing at or after it: from the end of the data set.
      std::memset(ridfld, 0xFF, sizeof ridfld);
      r = cics_.StartBr(dataset_, ridfld, kKeyLength);
    }
    if (r.resp != api::kNormal) return Failed(r);
    std::size_t n = 0;
    while (n < max) {
      r = cics_.ReadPrev(dataset_, &rows[n], sizeof(Row), ridfld, kKeyLength);
      if (r.resp == api::kEndfile) break;
      if (r.resp != api::kNormal) return Failed(r);
      if (std::memcmp(KeyOf(rows[n]), before, kKeyLength) >= 0) continue;
      ++n;
    }
    static_cast<void>(cics_.EndBr(dataset_));
    return n;
  }

 private:
  std::optional<std::size_t> Failed(const api::Response& r) {
    common::CopyResponse(ws_, r);
    common::WriteRespReasLine(cics_, ws_);
    static_cast<void>(cics_.EndBr(dataset_));
    return std::nullopt;
  }

  api::CommandInterface& cics_;
  common::CommonWorkingFields& ws_;
  std::string_view dataset_;
};

}  // namespace quorvane::online::list
