// The menu screen, one field list for both menus (maps KONAV1A and KOSUP1A):
// the common header, the menu's title, twelve option lines, the option input,
// the message line and the key legend. The field table is the single source
// of the physical screen and of the 820-byte symbolic buffer.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "app/common/screen_buffer.h"
#include "app/common/screen_header.h"
#include "app/platform/api/bms.h"

namespace quorvane::online::menu {

// Describes the menu screen twice: as the field table that MenuFields() builds at compile time,
// and as the MenuScreen struct through which a running menu reads the option and writes its lines
// and message. Each menu's header calls MenuFields() with its title, puts the result in a map and
// asserts MatchesMenuScreen() on it. A field added, moved or resized in one description must
// therefore change in the other, or the build stops.
inline constexpr std::size_t kMenuLines = 12;  // MNU-LINE-01 to MNU-LINE-12
// Two digits, ". ", a 35-character name and one space: 2 + 2 + 35 + 1 = 40.
inline constexpr std::size_t kMenuLineWidth = 40;
// Ten header entries, the title, twelve lines, then prompt, input, message line and key legend:
// 27. A count too high would leave blank definitions at the end of the table.
inline constexpr std::size_t kMenuFieldCount = 10 + 1 + kMenuLines + 4;

// The menu's fields under `title`, which is shown centred on row 3.
constexpr std::array<api::FieldDef, kMenuFieldCount> MenuFields(std::string_view title) {
  using api::Color;
  using api::FieldDef;
  using api::Intensity;
  using api::Protection;
  namespace hf = common::header_fields;
  // The table copies these views, not the characters. They point at string literals, so they stay
  // valid after this local array is gone.
  constexpr std::string_view kLineNames[kMenuLines] = {
      "MNU-LINE-01", "MNU-LINE-02", "MNU-LINE-03", "MNU-LINE-04", "MNU-LINE-05", "MNU-LINE-06",
      "MNU-LINE-07", "MNU-LINE-08", "MNU-LINE-09", "MNU-LINE-10", "MNU-LINE-11", "MNU-LINE-12"};
  // Sets the first ten entries; the others start out empty and are filled below. Time(8) goes with
  // ScreenHeader<8> in MenuScreen.
  std::array<FieldDef, kMenuFieldCount> f{
      hf::kTranLabel, hf::kTranid,  hf::kTitle1Field, hf::kDateLabel, hf::kDate,
      hf::kProgLabel, hf::kProgram, hf::kTitle2Field, hf::kTimeLabel, hf::Time(8),
  };
  std::size_t i = 10;
  // "Main Menu" has 9 characters, so it starts at column (80 - 9) / 2 = 35. The title may not
  // exceed 80 characters, as the unsigned subtraction would wrap, and its text must outlive the
  // table, which keeps only a view.
  f[i++] = FieldDef{.row = 3,
                    .col = static_cast<std::uint8_t>((80 - title.size()) / 2),
                    .width = static_cast<std::uint16_t>(title.size()),
                    .protection = Protection::kProtected,
                    .intensity = Intensity::kBright,
                    .color = Color::kNeutral,
                    .initial = title};
  // Rows 5 to 16. The named fields must be appended in the order of MenuScreen's members, because
  // MatchesMap() compares them one after another.
  for (std::size_t n = 0; n < kMenuLines; ++n) {
    f[i++] = FieldDef{.name = kLineNames[n],
                      .row = static_cast<std::uint8_t>(5 + n),
                      .col = 20,
                      .width = kMenuLineWidth,
                      .protection = Protection::kProtected,
                      .color = Color::kTurquoise};
  }
  f[i++] = FieldDef{.row = 18,
                    .col = 15,
                    .width = 25,
                    .protection = Protection::kProtected,
                    .color = Color::kTurquoise,
                    .initial = "Please select an option :"};
  // The table's one input field. Its two characters are what parse_option() reads, and it carries
  // the initial cursor because the menus send their map without a cursor position of their own.
  f[i++] = FieldDef{.name = "MNU-OPTION",
                    .row = 18,
                    .col = 42,
                    .width = 2,
                    .protection = Protection::kInput,
                    .intensity = Intensity::kBright,
                    .color = Color::kGreen,
                    .initial_cursor = true};
  f[i++] = common::header_fields::kMessageLine;
  f[i++] = FieldDef{.row = 23,
                    .col = 1,
                    .width = 30,
                    .protection = Protection::kProtected,
                    .color = Color::kYellow,
                    .initial = "ENTER=Continue  F3=Exit"};
  return f;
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
