// What the main menu and the administration menu share: the interaction
// (first display, ENTER, PF3, every other key), the parsing and checks of the
// typed option, the option lines, and leaving for the sign-on. Each menu
// program holds only its names, its map and its option table, and calls
// RunMenu() from its entry point; the code is compiled into both modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/common/commarea.h"
#include "app/common/fixed.h"
#include "app/common/interaction_cycle.h"
#include "app/common/menu_options.h"
#include "app/common/messages.h"
#include "app/common/programs.h"
#include "app/common/screen_buffer.h"
#include "app/common/working_storage.h"
#include "app/online/menu/menu_screen.h"
#include "app/online/program_rules.h"
#include "app/platform/api/aid.h"
#include "app/platform/api/cics.h"

namespace quorvane::online::menu {

// One menu program. Option is common::MainMenuOption (with the user-type
// column: a regular user may not choose an administrators-only entry) or
// common::AdminMenuOption (no such column: the user type is not looked at).
template <typename Option, std::size_t Count>
struct MenuDefinition {
  common::ProgramDef program;  // with api::Cursor::kMapDefault: menus send no CURSOR
  const common::OptionTable<Option, Count>& table;
  // A placeholder's message names the option (the main menu) or not.
  bool placeholder_names_option;
};

inline constexpr std::string_view kInvalidOptionMessage = "Please enter a valid option number...";

// One task of a menu; its member functions are the menu's routines.
template <typename Option, std::size_t Count>
class MenuActivation {
 public:
  MenuActivation(api::CommandInterface& cics, const MenuDefinition<Option, Count>& menu)
      : menu_(menu), ws_{}, cycle_(cics, menu.program, ws_.common, ws_.commarea, ws_.screen) {
    common::MovePadded(ws_.ws_option, "00");
  }

  common::Exit main_para() {
    cycle_.start_interaction();
    if (!cycle_.has_area()) return return_to_signon();
    cycle_.take_area();
    if (cycle_.begin_first_entry()) {
      send_menu_screen();
    } else {
      cycle_.receive_screen();
      switch (cycle_.eibaid()) {
        case api::aid::kEnter:
          return process_enter_key();
        case api::aid::kPf3:
          common::MovePadded(ws_.commarea.ca_next_program, common::kSignon.program);
          return return_to_signon();
        default:
          common::SetError(ws_.common, common::kInvalidKeyMessage);
          send_menu_screen();
          break;
      }
    }
    return cycle_.return_transid();
  }

 private:
  struct WorkingStorage {
    common::CommonWorkingFields common;
    char ws_option_x[2];  // the option being parsed
    char ws_option[2];    // the option number, two digits
    std::int16_t ws_idx;
    char ws_menu_opt_txt[kMenuLineWidth];  // the option line being built
    common::ConversationArea commarea;
    MenuScreen screen;
  };

  // To CA-NEXT-PROGRAM (the sign-on when it is not set), without an area.
  common::Exit return_to_signon() { return cycle_.transfer_to_next_program_without_area(); }

  // The option handling: the chosen option's program gets control, or the
  // menu is shown again with a message.
  common::Exit process_enter_key() {
    parse_option();
    if (!common::IsDigits(ws_.ws_option) ||
        common::View(ws_.ws_option) > common::View(menu_.table.opt_count) ||
        common::View(ws_.ws_option) == "00") {
      common::SetError(ws_.common, kInvalidOptionMessage);
      send_menu_screen();
      return cycle_.return_transid();
    }
    ws_.ws_idx = static_cast<std::int16_t>(*common::GetZoned(ws_.ws_option));
    const Option& entry = menu_.table.entries[ws_.ws_idx - 1];
    if constexpr (requires { entry.opt_user_type; }) {
      if (ws_.commarea.ca_user_type[0] == common::kCaTypeRegular &&
          entry.opt_user_type[0] == common::kOptUserTypeAdmin) {
        common::SetError(ws_.common, common::kAdminOnlyMessage);
        send_menu_screen();
      }
    }
    if (common::ErrorFound(ws_.common)) return cycle_.return_transid();
    if (common::View(entry.opt_program).starts_with(common::kPlaceholderProgram)) {
      coming_soon(entry);
      ws_.screen.scr_message.color = common::kColorGreen;
      send_menu_screen();
      return cycle_.return_transid();
    }
    return cycle_.transfer_with_area(common::View(entry.opt_program));
  }

  // The used length of MNU-OPTION is 2, or 1 when its second character is a
  // space (a binary zero does not count); that many characters right-aligned
  // in two places, every space then a zero. The result is also what the
  // screen shows from now on.
  void parse_option() {
    char(&typed)[2] = ws_.screen.mnu_option.data;
    const bool one = typed[1] == ' ';
    ws_.ws_option_x[0] = one ? ' ' : typed[0];
    ws_.ws_option_x[1] = one ? typed[0] : typed[1];
    for (char& c : ws_.ws_option_x) {
      if (c == ' ') c = '0';
    }
    common::Move(ws_.ws_option, ws_.ws_option_x);
    common::Move(typed, ws_.ws_option);
  }

  // "This option ", then (main menu) the name up to its first space and one
  // space, then "is coming soon ...". ERR-FLAG stays "N".
  void coming_soon(const Option& entry) {
    std::string_view name = common::View(entry.opt_name);
    name = name.substr(0, name.find(' '));
    MessageText text;
    text << "This option ";
    if (menu_.placeholder_names_option) text << name << " ";
    (text << "is coming soon ...").SetMessage(ws_.common);
  }

  void send_menu_screen() {
    cycle_.populate_header_info();
    build_menu_options();
    cycle_.send_screen();
  }

  // Line i: OPT-NUMBER, ". ", the 35 characters of OPT-NAME, one space. Lines
  // beyond OPT-COUNT are left as they are in the buffer.
  void build_menu_options() {
    const std::int64_t count = *common::GetZoned(menu_.table.opt_count);
    for (std::int64_t i = 0; i < count && i < static_cast<std::int64_t>(kMenuLines); ++i) {
      const Option& e = menu_.table.entries[i];
      common::FillSpaces(ws_.ws_menu_opt_txt);
      std::memcpy(ws_.ws_menu_opt_txt, e.opt_number, 2);
      std::memcpy(ws_.ws_menu_opt_txt + 2, ". ", 2);
      std::memcpy(ws_.ws_menu_opt_txt + 4, e.opt_name, sizeof e.opt_name);
      common::Move(ws_.screen.mnu_line[i].data, ws_.ws_menu_opt_txt);
    }
  }

  const MenuDefinition<Option, Count>& menu_;
  WorkingStorage ws_;
  common::InteractionCycle<common::ConversationArea, MenuScreen> cycle_;
};

// The menu's task: the program's entry point calls this.
template <typename Option, std::size_t Count>
void RunMenu(api::CommandInterface& cics, const MenuDefinition<Option, Count>& menu) {
  static_assert(Count <= 99);
  static_cast<void>(MenuActivation<Option, Count>(cics, menu).main_para());
}

}  // namespace quorvane::online::menu
