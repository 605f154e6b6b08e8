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
#include <span>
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
  kRecordbusy = 101,
};

// Reason codes (EIBRESP2): the one table of what each response's RESP2 means.
// Values follow the usual CICS file-control numbers; never change a value.
enum Resp2 : std::int32_t {
  kResp2None = 0,
  kResp2LengthShort = 11,    // LENGERR: record longer than LENGTH
  kResp2ReadLength = 13,     // LENGERR: READ LENGTH is not the record length
  kResp2WriteLength = 14,    // LENGERR: WRITE/REWRITE LENGTH is not the record length
  kResp2PathRequest = 20,    // INVREQ: the request is not allowed through a path
  kResp2KeyMismatch = 23,    // INVREQ: RIDFLD differs from the key in the record
  kResp2KeyLength = 26,      // INVREQ: KEYLENGTH is not the data set's key length
  kResp2SecondUpdate = 28,   // INVREQ: READ UPDATE while a record of the file is held
  kResp2RewriteNoHold = 30,  // INVREQ: REWRITE without a record read for update
  kResp2DeleteNoHold = 31,   // INVREQ: DELETE without a record read for update
  kResp2BrowseActive = 33,   // INVREQ: STARTBR of a browse (file, REQID) already started
  kResp2NoBrowse = 35,       // INVREQ: READNEXT/READPREV/RESETBR/ENDBR without STARTBR
  kResp2Disabled = 50,       // DISABLED: file present but not usable as a data set
  kResp2NotOpen = 60,        // NOTOPEN: the region has no such data set
  kResp2NotFound = 80,       // NOTFND: no record with that key (or none at or after it)
  kResp2Endfile = 90,        // ENDFILE: the browse has no record beyond the last one read
  kResp2Ioerr = 120,         // IOERR: the storage failed underneath
  kResp2Dupkey = 140,        // DUPKEY: more records share the key read through a path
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
// Whether a WRITE waits for a key another task holds (kYes) or answers
// RECORDBUSY at once (kNo: NOSUSPEND).
enum class Suspend { kYes, kNo };
// Where STARTBR and RESETBR put a browse: at the first key at or after
// RIDFLD (GTEQ), or at RIDFLD itself (EQUAL: NOTFND when there is no such
// key).
enum class BrowseStart { kGteq, kEqual };
enum class Erase { kNo, kYes };
enum class Cursor { kMapDefault, kSymbolic };  // kSymbolic: first field with length -1

// What a program tells the monitor about the security of its terminal.
enum class SecurityEvent {
  kSignonFailed,  // a sign-on was refused (unknown user id, wrong password)
};

// One key=value pair of an audit line. The key is a word of letters, digits,
// '_', '-' and '.'; the value any text (trailing spaces are dropped).
struct AuditField {
  std::string_view key;
  std::string_view value;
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

  // WRITE DATASET FROM LENGTH RIDFLD KEYLENGTH [NOSUSPEND]: adds a record;
  // it becomes durable when the task ends normally, and its key is held for
  // the task until then. DUPREC when the key exists (or is being added by
  // another task that then commits). A key another task holds (adding it, or
  // having read it for update) is waited for; with Suspend::kNo (NOSUSPEND)
  // the WRITE answers RECORDBUSY (RESP2 0) at once instead and adds nothing.
  virtual Response Write(std::string_view dataset, const void* from, std::uint16_t length,
                         const void* ridfld, std::uint16_t keylength,
                         Suspend suspend = Suspend::kYes) = 0;

  // REWRITE DATASET FROM LENGTH: replaces the record this task read for update.
  // INVREQ (RESP2 30) when none is held.
  virtual Response Rewrite(std::string_view dataset, const void* from, std::uint16_t length) = 0;

  // DELETE DATASET: deletes the record this task read for update.
  // INVREQ (RESP2 31) when none is held.
  virtual Response Delete(std::string_view dataset) = 0;

  // Browsing: a data set (or a path, see below) read in key order from a
  // position, without holds. A browse is named by its data set and REQID;
  // a task may have several at once, and every browse still open when the
  // task ends is ended with it. Each command answers like READ (NOTOPEN,
  // DISABLED, IOERR; INVREQ 26 for a KEYLENGTH that is not the data set's;
  // LENGERR 13 for a LENGTH that is not the record length).
  //
  // Positions are keys, never record numbers: after STARTBR or RESETBR at
  // key K, READNEXT reads the first record with a key at or after K and
  // READPREV the last record with a key at or before K; after a record R
  // was read, READNEXT reads the first record after R and READPREV the last
  // before R, whichever command read R. A RIDFLD of all X'FF' bytes puts
  // the browse after the last record (STARTBR answers NORMAL on any file
  // then, and READPREV reads the last record). The browse sees the task's
  // own changes and the committed ones of others as they are at each read;
  // records added or deleted meanwhile are met or missed by their keys.

