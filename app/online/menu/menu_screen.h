// The menu screen, one field list for both menus (maps KONAV1A and KOSUP1A):
// the common header, the menu's title, twelve option lines, the option input,
// the message line and the key legend. The field table is the single source
// of the physical screen and of the 820-byte symbolic buffer.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "app/common/screen_buffer.h"
#include "app/common/screen_fields.h"
#include "app/common/screen_header.h"
#include "app/platform/api/bms.h"

namespace quorvane::online::menu {

inline constexpr std::size_t kMenuLines = 12;  // MNU-LINE-01 to MNU-LINE-12
inline constexpr std::size_t kMenuLineWidth = 40;

// The menu's fields under `title`, which is shown centred on row 3.
constexpr auto MenuFields(std::string_view title) {
  using api::Color;
  using common::Input;
  using common::KeyLegend;
  using common::Label;
  using common::Output;
  using common::Title;
  namespace hf = common::header_fields;
  constexpr common::OutputOptions kLine{.color = Color::kTurquoise};
  return std::to_array<api::FieldDef>({
      hf::kTranLabel,
      hf::kTranid,
      hf::kTitle1Field,
      hf::kDateLabel,
      hf::kDate,
      hf::kProgLabel,
      hf::kProgram,
      hf::kTitle2Field,
      hf::kTimeLabel,
      hf::Time(8),
      Title(3, title, Color::kNeutral),
      Output("MNU-LINE-01", 5, 20, kMenuLineWidth, kLine),
      Output("MNU-LINE-02", 6, 20, kMenuLineWidth, kLine),
      Output("MNU-LINE-03", 7, 20, kMenuLineWidth, kLine),
      Output("MNU-LINE-04", 8, 20, kMenuLineWidth, kLine),
      Output("MNU-LINE-05", 9, 20, kMenuLineWidth, kLine),
      Output("MNU-LINE-06", 10, 20, kMenuLineWidth, kLine),
      Output("MNU-LINE-07", 11, 20, kMenuLineWidth, kLine),
      Output("MNU-LINE-08", 12, 20, kMenuLineWidth, kLine),
      Output("MNU-LINE-09", 13, 20, kMenuLineWidth, kLine),
      Output("MNU-LINE-10", 14, 20, kMenuLineWidth, kLine),
      Output("MNU-LINE-11", 15, 20, kMenuLineWidth, kLine),
      Output("MNU-LINE-12", 16, 20, kMenuLineWidth, kLine),
      Label(18, 15, "Please select an option :"),
      Input("MNU-OPTION", 18, 42, 2, {.bright = true, .cursor = true}),
      hf::kMessageLine,
      KeyLegend(30, "ENTER=Continue  F3=Exit"),
  });
}

// The symbolic buffer of a menu screen.
struct MenuScreen {
  common::BufferPrefix prefix;
  common::ScreenHeader<8> header;
  // Index 0 is MNU-LINE-01. Each element brings its own 7-byte header, so the lines lie 47 bytes
  // apart.
  common::MapField<kMenuLineWidth> mnu_line[kMenuLines];
  common::MapField<2> mnu_option;
  common::MapField<78> scr_message;
};
// 12 prefix + 150 header + 12 * 47 lines + 9 option + 85 message = 820.
static_assert(sizeof(MenuScreen) == 820);

// True when `map` lays its buffer out as MenuScreen does.
consteval bool MatchesMenuScreen(const api::MapDef& map) {
  // Both tests are needed: MatchesMap() compares where each field's data begins, so a wrong width
  // in the last field, SCR-MESSAGE, shows only in the total length.
  return api::BufferLength(map) == sizeof(MenuScreen) &&
         common::MatchesMap(map, {
                                     offsetof(MenuScreen, header.hdr_tranid.data),
                                     offsetof(MenuScreen, header.hdr_title_1.data),
                                     offsetof(MenuScreen, header.hdr_date.data),
                                     offsetof(MenuScreen, header.hdr_program.data),
                                     offsetof(MenuScreen, header.hdr_title_2.data),
                                     offsetof(MenuScreen, header.hdr_time.data),
                                     offsetof(MenuScreen, mnu_line[0].data),
                                     offsetof(MenuScreen, mnu_line[1].data),
                                     offsetof(MenuScreen, mnu_line[2].data),
                                     offsetof(MenuScreen, mnu_line[3].data),
                                     offsetof(MenuScreen, mnu_line[4].data),
                                     offsetof(MenuScreen, mnu_line[5].data),
                                     offsetof(MenuScreen, mnu_line[6].data),
                                     offsetof(MenuScreen, mnu_line[7].data),
                                     offsetof(MenuScreen, mnu_line[8].data),
                                     offsetof(MenuScreen, mnu_line[9].data),
                                     offsetof(MenuScreen, mnu_line[10].data),
                                     offsetof(MenuScreen, mnu_line[11].data),
                                     offsetof(MenuScreen, mnu_option.data),
                                     offsetof(MenuScreen, scr_message.data),
                                 });
}

}  // namespace quorvane::online::menu
