/*
 * Merges a program's map buffer into a screen, and rebuilds such a buffer from what a terminal
 * sent. The MapLayout constructor works out once where each named field lies in the buffer and on
 * the screen; RenderMap and RebuildBuffer both walk that list. A layout's id, stored in the screen
 * it renders, lets a later RenderMap refresh that screen in place.
 */
#include "app/platform/monitor/map_merge.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "app/platform/api/aid.h"
#include "app/platform/api/cics.h"

namespace quorvane::monitor {
namespace {

int AddressOf(const api::FieldDef& f) { return f.row * kCols + f.col; }

bool AnyNonZero(const unsigned char* p, std::size_t n) {
  return std::any_of(p, p + n, [](unsigned char c) { return c != 0; });
}

// Only uniqueness matters, so relaxed order is enough. Two layouts of the same map get different
// ids.
std::atomic<std::uint64_t> next_layout_id{1};

}  // namespace

MapLayout::MapLayout(const api::MapDef& map)
    : map_(&map),
      id_(next_layout_id.fetch_add(1, std::memory_order_relaxed)),
      buffer_length_(api::BufferLength(map)) {
  struct Placed {
    ScreenField field;
    // 0 can stand for a label only while kBufferPrefix, the first named field's offset, is not 0.
    std::size_t header;  // 0: a label
  };
  std::vector<Placed> placed;
  int initial_cursor = -1, first_input = -1;
  std::size_t off = api::kBufferPrefix;
  for (const api::FieldDef& def : map.fields) {
    ScreenField f;
    f.name = std::string(def.name);
    f.address = AddressOf(def);
    f.width = def.width;
    f.protection = def.protection;
    f.intensity = def.intensity;
    f.color = def.color;
    f.numeric = def.numeric;
    f.text.assign(def.width, '\0');
    if (!def.initial.empty()) {
      f.text.replace(0, std::min<std::size_t>(def.initial.size(), def.width), def.initial);
    }
    if (def.protection == api::Protection::kInput) {
      f.modified = std::any_of(f.text.begin(), f.text.end(), [](char c) { return c != '\0'; });
      if (first_input < 0) first_input = f.address;
    }
    // The first field marked in definition order wins, as the sort has not run yet.
    if (def.initial_cursor && initial_cursor < 0) initial_cursor = f.address;
    std::size_t header = 0;
    if (!def.name.empty()) {
      header = off;
      // Labels take no buffer space. After a named field of width 8, the next named field's header
      // starts kFieldHeader + 8 bytes further on.
      off += api::kFieldHeader + def.width;
    }
    placed.push_back({std::move(f), header});
  }
  // Offsets are already fixed in definition order, so sorting changes only the screen order.
  // Sorting the definitions first would move the offsets.
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return a.field.address < b.field.address;
  });
  for (Placed& p : placed) {
    if (p.header != 0) {
      // The index is the size before the field is pushed below, so this must stay ahead of that
      // push.
      named_.push_back({prepared_.fields.size(), p.header, p.field.address, p.field.width,
                        p.field.protection == api::Protection::kInput});
    }
    prepared_.fields.push_back(std::move(p.field));
  }
  default_cursor_ = initial_cursor >= 0 ? initial_cursor : first_input >= 0 ? first_input : 0;
}

