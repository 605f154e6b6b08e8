// The four listings run as job steps against real keyed files: their exact
// SYSOUT, standard error and exit status, on good files and bad ones. The
// failures a sound keyed file never reports (a failing close, a read that
// warns, a status of "9" and a binary byte) come from a fault-injecting file
// around the real one: for those runs the listing runs in listing_fault_child,
// which has each program's source built in, instead of the program's
// executable.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/platform/batchfile/faulty_record_file.h"
#include "app/platform/batchfile/job_step.h"
#include "app/platform/filestore/keyed_file.h"
#include "app/platform/testing/process.h"
#include "app/platform/testing/scratch.h"

namespace {

using quorvane::batchfile::FaultyRecordFile;
using quorvane::batchfile::FileStatus;
using quorvane::filestore::KeyedFile;
using Op = FaultyRecordFile::Operation;

// Runs the listing programs as child processes and compares what they leave behind with text
// assembled here. MakeFile and Damage prepare keyed files in a scratch directory; List, Start or
// StartFaulted then describes a run, and all three go through Run, which returns output, error
// text and exit status as a Result. The differences between the programs sit in the Listing
// constants, so a loop over kAll can apply one check to the four. Expected output starts with
// StartLine and goes on with RecordLines in key order, then closes with EndLine or with the error,
// status and abend lines. Input files must be finished before a run starts, because the child
// opens them by path.
struct Listing {
  const char* program;
  const char* assignment;
  // Both are in bytes and must agree with what the program expects, or its open ends with status
  // 39. Record also needs keylen below lrecl, since it writes a space at offset keylen.
  std::uint32_t lrecl, keylen;
  bool field_lines;      // each field on a labelled line before the record line
  // Not consulted when field_lines is set: RecordLines then takes its lines from AccountLines,
  // which ends with the record once.
  int lines_per_record;  // record lines per record
  // The three messages are stored whole because they can't be derived from the assignment: the
  // account listing says ACCTFILE when opening but ACCOUNT FILE when reading or closing.
  const char* open_error_line;
  const char* read_error_line;
  const char* close_error_line;

