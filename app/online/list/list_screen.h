// What the list screens share: the check that a screen's buffer struct, with
// its rows as an array of row structs, lays its fields out as the map's
// field table does.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "app/platform/api/bms.h"

namespace quorvane::online::list {

// True when the named fields of `map`, in table order, have their data at
// the offsets `before` (the header and the fields above the rows), then
// `rows` rows of `row_size` bytes from `rows_at`, each with its fields' data
// at `row_fields` within the row, then at `after` (the message line), and
// nothing more. A list screen pins its layout with
//   static_assert(MatchesListMap(kMap, {offsetof(S, header.hdr_tranid.data), ...},
//                                offsetof(S, rows), sizeof(Row), kRows,
//                                {offsetof(Row, sel.data), ...},
//                                {offsetof(S, scr_message.data)}));
consteval bool MatchesListMap(const api::MapDef& map, std::initializer_list<std::size_t> before,
                              std::size_t rows_at, std::size_t row_size, std::size_t rows,
                              std::initializer_list<std::size_t> row_fields,
                              std::initializer_list<std::size_t> after) {
  const std::size_t total = before.size() + rows * row_fields.size() + after.size();
  std::size_t i = 0;
  std::size_t at = api::kBufferPrefix;
  for (const api::FieldDef& f : map.fields) {
    if (f.name.empty()) continue;
    if (i == total) return false;
    std::size_t want = 0;
    if (i < before.size()) {
      want = before.begin()[i];
    } else if (std::size_t r = i - before.size(); r < rows * row_fields.size()) {
      want =
          rows_at + (r / row_fields.size()) * row_size + row_fields.begin()[r % row_fields.size()];
    } else {
      want = after.begin()[i - before.size() - rows * row_fields.size()];
    }
    if (want != at + api::kFieldHeader) return false;
    ++i;
    at += api::kFieldHeader + f.width;
  }
  return i == total;
}

}  // namespace quorvane::online::list
