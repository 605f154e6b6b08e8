// QTSTUB: see stub_program.h for the commands it takes.
#include "app/platform/testing/stub_program.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/api/aid.h"
#include "app/platform/api/cics.h"
#include "app/platform/api/export.h"

namespace {

using namespace quorvane;
namespace stub = testing::stub;

// The bytes of one named field as the program sees them: seven bytes of length and attributes,
// then the data. All members are byte-sized, so no padding comes between them.
template <std::size_t N>
struct Field {
  unsigned char length[2];  // 0xFFFF: the cursor goes here
  unsigned char attr, color, ps, hilight, validn;
  char data[N];
};

// The symbolic map: the prefix, then the named fields in the order of stub::kFields. Unnamed
// fields have no member here.
struct Screen {
  char prefix[api::kBufferPrefix];
  Field<40> command;
  Field<4> count;
  Field<78> message;
};
// The layout is checked against the map definition at compile time, so a change to stub::kFields
// that is not repeated in Screen stops the build instead of shifting the data.
static_assert(sizeof(Screen) == api::BufferLength(stub::kMap));
static_assert(offsetof(Screen, command.data) == api::DataOffset(stub::kMap, "STB-COMMAND"));
static_assert(offsetof(Screen, count.data) == api::DataOffset(stub::kMap, "STB-COUNT"));
static_assert(offsetof(Screen, message.data) == api::DataOffset(stub::kMap, "STB-MESSAGE"));

// The conversation area: interactions so far, and whether an XCTL from the
// stub itself is arriving.
struct Area {
  // Survives from one screen to the next through the RETURN with this area.
  unsigned count;
  char transferred;
};

std::string Answer(api::Response r) {
  return std::to_string(r.resp) + "/" + std::to_string(r.resp2);
}

// Key "AB  " and body "xyz" give 7 characters and 13 dots; anything past 20 is cut.
std::string Record(std::string_view key, std::string_view body) {
  std::string r = std::string(key) + std::string(body);
  r.resize(stub::kLrecl, '.');
  return r;
}

// The typed text, without trailing spaces and nulls, split at the spaces.
std::vector<std::string> Words(const char* data, std::size_t n) {
  std::vector<std::string> words;
  std::string w;
  // The loop runs one step past the end and sees a space there, so a word that fills the field to
  // its last position is stored too.
  for (std::size_t i = 0; i <= n; ++i) {
    const char c = i < n ? data[i] : ' ';
    if (c == ' ' || c == '\0') {
      if (!w.empty()) words.push_back(std::move(w));
      w.clear();
    } else {
      w.push_back(c);
    }
  }
  // Missing words become empty strings, so Run can index all three without a check; further words
  // are dropped.
  words.resize(3);
  return words;
}

void End(api::CommandInterface& cics) {
  cics.SendText(stub::kEnded, std::strlen(stub::kEnded));
  cics.Return();
}

// Runs one typed command and says how it went.
std::string Run(api::CommandInterface& cics, Screen& screen, Area& area) {
  const std::vector<std::string> w = Words(screen.command.data, sizeof screen.command.data);
  const std::string& verb = w[0];
  std::string key = w[1];
  // The key is fitted to four characters: "AB" becomes "AB  ", "ABCDE" becomes "ABCD".
  key.resize(stub::kKeylen, ' ');
  char rec[stub::kLrecl];
  if (verb.empty()) return "ready";
  if (verb == "READ") {
    api::Response r =
        cics.Read(stub::kFile, rec, stub::kLrecl, key.data(), stub::kKeylen, api::Update::kNo);
    // The record is shown on a normal response alone, since rec is not initialised before the
    // READ. It has no terminator, hence the explicit size.
    return "READ " + Answer(r) + (r.resp == api::kNormal ? " " + std::string(rec, sizeof rec) : "");
  }
  if (verb == "WRITE" || verb == "ABEND") {
    const std::string r = Record(key, w[2]);
    // The record starts with its key, so the same pointer serves for both.
    const api::Response a =
        cics.Write(stub::kFile, r.data(), stub::kLrecl, r.data(), stub::kKeylen);
    // The throw comes after the WRITE, so the task fails with a change already made; the response
    // goes into the exception text.
    if (verb == "ABEND") throw std::runtime_error("stub abend after WRITE " + Answer(a));
    return "WRITE " + Answer(a);
  }
  if (verb == "REWRITE" || verb == "DELETE") {
    // REWRITE and DELETE name no key and depend on this READ for update. They are issued even when
    // it fails, so the answer shows both responses.
    std::string out = "READ " + Answer(cics.Read(stub::kFile, rec, stub::kLrecl, key.data(),
                                                 stub::kKeylen, api::Update::kYes));
    if (verb == "REWRITE") {
      const std::string r = Record(key, w[2]);
      return out + " REWRITE " + Answer(cics.Rewrite(stub::kFile, r.data(), stub::kLrecl));
    }
    return out + " DELETE " + Answer(cics.Delete(stub::kFile));
  }
  if (verb == "XCTL") {
    // Set before the area is handed over, as this is how QTSTUB tells such an entry from a
    // returning terminal. Should the call come back, the answer would be "unknown command XCTL".
    area.transferred = 'Y';
    cics.Xctl(w[1], &area, sizeof area);
  }
  if (verb == "BADMAP") {
    cics.SendMap("NOMAP", stub::kMapSet.name, &screen, sizeof screen, api::Erase::kYes,
                 api::Cursor::kSymbolic);
  }
  if (verb == "BADLENGTH") {
    cics.SendMap(stub::kMap.name, stub::kMapSet.name, &screen, sizeof screen - 1, api::Erase::kYes,
                 api::Cursor::kSymbolic);
  }
  if (verb == "END") End(cics);
  return "unknown command " + verb;
}

}  // namespace

