// An administrator at a TN3270 terminal of a real region: the steps through
// the sign-on, the administration menu and the add and update screens, with
// the fields found in the screens' own definitions. Shared by the crash test
// and the update benchmark, which run many of them at once.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "app/online/map_terminal_test.h"
#include "app/online/menu/KOSUP01.h"
#include "app/online/security/KOOPR01.h"
#include "app/online/security/KOOPR02.h"
#include "app/platform/api/aid.h"
#include "app/platform/api/bms.h"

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

class AdminTerminal : public online_testing::MapTerminal {
 public:
  AdminTerminal() : MapTerminal(online::security::kKoopr2a) {}

  // Signs on; true when the administration menu is shown.
  bool SignOn(std::string_view id, std::string_view password) {
    return SignOnTo(id, password, "KOSUP01R");
  }
  // On the administration menu: the option chosen; true when `program` shows.
  bool Choose(std::string_view option, std::string_view program) {
    return ChooseOn(online::menu::kKosup1a, option, program);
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
};

}  // namespace quorvane::security_testing
