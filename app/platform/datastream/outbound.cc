// Outbound data stream.
#include "app/platform/datastream/outbound.h"

#include <bitset>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "app/platform/datastream/buffer_address.h"
#include "app/platform/datastream/codepage.h"
#include "app/platform/datastream/codes.h"

namespace quorvane::datastream {
namespace {

// An address taken into the screen, as the terminal's buffer address wraps.
// Addresses here are at most one screen outside it, so a compare does;
// the division only for others.
int Wrap(int address) {
  if (address >= 0 && address < monitor::kScreenSize) return address;
  if (address >= monitor::kScreenSize && address < 2 * monitor::kScreenSize)
    return address - monitor::kScreenSize;
  if (address < 0 && address >= -monitor::kScreenSize) return address + monitor::kScreenSize;
  return ((address % monitor::kScreenSize) + monitor::kScreenSize) % monitor::kScreenSize;
}

// Appends orders while tracking the current buffer address, so that an SBA
// goes out only where the address would otherwise be wrong. Bytes gather in
// a buffer of its own and go to the output a chunk at a time (and when the
// writer ends), sparing a check of the string's room for every byte.
class Writer {
 public:
  Writer(unsigned char wcc, std::string* out) : out_(*out) {
    out_.reserve(out_.size() + std::size_t{2} * monitor::kScreenSize);
    Room(2);
    Byte(codes::kEraseWrite);
    Byte(SixBitCode(wcc));
  }
  // A writer of a piece of a record, from buffer address `current` on,
  // without the command and WCC.
  Writer(std::string* out, int current) : out_(*out), current_(current) {}
  ~Writer() { Flush(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void MoveTo(int address) {
    if (address == current_) return;
    Room(3);
    Byte(codes::kSetBufferAddress);
    PutAddress(address, buf_ + n_);
    n_ += 2;
    current_ = address;
  }

  // On a device with extended attributes, `underline` marks where the
  // operator may type.
  void StartField(unsigned char attr, api::Color color, bool device_color, bool underline) {
    const auto c = static_cast<unsigned char>(color);
    const bool colored = c >= 1 && c <= 7;
    Room(8);
    if (device_color && (colored || underline)) {
      Byte(codes::kStartFieldExtended);
      Byte(static_cast<unsigned char>(1 + colored + underline));
      Byte(codes::kXaBasic);
      Byte(SixBitCode(attr));
      if (underline) {
        Byte(codes::kXaHighlight);
        Byte(codes::kHighlightUnderscore);
      }
      if (colored) {
        Byte(codes::kXaForeground);
        Byte(static_cast<unsigned char>(codes::kColorBase + c));
      }
    } else {
      Byte(codes::kStartField);
      Byte(SixBitCode(attr));
    }
    Advance();
  }

  // Puts a non-null character (already EBCDIC) at `address`.
  void Put(int address, unsigned char ebcdic) {
    MoveTo(address);
    Room(1);
    Byte(ebcdic);
    Advance();
  }

  // Puts the characters of `text` (Latin-1) from `address` on, leaving its
  // nulls out; a run of characters needs one address, wrapping past the last
  // cell as the terminal's own buffer address does.
  void PutText(int address, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
      if (text[i] == '\0') {
        ++i;
        continue;
      }
      const void* null = std::memchr(text.data() + i, '\0', text.size() - i);
      const std::size_t j =
          null != nullptr ? static_cast<std::size_t>(static_cast<const char*>(null) - text.data())
                          : text.size();
      const int at = Wrap(address + static_cast<int>(i));
      MoveTo(at);
      // A run is at most a screen, well within the buffer.
      Room(j - i);
      cp037::ToScreenBytes(text.substr(i, j - i), buf_ + n_);
      n_ += j - i;
      current_ = Wrap(at + static_cast<int>(j - i));
      i = j;
    }
  }

  // Bytes written before by a writer that began at the current address and
  // ended at `end`.
  void Append(std::string_view bytes, int end) {
    Room(bytes.size());
    if (bytes.size() > kChunk) {
      out_.append(bytes);  // Room flushed what came before
    } else {
      std::memcpy(buf_ + n_, bytes.data(), bytes.size());
      n_ += bytes.size();
    }
    current_ = end;
  }

  int current() const { return current_; }

  void InsertCursor(int address) {
    MoveTo(address);
    Room(1);
    Byte(codes::kInsertCursor);
  }

 private:
  static constexpr std::size_t kChunk = 4096;
  static_assert(kChunk >= monitor::kScreenSize + 16);

  void Advance() { current_ = Wrap(current_ + 1); }
  // REQUIRES: Room for it.
  void Byte(unsigned char b) { buf_[n_++] = static_cast<char>(b); }
  void Room(std::size_t k) {
    if (n_ + k > kChunk) Flush();
  }
  void Flush() {
    out_.append(buf_, n_);
    n_ = 0;
  }

  std::string& out_;
  char buf_[kChunk];
  std::size_t n_ = 0;
  int current_ = 0;  // Erase/Write starts at address 0
};

unsigned char FieldAttribute(const monitor::ScreenField& f) {
  unsigned char a = 0;
  if (f.protection == api::Protection::kProtected) a |= codes::kAttrProtected;
  if (f.numeric) a |= codes::kAttrNumeric;
  if (f.intensity == api::Intensity::kBright) a |= codes::kAttrIntensified;
  if (f.intensity == api::Intensity::kDark) a |= codes::kAttrNonDisplay;
  if (f.modified) a |= codes::kAttrModified;
  return a;
}

constexpr unsigned char kStopAttribute = codes::kAttrProtected | codes::kAttrNumeric;  // autoskip

unsigned char Wcc(const monitor::Screen& screen) {
  unsigned char wcc = codes::kWccResetMdt | codes::kWccKeyboardRestore;
  if (screen.alarm) wcc |= codes::kWccAlarm;
  return wcc;
}

int Width(const monitor::ScreenField& f) {
  if (f.width < 0) return 0;
  return f.width < monitor::kScreenSize ? f.width : monitor::kScreenSize - 1;
}

// A label's order and text: the same bytes at every render of its map.
void WriteLabel(Writer& w, const monitor::ScreenField& f, bool device_color) {
  w.StartField(FieldAttribute(f), f.color, device_color, false);
  w.PutText(f.address, std::string_view(f.text).substr(0, static_cast<std::size_t>(Width(f))));
}

bool IsLabel(const monitor::ScreenField& f) {
  return f.name.empty() && f.protection != api::Protection::kInput;
}

// The labels of a map as written, once per thread and map: a screen rendered
// from a map layout (Screen::rendered_layout) holds the layout's labels
// unchanged, so their bytes are copied rather than encoded again, as a
// physical map carries its constant part ready to send.
class LabelBytes {
 public:
  struct Label {
    int address = 0;  // the field's first data position
    int end = 0;      // the writer's buffer address after it
    std::size_t offset = 0, size = 0;
  };
  struct Map {
    std::uint64_t layout = 0;
    bool color = false;
    std::vector<Label> labels;  // per field of the screen; size 0 for named fields
    std::string bytes;
  };