  // Whatever is neither open nor read gets the close message, so a further operation would need a
  // branch of its own.
  const char* ErrorLine(Op op) const {
    return op == Op::kOpen ? open_error_line : op == Op::kRead ? read_error_line : close_error_line;
  }
};
constexpr Listing kAccounts = {"KBLDG01R",
                               "ACCTFILE",
                               300,
                               11,
                               true,
                               1,
                               "ERROR OPENING ACCTFILE",
                               "ERROR READING ACCOUNT FILE",
                               "ERROR CLOSING ACCOUNT FILE"};
constexpr Listing kCards = {"KBPLS01R",
                            "CARDFILE",
                            150,
                            16,
                            false,
                            1,
                            "ERROR OPENING CARDFILE",
                            "ERROR READING CARDFILE",
                            "ERROR CLOSING CARDFILE"};
constexpr Listing kXrefs = {"KBLNK01R",
                            "XREFFILE",
                            50,
                            16,
                            false,
                            2,
                            "ERROR OPENING XREFFILE",
                            "ERROR READING XREFFILE",
                            "ERROR CLOSING XREFFILE"};
constexpr Listing kCustomers = {"KBCLT01R",
                                "CUSTFILE",
                                500,
                                9,
                                false,
                                2,
                                "ERROR OPENING CUSTFILE",
                                "ERROR READING CUSTOMER FILE",
                                "ERROR CLOSING CUSTOMER FILE"};
constexpr Listing kAll[] = {kAccounts, kCards, kXrefs, kCustomers};

// A failure injected into the first call of one operation.
struct Fault {
  // Appears only in the trace of a failed check.
  const char* what;
  Op operation;
  FileStatus status;
  bool with_record;  // the file holds one record; else it is empty
  const char* status_line;
};
// The status lines show two layouts. A numeric status that does not start with 9 is padded on the
// left, so 42 gives 0042. Otherwise the first character is kept and the second byte is written as
// three decimal digits: 9 and the character 7, which is byte 55, gives 9055, and 3 with A, byte
// 65, gives 3065.
constexpr Fault kFaults[] = {
    {"open, 9 and byte 0", Op::kOpen, {{'9', '\0'}}, true, "FILE STATUS IS: NNNN9000"},
    {"open, 3 and letter A", Op::kOpen, {{'3', 'A'}}, true, "FILE STATUS IS: NNNN3065"},
    {"read, 9 and byte 255", Op::kRead, {{'9', '\xff'}}, true, "FILE STATUS IS: NNNN9255"},
    {"read, 97", Op::kRead, {{'9', '7'}}, true, "FILE STATUS IS: NNNN9055"},
    {"read delivering with a warning", Op::kRead, {{'0', '4'}}, true, "FILE STATUS IS: NNNN0004"},
    {"close of an empty file", Op::kClose, {{'4', '2'}}, false, "FILE STATUS IS: NNNN0042"},
    {"close, 9 and byte 35", Op::kClose, {{'9', '#'}}, false, "FILE STATUS IS: NNNN9035"},
};

struct Result {
  std::string out, err;
  int exit_status = -1;
};

// A file that cannot be opened reads as an empty string, so a listing that wrote no file shows up
// as a mismatch in the caller's comparison. Binary mode keeps the bytes as they are.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The last line gets a newline too, and an empty list gives an empty string, so the result can be
// compared with a whole output.
std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// A record of `lrecl` bytes: `key` padded to the key length, then a body that
// shows every offset (and non-text bytes) so that a shifted or trimmed field
// shows.
std::string Record(const Listing& l, const std::string& key) {
  std::string r = key;
  // A key longer than the key length would be cut here, which could make two keys equal.
  r.resize(l.keylen, ' ');
  // The letter follows from the offset in the record, not in the body: with an 11-byte key, offset
  // 12 holds M and offset 26 holds A again. A field taken one byte off therefore prints different
  // letters.
  for (std::size_t i = r.size(); i < l.lrecl; ++i) r += static_cast<char>('A' + i % 26);
  r[l.keylen] = ' ';                          // a space after the key
  r[l.lrecl - 1] = ' ';                       // and a trailing space that must stay
  // This byte alone is not valid UTF-8, so output that was re-encoded would no longer match. In a
  // 50-byte record it lands at offset 47; the length test keeps it away from the key of a very
  // short record.
  if (l.lrecl > 40) r[l.lrecl - 3] = '\xe9';  // a Latin-1 letter
  return r;
}

class ListingsTest : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = ::quorvane::testing::FreshTestDir("bl_");
    // The user nobody needs search permission on the directory to reach a file in it. Without the
    // two exec bits, the run as nobody would be stopped here and not by the mode of the file
    // itself.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_exec);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const char* name) { return (dir_ / name).string(); }