// Handles one interaction from start to end: restores the area, takes the input, sends the next
// screen and returns. A start without a commarea skips the input and shows "ready" with count 1.
extern "C" QUORVANE_API void QTSTUB(api::CommandInterface& cics) {
  Screen screen{};
  Area area{};
  std::string message = "ready";
  // An area of another length is not copied, so the count starts again from zero.
  if (cics.eib().eibcalen == sizeof area) std::memcpy(&area, cics.commarea(), sizeof area);
  if (cics.eib().eibcalen != 0 && area.transferred == 'Y') {
    // Left set, the flag would make the next entry skip its RECEIVE MAP as well.
    area.transferred = ' ';
    message = "XCTL from QTSTUB";
  } else if (cics.eib().eibcalen != 0) {
    const api::Response r =
        cics.ReceiveMap(stub::kMap.name, stub::kMapSet.name, &screen, sizeof screen);
    if (cics.eib().eibaid == api::aid::kPf3) End(cics);
    if (cics.eib().eibaid == api::aid::kEnter) {
      message = Run(cics, screen, area);
    } else {
      char key[32];
      std::snprintf(key, sizeof key, "key %02X resp %d", cics.eib().eibaid, r.resp);
      message = key;
    }
  }
  ++area.count;
  // The same storage held the input; clearing it keeps the typed command from being sent back.
  std::memset(&screen, 0, sizeof screen);
  screen.command.length[0] = screen.command.length[1] = 0xFF;
  const std::string count = std::to_string(area.count);
  // Copies stop at the field size, so a count of 12345 would show as "1234".
  std::memcpy(screen.count.data, count.data(), std::min(count.size(), sizeof screen.count.data));
  std::memcpy(screen.message.data, message.data(),
              std::min(message.size(), sizeof screen.message.data));
  cics.SendMap(stub::kMap.name, stub::kMapSet.name, &screen, sizeof screen, api::Erase::kYes,
               api::Cursor::kSymbolic);
  cics.Return(stub::kTransid, &area, sizeof area);
}

extern "C" QUORVANE_API const api::MapSetDef* const* quorvane_mapsets() {
  // Static, so the pointer stays valid after the return; the null entry ends the list.
  static constexpr const api::MapSetDef* kMapSets[] = {&stub::kMapSet, nullptr};
  return kMapSets;
}
