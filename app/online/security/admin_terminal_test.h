// An administrator at a TN3270 terminal of a real region: the steps through
// the sign-on, the administration menu and the add and update screens, with
// the fields found in the screens' own definitions. Shared by the crash test
// and the update benchmark, which run many of them at once.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "app/online/menu/KOSUP01.h"
#include "app/online/security/KOOPR01.h"
#include "app/online/security/KOOPR02.h"
#include "app/online/signon/KOLGN00.h"
#include "app/platform/api/aid.h"
#include "app/platform/api/bms.h"
#include "app/platform/testing/tn3270_client.h"

namespace quorvane::security_testing {

// A user as typed on the add screen.
struct TypedUser {
  std::string id, first, last, password, type;
};

// The 80-byte record the add screen stores for `u`: each field as typed,
// padded with spaces; the filler binary zeros.
inline std::string AddedRecord(const TypedUser& u) {
  std::string r(80, '\0');
  auto put = [&](std::size_t at, std::size_t width, const std::string& v) {
    std::string f = v.substr(0, width);
    f.resize(width, ' ');
    r.replace(at, width, f);
  };
  put(0, 8, u.id);
  put(8, 20, u.first);
  put(28, 20, u.last);
  put(48, 8, u.password);
  put(56, 1, u.type);
  return r;
}

class AdminTerminal {
 public:
  // Connects and waits for the sign-on screen.
  bool Connect(int port) { return t_.Connect(port); }

  // Signs on; true when the administration menu is shown.
  bool SignOn(std::string_view id, std::string_view password) {
    return Type(online::signon::kKolgn0a, "SGN-USER-ID", id) &&
           Type(online::signon::kKolgn0a, "SGN-PASSWORD", password) && Press(api::aid::kEnter) &&
           Showing("KOSUP01R");
  }
  // On the administration menu: the option chosen; true when `program` shows.
  bool Choose(std::string_view option, std::string_view program) {
    return Type(online::menu::kKosup1a, "MNU-OPTION", option) && Press(api::aid::kEnter) &&
           Showing(program);
  }
  // On a user screen: PF3 or PF12 back to the administration menu.
  bool BackToMenu(unsigned char aid) { return Press(aid) && Showing("KOSUP01R"); }

  // On the add screen: the five fields typed, ENTER; false when no answer came.
  bool Add(const TypedUser& u) {
    const api::MapDef& m = online::security::kKoopr1a;
    return Type(m, "UA-FIRST-NAME", u.first) && Type(m, "UA-LAST-NAME", u.last) &&
           Type(m, "UA-USER-ID", u.id) && Type(m, "UA-PASSWORD", u.password) &&
           Type(m, "UA-USER-TYPE", u.type) && Press(api::aid::kEnter);
  }
  // On the update screen: the user looked up with ENTER.
  bool Lookup(std::string_view id) {
    return Type(online::security::kKoopr2a, "UA-USER-ID", id) && Press(api::aid::kEnter);
  }
  // On the update screen, after a lookup: a new last name and password typed, PF5.
  bool Save(std::string_view last, std::string_view password) {
    const api::MapDef& m = online::security::kKoopr2a;
    return Type(m, "UA-LAST-NAME", last) && Type(m, "UA-PASSWORD", password) &&
           Press(api::aid::kPf5);
  }

  // The message line and the program named in the header.
  std::string Message() const { return Shown(online::security::kKoopr2a, "SCR-MESSAGE"); }
  std::string Program() const { return Shown(online::security::kKoopr2a, "HDR-PROGRAM"); }

  // Why the last step failed.
  std::string error() const {
    return t_.error().empty() ? "the screen shows " + Program() + ": " + Message() : t_.error();
  }

  testing::Tn3270Client& client() { return t_; }
  // How long a key waits for its answer (10 s unless set).
  void set_answer_timeout(std::chrono::milliseconds timeout) { answer_timeout_ = timeout; }

 private:
  static const api::FieldDef* Find(const api::MapDef& map, std::string_view name) {
    for (const api::FieldDef& f : map.fields) {
      if (f.name == name) return &f;
    }
    return nullptr;
  }
  bool Type(const api::MapDef& map, std::string_view name, std::string_view text) {
    const api::FieldDef* f = Find(map, name);
    return f && t_.Type(f->row, f->col, text);
  }
  bool Press(unsigned char aid) { return t_.Press(aid, answer_timeout_); }
  // Every screen has the header and the message line in the same places.
  std::string Shown(const api::MapDef& map, std::string_view name) const {
    const api::FieldDef* f = Find(map, name);
    if (!f) return {};
    std::string s = t_.Text(f->row, f->col, f->width);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  bool Showing(std::string_view program) { return Program() == program; }

  testing::Tn3270Client t_;
  std::chrono::milliseconds answer_timeout_{10000};
};

}  // namespace quorvane::security_testing
