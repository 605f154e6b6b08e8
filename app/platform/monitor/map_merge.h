// SEND MAP and RECEIVE MAP: between a program's symbolic buffer and the
// screen model, by the map's field definitions.
#pragma once

#include <cstddef>

#include "app/platform/api/bms.h"
#include "app/platform/monitor/screen.h"

namespace quorvane::monitor {

// Merges the buffer with the map. Data left as binary zeros shows the map's
// initial text; a colour byte '1'..'7' overrides the field's colour; with
// `symbolic_cursor` the first named field in screen order whose length is -1
// gets the cursor,
// else the map's initial-cursor field (else the first input field). Input
// fields that show a value go out with their modified tag on, so that the
// terminal returns them on the next read.
// False when `length` is not the map's buffer length.
bool RenderMap(const api::MapDef& map, const void* buffer, std::size_t length, bool symbolic_cursor,
               terminal::Screen* out);

// Rebuilds the buffer from the terminal's input; only the map's input fields
// take data. Returns the response:
// kNormal when at least one field arrived, kMapfail when none did (and after
// CLEAR or a PA key, when every field is binary zeros), kLengerr when
// `length` is not the map's buffer length (the buffer is then untouched).
int RebuildBuffer(const api::MapDef& map, const terminal::TerminalInput& input, void* buffer,
                  std::size_t length);

}  // namespace quorvane::monitor
