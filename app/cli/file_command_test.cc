// `quorvane file` run as a process over real keyed files in a temporary
// folder: round trips, line handling, and refusals that change nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/platform/filestore/keyed_file.h"
#include "app/platform/filestore/unit_log.h"
#include "app/platform/testing/process.h"
#include "app/platform/testing/scratch.h"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using filestore::KeyedFile;
using ::quorvane::testing::ReadAllRecords;

struct Result {
  int status = -1;
  std::string out, err;
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

class FileCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = ::quorvane::testing::FreshTestDir("qfile_"); }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path P(const std::string& name) const { return dir_ / name; }

  // Runs `quorvane ARGS...` in the temporary folder, standard input from
  // `stdin_file` (or /dev/null).
  Result Quorvane(const std::vector<std::string>& args, const std::string& stdin_file = "") {
    // Relative paths in the arguments are relative to the temporary folder.
    testing::ProcessOptions o{.argv = {std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane"},
                              .cwd = dir_,
                              .stdin_file = stdin_file.empty() ? fs::path() : P(stdin_file)};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    testing::ProcessResult p = testing::RunProcess(o);
    EXPECT_TRUE(p.started) << "cannot start " << o.argv[0];
    Result r;
    r.status = p.signal != 0 ? 128 + p.signal : p.exit_code;
    r.out = std::move(p.out);
    r.err = std::move(p.err);
    return r;
  }

  void MakeKeyed(const std::string& name, std::uint32_t lrecl, std::uint32_t keylen,
                 const std::vector<std::string>& records) {
    std::unique_ptr<KeyedFile> f;
    ASSERT_TRUE(KeyedFile::Create(P(name).string(), {lrecl, keylen}, &f).ok());
    ASSERT_TRUE(f->Begin().ok());
    for (const auto& r : records) ASSERT_TRUE(f->Insert(r).ok());
    ASSERT_TRUE(f->Commit().ok());
  }

  fs::path dir_;
};

