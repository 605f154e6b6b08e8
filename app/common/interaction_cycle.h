// The interaction cycle every online program follows: one screen interaction
// per task, ended by RETURN TRANSID with the program's own area or by a
// transfer. InteractionCycle is the plumbing of that cycle; the program's
// Activation keeps its routines and calls it where its description says:
//
//   Exit main_para() {
//     cycle_.start_interaction();            // ERR-FLAG, MSG-BUFFER, SCR-MESSAGE
//     if (!cycle_.has_area()) return ...;    // to the sign-on
//     cycle_.take_area();                    // received area into the own one
//     if (cycle_.begin_first_entry()) {      // flag "1", screen buffer cleared
//       ...first-entry preparation...; send_..._screen();
//     } else {
//       cycle_.receive_screen();
//       switch (cycle_.eibaid()) {
//         case api::aid::kEnter: ...; send_..._screen(); break;
//         case api::aid::kPf3: return cycle_.transfer_to_next_program_with_area();
//         ...
//       }
//     }
//     return cycle_.return_transid();
//   }
//
// where send_..._screen() is populate_header_info(), the program's own output
// fields, then cycle_.send_screen().
//
// return_transid(), end_conversation() and the transfers end the program's
// run, and each answers an Exit, which only they can make and which may not
// be dropped. A routine that ends the run returns that Exit, and its caller
// returns it in turn, up to main_para(): every transfer ends its routine in
// the text (`return cycle_.transfer_...();`), and a routine that answers
// anything else has ended nothing. (The monitor carries out nothing a
// program issues after its run has ended; that is a safety net, not a way
// to write a program.)
//
// Thread-safety: one per task, like the command interface it uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/common/commarea.h"
#include "app/common/fixed.h"
#include "app/common/programs.h"
#include "app/common/screen_header.h"
#include "app/common/working_storage.h"
#include "app/platform/api/bms.h"
#include "app/platform/api/cics.h"

namespace quorvane::common {

template <typename Area, typename Screen>
class InteractionCycle;

// The end of a program's run: the RETURN or XCTL that the cycle issued.
// Dropping one is a build error; main_para() answers it, and the entry
// point, where the run is over, discards it with static_cast<void>.
class [[nodiscard]] Exit {
 private:
  Exit() = default;
  template <typename Area, typename Screen>
  friend class InteractionCycle;
};

// What the cycle needs to know of a program: its names and its screen.
struct ProgramDef {
  ProgramId id;
  const api::MapSetDef& mapset;
  const api::MapDef& map;
  // SEND MAP ... CURSOR (the first field marked with -1), or the map's own
  // cursor position (the menus).
  api::Cursor cursor = api::Cursor::kSymbolic;
};

// Area: one of the areas of commarea.h (each has a CommonPart()).
// Screen: a map's symbolic buffer with a `header` (ScreenHeader) and an
// `scr_message` (MapField<78>) member.
// The cycle works on the program's own working storage, which must outlive it.
template <typename Area, typename Screen>
class InteractionCycle {
  static_assert(std::is_standard_layout_v<Area> && std::is_trivially_copyable_v<Area>);
  static_assert(std::is_standard_layout_v<Screen> && std::is_trivially_copyable_v<Screen>);
  static_assert(sizeof(Area) <= 0xffff && sizeof(std::declval<Screen&>().scr_message.data) == 78);

 public:
  // Sets PGM-NAME and PGM-TRANID from the program's names.
  InteractionCycle(api::CommandInterface& cics, const ProgramDef& def, CommonWorkingFields& ws,
                   Area& area, Screen& screen)
      : cics_(cics), def_(def), ws_(ws), area_(area), screen_(screen) {
    MovePadded(ws_.pgm_name, def_.id.program);
    MovePadded(ws_.pgm_tranid, def_.id.tranid);
  }
  InteractionCycle(const InteractionCycle&) = delete;
  InteractionCycle& operator=(const InteractionCycle&) = delete;

  // ERR-FLAG := "N"; MSG-BUFFER := spaces; SCR-MESSAGE := spaces.
  void start_interaction() {
    ws_.err_flag = kErrFlagOff;
    FillSpaces(ws_.msg_buffer);
    FillSpaces(screen_.scr_message.data);
  }

  // False when the transaction was started without a conversation area.
  bool has_area() const { return cics_.eib().eibcalen != 0; }

