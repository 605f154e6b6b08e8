// Field helpers for a screen's field table, one field a line:
//
//   inline constexpr api::FieldDef kFields[] = {
//       ...the common header (screen_header.h)...,
//       Title(4, 20, "Update a user", Color::kTurquoise),
//       Label(6, 6, "Enter User ID :"),
//       Input("UA-USER-ID", 6, 23, 8, {.cursor = true}),
//       Label(6, 33, "(8 Char)", Color::kBlue),
//       Separator(8, 6, 70),
//       Output("UV-LAST-NAME", 10, 57, 20),
//       header_fields::kMessageLine,
//       KeyLegend("ENTER=Fetch  F3=Back"),
//   };
//
// Each helper answers one api::FieldDef in the screens' usual attributes and
// colours. Rows are 0..23, columns 1..79 (see api::FieldDef). Where a helper
// takes a width before its text, the field is that wide and the text fills
// its start; without one, the field is as wide as its text.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/platform/api/bms.h"

namespace quorvane::common {

// How an input field behaves beyond its place and width. Inputs are green.
struct InputOptions {
  bool bright = false;   // high intensity
  bool dark = false;     // non-display: what is typed is not shown; wins over bright
  bool numeric = false;  // the terminal takes digits only
  bool cursor = false;   // the cursor goes here when the program marks no field
};

// How an output field looks. Outputs are protected: the program fills them.
struct OutputOptions {
  api::Color color = api::Color::kBlue;
  bool bright = false;
};

// A named field the operator types into.
constexpr api::FieldDef Input(std::string_view name, std::uint8_t row, std::uint8_t col,
                              std::uint16_t width, InputOptions options = {}) {
  return api::FieldDef{.name = name,
                       .row = row,
                       .col = col,
                       .width = width,
                       .protection = api::Protection::kInput,
                       .intensity = options.dark     ? api::Intensity::kDark
                                    : options.bright ? api::Intensity::kBright
                                                     : api::Intensity::kNormal,
                       .color = api::Color::kGreen,
                       .numeric = options.numeric,
                       .initial_cursor = options.cursor};
}

// A named field the program fills and the operator cannot type over.
constexpr api::FieldDef Output(std::string_view name, std::uint8_t row, std::uint8_t col,
                               std::uint16_t width, OutputOptions options = {}) {
  return api::FieldDef{
      .name = name,
      .row = row,
      .col = col,
      .width = width,
      .protection = api::Protection::kProtected,
      .intensity = options.bright ? api::Intensity::kBright : api::Intensity::kNormal,
      .color = options.color};
}

// Text the program never touches: a field's label (turquoise), a hint beside
// an input (blue by convention), any fixed words.
constexpr api::FieldDef Label(std::uint8_t row, std::uint8_t col, std::uint16_t width,
                              std::string_view text, api::Color color = api::Color::kTurquoise) {
  return api::FieldDef{.row = row,
                       .col = col,
                       .width = width,
                       .protection = api::Protection::kProtected,
                       .color = color,
                       .initial = text};
}
constexpr api::FieldDef Label(std::uint8_t row, std::uint8_t col, std::string_view text,
                              api::Color color = api::Color::kTurquoise) {
  return Label(row, col, static_cast<std::uint16_t>(text.size()), text, color);
}

// The screen's title: bright, the field centred on its row.
constexpr api::FieldDef Title(std::uint8_t row, std::uint16_t width, std::string_view text,
                              api::Color color) {
  return api::FieldDef{.row = row,
                       .col = static_cast<std::uint8_t>((80 - width) / 2),
                       .width = width,
                       .protection = api::Protection::kProtected,
                       .intensity = api::Intensity::kBright,
                       .color = color,
                       .initial = text};
}
constexpr api::FieldDef Title(std::uint8_t row, std::string_view text, api::Color color) {
  return Title(row, static_cast<std::uint16_t>(text.size()), text, color);
}

// A line of `width` dashes (at most 79) that separates parts of a screen.
constexpr api::FieldDef Separator(std::uint8_t row, std::uint8_t col, std::uint16_t width,
                                  api::Color color = api::Color::kYellow) {
  constexpr std::string_view kDashes =
      "-------------------------------------------------------------------------------";
  static_assert(kDashes.size() == 79);
  return Label(row, col, width, kDashes.substr(0, width), color);
}

// The keys the screen answers, in yellow at the start of the last row.
constexpr api::FieldDef KeyLegend(std::uint16_t width, std::string_view text) {
  return Label(23, 1, width, text, api::Color::kYellow);
}
constexpr api::FieldDef KeyLegend(std::string_view text) {
  return KeyLegend(static_cast<std::uint16_t>(text.size()), text);
}

}  // namespace quorvane::common
