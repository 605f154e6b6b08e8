// The command interface an online program sees: one method per monitor
// command the programs issue, plus read access to the exec interface block.
//
// A program module exports one C entry point named after the program,
//   extern "C" void KOLGN00R(quorvane::api::CommandInterface& cics);
// and the monitor calls it once per task (and again after an XCTL to it).
//
// Thread-safety: one CommandInterface belongs to one task; a program must not
// share it with anything else. Nothing here names SQLite, sockets or threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/platform/api/export.h"

namespace quorvane::api {

// Response codes (EIBRESP). Programs compare them literally: never change a value.
enum Resp : std::int32_t {
  kNormal = 0,
  kFilenotfound = 12,
  kNotfnd = 13,
  kDuprec = 14,
  kDupkey = 15,
  kInvreq = 16,
  kIoerr = 17,
  kNotopen = 19,
  kEndfile = 20,
  kLengerr = 22,
  kPgmiderr = 27,
  kMapfail = 36,
  kDisabled = 84,
};

// Reason codes (EIBRESP2): the one table of what each response's RESP2 means.
// Values follow the usual CICS file-control numbers; never change a value.
enum Resp2 : std::int32_t {
  kResp2None = 0,
  kResp2LengthShort = 11,    // LENGERR: record longer than LENGTH
  kResp2ReadLength = 13,     // LENGERR: READ LENGTH is not the record length
  kResp2WriteLength = 14,    // LENGERR: WRITE/REWRITE LENGTH is not the record length
  kResp2KeyMismatch = 23,    // INVREQ: RIDFLD differs from the key in the record
  kResp2KeyLength = 26,      // INVREQ: KEYLENGTH is not the data set's key length
  kResp2SecondUpdate = 28,   // INVREQ: READ UPDATE while a record of the file is held
  kResp2RewriteNoHold = 30,  // INVREQ: REWRITE without a record read for update
  kResp2DeleteNoHold = 31,   // INVREQ: DELETE without a record read for update
  kResp2Disabled = 50,       // DISABLED: file present but not usable as a data set
  kResp2NotOpen = 60,        // NOTOPEN: the region has no such data set
  kResp2NotFound = 80,       // NOTFND: no record with that key
  kResp2Ioerr = 120,         // IOERR: the storage failed underneath
  kResp2Duprec = 150,        // DUPREC: key already present
};

// The outcome of a file command (RESP, RESP2).
struct Response {
  std::int32_t resp = kNormal;
  std::int32_t resp2 = kResp2None;
};

// Exec interface block: what the monitor tells the program at entry and after
// each command. The program reads it; only the monitor writes it.
struct Eib {
  std::uint16_t eibcalen = 0;  // length of the passed conversation area, 0 if none
  unsigned char eibaid = 0;    // attention key (see aid.h)
  std::int32_t eibresp = 0;    // response of the last command
  std::int32_t eibresp2 = 0;
};

// The machine's local date and time, as ASKTIME gives it.
struct LocalTime {
  int year = 0;   // four digits
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;   // 0..23
  int minute = 0;
  int second = 0;
  int hundredths = 0;  // 0..99
};

enum class Update { kNo, kYes };
enum class Erase { kNo, kYes };
enum class Cursor { kMapDefault, kSymbolic };  // kSymbolic: first field with length -1

// What a program tells the monitor about the security of its terminal.
enum class SecurityEvent {
  kSignonFailed,  // a sign-on was refused (unknown user id, wrong password)
};

// Names (programs, transactions, maps, map sets, data sets) may be passed with
// or without trailing space padding; the monitor ignores trailing spaces.
class QUORVANE_API CommandInterface {
 public:
  virtual ~CommandInterface() = default;

  // The EIB as of the last command.
  virtual const Eib& eib() const = 0;
  // The conversation area passed to this program: eib().eibcalen bytes, or
  // nullptr when none was passed.
  virtual const void* commarea() const = 0;

  // RECEIVE MAP: rebuilds the symbolic buffer `into` (`length` bytes) from the
  // terminal's last input. An input field that shows a value arrives left
  // aligned and padded with spaces, an empty one as binary zeros; every field
  // is binary zeros after CLEAR or a PA key (and MAPFAIL is answered).
  virtual Response ReceiveMap(std::string_view map, std::string_view mapset, void* into,
                              std::size_t length) = 0;