bool RenderMap(const MapLayout& layout, const void* buffer, std::size_t length,
               bool symbolic_cursor, Screen* out) {
  // Checked before anything is written: on a mismatch the screen stays as it was.
  if (length != layout.buffer_length_) return false;
  const auto* buf = static_cast<const unsigned char*>(buffer);
  // A screen this layout rendered last differs from the prepared one only in
  // its named fields' text, colour and modified tag, which the loop below
  // sets again; labels stay as they are. Any other screen takes a copy
  // (reusing the storage it has).
  const bool refresh = out->rendered_layout == layout.id_ && out->formatted &&
                       out->fields.size() == layout.prepared_.fields.size();
  if (refresh) {
    // The loop below resets only named fields, so whatever else a render can change must be put
    // back here.
    out->text.clear();
    out->alarm = layout.prepared_.alarm;
    out->in_conversation = layout.prepared_.in_conversation;
    out->drop.clear();
  } else {
    *out = layout.prepared_;
    // Set after the copy, which would otherwise overwrite it.
    out->rendered_layout = layout.id_;
  }
  // Address 0 is a valid cursor position, so "none marked" has to be -1.
  int cursor = -1;
  for (const MapLayout::Named& n : layout.named_) {
    ScreenField& f = out->fields[n.index];
    const ScreenField& p = layout.prepared_.fields[n.index];
    const unsigned char* hdr = buf + n.header;
    const unsigned char* data = hdr + api::kFieldHeader;
    const auto width = static_cast<std::size_t>(n.width);
    // In screen order: the first marked field gets the cursor.
    if (symbolic_cursor && cursor < 0 && hdr[0] == 0xFF && hdr[1] == 0xFF) cursor = n.address;
    const unsigned char colour = hdr[3];
    // '3' gives colour 3; any byte outside '1' to '7' takes the map's colour, not the one left by
    // an earlier render.
    f.color = colour >= '1' && colour <= '7' ? static_cast<api::Color>(colour - '0') : p.color;
    // One nonzero byte makes the whole width count as data, nulls included, so no old text shows
    // through behind a short value.
    if (AnyNonZero(data, width)) {
      std::memcpy(f.text.data(), data, width);
      f.modified = n.input || p.modified;
    } else {
      // A fresh copy already has the map's text; a refreshed screen may still show the previous
      // render's.
      if (refresh) std::memcpy(f.text.data(), p.text.data(), width);
      f.modified = p.modified;
    }
  }
  out->cursor = cursor >= 0 ? cursor : layout.default_cursor_;
  return true;
}

bool RenderMap(const api::MapDef& map, const void* buffer, std::size_t length, bool symbolic_cursor,
               Screen* out) {
  // The temporary layout has a new id, so this overload takes the full copy each time.
  return RenderMap(MapLayout(map), buffer, length, symbolic_cursor, out);
}

int RebuildBuffer(const MapLayout& layout, const TerminalInput& input, void* buffer,
                  std::size_t length) {
  if (length != layout.buffer_length_) return api::kLengerr;
  auto* buf = static_cast<unsigned char*>(buffer);
  // Cleared before the key is looked at, so a kMapfail return leaves zeros, not the program's
  // earlier data.
  std::memset(buf, 0, length);
  if (api::aid::SendsNoData(input.aid)) return api::kMapfail;
  bool any = false;
  for (const MapLayout::Named& named : layout.named_) {
    // Only input fields take data: a terminal cannot change what the program
    // shows as output.
    if (!named.input) continue;
    unsigned char* hdr = buf + named.header;
    unsigned char* data = hdr + api::kFieldHeader;
    const auto width = static_cast<std::size_t>(named.width);
    for (const InputField& in : input.fields) {
      if (in.address != named.address) continue;
      // Nulls are dropped; every other character is kept as typed.
      std::size_t n = 0;
      for (char c : in.data) {
        if (c == '\0') continue;
        // Nulls are skipped before this test and use no width. With width 5, 'A', null, 'B' is
        // stored as "AB" and three spaces, with length 2.
        if (n == width) break;
        data[n++] = static_cast<unsigned char>(c);
      }
      if (n == 0) break;  // an emptied field arrives as binary zeros
      std::memset(data + n, ' ', width - n);
      // The length goes high byte first: 300 is stored as 0x01, 0x2C.
      hdr[0] = static_cast<unsigned char>(n >> 8);
      hdr[1] = static_cast<unsigned char>(n & 0xff);
      any = true;
      break;
    }
  }
  // Emptied fields do not count, so input holding nothing else also answers kMapfail.
  return any ? api::kNormal : api::kMapfail;
}

int RebuildBuffer(const api::MapDef& map, const TerminalInput& input, void* buffer,
                  std::size_t length) {
  return RebuildBuffer(MapLayout(map), input, buffer, length);
}

}  // namespace quorvane::monitor
