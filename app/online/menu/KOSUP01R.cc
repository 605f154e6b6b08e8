// KOSUP01R, transaction KS00: the administration menu. The maintenance of
// the user security file, chosen by number; PF3 leaves for the sign-on. The
// interaction is the menus' shared one (menu.h); this file holds what is the
// administration menu's own.
#include "app/common/menu_options.h"
#include "app/common/programs.h"
#include "app/online/menu/KOSUP01.h"
#include "app/online/menu/menu.h"
#include "app/platform/api/export.h"

namespace {

using namespace quorvane;
using common::MakeOption;

constexpr common::AdminMenuOption kOptions[] = {
    MakeOption("01", "User List (Security)", "KOOPR00R"),
    MakeOption("02", "User Add (Security)", common::kAddUser.program),
    MakeOption("03", "User Update (Security)", common::kUpdateUser.program),
    MakeOption("04", "User Delete (Security)", common::kDeleteUser.program),
};
constexpr auto kOptionTable = common::MakeOptionTable(kOptions);
static_assert(common::NumberedInOrder(kOptionTable));

constexpr online::menu::MenuDefinition<common::AdminMenuOption, std::size(kOptions)> kAdminMenu{
    .program = {common::kAdminMenu, online::menu::kKosup01, online::menu::kKosup1a,
                api::Cursor::kMapDefault},
    .table = kOptionTable,
    .placeholder_names_option = false,
};

}  // namespace

extern "C" QUORVANE_API void KOSUP01R(quorvane::api::CommandInterface& cics) {
  quorvane::online::menu::RunMenu(cics, kAdminMenu);
}

extern "C" QUORVANE_API const quorvane::api::MapSetDef* const* quorvane_mapsets() {
  static constexpr const quorvane::api::MapSetDef* kMapSets[] = {&quorvane::online::menu::kKosup01,
                                                                 nullptr};
  return kMapSets;
}