  // Records are inserted in the order given, and an empty list still leaves a valid file with no
  // records. A failed ASSERT returns from this helper only; the calling test carries on with its
  // next statement.
  void MakeFile(const std::string& path, std::uint32_t lrecl, std::uint32_t keylen,
                const std::vector<std::string>& records) {
    std::unique_ptr<KeyedFile> f;
    ASSERT_TRUE(KeyedFile::Create(path, {lrecl, keylen}, &f).ok());
    ASSERT_TRUE(f->Begin().ok());
    for (const std::string& r : records) ASSERT_TRUE(f->Insert(r).ok());
    ASSERT_TRUE(f->Commit().ok());
  }
  // Stores `record` one byte short, as damage would.
  void Damage(const std::string& path, std::uint32_t keylen, const std::string& record) {
    // Writes to the SQLite table directly, because the row has to hold a record of the wrong
    // length: 299 bytes for a 300-byte file. The key is stored whole, so the row still takes its
    // normal place in key order.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO records VALUES(?1, ?2)", -1, &st, nullptr),
              SQLITE_OK);
    // SQLITE_TRANSIENT has SQLite take its own copy of the bytes. Parameters count from 1,
    // matching ?1 and ?2.
    sqlite3_bind_blob(st, 1, record.data(), static_cast<int>(keylen), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, record.data(), static_cast<int>(record.size() - 1), SQLITE_TRANSIENT);
    // EXPECT and not ASSERT, so that a failed step still reaches the finalize and close below.
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    // The statement must go first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(st);
    sqlite3_close(db);
  }

  // Runs a listing with exactly `env` as its environment (and `args`), as the
  // user nobody when `as_nobody`; standard output and error are kept. With
  // `reader_gone`, standard output is instead a pipe whose reading end is
  // already closed.
  Result Start(const char* program, std::vector<std::string> env,
               std::vector<std::string> args = {}, bool as_nobody = false,
               bool reader_gone = false) {
    ::quorvane::testing::ProcessOptions o;
    o.argv = {std::string(QUORVANE_TEST_BIN_DIR) + "/" + program};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = std::move(env);
    o.as_nobody = as_nobody;
    o.stdout_unread = reader_gone;
    return Run(std::move(o));
  }

  // Runs the listing `l` with its file bound to `path`, over a
  // fault-injecting file that answers the first call of the fault's
  // operation with its status (listing_fault_child).
  Result StartFaulted(const Listing& l, const std::string& path, const Fault& fault) {
    // The fault child takes the operation as a word; a value that is neither open nor read is
    // passed as close.
    const char* op = fault.operation == Op::kOpen   ? "open"
                     : fault.operation == Op::kRead ? "read"
                                                    : "close";
    // Room for four hex digits and the terminator. Hex is needed because a command argument ends
    // at its first zero byte: 9 and byte 0 travels as 3900, 9 and byte 255 as 39FF.
    char status[5];
    // The casts matter where char is signed: byte 255 would otherwise widen to a negative int and
    // print as eight digits instead of FF.
    std::snprintf(status, sizeof status, "%02X%02X",
                  static_cast<unsigned char>(fault.status.code[0]),
                  static_cast<unsigned char>(fault.status.code[1]));
    ::quorvane::testing::ProcessOptions o;
    o.argv = {std::string(QUORVANE_TEST_BIN_DIR) + "/listing_fault_child", l.program, op, status};
    o.env = {std::string("DD_") + l.assignment + "=" + path};
    return Run(std::move(o));
  }

  // Runs `o` with only its own environment, and the sanitizer settings so
  // that the build's own checks hold. The exit status is 128 + the signal
  // when one ended the child.
  static Result Run(::quorvane::testing::ProcessOptions o) {
    // With the clean environment set below, these variables reach the child only if they are
    // copied by hand. One that is not set here is left out, not passed as empty.
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* v = std::getenv(keep)) o.env.push_back(std::string(keep) + "=" + v);
    }
    // Keeps a DD_ or bare file variable from the shell that runs the tests from binding a file in
    // the child.
    o.clean_env = true;
    const ::quorvane::testing::ProcessResult p = ::quorvane::testing::RunProcess(o);
    // EXPECT lets the function go on and return a Result, so the caller's own checks also report
    // what came out of the failed run.
    EXPECT_TRUE(p.started && !p.timed_out) << p.Describe();
    Result r;
    // A child ended by SIGPIPE, signal 13, gives 141, so a crash can be told from an exit code the
    // program chose.
    r.exit_status = p.signal != 0 ? 128 + p.signal : p.exit_code;
    r.out = p.out;
    r.err = p.err;
    return r;
  }
  // The binding is added after the caller's variables, for example DD_XREFFILE after a DD_SYSOUT.
  Result List(const Listing& l, const std::string& path, std::vector<std::string> env = {}) {
    env.push_back(std::string("DD_") + l.assignment + "=" + path);
    return Start(l.program, env);
  }

  std::filesystem::path dir_;
};

