// SEND MAP and RECEIVE MAP: between a program's symbolic buffer and the
// screen model, by the map's field definitions.
//
// What depends on a map's definition alone (its fields in screen order with
// their attributes and initial text, where each named field sits in the
// buffer, the default cursor) is worked out once, in a MapLayout; a render
// then only copies the prepared screen and puts the buffer's data in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/platform/api/bms.h"
#include "app/platform/monitor/screen.h"

namespace quorvane::monitor {

class MapLayout {
 public:
  explicit MapLayout(const api::MapDef& map);

  const api::MapDef& map() const { return *map_; }
  std::size_t buffer_length() const { return buffer_length_; }
  // Unique to this layout for the life of the process; a screen it rendered
  // carries it as Screen::rendered_layout.
  std::uint64_t id() const { return id_; }

 private:
  friend bool RenderMap(const MapLayout&, const void*, std::size_t, bool, Screen*);
  friend int RebuildBuffer(const MapLayout&, const TerminalInput&, void*, std::size_t);

  // A named field, in screen order: where it is on the screen and in the buffer.
  struct Named {
    std::size_t index;   // in the prepared screen's fields
    std::size_t header;  // offset of its 7-byte header in the buffer
    int address;
    int width;
    bool input;
  };

  const api::MapDef* map_;
  std::uint64_t id_;  // unique to this layout for the life of the process
  std::size_t buffer_length_;
  Screen prepared_;           // every field as the map shows it, in address order
  std::vector<Named> named_;  // in address order
  int default_cursor_ = 0;    // the map's initial-cursor field, else the first input field
};

// Merges the buffer with the map. Data left as binary zeros shows the map's
// initial text; a colour byte '1'..'7' overrides the field's colour; with
// `symbolic_cursor` the first named field in screen order whose length is -1
// gets the cursor,
// else the map's initial-cursor field (else the first input field). Input
// fields that show a value go out with their modified tag on, so that the
// terminal returns them on the next read.
// False when `length` is not the map's buffer length. Rendering into a screen
// that showed the same map before allocates nothing.
bool RenderMap(const MapLayout& layout, const void* buffer, std::size_t length,
               bool symbolic_cursor, Screen* out);
bool RenderMap(const api::MapDef& map, const void* buffer, std::size_t length, bool symbolic_cursor,
               Screen* out);

// Rebuilds the buffer from the terminal's input; only the map's input fields
// take data. Returns the response:
// kNormal when at least one field arrived, kMapfail when none did (and after
// CLEAR or a PA key, when every field is binary zeros), kLengerr when
// `length` is not the map's buffer length (the buffer is then untouched).
int RebuildBuffer(const MapLayout& layout, const TerminalInput& input, void* buffer,
                  std::size_t length);
int RebuildBuffer(const api::MapDef& map, const TerminalInput& input, void* buffer,
                  std::size_t length);

}  // namespace quorvane::monitor
