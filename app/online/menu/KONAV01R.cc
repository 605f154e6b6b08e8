// KONAV01R, transaction KN00: the main menu. A regular user's options,
// chosen by number; PF3 leaves for the sign-on. The interaction is the
// menus' shared one (menu.h); this file holds what is the main menu's own.
#include "app/common/menu_options.h"
#include "app/common/programs.h"
#include "app/online/menu/KONAV01.h"
#include "app/online/menu/menu.h"
#include "app/platform/api/export.h"

namespace {

using namespace quorvane;
using common::kOptUserTypeAny;
using common::MakeOption;

// Holds the main menu's option rows and the module's two exported entry points. The rows become a
// checked table at compile time, kMainMenu joins that table to the program's ids and map, and
// KONAV01R() hands it to RunMenu(), which does the rest.
constexpr common::MainMenuOption kOptions[] = {
    MakeOption("01", "Account View", "KOLDG01R", kOptUserTypeAny),
    MakeOption("02", "Account Update", "KOLDG02R", kOptUserTypeAny),
    MakeOption("03", "Credit Card List", "KOPLS00R", kOptUserTypeAny),
    MakeOption("04", "Credit Card View", "KOPLS01R", kOptUserTypeAny),
    MakeOption("05", "Credit Card Update", "KOPLS02R", kOptUserTypeAny),
    MakeOption("06", "Transaction List", "KOPST00R", kOptUserTypeAny),
    MakeOption("07", "Transaction View", common::kTransactionView.program, kOptUserTypeAny),
    MakeOption("08", "Transaction Add", "KOPST02R", kOptUserTypeAny),
    MakeOption("09", "Transaction Reports", "KOSTM00R", kOptUserTypeAny),
    MakeOption("10", "Bill Payment", "KOPAY00R", kOptUserTypeAny),
};
constexpr auto kOptionTable = common::MakeOptionTable(kOptions);
// RunMenu() fetches option n as entries[n - 1], so "07" must be the seventh row; otherwise the
// number a user types would start a different program from the one listed beside it.
static_assert(common::NumberedInOrder(kOptionTable));

// The definition keeps a reference to kOptionTable, not a copy, so the table must have static
// storage.
constexpr online::menu::MenuDefinition<common::MainMenuOption, std::size(kOptions)> kMainMenu{
    .program = {common::kMainMenu, online::menu::kKonav01, online::menu::kKonav1a,
                api::Cursor::kMapDefault},
    .table = kOptionTable,
    .placeholder_names_option = true,
};

}  // namespace

extern "C" QUORVANE_API void KONAV01R(quorvane::api::CommandInterface& cics) {
  quorvane::online::menu::RunMenu(cics, kMainMenu);
}

extern "C" QUORVANE_API const quorvane::api::MapSetDef* const* quorvane_mapsets() {
  // The list is returned without a count, so the null pointer marks its end. It is static because
  // the caller uses it after the return.
  static constexpr const quorvane::api::MapSetDef* kMapSets[] = {&quorvane::online::menu::kKonav01,
                                                                 nullptr};
  return kMapSets;
}