std::string StartLine(const Listing& l) {
  return std::string("START OF EXECUTION OF PROGRAM ") + l.program;
}
std::string EndLine(const Listing& l) {
  return std::string("END OF EXECUTION OF PROGRAM ") + l.program;
}
// Carries its own newline, unlike StartLine and EndLine, because it is compared with standard
// error directly and does not pass through Lines.
std::string AbendLine(const Listing& l) { return std::string(l.program) + ": ABEND CODE 999\n"; }

// The lines KBLDG01R prints for one account, written out field by field.
std::vector<std::string> AccountLines(const std::string& r) {
  // Needs a record of at least 112 bytes, as substr throws when it starts past the end. Offsets
  // 102 to 111 are passed over on purpose: that filler has no labelled line. Labels are compared
  // byte for byte, spelling and padding included.
  return {
      "ACCT-ID                 :" + r.substr(0, 11),
      "ACCT-ACTIVE-STATUS      :" + r.substr(11, 1),
      "ACCT-CURR-BAL           :" + r.substr(12, 12),
      "ACCT-CREDIT-LIMIT       :" + r.substr(24, 12),
      "ACCT-CASH-CREDIT-LIMIT  :" + r.substr(36, 12),
      "ACCT-OPEN-DATE          :" + r.substr(48, 10),
      "ACCT-EXPIRAION-DATE     :" + r.substr(58, 10),
      "ACCT-REISSUE-DATE       :" + r.substr(68, 10),
      "ACCT-CURR-CYC-CREDIT    :" + r.substr(78, 12),
      "ACCT-CURR-CYC-DEBIT     :" + r.substr(90, 12),
      "ACCT-GROUP-ID           :" + r.substr(112, 10),
      "-------------------------------------------------",
      r,
  };
}

// What a listing prints for each record, in order.
std::vector<std::string> RecordLines(const Listing& l, const std::string& r) {
  if (l.field_lines) return AccountLines(r);
  // The cross-reference and customer listings have a count of 2, so the same record is expected
  // twice in a row.
  return std::vector<std::string>(static_cast<std::size_t>(l.lines_per_record), r);
}

TEST_F(ListingsTest, AccountListingShowsEachFieldAsStored) {
  // Amounts and dates as they might be stored, signs and all; the filler
  // between them is shown only in the record line.
  std::string r =
      "00000000042"
      "Y"
      "+00001940.00"
      "+00020200.00"
      "+00010200.00"
      "2014-11-20"
      "2025-05-20"
      "2025-05-20"
      "+00000000.00"
      "-00000003.75"
      "FILLER-ONE"
      "A000000000";
  // The literals above add up to 122 bytes, and 178 spaces bring the record to 300.
  r += std::string(178, ' ');
  // Puts visible text inside the trailing filler, so the record line proves that the filler is
  // printed and not blanked or cut.
  r.replace(200, 9, "TAIL-DATA");
  ASSERT_EQ(r.size(), 300u);
  MakeFile(Path("ACCTFILE.db"), 300, 11, {r});
  Result run = List(kAccounts, Path("ACCTFILE.db"));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  // The lines are spelled out here without AccountLines, so a wrong offset in that helper cannot
  // hide the same mistake in the program.
  EXPECT_EQ(run.out, Lines({
                         "START OF EXECUTION OF PROGRAM KBLDG01R",
                         "ACCT-ID                 :00000000042",
                         "ACCT-ACTIVE-STATUS      :Y",
                         "ACCT-CURR-BAL           :+00001940.00",
                         "ACCT-CREDIT-LIMIT       :+00020200.00",
                         "ACCT-CASH-CREDIT-LIMIT  :+00010200.00",
                         "ACCT-OPEN-DATE          :2014-11-20",
                         "ACCT-EXPIRAION-DATE     :2025-05-20",
                         "ACCT-REISSUE-DATE       :2025-05-20",
                         "ACCT-CURR-CYC-CREDIT    :+00000000.00",
                         "ACCT-CURR-CYC-DEBIT     :-00000003.75",
                         "ACCT-GROUP-ID           :A000000000",
                         "-------------------------------------------------",
                         r,
                         "END OF EXECUTION OF PROGRAM KBLDG01R",
                     }));
}