TEST_F(FileCommandTest, CreateMakesAnEmptyOwnerOnlyFileThatInfoDescribes) {
  Result c = Quorvane({"file", "create", "A.db", "--lrecl", "300", "--keylen", "11"});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out + c.err, "");
  struct stat st;
  ASSERT_EQ(::stat(P("A.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Result i = Quorvane({"file", "info", "A.db"});
  EXPECT_EQ(i.status, 0) << i.err;
  EXPECT_EQ(i.out, "record length: 300\nkey length: 11\nrecords: 0\n");
}

TEST_F(FileCommandTest, FixedLoadAndUnloadKeepEveryByteInKeyOrder) {
  // Records holding newlines, NULs and high bytes, given out of key order.
  std::string r1("b\n\0x", 4), r2("\xff\x01zz", 4), r3("a\r\n ", 4);
  WriteAll(P("in.flat"), r1 + r2 + r3);
  Result l =
      Quorvane({"file", "load", "N.db", "--from", "in.flat", "--lrecl", "4", "--keylen", "2"});
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(l.out, "loaded 3 records into N.db\n");
  EXPECT_EQ(ReadAllRecords(P("N.db")), (std::vector<std::string>{r3, r1, r2}));

  Result u = Quorvane({"file", "unload", "N.db"});
  EXPECT_EQ(u.status, 0) << u.err;
  EXPECT_EQ(u.out, r3 + r1 + r2);

  Result t = Quorvane({"file", "unload", "N.db", "--to", "out.flat"});
  EXPECT_EQ(t.status, 0) << t.err;
  EXPECT_EQ(t.out, "unloaded 3 records to out.flat\n");
  EXPECT_EQ(ReadAll(P("out.flat")), r3 + r1 + r2);
  struct stat st;
  ASSERT_EQ(::stat(P("out.flat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The unload loads back into a second file unchanged.
  Result back =
      Quorvane({"file", "load", "M.db", "--from", "out.flat", "--lrecl", "4", "--keylen", "2"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(ReadAllRecords(P("M.db")), ReadAllRecords(P("N.db")));
}

TEST_F(FileCommandTest, LinesArePaddedAndALastLineNeedsNoNewline) {
  MakeKeyed("K.db", 6, 2, {"aa1111"});
  // From standard input: a short line, a full one, an empty one (a record
  // of spaces), and a last line without its newline.
  WriteAll(P("in.txt"), "cc3\nbb2222\n\ndd");
  Result l = Quorvane({"file", "load", "K.db", "--from", "-", "--lines"}, "in.txt");
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(l.out, "loaded 4 records into K.db\n");
  Result u = Quorvane({"file", "unload", "K.db", "--lines"});
  EXPECT_EQ(u.status, 0) << u.err;
  EXPECT_EQ(u.out, "      \naa1111\nbb2222\ncc3   \ndd    \n");
  Result i = Quorvane({"file", "info", "K.db"});
  EXPECT_EQ(i.out, "record length: 6\nkey length: 2\nrecords: 5\n");
}

TEST_F(FileCommandTest, RefusedLineUnloadWritesNothingEvenAfterManyGoodRecords) {
  // More good records than one output buffer holds, then one with a newline.
  std::vector<std::string> recs;
  for (int i = 0; i < 600; ++i) {
    std::string key = std::to_string(1000 + i);
    recs.push_back(key + std::string(4096 - key.size(), 'x'));
  }
  recs.push_back("9999\n" + std::string(4091, 'y'));
  MakeKeyed("BIG.db", 4096, 4, recs);
  Result u = Quorvane({"file", "unload", "BIG.db", "--lines"});
  EXPECT_EQ(u.status, 1);
  EXPECT_NE(u.err.find("record 601 (key \"9999\") holds a newline byte"), std::string::npos)
      << u.err;
  EXPECT_EQ(u.out.size(), 0u);
}

TEST_F(FileCommandTest, CheckSaysOkOnOneLineAndShowsAnExample) {
  MakeKeyed("K.db", 4, 2, {"aa11", "bb22"});
  Result c = Quorvane({"file", "check", "K.db"});
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "K.db: ok, 2 records of 4 bytes, keys of 2\n");
  Result h = Quorvane({"file", "check", "--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("quorvane file check quorvane-data/ACCTFILE.db"), std::string::npos)
      << h.out;
}

// The region's path over the cross-references: a load builds it, info
// shows it and check requires it, for a file named as the region names it.
TEST_F(FileCommandTest, TheRegionsPathsAreBuiltByLoadShownByInfoAndRequiredByCheck) {
  // Card (16), customer (9), account (11), filler (14).
  auto xref = [](const std::string& card, const std::string& acct) {
    return card + "000000001" + acct + std::string(14, ' ');
  };
  const std::string path_line = "path XREFACCT: alternate key at offset 25, length 11, not unique";
  WriteAll(P("x1.dat"),
           xref("4000000000000002", "00000000002") + xref("4000000000000001", "00000000001"));
  WriteAll(P("x2.dat"), xref("4000000000000003", "00000000001"));

  // Loaded new: built.
  Result load = Quorvane(
      {"file", "load", "XREFFILE.db", "--from", "x1.dat", "--lrecl", "50", "--keylen", "16"});
  ASSERT_EQ(load.status, 0) << load.err;
  EXPECT_EQ(Quorvane({"file", "info", "XREFFILE.db"}).out,
            "record length: 50\nkey length: 16\nrecords: 2\n" + path_line + "\n");
  EXPECT_EQ(Quorvane({"file", "check", "XREFFILE.db"}).out,
            "XREFFILE.db: ok, 2 records of 50 bytes, keys of 16, path XREFACCT\n");
  // Loaded into: kept in step (the full check compares the index with the
  // records).
  ASSERT_EQ(Quorvane({"file", "load", "XREFFILE.db", "--from", "x2.dat"}).status, 0);
  EXPECT_EQ(Quorvane({"file", "check", "XREFFILE.db"}).status, 0);

  // A file made without it: info and check say so; a load builds it.
  fs::create_directory(P("old"));
  MakeKeyed("old/XREFFILE.db", 50, 16, {xref("4000000000000009", "00000000009")});
  EXPECT_NE(Quorvane({"file", "info", "old/XREFFILE.db"}).out.find(path_line + " (not built)\n"),
            std::string::npos);
  Result check = Quorvane({"file", "check", "old/XREFFILE.db"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.err, "quorvane file check: old/XREFFILE.db: " + path_line +
                           ": not built (a region builds it when it opens the file, and so does "
                           "`quorvane file load`)\n");
  ASSERT_EQ(Quorvane({"file", "load", "old/XREFFILE.db", "--from", "x2.dat"}).status, 0);
  EXPECT_EQ(Quorvane({"file", "check", "old/XREFFILE.db"}).status, 0);
  std::unique_ptr<KeyedFile> f;
  std::vector<filestore::PathAttributes> paths;
  ASSERT_TRUE(KeyedFile::Open(P("old/XREFFILE.db").string(), KeyedFile::Mode::kReadOnly, &f).ok());
  ASSERT_TRUE(f->Paths(&paths).ok());
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].name, "XREFACCT");

  // Under another name it is no data set of the region's: no path.
  ASSERT_EQ(
      Quorvane({"file", "load", "mine.db", "--from", "x1.dat", "--lrecl", "50", "--keylen", "16"})
          .status,
      0);
  EXPECT_EQ(Quorvane({"file", "info", "mine.db"}).out,
            "record length: 50\nkey length: 16\nrecords: 2\n");
}

// A region killed with units of work in its log: check says what a data set
// still lacks and who finishes it; a load, which the next start's writing of
// the log would overwrite, is refused.
TEST_F(FileCommandTest, CheckAndLoadSayWhatTheUnitOfWorkLogStillHolds) {
  MakeKeyed("K.db", 4, 2, {"aa11"});
  MakeKeyed("OTHER.db", 4, 2, {});
  {
    std::unique_ptr<filestore::UnitLog> log;
    ASSERT_TRUE(filestore::UnitLog::Open(
                    P(filestore::kUnitLogName).string(), [] { return Status::Ok(); }, &log)
                    .ok());
    std::uint64_t id = 0;
    ASSERT_TRUE(
        log->Append({{"OTHER", nullptr, {{filestore::Change::Kind::kInsert, "oo11"}}}}, &id).ok());
    log->Finished(id);
    ASSERT_TRUE(log->Append({{"K", nullptr, {{filestore::Change::Kind::kInsert, "bb22"}}},
                             {"OTHER", nullptr, {{filestore::Change::Kind::kInsert, "pp22"}}}},
                            &id)
                    .ok());
  }  // never finished, never cut back: as a killed region leaves it
  WriteAll(P("in.txt"), "cc33\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // err: a part of standard error
  } cases[] = {
      {{"file", "check", "K.db"},
       0,
       "K.db: ok, 1 record of 4 bytes, keys of 2\n"
       "K.db: 1 unit of work in ./units.log not written to this data set in full (the last "
       "region ended first); the next region start on . finishes it, and this file lacks its "
       "changes until then\n",
       ""},
      {{"file", "check", "OTHER.db"},
       0,
       "OTHER.db: ok, 0 records of 4 bytes, keys of 2\n"
       "OTHER.db: 1 unit of work in ./units.log not written to this data set in full (the last "
       "region ended first); the next region start on . finishes it, and this file lacks its "
       "changes until then\n",
       ""},
      {{"file", "load", "K.db", "--from", "in.txt", "--lines"},
       1,
       "",
       "K.db: ./units.log holds 1 unit of work of the last region that changed it; start the "
       "region once (it writes it) before loading"},
      {{"file", "load", "OTHER.db", "--from", "in.txt", "--lines"},
       1,
       "",
       "OTHER.db: ./units.log holds 2 units of work of the last region"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    Result r = Quorvane(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadAllRecords(P("K.db")), std::vector<std::string>{"aa11"});
}

TEST_F(FileCommandTest, ReadersLeaveNoTraceAndChangeNoByte) {
  MakeKeyed("K.db", 4, 2, {"aa11", "bb22"});
  const std::string before = ReadAll(P("K.db"));
  const std::vector<std::string> readers[] = {
      {"file", "unload", "K.db"},
      {"file", "unload", "K.db", "--to", "out.flat"},
      {"file", "info", "K.db"},
      {"file", "check", "K.db"},
  };
  for (const auto& args : readers) {
    SCOPED_TRACE(args[1]);
    Result r = Quorvane(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(P("K.db-wal")));
    EXPECT_FALSE(fs::exists(P("K.db-shm")));
    EXPECT_EQ(ReadAll(P("K.db")), before);
  }
}

TEST_F(FileCommandTest, AKilledLoadOfANewFileLeavesNoDataSet) {
  // The load reads its records from a pipe that the test keeps open, so it
  // is killed with some records loaded and more to come.
  fs::path fifo = P("in.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::BackgroundProcess load(
      {.argv = {std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane", "file", "load", "N.db", "--from",
                "in.fifo", "--lrecl", "4", "--keylen", "4"},
       .cwd = dir_});
  ASSERT_TRUE(load.started());
  {
    std::ofstream feed(fifo, std::ios::binary);
    std::string records;
    for (int i = 0; i < 1000; ++i) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%04d", i);
      records += buf;
    }
    feed << records << std::flush;
    // Wait until the load's transaction is under way (its WAL is there),
    // then kill it.
    ASSERT_TRUE(testing::WaitUntil([&] {
      for (const auto& e : fs::directory_iterator(dir_)) {
        std::string name = e.path().filename().string();
        if (name.starts_with(".N.db.load-") && name.ends_with("-wal")) return true;
      }
      return false;
    }));
    ASSERT_TRUE(load.Running()) << load.Err();
    load.Kill();
  }
  EXPECT_FALSE(fs::exists(P("N.db")));
  // A later load of the same file clears what the killed one left.
  WriteAll(P("cc.flat"), "cc33");
  Result l =
      Quorvane({"file", "load", "N.db", "--from", "cc.flat", "--lrecl", "4", "--keylen", "2"});
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(ReadAllRecords(P("N.db")), (std::vector<std::string>{"cc33"}));
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".N.db.load-")) << e.path();
  }
}

// A command that must fail: its arguments, a text its one error line must
// hold, and what it must not have left behind.
struct Refusal {
  const char* name;
  std::vector<std::string> args;
  const char* message;
  const char* stdin_file = "";
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class FileCommandRefusalTest : public FileCommandTest,
                               public ::testing::WithParamInterface<Refusal> {
 protected:
  // Names and contents of everything in the folder (keyed files by their
  // records; the -wal and -shm files SQLite keeps beside them left out).
  std::map<std::string, std::vector<std::string>> Snapshot() {
    std::map<std::string, std::vector<std::string>> snap;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::string name = e.path().filename().string();
      if (name.ends_with("-wal") || name.ends_with("-shm")) continue;
      if (name.ends_with(".db")) {
        snap[name] = ReadAllRecords(e.path());
      } else {
        snap[name] = {ReadAll(e.path())};
      }
    }
    return snap;
  }
};

TEST_P(FileCommandRefusalTest, FailsWithOneLineAndChangesNothing) {
  const Refusal& c = GetParam();
  MakeKeyed("K.db", 4, 2, {"aa11", "bb22"});
  MakeKeyed("NL.db", 3, 1, {"q\nr"});
  WriteAll(P("cc.flat"), "cc33");
  WriteAll(P("dup.flat"), "cc33dd44cc55");
  WriteAll(P("clash.flat"), "cc33bb99");
  WriteAll(P("short.flat"), "cc33d");
  WriteAll(P("long.txt"), "cc\ndd4444\n");
  WriteAll(P("dup.txt"), "cc\ndd\ncc\n");
  WriteAll(P("junk.txt"), "not a keyed file\n");
  WriteAll(P("old.out"), "old");
  // A keyed file cut off in its second page (compared by its bytes).
  WriteAll(P("bad.kf"), ReadAll(P("K.db")).substr(0, 5000));
  auto before = Snapshot();

  Result r = Quorvane(c.args, c.stdin_file);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.starts_with("quorvane")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_EQ(Snapshot(), before);
}

const Refusal kRefusals[] = {
    {"DuplicateWithinInput",
     {"file", "load", "K.db", "--from", "dup.flat"},
     "dup.flat: record 3: duplicate key \"cc\" (same key as an earlier record)"},
    {"DuplicateOfStoredRecord",
     {"file", "load", "K.db", "--from", "clash.flat"},
     "clash.flat: record 2: duplicate key \"bb\" (already in the file)"},
    {"DuplicateLine",
     {"file", "load", "K.db", "--from", "dup.txt", "--lines"},
     "line 3: duplicate"},
    {"PartialRecord",
     {"file", "load", "K.db", "--from", "short.flat"},
     "short.flat: 5 bytes is not a whole number of records of 4 bytes"},
    {"PartialRecordOnStandardInput",
     {"file", "load", "K.db", "--from", "-"},
     "standard input: 5 bytes is not a whole number",
     "short.flat"},
    {"LongLine",
     {"file", "load", "K.db", "--from", "long.txt", "--lines"},
     "long.txt: line 2 is longer than the record length 4"},
    {"MissingInput", {"file", "load", "K.db", "--from", "nope.flat"}, "nope.flat: no such file"},
    {"InputIsAFolder", {"file", "load", "K.db", "--from", "."}, ".: is a directory"},
    {"OtherRecordLength",
     {"file", "load", "K.db", "--from", "cc.flat", "--lrecl", "5"},
     "K.db: the record length is 4, not 5"},
    {"OtherKeyLength",
     {"file", "load", "K.db", "--from", "cc.flat", "--keylen", "3"},
     "K.db: the key length is 2, not 3"},
    {"NewFileWithoutShape",
     {"file", "load", "N.db", "--from", "cc.flat"},
     "N.db: no such file; --lrecl and --keylen are needed"},
    {"NewFileDuplicate",
     {"file", "load", "N.db", "--from", "dup.flat", "--lrecl", "4", "--keylen", "2"},
     "record 3: duplicate key"},
    {"NewFileLongLine",
     {"file", "load", "N.db", "--from", "long.txt", "--lines", "--lrecl", "4", "--keylen", "2"},
     "line 2 is longer"},
    {"NewFilePartialRecord",
     {"file", "load", "N.db", "--from", "short.flat", "--lrecl", "4", "--keylen", "2"},
     "not a whole number"},
    {"LoadIntoForeignFile",
     {"file", "load", "junk.txt", "--from", "cc.flat"},
     "junk.txt: not a keyed file"},
    {"CreateExisting",
     {"file", "create", "K.db", "--lrecl", "4", "--keylen", "2"},
     "K.db: already exists"},
    {"KeyLongerThanRecord",
     {"file", "create", "N.db", "--lrecl", "4", "--keylen", "5"},
     "N.db: key length must be"},
    {"ZeroRecordLength", {"file", "create", "N.db", "--lrecl", "0", "--keylen", "1"}, "--lrecl"},
    {"InfoMissing", {"file", "info", "nope.db"}, "nope.db: no such file"},
    {"InfoForeign", {"file", "info", "junk.txt"}, "junk.txt: not a keyed file"},
    {"UnloadMissing", {"file", "unload", "nope.db"}, "nope.db: no such file"},
    {"UnloadNewlineAsLines",
     {"file", "unload", "NL.db", "--lines"},
     "NL.db: record 1 (key \"q\") holds a newline byte"},
    {"UnloadNewlineAsLinesToFile",
     {"file", "unload", "NL.db", "--lines", "--to", "old.out"},
     "holds a newline byte"},
    {"UnloadOntoItself", {"file", "unload", "K.db", "--to", "./K.db"}, "./K.db: is the keyed file"},
    {"NoSubcommand", {"file"}, "a command is needed: create, load, unload, info"},
    {"LoadIntoDamaged",
     {"file", "load", "bad.kf", "--from", "cc.flat"},
     "bad.kf: damaged: 5000 bytes is not a whole number of pages"},
    {"CheckDamaged", {"file", "check", "bad.kf"}, "bad.kf: damaged: 5000 bytes"},
    {"CheckMissing", {"file", "check", "nope.db"}, "nope.db: no such file"},
    {"CheckForeign", {"file", "check", "junk.txt"}, "junk.txt: not a keyed file"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FileCommandRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::cli
