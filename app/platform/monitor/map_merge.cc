#include "app/platform/monitor/map_merge.h"

#include <algorithm>
#include <cstring>

#include "app/platform/api/aid.h"
#include "app/platform/api/cics.h"

namespace quorvane::monitor {
namespace {

int AddressOf(const api::FieldDef& f) { return f.row * terminal::kCols + f.col; }

}  // namespace

bool RenderMap(const api::MapDef& map, const void* buffer, std::size_t length, bool symbolic_cursor,
               terminal::Screen* out) {
  if (length != api::BufferLength(map)) return false;
  const auto* buf = static_cast<const unsigned char*>(buffer);
  out->formatted = true;
  out->fields.clear();
  out->text.clear();
  out->fields.reserve(map.fields.size());
  int cursor = -1, initial_cursor = -1, first_input = -1;
  std::size_t off = api::kBufferPrefix;
  for (const api::FieldDef& def : map.fields) {
    terminal::ScreenField f;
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
    if (!def.name.empty()) {
      const unsigned char* hdr = buf + off;
      const unsigned char* data = hdr + api::kFieldHeader;
      auto len = static_cast<std::int16_t>(static_cast<std::uint16_t>(hdr[0] << 8 | hdr[1]));
      // The first marked field in screen order gets the cursor.
      if (symbolic_cursor && len == -1 && (cursor < 0 || f.address < cursor)) cursor = f.address;
      unsigned char colour = hdr[3];
      if (colour >= '1' && colour <= '7') f.color = static_cast<api::Color>(colour - '0');
      bool any = std::any_of(data, data + def.width, [](unsigned char c) { return c != 0; });
      if (any) std::memcpy(f.text.data(), data, def.width);
      off += api::kFieldHeader + def.width;
    }
    if (def.protection == api::Protection::kInput) {
      f.modified = std::any_of(f.text.begin(), f.text.end(), [](char c) { return c != '\0'; });
      if (first_input < 0) first_input = f.address;
    }
    if (def.initial_cursor && initial_cursor < 0) initial_cursor = f.address;
    out->fields.push_back(std::move(f));
  }
  std::sort(out->fields.begin(), out->fields.end(),
            [](const auto& a, const auto& b) { return a.address < b.address; });
  if (cursor < 0) cursor = initial_cursor;
  if (cursor < 0) cursor = first_input;
  out->cursor = cursor < 0 ? 0 : cursor;
  return true;
}

int RebuildBuffer(const api::MapDef& map, const terminal::TerminalInput& input, void* buffer,
                  std::size_t length) {
  if (length != api::BufferLength(map)) return api::kLengerr;
  auto* buf = static_cast<unsigned char*>(buffer);
  std::memset(buf, 0, length);
  if (api::aid::SendsNoData(input.aid)) return api::kMapfail;
  bool any = false;
  std::size_t off = api::kBufferPrefix;
  for (const api::FieldDef& def : map.fields) {
    if (def.name.empty()) continue;
    unsigned char* hdr = buf + off;
    unsigned char* data = hdr + api::kFieldHeader;
    off += api::kFieldHeader + def.width;
    // Only input fields take data: a terminal cannot change what the program
    // shows as output.
    if (def.protection != api::Protection::kInput) continue;
    int address = AddressOf(def);
    for (const terminal::InputField& in : input.fields) {
      if (in.address != address) continue;
      // Nulls are dropped; every other character is kept as typed.
      std::size_t n = 0;
      for (char c : in.data) {
        if (c == '\0') continue;
        if (n == def.width) break;
        data[n++] = static_cast<unsigned char>(c);
      }
      if (n == 0) break;  // an emptied field arrives as binary zeros
      std::memset(data + n, ' ', def.width - n);
      hdr[0] = static_cast<unsigned char>(n >> 8);
      hdr[1] = static_cast<unsigned char>(n & 0xff);
      any = true;
      break;
    }
  }
  return any ? api::kNormal : api::kMapfail;
}

}  // namespace quorvane::monitor
