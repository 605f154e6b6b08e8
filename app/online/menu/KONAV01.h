// Main menu screen: map KONAV1A in map set KONAV01, the menu screen's field
// list under the main menu's title.
#pragma once

#include "app/online/menu/menu_screen.h"

namespace quorvane::online::menu {

inline constexpr auto kKonav1aFields = MenuFields("Main Menu");
inline constexpr api::MapDef kKonav1a{"KONAV1A", kKonav1aFields};
inline constexpr api::MapDef kKonav01Maps[] = {kKonav1a};
inline constexpr api::MapSetDef kKonav01{"KONAV01", kKonav01Maps};
static_assert(MatchesMenuScreen(kKonav1a));

}  // namespace quorvane::online::menu
