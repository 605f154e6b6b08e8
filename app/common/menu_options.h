// The form of a menu's built-in option table: OPT-COUNT, then the entries.
// The main menu's entries carry the user type that may choose them; the
// administration menu's do not.
//   entry offset  size  field
//              0     2  opt_number     shown on the screen
//              2    35  opt_name       space padded
//             37     8  opt_program    program the option transfers to
//             45     1  opt_user_type  main menu only: 'U' any user, 'A' administrators
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

#include "app/common/fixed.h"

namespace quorvane::common {

struct MainMenuOption {
  char opt_number[2];
  char opt_name[35];
  char opt_program[8];
  char opt_user_type[1];
};
static_assert(sizeof(MainMenuOption) == 46);
static_assert(offsetof(MainMenuOption, opt_program) == 37);
static_assert(offsetof(MainMenuOption, opt_user_type) == 45);

struct AdminMenuOption {
  char opt_number[2];
  char opt_name[35];
  char opt_program[8];
};
static_assert(sizeof(AdminMenuOption) == 45);
static_assert(offsetof(AdminMenuOption, opt_program) == 37);

inline constexpr char kOptUserTypeAny = 'U';
inline constexpr char kOptUserTypeAdmin = 'A';

// An OPT-PROGRAM starting with this marks a placeholder, not transferred to.
inline constexpr std::string_view kPlaceholderProgram = "DUMMY";

// OPT-COUNT entries in use; the typed option n selects entries[n - 1].
template <typename Option, std::size_t Count>
struct OptionTable {
  char opt_count[2];
  Option entries[Count];
};

// Entries built from their texts, each padded with spaces.
constexpr MainMenuOption MakeOption(std::string_view number, std::string_view name,
                                    std::string_view program, char user_type) {
  MainMenuOption o{};
  MovePadded(o.opt_number, number);
  MovePadded(o.opt_name, name);
  MovePadded(o.opt_program, program);
  o.opt_user_type[0] = user_type;
  return o;
}
constexpr AdminMenuOption MakeOption(std::string_view number, std::string_view name,
                                     std::string_view program) {
  AdminMenuOption o{};
  MovePadded(o.opt_number, number);
  MovePadded(o.opt_name, name);
  MovePadded(o.opt_program, program);
  return o;
}

// A table of the given entries, OPT-COUNT their number as two digits.
template <typename Option, std::size_t Count>
constexpr OptionTable<Option, Count> MakeOptionTable(const Option (&entries)[Count]) {
  static_assert(Count >= 1 && Count <= 99);
  OptionTable<Option, Count> t{};
  PutZoned(t.opt_count, static_cast<std::int64_t>(Count));
  for (std::size_t i = 0; i < Count; ++i) t.entries[i] = entries[i];
  return t;
}

// True when the n-th entry carries the number n, as a menu shows them.
template <typename Option, std::size_t Count>
constexpr bool NumberedInOrder(const OptionTable<Option, Count>& t) {
  for (std::size_t i = 0; i < Count; ++i) {
    const char(&n)[2] = t.entries[i].opt_number;
    if (!IsDigits(n) || GetZoned(n) != static_cast<std::int64_t>(i + 1)) return false;
  }
  return true;
}

}  // namespace quorvane::common