// The key order depends on the padding: 3 is stored as 3 and spaces, and a space sorts before the
// digit 0, so it comes after 03 but before 30.
TEST_F(ListingsTest, EachListingPrintsItsFileInKeyOrder) {
  for (const Listing& l : kAll) {
    SCOPED_TRACE(l.program);
    struct Case {
      const char* what;
      std::vector<std::string> load_order;  // keys, in the order they are loaded
      std::vector<std::string> key_order;
    } cases[] = {
        {"empty", {}, {}},
        {"one record", {"5"}, {"5"}},
        // Byte order: digits before capitals before small letters.
        {"several out of load order", {"b", "30", "A", "03", "3"}, {"03", "3", "30", "A", "b"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // The number of keys, 0, 1 or 5, keeps the paths of the three cases apart within one test
      // directory, as in CARDFILE_5.
      std::string path =
          Path(l.assignment) + std::string("_") + std::to_string(c.load_order.size());
      std::vector<std::string> records;
      for (const std::string& k : c.load_order) records.push_back(Record(l, k));
      MakeFile(path, l.lrecl, l.keylen, records);
      Result run = List(l, path);
      std::vector<std::string> expected{StartLine(l)};
      for (const std::string& k : c.key_order) {
        for (const std::string& line : RecordLines(l, Record(l, k))) expected.push_back(line);
      }
      expected.push_back(EndLine(l));
      EXPECT_EQ(run.exit_status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out, Lines(expected));
    }
  }
}

TEST_F(ListingsTest, ReadFailureAfterSomeRecordsKeepsThemAndAbends) {
  for (const Listing& l : kAll) {
    SCOPED_TRACE(l.program);
    std::string path = Path(l.assignment);
    // Key 4 is there to show that the listing stops at the damage: it is a good record, but it
    // comes after the bad key 3 and must not be printed.
    MakeFile(path, l.lrecl, l.keylen, {Record(l, "4"), Record(l, "1"), Record(l, "2")});
    Damage(path, l.keylen, Record(l, "3"));
    Result run = List(l, path);
    std::vector<std::string> expected{StartLine(l)};
    for (const char* k : {"1", "2"}) {
      for (const std::string& line : RecordLines(l, Record(l, k))) expected.push_back(line);
    }
    // After the two good records come the read error, status 30 and the abend line; EndLine must
    // be absent.
    for (const char* line : {l.read_error_line, "FILE STATUS IS: NNNN0030", "ABENDING PROGRAM"}) {
      expected.push_back(line);
    }
    EXPECT_EQ(run.exit_status, quorvane::batchfile::kAbendExitStatus);
    EXPECT_EQ(run.out, Lines(expected));
    EXPECT_EQ(run.err, std::string(l.program) + ": " + l.assignment +
                           ": read status 30: damaged record in " + path + "\n" + AbendLine(l));
  }
}

TEST_F(ListingsTest, EachListingNamesItsFileWhenItCannotOpenIt) {
  for (const Listing& l : kAll) {
    // Nothing bound: the assignment name itself is the path, here none.
    Result run = Start(l.program, {});
    EXPECT_EQ(run.exit_status, quorvane::batchfile::kAbendExitStatus) << l.program;
    EXPECT_EQ(run.out, Lines({StartLine(l), l.open_error_line, "FILE STATUS IS: NNNN0035",
                              "ABENDING PROGRAM"}));
  }
}

TEST_F(ListingsTest, FailuresOfEveryOperationEndWithTheirStatusAndAnAbend) {
  for (const Listing& l : kAll) {
    for (const Fault& fault : kFaults) {
      SCOPED_TRACE(std::string(l.program) + ": " + fault.what);
      std::string path = Path(l.assignment);
      // The faults of one listing share a path, so the file of the previous round has to go before
      // a new one is made.
      std::filesystem::remove(path);
      std::vector<std::string> records;
      // Close is called after reading, so a record in the file would be printed first. The close
      // faults use an empty file, which lets one expected output serve the whole table.
      if (fault.with_record) records.push_back(Record(l, "1"));
      MakeFile(path, l.lrecl, l.keylen, records);
      Result run = StartFaulted(l, path, fault);
      EXPECT_EQ(run.exit_status, quorvane::batchfile::kAbendExitStatus);
      // A record delivered with a warning is not printed.
      EXPECT_EQ(run.out, Lines({StartLine(l), l.ErrorLine(fault.operation), fault.status_line,
                                "ABENDING PROGRAM"}));
      // Only the abend line is expected: an injected status comes without the diagnostic line that
      // real open failures print in the tests of bad files.
      EXPECT_EQ(run.err, AbendLine(l));
    }
  }
}

TEST_F(ListingsTest, BadFilesEndWithTheirStatusAndAnAbend) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below cannot capture and are handed the fixture
    // instead. They call MakeFile through a ListingsTest reference, which is why the fixture's
    // helpers are public.
    void (*make)(ListingsTest&, const std::string& path);
    const char* status_line;
    const char* diagnostic;  // what standard error says first
    bool as_nobody = false;
  } cases[] = {
      {"missing", [](ListingsTest&, const std::string&) {}, "FILE STATUS IS: NNNN0035",
       "open status 35: cannot open"},
      {"another record length",
       [](ListingsTest& t, const std::string& p) { t.MakeFile(p, 150, 11, {}); },
       "FILE STATUS IS: NNNN0039", "open status 39: "},
      {"another key length",
       [](ListingsTest& t, const std::string& p) { t.MakeFile(p, 300, 16, {}); },
       "FILE STATUS IS: NNNN0039", "open status 39: "},
      {"foreign file",
       [](ListingsTest&, const std::string& p) {
         // The temporary stream closes at the end of this statement, so the text is on disk before
         // the listing starts.
         std::ofstream(p) << "00000000001Y+0000.00 a flat file, not a keyed one\n";
       },
       "FILE STATUS IS: NNNN0030", "open status 30: "},
      {"damaged file",
       [](ListingsTest& t, const std::string& p) {
         t.MakeFile(p, 300, 11, {});
         // Opening for both input and output keeps the existing contents; output alone would
         // truncate the file and leave only the garbage.
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(0);
         f << "garbage over the header of the file...";
       },
       "FILE STATUS IS: NNNN0030", "open status 30: "},
      {"directory",
       [](ListingsTest&, const std::string& p) { std::filesystem::create_directory(p); },
       "FILE STATUS IS: NNNN0030", "open status 30: "},
      {"unreadable",
       [](ListingsTest& t, const std::string& p) {
         t.MakeFile(p, 300, 11, {});
         // Takes read permission from everyone. Root could read the file all the same, so this
         // case runs the listing as nobody.
         std::filesystem::permissions(p, std::filesystem::perms::owner_write);
       },
       "FILE STATUS IS: NNNN0037", "open status 37: cannot open", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = Path("ACCTFILE.db");
    // The cases share one path, and an earlier one may have left a file or a directory there.
    std::filesystem::remove_all(path);
    c.make(*this, path);
    Result run = Start("KBLDG01R", {"DD_ACCTFILE=" + path}, {}, c.as_nobody);
    EXPECT_EQ(run.exit_status, quorvane::batchfile::kAbendExitStatus);
    EXPECT_EQ(run.out, Lines({StartLine(kAccounts), "ERROR OPENING ACCTFILE", c.status_line,
                              "ABENDING PROGRAM"}));
    // Takes the first line with its newline. Without a newline, npos + 1 wraps to 0, the line is
    // empty and the prefix check below fails.
    std::string first = run.err.substr(0, run.err.find('\n') + 1);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the diagnostic is left open.
    EXPECT_EQ(first.rfind(std::string("KBLDG01R: ACCTFILE: ") + c.diagnostic, 0), 0u) << first;
    EXPECT_EQ(run.err.substr(first.size()), AbendLine(kAccounts));
  }
}

TEST_F(ListingsTest, BindingOrderAndSysoutFile) {
  std::vector<std::string> dd_records{Record(kCards, "1")};
  // The two files hold different keys, so the record in the output tells which binding was used.
  MakeFile(Path("dd.db"), 150, 16, dd_records);
  MakeFile(Path("bare.db"), 150, 16, {Record(kCards, "2")});
  // dd_ beats the bare name; an empty DD_ is passed over.
  Result run = Start("KBPLS01R", {"DD_CARDFILE=", "dd_CARDFILE=" + Path("dd.db"),
                                  "CARDFILE=" + Path("bare.db"), "DD_SYSOUT=" + Path("out.txt")});
  EXPECT_EQ(run.exit_status, 0);
  // DD_SYSOUT sends the listing to a file, so nothing may be left on standard output.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadAll(Path("out.txt")),
            Lines({StartLine(kCards), Record(kCards, "1"), EndLine(kCards)}));
}

