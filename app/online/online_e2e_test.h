// What the end-to-end tests of the online programs share: where a field of a
// screen definition is, what s3270 shows in it, and an operator's keys at an
// s3270 terminal of a real region.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/platform/api/bms.h"
#include "app/platform/testing/s3270_driver.h"

namespace quorvane::online_e2e {

using testing::S3270;

// Where a field of a screen definition is: 0-based row and column.
inline std::pair<int, int> At(const api::MapDef& map, std::string_view name) {
  for (const api::FieldDef& f : map.fields) {
    if (f.name == name) return {f.row, f.col};
  }
  ADD_FAILURE() << "no field " << name;
  return {0, 0};
}

inline std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The text of a field as the terminal shows it.
inline std::string FieldText(S3270& t, const api::MapDef& map, std::string_view name) {
  for (const api::FieldDef& f : map.fields) {
    if (f.name != name) continue;
    std::string row = t.Screen()[f.row];
    row.resize(80, ' ');
    return Trim(row.substr(f.col, f.width));
  }
  ADD_FAILURE() << "no field " << name;
  return {};
}

// Types `text` at a field of `map` (over what it shows).
inline void TypeAt(S3270& t, const api::MapDef& map, std::string_view field,
                   const std::string& text) {
  auto [row, col] = At(map, field);
  ASSERT_TRUE(t.Do("MoveCursor(" + std::to_string(row) + "," + std::to_string(col) + ")").ok);
  ASSERT_TRUE(t.Do("EraseEOF()").ok);
  if (!text.empty()) ASSERT_TRUE(t.Do("String(\"" + text + "\")").ok);
}

// Presses a key ("Enter()", "PF(3)") and waits for the answer; `context`
// (say, the region's console) goes with a failure.
inline void Press(S3270& t, const std::string& key, const std::string& context = "") {
  ASSERT_TRUE(t.Do(key).ok) << key;
  ASSERT_TRUE(t.Do("Wait(5,Unlock)").ok) << key << context;
}

// The ids a list's rows show (field names `pattern` with the row number
// from 1), from the top, up to the first empty row.
inline std::vector<std::string> Rows(S3270& t, const api::MapDef& map, const char* pattern,
                                     int rows) {
  std::vector<std::string> ids;
  for (int i = 1; i <= rows; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, pattern, i);
    std::string id = FieldText(t, map, name);
    if (id.empty()) break;
    ids.push_back(id);
  }
  return ids;
}

// Rows 0 and 1 of an unformatted screen, a text that wraps after 80.
inline std::string Line(S3270& t) {
  std::vector<std::string> rows = t.Screen();
  std::string r0 = rows[0];
  r0.resize(80, ' ');
  return Trim(r0 + rows[1]);
}

}  // namespace quorvane::online_e2e
