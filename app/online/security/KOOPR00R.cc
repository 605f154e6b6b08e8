// KOOPR00R, transaction KP00: the user list. The users of the user security
// file USRSEC, ten a page in user id order: ENTER with a start user id
// shows the page from there, PF7 and PF8 the pages before and after; "U" on
// a row goes to update user and "D" to delete user, that user chosen; PF3
// goes back to the administration menu. For administrators only: the
// signed-on user's own record is read again in every interaction, and a
// user it no longer shows as one is sent to the sign-on. The program only
// reads, and never shows a password.
#include <optional>

#include "app/common/admin_rights.h"
#include "app/common/commarea.h"
#include "app/common/fixed.h"
#include "app/common/interaction_cycle.h"
#include "app/common/messages.h"
#include "app/common/programs.h"
#include "app/common/user_record.h"
#include "app/common/working_storage.h"
#include "app/online/list/list.h"
#include "app/online/security/KOOPR00.h"
#include "app/online/security/user_admin.h"
#include "app/platform/api/aid.h"
#include "app/platform/api/cics.h"
#include "app/platform/api/export.h"

namespace {

using namespace quorvane;
using common::IsEmpty;
using common::MarkCursor;
using common::Move;
using online::security::Koopr0a;
using online::security::kUserListRows;

constexpr common::ProgramDef kProgram{common::kUserList, online::security::kKoopr00,
                                      online::security::kKoopr0a};
constexpr online::list::SelectionCode kCodes[] = {
    {'U', common::kUpdateUser.program},
    {'D', common::kDeleteUser.program},
};

using UserSource = online::list::DataSetSource<&common::UserRecord::usr_id>;
using UserPager = online::list::Pager<UserSource, kUserListRows>;

struct WorkingStorage {
  common::CommonWorkingFields common;
  char ws_usrsec_file[8];
  common::UserListArea commarea;
  Koopr0a screen;
};

// One task of the user list; its member functions are the program's routines.
class Activation {
 public:
  explicit Activation(api::CommandInterface& cics)
      : cics_(cics),
        ws_{},
        cycle_(cics, kProgram, ws_.common, ws_.commarea, ws_.screen),
        users_(cics, ws_.common, common::View(ws_.ws_usrsec_file)),
        pager_(users_, ws_.commarea.page) {
    Move(ws_.ws_usrsec_file, common::kUserSecurityDataset);
  }

  common::Exit main_para() {
    cycle_.start_interaction();
    if (!cycle_.has_area()) return leave_to(common::kSignon.program);
    cycle_.take_area();
    if (IsEmpty(ca().ca_user_id)) return leave_to(common::kSignon.program);
    if (std::optional<common::Exit> refused =
            common::RequireAdministrator(cics_, cycle_, ws_.commarea.common)) {
      return *refused;
    }
    if (cycle_.begin_first_entry()) {
      announce(pager_.same_page());
      send_usrlst_screen();
    } else {
      cycle_.receive_screen();
      switch (cycle_.eibaid()) {
        case api::aid::kEnter:
          return process_enter_key();
        case api::aid::kPf3:
          return leave_to(
              online::list::WayBack(ca(), common::kUserList, common::kAdminMenu.program, kCodes));
        case api::aid::kPf7:
          announce(pager_.prev_page());
          send_usrlst_screen();
          break;
        case api::aid::kPf8:
          announce(pager_.next_page());
          send_usrlst_screen();
          break;
        default:
          common::SetError(ws_.common, common::kInvalidKeyMessage);
          announce(pager_.same_page());
          send_usrlst_screen();
          break;
      }
    }
    return cycle_.return_transid();
  }

 private:
  common::ConversationArea& ca() { return ws_.commarea.common; }

  // ENTER: a code on a row of the page acts on that user; without one, a
  // start user id shows the page from the first id at or after it (as
  // typed); else the page is shown again.
  common::Exit process_enter_key() {
    announce(pager_.same_page());
    if (const std::optional<online::list::Chosen> chosen = online::list::ChooseEntry(
            ws_.common, ws_.screen.rows, pager_.rows().size(), kCodes, &keep_selections_)) {
      Move(ws_.commarea.ca_selected_user_id, pager_.rows()[chosen->row].usr_id);
      return cycle_.transfer_with_area(chosen->program);
    }
    if (!common::ErrorFound(ws_.common) && !IsEmpty(ws_.screen.ul_start_id.data)) {
      online::list::Outcome o = pager_.page_at(ws_.screen.ul_start_id.data);
      announce(o);
      if (o == online::list::Outcome::kNotFound) {
        MarkCursor(ws_.screen.ul_start_id);
      } else {
        common::FillZeros(ws_.screen.ul_start_id.data);
      }
    }
    send_usrlst_screen();
    return cycle_.return_transid();
  }

  void announce(online::list::Outcome outcome) {
    online::list::Announce(ws_.common, ws_.screen.scr_message.color, outcome,
                           online::security::kUnableToLookup);
  }

  // The page's rows, the others blank; the cursor on the start user id
  // unless an error marked another field.
  void populate_user_rows() {
    Koopr0a& s = ws_.screen;
    std::span<const common::UserRecord> rows = pager_.rows();
    for (std::size_t i = 0; i < kUserListRows; ++i) {
      online::security::UserListRow& r = s.rows[i];
      if (i < rows.size()) {
        Move(r.id.data, rows[i].usr_id);
        Move(r.first_name.data, rows[i].usr_first_name);
        Move(r.last_name.data, rows[i].usr_last_name);
        Move(r.type.data, rows[i].usr_type);
      }
    }
    if (!keep_selections_) online::list::ClearSelections(s.rows);
    if (!rows.empty()) online::list::ShowPageNumber(s.ul_page.data, ws_.commarea.page.page_num);
  }

  void send_usrlst_screen() {
    if (!common::ErrorFound(ws_.common)) MarkCursor(ws_.screen.ul_start_id);
    cycle_.populate_header_info();
    populate_user_rows();
    cycle_.send_screen();
  }

  common::Exit leave_to(std::string_view program) {
    return online::list::LeaveTo(cycle_, ws_.commarea, program);
  }

  api::CommandInterface& cics_;
  WorkingStorage ws_;
  common::InteractionCycle<common::UserListArea, Koopr0a> cycle_;
  UserSource users_;
  UserPager pager_;
  bool keep_selections_ = false;
};

}  // namespace

extern "C" QUORVANE_API void KOOPR00R(quorvane::api::CommandInterface& cics) {
  static_cast<void>(Activation(cics).main_para());
}

extern "C" QUORVANE_API const quorvane::api::MapSetDef* const* quorvane_mapsets() {
  static constexpr const quorvane::api::MapSetDef* kMapSets[] = {
      &quorvane::online::security::kKoopr00, nullptr};
  return kMapSets;
}