TEST_F(ListingsTest, JobOutputThatCannotBeWrittenIsAnAbnormalEnd) {
  MakeFile(Path("XREF.db"), 50, 16, {Record(kXrefs, "1")});
  // The two cases fail at different points: /dev/full can be opened but reports a full device when
  // written to, while a path in a missing directory cannot be opened at all.
  struct Case {
    std::string sysout;
    const char* error;
  } cases[] = {
      {"/dev/full", "No space left on device"},
      {Path("no-such-dir") + "/out.txt", "No such file or directory"},
  };
  for (const Case& c : cases) {
    Result run = List(kXrefs, Path("XREF.db"), {"DD_SYSOUT=" + c.sysout});
    EXPECT_EQ(run.exit_status, quorvane::batchfile::kAbendExitStatus) << c.sysout;
    // This is the whole of standard error: the exit status is that of an abend, but no ABEND CODE
    // line is expected.
    EXPECT_EQ(run.err, "KBLNK01R: SYSOUT: cannot write " + c.sysout + ": " + c.error + "\n");
  }
}

TEST_F(ListingsTest, JobOutputWhoseReaderHasGoneIsAnAbnormalEndNotASignal) {
  MakeFile(Path("XREF.db"), 50, 16, {Record(kXrefs, "1")});
  // The last argument closes the reading end. By default SIGPIPE would end the child on its first
  // write; the error text checked below needs a child that survives it and sees the write fail.
  Result run = Start("KBLNK01R", {"DD_XREFFILE=" + Path("XREF.db")}, {}, false, true);
  EXPECT_EQ(run.exit_status, quorvane::batchfile::kAbendExitStatus);
  EXPECT_EQ(run.err, "KBLNK01R: SYSOUT: cannot write standard output: Broken pipe\n");
}

TEST_F(ListingsTest, ArgumentsAreRefusedAndHelpIsGiven) {
  Result run = Start("KBCLT01R", {}, {"CUSTFILE.db"});
  // A refused argument ends with 1, with nothing on standard output and so no start line.
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("KBCLT01R: takes no arguments\nUsage: KBCLT01R\n"), std::string::npos)
      << run.err;
  run = Start("KBCLT01R", {}, {"--help"});
  EXPECT_EQ(run.exit_status, 0);
  // Help goes to standard output with status 0 and must mention the variable that binds the file;
  // the rest of its wording is not fixed here.
  EXPECT_NE(run.out.find("DD_CUSTFILE"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
}

}  // namespace
