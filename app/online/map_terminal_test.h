// A terminal of a real region driven through the screens' own definitions:
// a field typed or read by its name in its map, a key pressed and its answer
// awaited. The terminals of the crash tests and the benchmarks build their
// steps on it; each step says whether an answer came.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "app/online/signon/KOLGN00.h"
#include "app/platform/api/aid.h"
#include "app/platform/api/bms.h"
#include "app/platform/testing/tn3270_client.h"

namespace quorvane::online_testing {

class MapTerminal {
 public:
  // Connects and waits for the sign-on screen.
  bool Connect(int port) { return t_.Connect(port); }

  // The message line and the program named in the header.
  std::string Message() const { return Shown(*screen_, "SCR-MESSAGE"); }
  std::string Program() const { return Shown(*screen_, "HDR-PROGRAM"); }

  // Why the last step failed.
  std::string error() const {
    return t_.error().empty() ? "the screen shows " + Program() + ": " + Message() : t_.error();
  }

  testing::Tn3270Client& client() { return t_; }
  // How long a key waits for its answer (10 s unless set).
  void set_answer_timeout(std::chrono::milliseconds timeout) { answer_timeout_ = timeout; }

 protected:
  // `screen`: any map of the screens shown; every screen has the header and
  // the message line in the same places.
  explicit MapTerminal(const api::MapDef& screen) : screen_(&screen) {}

  // Signs on; true when `menu_program` shows.
  bool SignOnTo(std::string_view id, std::string_view password, std::string_view menu_program) {
    return Type(online::signon::kKolgn0a, "SGN-USER-ID", id) &&
           Type(online::signon::kKolgn0a, "SGN-PASSWORD", password) && Press(api::aid::kEnter) &&
           Showing(menu_program);
  }
  // On the menu `menu`: the option chosen; true when `program` shows.
  bool ChooseOn(const api::MapDef& menu, std::string_view option, std::string_view program) {
    return Type(menu, "MNU-OPTION", option) && Press(api::aid::kEnter) && Showing(program);
  }

  bool Type(const api::MapDef& map, std::string_view name, std::string_view text) {
    const api::FieldDef* f = Find(map, name);
    return f && t_.Type(f->row, f->col, text);
  }
  bool Press(unsigned char aid) { return t_.Press(aid, answer_timeout_); }
  std::string Shown(const api::MapDef& map, std::string_view name) const {
    const api::FieldDef* f = Find(map, name);
    if (!f) return {};
    std::string s = t_.Text(f->row, f->col, f->width);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  bool Showing(std::string_view program) { return Program() == program; }

 private:
  static const api::FieldDef* Find(const api::MapDef& map, std::string_view name) {
    for (const api::FieldDef& f : map.fields) {
      if (f.name == name) return &f;
    }
    return nullptr;
  }

  const api::MapDef* screen_;
  testing::Tn3270Client t_;
  std::chrono::milliseconds answer_timeout_{10000};
};

}  // namespace quorvane::online_testing