  // The received area into the own one: the first EIBCALEN bytes, at most the
  // own length; the rest of the own area becomes spaces.
  void take_area() { CopyReceivedArea(area_, cics_.commarea(), cics_.eib().eibcalen); }

  // When CA-ENTRY-FLAG is not "1" (the screen has not been shown in this
  // visit): sets it to "1", clears the screen buffer and answers true.
  // Otherwise answers false and changes nothing.
  bool begin_first_entry() {
    ConversationArea& ca = CommonPart(area_);
    if (ca.ca_entry_flag[0] == kCaReentry) return false;
    ca.ca_entry_flag[0] = kCaReentry;
    clear_screen();
    return true;
  }

  // The screen buffer all binary zeros.
  void clear_screen() { std::memset(&screen_, 0, sizeof screen_); }

  unsigned char eibaid() const { return cics_.eib().eibaid; }

  // RECEIVE MAP into the screen buffer; RESP-CODE and RESP2-CODE take the
  // response, which the programs do not test.
  void receive_screen() {
    CopyResponse(ws_, cics_.ReceiveMap(def_.map.name, def_.mapset.name, &screen_, sizeof screen_));
  }

  // POPULATE-HEADER-INFO on the screen's header.
  void populate_header_info() { PopulateHeaderInfo(cics_, screen_.header, ws_); }

  // SCR-MESSAGE := the first 78 characters of MSG-BUFFER, then SEND MAP
  // ERASE (with CURSOR unless the program says otherwise). The header and
  // the program's own fields are filled before.
  void send_screen() {
    Move(screen_.scr_message.data, ws_.msg_buffer);
    cics_.SendMap(def_.map.name, def_.mapset.name, &screen_, sizeof screen_, api::Erase::kYes,
                  def_.cursor);
  }

  // Ends the interaction: RETURN TRANSID(PGM-TRANID) COMMAREA(own area)
  // LENGTH(own length).
  Exit return_transid() {
    cics_.Return(View(ws_.pgm_tranid), &area_, static_cast<std::uint16_t>(sizeof area_));
    return Exit();
  }

  // RETURN with no options: the task ends and so does the conversation; the
  // next key at the terminal starts no transaction.
  Exit end_conversation() {
    cics_.Return();
    return Exit();
  }

  // The message on a cleared screen (SEND TEXT), then RETURN TRANSID(the
  // sign-on) with no area: the next key at the terminal shows the sign-on
  // screen afresh. The way out for a user the program may not serve.
  Exit leave_for_signon(std::string_view message) {
    cics_.SendText(message.data(), message.size());
    cics_.Return(kSignon.tranid, nullptr, 0);
    return Exit();
  }

  // Transfers control with the area: CA-SENDER-TRANID := PGM-TRANID,
  // CA-SENDER-PROGRAM := PGM-NAME, CA-ENTRY-FLAG := "0", then XCTL
  // PROGRAM(program) COMMAREA(own area) LENGTH(own length).
  Exit transfer_with_area(std::string_view program) {
    ConversationArea& ca = CommonPart(area_);
    Move(ca.ca_sender_tranid, ws_.pgm_tranid);
    Move(ca.ca_sender_program, ws_.pgm_name);
    ca.ca_entry_flag[0] = kCaFirstEntry;
    cics_.Xctl(program, &area_, static_cast<std::uint16_t>(sizeof area_));
    return Exit();
  }

  // CA-NEXT-PROGRAM := the sign-on when it is not set (all spaces or all
  // binary zeros); then the transfer with the area to it. The function
  // programs' way back.
  Exit transfer_to_next_program_with_area() {
    ConversationArea& ca = default_next_program();
    return transfer_with_area(View(ca.ca_next_program));
  }

  // The same choice of program, then XCTL without an area: the target starts
  // afresh (the menus' way out).
  Exit transfer_to_next_program_without_area() {
    ConversationArea& ca = default_next_program();
    cics_.Xctl(View(ca.ca_next_program), nullptr, 0);
    return Exit();
  }

 private:
  ConversationArea& default_next_program() {
    ConversationArea& ca = CommonPart(area_);
    if (IsEmpty(ca.ca_next_program)) MovePadded(ca.ca_next_program, kSignon.program);
    return ca;
  }

  api::CommandInterface& cics_;
  ProgramDef def_;
  CommonWorkingFields& ws_;
  Area& area_;
  Screen& screen_;
};

}  // namespace quorvane::common