  // SEND MAP: merges `from` with the map and sends it. Data left as binary
  // zeros shows the map's own text; a non-zero colour byte overrides the
  // field's colour; with Cursor::kSymbolic the first field whose length is -1
  // gets the cursor. Failure (unknown map, wrong length) ends the task abnormally.
  virtual void SendMap(std::string_view map, std::string_view mapset, const void* from,
                       std::size_t length, Erase erase, Cursor cursor) = 0;

  // SEND TEXT ... ERASE FREEKB: an unformatted screen showing the text.
  virtual void SendText(const void* from, std::size_t length) = 0;

  // READ DATASET INTO LENGTH RIDFLD KEYLENGTH [UPDATE].
  // NORMAL: the record is in `into`. With Update::kYes the record is held for
  // this task until its REWRITE or DELETE (and the lock until the task ends);
  // another task that reads it for update waits. NOTFND: no such key.
  // LENGERR, INVREQ, NOTOPEN, DISABLED, IOERR as in Resp2. On failure `into`
  // is unchanged.
  virtual Response Read(std::string_view dataset, void* into, std::uint16_t length,
                        const void* ridfld, std::uint16_t keylength, Update update) = 0;

  // WRITE DATASET FROM LENGTH RIDFLD KEYLENGTH: adds a record; it becomes
  // durable when the task ends normally. DUPREC when the key exists (or is
  // being added by another task that then commits).
  virtual Response Write(std::string_view dataset, const void* from, std::uint16_t length,
                         const void* ridfld, std::uint16_t keylength) = 0;

  // REWRITE DATASET FROM LENGTH: replaces the record this task read for update.
  // INVREQ (RESP2 30) when none is held.
  virtual Response Rewrite(std::string_view dataset, const void* from, std::uint16_t length) = 0;

  // DELETE DATASET: deletes the record this task read for update.
  // INVREQ (RESP2 31) when none is held.
  virtual Response Delete(std::string_view dataset) = 0;

  // XCTL and RETURN end the program's run, which ends when the program's
  // entry function returns: they come back to the program (no exception
  // unwinds its stack), and the program returns next. Whatever it still
  // issues before it has returned is not carried out (screens are not sent,
  // a further XCTL or RETURN is ignored, the other commands answer INVREQ
  // and do nothing), so the code after them acts as if it never ran. The
  // area is copied when the command is issued.

  // XCTL PROGRAM [COMMAREA LENGTH]: control passes for good to `program`,
  // which sees eibcalen = length (0 and no area when commarea is nullptr).
  // A program that is not installed ends the task abnormally (AEI0).
  virtual void Xctl(std::string_view program, const void* commarea, std::uint16_t length) = 0;

  // RETURN TRANSID COMMAREA LENGTH: the task ends; the next attention key at
  // this terminal starts `transid` with a copy of the area.
  virtual void Return(std::string_view transid, const void* commarea, std::uint16_t length) = 0;
  // RETURN with no options: the task ends and so does the conversation.
  virtual void Return() = 0;

  // ASSIGN APPLID / ASSIGN SYSID: the region's identifiers, space padded to 8.
  virtual void AssignApplid(char (&applid)[8]) = 0;
  virtual void AssignSysid(char (&sysid)[8]) = 0;

  // ASKTIME: the current local date and time of the region's machine.
  virtual LocalTime AskTime() = 0;

  // One line on the region's console, recorded verbatim (control characters
  // shown as '?', so that a line stays one line), under the transaction, the
  // terminal and the terminal's client address.
  virtual void WriteConsole(std::string_view line) = 0;

  // Tells the monitor of a security event at this terminal. Failed sign-ons
  // are counted per client address: after a few in a short time the monitor
  // delays its sign-on answers to that address. Nothing is refused or locked.
  virtual void ReportSecurityEvent(SecurityEvent event) = 0;

  // SIGNON USERID: the terminal's operator is signed on as `user_id`
  // (trailing spaces ignored) once this task ends normally, until the
  // conversation ends; operators see the user beside the terminal, and the
  // sign-on is counted.
  virtual void SignOn(std::string_view user_id) = 0;
};

// The type of a program's entry point.
using ProgramEntry = void (*)(CommandInterface& cics);

}  // namespace quorvane::api