  // STARTBR DATASET RIDFLD KEYLENGTH [GTEQ|EQUAL] [REQID]. NOTFND (80)
  // when no record is at or after RIDFLD (GTEQ) or at it (EQUAL); the
  // browse is not started then. INVREQ 33 when this browse is already
  // started.
  virtual Response StartBr(std::string_view dataset, const void* ridfld, std::uint16_t keylength,
                           BrowseStart start = BrowseStart::kGteq, std::uint16_t reqid = 0) = 0;
  // READNEXT / READPREV DATASET INTO LENGTH RIDFLD KEYLENGTH [REQID]: the
  // next (previous) record into `into` and its key into `ridfld`. A RIDFLD
  // changed by the program since the last read repositions the browse at
  // the new key first, as RESETBR GTEQ would. ENDFILE (90) when there is no
  // record in that direction; INVREQ 35 when the browse is not started.
  // Through a non-unique path DUPKEY (140) says that the next record in the
  // same direction has the same alternate key; the record is read all the
  // same.
  virtual Response ReadNext(std::string_view dataset, void* into, std::uint16_t length,
                            void* ridfld, std::uint16_t keylength, std::uint16_t reqid = 0) = 0;
  virtual Response ReadPrev(std::string_view dataset, void* into, std::uint16_t length,
                            void* ridfld, std::uint16_t keylength, std::uint16_t reqid = 0) = 0;
  // RESETBR DATASET RIDFLD KEYLENGTH [GTEQ|EQUAL] [REQID]: a new position
  // for a started browse, answered as STARTBR (the browse stays started
  // after NOTFND); INVREQ 35 when it is not started.
  virtual Response ResetBr(std::string_view dataset, const void* ridfld, std::uint16_t keylength,
                           BrowseStart start = BrowseStart::kGteq, std::uint16_t reqid = 0) = 0;
  // ENDBR DATASET [REQID]. INVREQ 35 when the browse is not started.
  virtual Response EndBr(std::string_view dataset, std::uint16_t reqid = 0) = 0;

  // Paths: a path is a data set name that reads another data set, its
  // base, by an alternate key: a field of the base record at a fixed offset.
  // READ (without UPDATE) and the browse commands take the path's name and
  // the alternate key as RIDFLD and KEYLENGTH, and read whole base records,
  // in alternate key order and, among records that share an alternate key,
  // in base key order; READ answers the first of them, with DUPKEY (140)
  // when more share its key on a non-unique path. READ UPDATE, WRITE,
  // REWRITE and DELETE through a path answer INVREQ 20: changes go to the
  // base, and the path follows them within the same unit of work.

  // SYNCPOINT ROLLBACK: backs out every change of the task's unit of work
  // since it began (the task's start or its last rollback), releases its
  // holds and ends its browses; the task goes on in a new unit of work,
  // which commits or backs out as the first would have. Audit lines written
  // for the changes backed out go to the console at once, with
  // "outcome=backed-out". Screens sent before it are still sent. NORMAL.
  virtual Response SyncpointRollback() = 0;

  // LOAD PROGRAM: the entry point of a called subprogram, the shared library
  // lib<program>.so exporting `program` as its callers load it; the caller
  // casts it to the subprogram's own signature. A subprogram that is not
  // installed ends the task abnormally (AEI0), naming it. Loaded once and
  // kept by the region. nullptr once the program's run has ended (XCTL,
  // RETURN: see below).
  using SubprogramEntry = void (*)();
  virtual SubprogramEntry Load(std::string_view program) = 0;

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

  // SIGNON: `user_id` of type `user_type` (trailing spaces dropped) is
  // signed on at this terminal once the task ends normally, and the console
  // gets its audit line; operators see the user beside the terminal, and
  // the sign-on is counted. The terminal stays signed on while its
  // conversation goes on; when the conversation ends, or comes back to the
  // transaction terminals start with (the sign-on), the console gets the
  // sign-off line, and when the terminal disconnects while signed on, the
  // disconnect line. A task that ends abnormally signs nobody on.
  virtual void Signon(std::string_view user_id, std::string_view user_type) = 0;

  // One audit line on the console: "audit event=<event> user=<user>", the
  // terminal, its client address, the transaction and the program, then
  // `fields` in order. Values are quoted when they hold a space, a quote, a
  // '=' or a backslash (or are empty), and control characters show as '?'.
  // The line is written once the task's changes are committed; when they
  // are backed out instead, it is written with "outcome=backed-out" added.
  virtual void WriteAudit(std::string_view event, std::string_view user,
                          std::span<const AuditField> fields) = 0;
};

// The type of a program's entry point.
using ProgramEntry = void (*)(CommandInterface& cics);

}  // namespace quorvane::api
