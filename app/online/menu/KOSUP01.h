// Administration menu screen: map KOSUP1A in map set KOSUP01, the menu
// screen's field list under the administration menu's title.
#pragma once

#include "app/online/menu/menu_screen.h"

namespace quorvane::online::menu {

inline constexpr auto kKosup1aFields = MenuFields("Administration Menu");
inline constexpr api::MapDef kKosup1a{"KOSUP1A", kKosup1aFields};
inline constexpr api::MapDef kKosup01Maps[] = {kKosup1a};
inline constexpr api::MapSetDef kKosup01{"KOSUP01", kKosup01Maps};
static_assert(MatchesMenuScreen(kKosup1a));

}  // namespace quorvane::online::menu