  // The labels of `screen`'s layout on a device with or without colour.
  static const Map& For(const monitor::Screen& screen, bool color) {
    thread_local LabelBytes cache;
    for (Map& m : cache.maps_) {
      if (m.layout == screen.rendered_layout && m.color == color) return m;
    }
    if (cache.maps_.size() >= kMaps) cache.maps_.erase(cache.maps_.begin());
    Map& m = cache.maps_.emplace_back();
    m.layout = screen.rendered_layout;
    m.color = color;
    m.labels.resize(screen.fields.size());
    for (std::size_t i = 0; i < screen.fields.size(); ++i) {
      const monitor::ScreenField& f = screen.fields[i];
      if (!IsLabel(f)) continue;
      Label& l = m.labels[i];
      l.address = f.address;
      l.offset = m.bytes.size();
      {
        Writer w(&m.bytes, Wrap(f.address - 1));
        WriteLabel(w, f, color);
        l.end = w.current();
      }
      l.size = m.bytes.size() - l.offset;
    }
    return m;
  }

 private:
  // Maps a thread keeps; a map replaced by a new copy of its program is
  // forgotten in time.
  static constexpr std::size_t kMaps = 32;
  std::vector<Map> maps_;
};

}  // namespace

std::string BuildScreen(const monitor::Screen& screen, const Device& device, TextImage* shown) {
  std::string out;
  AppendScreen(screen, device, shown, &out);
  return out;
}

void AppendScreen(const monitor::Screen& screen, const Device& device, TextImage* shown,
                  std::string* out) {
  shown->cells.clear();
  shown->cursor = Wrap(screen.cursor);
  Writer w(Wcc(screen), out);
  if (!screen.formatted) {
    shown->cells.assign(monitor::kScreenSize, '\0');
    const std::size_t n = screen.text.size() < static_cast<std::size_t>(monitor::kScreenSize)
                              ? screen.text.size()
                              : static_cast<std::size_t>(monitor::kScreenSize);
    for (std::size_t i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(screen.text[i]);
      if (c == 0) continue;
      const unsigned char e = cp037::ToScreenByte(c);
      w.Put(static_cast<int>(i), e);
      shown->cells[i] = static_cast<char>(cp037::ToLatin1(e));
    }
    w.InsertCursor(Wrap(screen.cursor));
    return;
  }

  std::bitset<monitor::kScreenSize> attribute_cells;
  for (const monitor::ScreenField& f : screen.fields) attribute_cells.set(Wrap(f.address - 1));

  const LabelBytes::Map* labels =
      screen.rendered_layout != 0 ? &LabelBytes::For(screen, device.color) : nullptr;
  if (labels != nullptr && labels->labels.size() != screen.fields.size()) labels = nullptr;
  for (std::size_t i = 0; i < screen.fields.size(); ++i) {
    const monitor::ScreenField& f = screen.fields[i];
    const int width = Width(f);
    w.MoveTo(Wrap(f.address - 1));
    if (labels != nullptr && IsLabel(f) && labels->labels[i].address == f.address) {
      const LabelBytes::Label& l = labels->labels[i];
      w.Append(std::string_view(labels->bytes).substr(l.offset, l.size), l.end);
      continue;
    }
    w.StartField(FieldAttribute(f), f.color, device.color, f.protection == api::Protection::kInput);
    w.PutText(f.address, std::string_view(f.text).substr(0, static_cast<std::size_t>(width)));
    if (f.protection == api::Protection::kInput && width > 0) {
      const int stop = Wrap(f.address + width);
      if (!attribute_cells.test(stop)) {
        w.MoveTo(stop);
        w.StartField(kStopAttribute, api::Color::kDefault, false, false);
        attribute_cells.set(stop);
      }
    }
  }
  w.InsertCursor(Wrap(screen.cursor));
}

std::string BuildKeyboardRestore() {
  std::string out;
  out.push_back(static_cast<char>(codes::kWrite));
  out.push_back(static_cast<char>(SixBitCode(codes::kWccKeyboardRestore)));
  return out;
}

}  // namespace quorvane::datastream
