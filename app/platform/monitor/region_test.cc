// The monitor's units of work, record holds, command responses and default
// handling, driven through in-process test programs and the stub program
// module on real files. Terminals start with the stub, not a real program.
#include "app/platform/monitor/region.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/platform/api/aid.h"
#include "app/platform/base/mutex.h"
#include "app/platform/testing/scratch.h"
#include "app/platform/testing/stub_program.h"
#include "app/platform/testing/test_terminal.h"

namespace quorvane::monitor {
namespace {

namespace aid = api::aid;
namespace stub = testing::stub;
using testing::TestRegion;
using testing::TestRegionOptions;
using testing::TestTerminal;

constexpr char kFile[] = "TESTFILE";
constexpr unsigned kLrecl = 20, kKeylen = 4;

std::string Rec(const std::string& key, const std::string& body) {
  std::string r = key + body;
  r.resize(kLrecl, '.');
  return r;
}

// A gate a test program waits at until the test opens it.
class Gate {
 public:
  void Open() {
    MutexLock l(mu_);
    open_ = true;
    cv_.NotifyAll();
  }
  void Wait() {
    MutexLock l(mu_);
    while (!open_) cv_.Wait(mu_);
  }

 private:
  Mutex mu_;
  CondVar cv_;
  bool open_ GUARDED_BY(mu_) = false;
};

// What the test programs of one test do and saw. Reset by each fixture.
// How EndThenCarryOn ends its run.
enum class Ending { kReturnTransid, kReturn, kXctl };

struct Script {
  Ending ending = Ending::kReturnTransid;
  std::string key = "K001";
  std::string body = "new";
  Gate* hold_gate = nullptr;  // wait here while holding
  Gate held;                  // opened once the record is held
  Mutex mu;
  std::vector<api::Response> responses GUARDED_BY(mu);
  std::string seen GUARDED_BY(mu);  // record read
};
Script* g = nullptr;

void Record(api::Response r) {
  MutexLock l(g->mu);
  g->responses.push_back(r);
}

// Every test program ends with a screen, which the test terminal waits for.
void Done(api::CommandInterface& cics) {
  cics.SendText("done", 4);
  cics.Return();
}

// WRITE a record, then fail with an exception.
void WriteThenFail(api::CommandInterface& cics) {
  std::string r = Rec(g->key, g->body);
  Record(cics.Write(kFile, r.data(), kLrecl, r.data(), kKeylen));
  throw std::runtime_error("deliberate failure");
}

// READ UPDATE, hold until the gate opens, REWRITE.
void HoldAndRewrite(api::CommandInterface& cics) {
  char rec[kLrecl];
  Record(cics.Read(kFile, rec, kLrecl, g->key.data(), kKeylen, api::Update::kYes));
  Gate* gate = g->hold_gate;  // read before the test may change it
  g->held.Open();
  if (gate) gate->Wait();
  std::string r = Rec(g->key, g->body);
  Record(cics.Rewrite(kFile, r.data(), kLrecl));
  Done(cics);
}

// WRITE a side record, then READ UPDATE the key (waiting if another task holds it).
void WriteThenReadUpdate(api::CommandInterface& cics) {
  std::string side = Rec("SIDE", "x");
  Record(cics.Write(kFile, side.data(), kLrecl, side.data(), kKeylen));
  char rec[kLrecl];
  api::Response r = cics.Read(kFile, rec, kLrecl, g->key.data(), kKeylen, api::Update::kYes);
  Record(r);
  MutexLock l(g->mu);
  g->seen.assign(rec, kLrecl);
  Done(cics);
}

// WRITE the key, then wait at the gate if one is set.
void WriteAndWait(api::CommandInterface& cics) {
  std::string r = Rec(g->key, g->body);
  Record(cics.Write(kFile, r.data(), kLrecl, r.data(), kKeylen));
  Gate* gate = g->hold_gate;  // read before the test may change it
  g->held.Open();
  if (gate) gate->Wait();
  Done(cics);
}

// READ UPDATE of a key that is not there, then wait at the gate.
void ReadMissingAndWait(api::CommandInterface& cics) {
  char rec[kLrecl];
  Record(cics.Read(kFile, rec, kLrecl, g->key.data(), kKeylen, api::Update::kYes));
  Gate* gate = g->hold_gate;
  g->held.Open();
  if (gate) gate->Wait();
  Done(cics);
}

// READ UPDATE of the stub's record K001, then wait at the gate.
void HoldStubRecord(api::CommandInterface& cics) {
  char rec[stub::kLrecl];
  Record(cics.Read(stub::kFile, rec, stub::kLrecl, "K001", stub::kKeylen, api::Update::kYes));
  Gate* gate = g->hold_gate;
  g->held.Open();
  if (gate) gate->Wait();
  Done(cics);
}

// The end of its run as the script says (RETURN after a screen, or XCTL to
// QTAREA), then commands that
// must not be carried out: a WRITE, a screen, another XCTL and RETURN. The
// area it passes changes after the XCTL or RETURN.
void EndThenCarryOn(api::CommandInterface& cics) {
  char area[4] = {'A', 'R', 'E', 'A'};
  switch (g->ending) {
    case Ending::kReturnTransid:
      cics.SendText("before", 6);
      cics.Return("QT10", area, sizeof area);
      break;
    case Ending::kReturn:
      cics.SendText("before", 6);
      cics.Return();
      break;
    case Ending::kXctl:
      cics.Xctl("QTAREA", area, sizeof area);
      break;
  }
  area[0] = 'X';
  std::string r = Rec("KAFT", "late");
  Record(cics.Write(kFile, r.data(), kLrecl, r.data(), kKeylen));
  cics.SendText("after", 5);
  cics.Xctl("QTAREA", area, sizeof area);
  cics.Return("QT11", area, sizeof area);
}

// Shows the area it was passed.
void ShowArea(api::CommandInterface& cics) {
  const std::string text =
      "area " + std::string(static_cast<const char*>(cics.commarea()), cics.eib().eibcalen);
  cics.SendText(text.data(), text.size());
  cics.Return();
}

// WRITE the same record to OTHER and to TESTFILE.
void WriteTwoDataSets(api::CommandInterface& cics) {
  std::string r = Rec(g->key, g->body);
  Record(cics.Write("OTHER", r.data(), kLrecl, r.data(), kKeylen));
  Record(cics.Write(kFile, r.data(), kLrecl, r.data(), kKeylen));
  Done(cics);
}

class RegionTest : public ::testing::Test {
 protected:
  RegionTest() { g = &script_; }
  ~RegionTest() override { g = nullptr; }

  std::unique_ptr<TestRegion> MakeRegion(TestRegionOptions o = {}) {
    if (o.program_dir.empty()) o.program_dir = QUORVANE_TEST_STUB_PROGRAM_DIR;
    // The stub stands in for the sign-on, unless a test asks for no table.
    if (!o.transactions.empty()) {
      o.transactions = {{"KL00", stub::kProgram}, {stub::kTransid, stub::kProgram}};
    }
    auto r = std::make_unique<TestRegion>(o);
    r->CreateFile(kFile, kLrecl, kKeylen, {Rec("K001", "old"), Rec("K002", "two")});
    r->CreateFile(stub::kFile, stub::kLrecl, stub::kKeylen,
                  {StubRec("K001", "old"), StubRec("K002", "two")});
    auto& region = r->region();
    struct {
      const char* transid;
      const char* program;
      api::ProgramEntry entry;
    } programs[] = {{"QT01", "QTWFAIL", WriteThenFail},        {"QT02", "QTHOLD", HoldAndRewrite},
                    {"QT03", "QTWAITER", WriteThenReadUpdate}, {"QT04", "QTWRITE", WriteAndWait},
                    {"QT08", "QTMISS", ReadMissingAndWait},    {"QT09", "QT2DS", WriteTwoDataSets},
                    {"QT10", "QTCARRY", EndThenCarryOn},       {"QT11", "QTAREA", ShowArea},
                    {"QT12", "QTHOLDS", HoldStubRecord}};
    for (auto& p : programs) {
      region.programs().Install(p.program, p.entry);
      region.InstallTransaction(p.transid, p.program);
    }
    return r;
  }

  static std::string StubRec(const std::string& key, const std::string& body) {
    std::string r = key + body;
    r.resize(stub::kLrecl, '.');
    return r;
  }

  // From the stub's first screen: PF3, then the transaction id on the plain screen.
  static void Start(TestTerminal& t, const char* transid, bool wait = true) {
    ASSERT_TRUE(t.Press(aid::kPf3));
    t.TypeText(transid);
    if (wait) {
      ASSERT_TRUE(t.Press(aid::kEnter));
    } else {
      t.Send(aid::kEnter);
    }
  }

  static bool Logged(TestRegion& r, const std::string& needle) {
    for (const std::string& l : r.ConsoleLines()) {
      if (l.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  // What the test programs recorded so far.
  std::vector<api::Response> Responses() {
    MutexLock l(script_.mu);
    return script_.responses;
  }
  std::string Seen() {
    MutexLock l(script_.mu);
    return script_.seen;
  }

  Script script_;
};

TEST_F(RegionTest, AbendAfterWriteLeavesNoRecordAndTheRegionGoesOn) {
  auto r = MakeRegion();
  script_.key = "K009";
  TestTerminal t(*r);
  Start(t, "QT01");
  ASSERT_FALSE(t.formatted());
  EXPECT_EQ(t.Message(), "Transaction QT01 program QTWFAIL abend ASRA: changes backed out");
  const std::vector<api::Response> responses = Responses();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].resp, api::kNormal);
  EXPECT_FALSE(r->ReadRecord(kFile, "K009").has_value());
  EXPECT_TRUE(Logged(*r, "abend ASRA in QTWFAIL: program failed: deliberate failure"));
  // The conversation ended; the terminal starts anew with a typed id.
  t.TypeText("KL00");
  ASSERT_TRUE(t.Press(aid::kEnter));
  EXPECT_TRUE(t.formatted());
}

TEST_F(RegionTest, NothingAProgramIssuesAfterItsXctlOrReturnIsCarriedOut) {
  struct Case {
    Ending ending;
    std::string shown;  // the last screen of the task
    bool continues;     // the next ENTER runs QT10 again
  } cases[] = {
      {Ending::kReturnTransid, "before", true},
      {Ending::kReturn, "before", false},
      {Ending::kXctl, "area AREA", false},  // the area as it was at the XCTL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ending));
    auto r = MakeRegion();
    script_.ending = c.ending;
    TestTerminal t(*r);
    Start(t, "QT10");
    EXPECT_EQ(t.Text(), c.shown);
    EXPECT_FALSE(r->ReadRecord(kFile, "KAFT").has_value());
    const std::vector<api::Response> responses = Responses();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].resp, api::kInvreq);
    // The ENTER runs what the first RETURN named, or asks for a transaction.
    ASSERT_TRUE(t.Press(aid::kEnter));
    EXPECT_EQ(Responses().size(), c.continues ? 2u : 1u);
    EXPECT_EQ(t.Text() == "before", c.continues) << t.Text();
    MutexLock l(script_.mu);
    script_.responses.clear();
  }
}

TEST_F(RegionTest, ReadUpdateWaitsForTheHolderAndSeesItsChange) {
  auto r = MakeRegion();
  Gate release;
  script_.hold_gate = &release;
  TestTerminal a(*r, "a"), b(*r, "b");
  Start(a, "QT02", /*wait=*/false);
  script_.held.Wait();
  Start(b, "QT03", /*wait=*/false);
  // B is waiting for the record: no answer yet.
  EXPECT_FALSE(b.WaitScreen(std::chrono::milliseconds(300)));
  release.Open();
  ASSERT_TRUE(a.WaitScreen());
  ASSERT_TRUE(b.WaitScreen());
  MutexLock l(script_.mu);
  EXPECT_EQ(script_.seen, Rec("K001", "new"));
  EXPECT_EQ(*r->ReadRecord(kFile, "K001"), Rec("K001", "new"));
}

TEST_F(RegionTest, HoldWaitThatRunsOutEndsOnlyTheWaiter) {
  TestRegionOptions o;
  o.hold_wait = std::chrono::milliseconds(200);
  auto r = MakeRegion(o);
  Gate release;
  script_.hold_gate = &release;
  TestTerminal a(*r, "a"), b(*r, "b");
  Start(a, "QT02", /*wait=*/false);
  script_.held.Wait();
  Start(b, "QT03");
  ASSERT_FALSE(b.formatted());
  EXPECT_NE(b.Text().find("abend AKCS"), std::string::npos) << b.Text();
  // B's earlier WRITE was backed out; A still holds and finishes normally.
  EXPECT_FALSE(r->ReadRecord(kFile, "SIDE").has_value());
  release.Open();
  ASSERT_TRUE(a.WaitScreen());
  EXPECT_EQ(*r->ReadRecord(kFile, "K001"), Rec("K001", "new"));
  EXPECT_TRUE(Logged(*r, "abend AKCS"));
}

TEST_F(RegionTest, ATaskWaitingForAHoldDoesNotStallOtherTerminals) {
  TestRegionOptions o;
  o.workers = 2;
  auto r = MakeRegion(o);
  Gate release;
  script_.hold_gate = &release;
  TestTerminal a(*r, "a"), b(*r, "b"), c(*r, "c");
  Start(a, "QT02", /*wait=*/false);  // takes one worker, holding K001
  script_.held.Wait();
  Start(b, "QT03", /*wait=*/false);  // takes the other, waiting for K001
  EXPECT_FALSE(b.WaitScreen(std::chrono::milliseconds(200)));
  // Both workers are busy; the first screen of a third terminal still answers.
  bool served = c.Press(aid::kEnter, std::chrono::seconds(2));
  release.Open();
  EXPECT_TRUE(served);
  ASSERT_TRUE(a.WaitScreen());
  ASSERT_TRUE(b.WaitScreen());
}

// A terminal server's thread that lets the region run tasks itself
// (TaskThread) gets each answer inside its own call, and hears of a wait for a
// hold and for its commit, not the worker pool.
TEST_F(RegionTest, TasksRunOnACallerThreadThatAllowsItAndTellItOfLongWaits) {
  auto r = MakeRegion();
  Gate release;
  script_.hold_gate = &release;
  TestTerminal a(*r, "a"), b(*r, "b");
  Start(a, "QT02", /*wait=*/false);  // on a worker, holding K001 at the gate
  script_.held.Wait();

  std::atomic<int> told_waiting{0}, told_done{0};
  const std::function<void(bool)> hook = [&](bool blocking) {
    (blocking ? told_waiting : told_done)++;
    if (blocking) release.Open();  // the holder goes on once B is known to wait
  };
  bool answered_in_call = false, pf3_answered_in_call = false;
  std::thread caller([&] {
    TaskThread here(&hook);
    b.Send(aid::kPf3);
    pf3_answered_in_call = b.HasScreen();
    (void)b.WaitScreen();
    b.TypeText("QT03");
    b.Send(aid::kEnter);  // waits for K001 inside this call
    answered_in_call = b.HasScreen();
  });
  caller.join();
  EXPECT_TRUE(pf3_answered_in_call);
  EXPECT_TRUE(answered_in_call);
  // The wait for the hold, then the commit's wait for the disk.
  EXPECT_EQ(told_waiting.load(), 2);
  EXPECT_EQ(told_done.load(), 2);
  ASSERT_TRUE(a.WaitScreen());
  ASSERT_TRUE(b.WaitScreen());
  MutexLock l(script_.mu);
  EXPECT_EQ(script_.seen, Rec("K001", "new"));
}

TEST_F(RegionTest, TwoTasksAddingTheSameKeyGetOneNormalAndOneDuprec) {
  auto r = MakeRegion();
  Gate release;
  script_.hold_gate = &release;
  script_.key = "K100";
  TestTerminal a(*r, "a"), b(*r, "b");
  Start(a, "QT04", /*wait=*/false);
  script_.held.Wait();
  script_.hold_gate = nullptr;
  Start(b, "QT04", /*wait=*/false);
  EXPECT_FALSE(b.WaitScreen(std::chrono::milliseconds(200)));
  release.Open();
  ASSERT_TRUE(a.WaitScreen());
  ASSERT_TRUE(b.WaitScreen());
  MutexLock l(script_.mu);
  ASSERT_EQ(script_.responses.size(), 2u);
  EXPECT_EQ(script_.responses[0].resp, api::kNormal);
  EXPECT_EQ(script_.responses[1].resp, api::kDuprec);
  EXPECT_EQ(script_.responses[1].resp2, api::kResp2Duprec);
  EXPECT_EQ(r->Count(kFile), 3u);
}

TEST_F(RegionTest, AReadForUpdateThatFindsNothingHoldsNothing) {
  auto r = MakeRegion();
  Gate release;
  script_.hold_gate = &release;
  script_.key = "K777";
  TestTerminal a(*r, "a"), b(*r, "b");
  Start(a, "QT08", /*wait=*/false);
  script_.held.Wait();
  script_.hold_gate = nullptr;
  // While A is still running, B adds the key A looked for, without waiting.
  Start(b, "QT04", /*wait=*/false);
  bool answered = b.WaitScreen(std::chrono::seconds(2));
  release.Open();
  ASSERT_TRUE(a.WaitScreen());
  ASSERT_TRUE(answered);
  MutexLock l(script_.mu);
  ASSERT_EQ(script_.responses.size(), 2u);
  EXPECT_EQ(script_.responses[0].resp, api::kNotfnd);
  EXPECT_EQ(script_.responses[1].resp, api::kNormal);
}

TEST_F(RegionTest, AFailedCommitSaysWhichDataSetsWereCommitted) {
  TestRegionOptions o;
  o.fail = [](filestore::FaultyFileStore::Op op, std::string_view ds) {
    return op == filestore::FaultyFileStore::Op::kCommit && ds == kFile;
  };
  auto r = MakeRegion(o);
  r->CreateFile("OTHER", kLrecl, kKeylen, {});
  script_.key = "K400";
  TestTerminal t(*r);
  Start(t, "QT09");
  // Data sets commit one after another in name order: OTHER made it.
  EXPECT_EQ(t.Message(),
            "Transaction QT09 program QT2DS abend AFCR: changes to OTHER committed, the rest "
            "backed out");
  EXPECT_TRUE(r->ReadRecord("OTHER", "K400").has_value());
  EXPECT_FALSE(r->ReadRecord(kFile, "K400").has_value());
}

TEST_F(RegionTest, DisconnectedTerminalsTaskStillCommits) {
  auto r = MakeRegion();
  Gate release;
  script_.hold_gate = &release;
  script_.key = "K200";
  {
    TestTerminal a(*r, "a");
    Start(a, "QT04", /*wait=*/false);
    script_.held.Wait();
  }  // disconnects while the task runs
  release.Open();
  for (int i = 0; i < 200 && !r->ReadRecord(kFile, "K200"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(r->ReadRecord(kFile, "K200").has_value());
  EXPECT_TRUE(Logged(*r, "disconnected"));
}

// Runs a list of commands in one task and records every response.
void CommandTable(api::CommandInterface& cics) {
  char rec[kLrecl];
  char big[kLrecl + 1];
  std::string k1 = "K001", k2 = "K002", nokey = "K777";
  std::string w2 = Rec("K002", "dup"), w9 = Rec("K009", "nine"), w1 = Rec("K001", "again");
  Record(cics.Read("NOPE", rec, kLrecl, k1.data(), kKeylen, api::Update::kNo));
  Record(cics.Read("BAD", rec, kLrecl, k1.data(), kKeylen, api::Update::kNo));
  Record(cics.Read("../x", rec, kLrecl, k1.data(), kKeylen, api::Update::kNo));
  Record(cics.Read(kFile, rec, kLrecl - 1, k1.data(), kKeylen, api::Update::kNo));
  Record(cics.Read(kFile, rec, kLrecl, k1.data(), kKeylen - 1, api::Update::kNo));
  Record(cics.Read(kFile, rec, kLrecl, nokey.data(), kKeylen, api::Update::kNo));
  Record(cics.Rewrite(kFile, w1.data(), kLrecl));
  Record(cics.Delete(kFile));
  Record(cics.Write(kFile, w2.data(), kLrecl, w2.data(), kKeylen));
  Record(cics.Write(kFile, big, kLrecl + 1, big, kKeylen));
  Record(cics.Write(kFile, w9.data(), kLrecl, k1.data(), kKeylen));
  Record(cics.Read(kFile, rec, kLrecl, k1.data(), kKeylen, api::Update::kYes));
  Record(cics.Read(kFile, rec, kLrecl, k2.data(), kKeylen, api::Update::kYes));
  Record(cics.Delete(kFile));
  Record(cics.Read(kFile, rec, kLrecl, k1.data(), kKeylen, api::Update::kNo));
  Record(cics.Write(kFile, w1.data(), kLrecl, w1.data(), kKeylen));
  Record(cics.Read(kFile, rec, kLrecl, k1.data(), kKeylen, api::Update::kNo));
  {
    MutexLock l(g->mu);
    g->seen.assign(rec, kLrecl);
  }
  Record({cics.eib().eibresp, cics.eib().eibresp2});
  Done(cics);
}

TEST_F(RegionTest, FileCommandsAnswerWithTheUsualConditions) {
  auto r = MakeRegion();
  std::ofstream(r->data_dir() + "/BAD.db") << "not a keyed file";
  r->region().programs().Install("QTCMDS", CommandTable);
  r->region().InstallTransaction("QT05", "QTCMDS");
  TestTerminal t(*r);
  Start(t, "QT05");
  struct Want {
    const char* what;
    std::int32_t resp, resp2;
  } want[] = {
      {"no such data set", api::kNotopen, api::kResp2NotOpen},
      {"not a keyed file", api::kDisabled, api::kResp2Disabled},
      {"not a data set name", api::kNotopen, api::kResp2NotOpen},
      {"read length", api::kLengerr, api::kResp2ReadLength},
      {"key length", api::kInvreq, api::kResp2KeyLength},
      {"no such key", api::kNotfnd, api::kResp2NotFound},
      {"rewrite without hold", api::kInvreq, api::kResp2RewriteNoHold},
      {"delete without hold", api::kInvreq, api::kResp2DeleteNoHold},
      {"write existing key", api::kDuprec, api::kResp2Duprec},
      {"write length", api::kLengerr, api::kResp2WriteLength},
      {"ridfld differs from the record's key", api::kInvreq, api::kResp2KeyMismatch},
      {"read update", api::kNormal, 0},
      {"second read update on the file", api::kInvreq, api::kResp2SecondUpdate},
      {"delete the held record", api::kNormal, 0},
      {"own delete is visible", api::kNotfnd, api::kResp2NotFound},
      {"write the key again", api::kNormal, 0},
      {"own write is visible", api::kNormal, 0},
      {"EIB holds the last response", api::kNormal, 0},
  };
  const std::vector<api::Response> responses = Responses();
  ASSERT_EQ(responses.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(responses[i].resp, want[i].resp) << want[i].what;
    EXPECT_EQ(responses[i].resp2, want[i].resp2) << want[i].what;
  }
  EXPECT_EQ(Seen(), Rec("K001", "again"));
  EXPECT_EQ(*r->ReadRecord(kFile, "K001"), Rec("K001", "again"));
  EXPECT_EQ(r->Count(kFile), 2u);
}

// READ of a file whose storage fails underneath.
void ReadOnce(api::CommandInterface& cics) {
  char rec[kLrecl];
  Record(cics.Read(kFile, rec, kLrecl, "K001", kKeylen, api::Update::kNo));
  Done(cics);
}

TEST_F(RegionTest, StorageFailuresAnswerIoerrOrEndTheTask) {
  static std::atomic<filestore::FaultyFileStore::Op> failing{filestore::FaultyFileStore::Op::kGet};
  TestRegionOptions o;
  o.fail = [](filestore::FaultyFileStore::Op op, std::string_view ds) {
    return ds == kFile && op == failing.load();
  };
  auto r = MakeRegion(o);
  r->region().programs().Install("QTREAD", ReadOnce);
  r->region().InstallTransaction("QT06", "QTREAD");
  TestTerminal t(*r);
  Start(t, "QT06");
  std::vector<api::Response> responses = Responses();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].resp, api::kIoerr);
  EXPECT_EQ(responses[0].resp2, api::kResp2Ioerr);
  // A commit that fails ends the task abnormally: no change is half made.
  failing = filestore::FaultyFileStore::Op::kCommit;
  script_.key = "K300";
  script_.hold_gate = nullptr;
  t.TypeText("QT04");
  ASSERT_TRUE(t.Press(aid::kEnter));
  responses = Responses();
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[1].resp, api::kNormal);
  EXPECT_NE(t.Text().find("abend AFCR"), std::string::npos) << t.Text();
  EXPECT_FALSE(r->ReadRecord(kFile, "K300").has_value());
}

TEST_F(RegionTest, ProgramsThatAreNotInstalledEndTheTaskAbnormally) {
  auto r = MakeRegion();
  r->region().InstallTransaction("QT07", "NOSUCHPG");
  TestTerminal t(*r);
  Start(t, "QT07");
  EXPECT_EQ(t.Message(), "Transaction QT07 program NOSUCHPG abend APCT: changes backed out");
  EXPECT_TRUE(Logged(*r, "program NOSUCHPG is not installed"));
}

TEST_F(RegionTest, UnknownAndMissingTransactionIds) {
  auto r = MakeRegion();
  TestTerminal t(*r);
  ASSERT_TRUE(t.Press(aid::kPf3));
  t.TypeText("  ");
  ASSERT_TRUE(t.Press(aid::kEnter));
  EXPECT_EQ(t.Text(), "Type a transaction id and press ENTER.");
  t.TypeText("abcdefg");
  ASSERT_TRUE(t.Press(aid::kEnter));
  EXPECT_EQ(t.Text(), "Transaction 'ABCD' is not recognized.");
  // An id typed over the text of the screen: only its first 4 characters count.
  t.TypeText("qtstransaction 'ABCD' is not recognized.");
  ASSERT_TRUE(t.Press(aid::kEnter));
  EXPECT_TRUE(t.formatted());
  // CLEAR with no conversation pending: an empty screen.
  ASSERT_TRUE(t.Press(aid::kPf3));
  EXPECT_EQ(t.Text(), stub::kEnded);
  ASSERT_TRUE(t.Press(aid::kClear));
  EXPECT_FALSE(t.formatted());
  EXPECT_EQ(t.Text(), "");
}

// The monitor knows no transaction of its own: a region is given its table.
TEST_F(RegionTest, ARegionWithoutATableAsksForATransactionAndKnowsNone) {
  TestRegionOptions o;
  o.transactions.clear();
  o.first_transaction.clear();
  auto r = MakeRegion(o);
  TestTerminal t(*r);
  ASSERT_FALSE(t.formatted());
  EXPECT_EQ(t.Text(), "Type a transaction id and press ENTER.");
  t.TypeText("KL00");
  ASSERT_TRUE(t.Press(aid::kEnter));
  EXPECT_EQ(t.Text(), "Transaction 'KL00' is not recognized.");
  r->region().InstallTransaction("KL00", stub::kProgram);
  t.TypeText("KL00");
  ASSERT_TRUE(t.Press(aid::kEnter));
  EXPECT_TRUE(t.formatted());
}

// What the stub says for a key other than ENTER.
std::string KeyMessage(unsigned char key, int resp) {
  char m[32];
  std::snprintf(m, sizeof m, "key %02X resp %d", key, resp);
  return m;
}

// The stub module, loaded from its program directory: its map set comes with
// it, RECEIVE MAP gives what was typed, each RETURN TRANSID carries the
// conversation area to the next interaction, and each interaction commits.
TEST_F(RegionTest, AModulesConversationRunsItsCommandsAndCommitsEachInteraction) {
  auto r = MakeRegion();
  TestTerminal t(*r);
  ASSERT_TRUE(t.formatted());
  EXPECT_EQ(t.CursorField(), "STB-COMMAND");
  EXPECT_EQ(t.Field("STB-COUNT"), "1");
  EXPECT_EQ(t.Field("STB-MESSAGE"), "ready");
  struct Step {
    const char* command;  // typed (nullptr: nothing), then `key` pressed
    unsigned char key;
    std::string message;
  } steps[] = {
      {"", aid::kEnter, "ready"},
      {"READ K001", aid::kEnter, "READ 0/0 " + StubRec("K001", "old")},
      {"READ K777", aid::kEnter, "READ 13/80"},
      {"WRITE K003 three", aid::kEnter, "WRITE 0/0"},
      {"READ K003", aid::kEnter, "READ 0/0 " + StubRec("K003", "three")},
      {"REWRITE K002 new", aid::kEnter, "READ 0/0 REWRITE 0/0"},
      {"DELETE K001", aid::kEnter, "READ 0/0 DELETE 0/0"},
      {"READ K001", aid::kEnter, "READ 13/80"},
      {"XCTL QTSTUB", aid::kEnter, "XCTL from QTSTUB"},
      {"BOGUS", aid::kEnter, "unknown command BOGUS"},
      // Another key: RECEIVE MAP answers, the command does not run.
      {"DELETE K002", aid::kPf1, KeyMessage(aid::kPf1, api::kNormal)},
      {nullptr, aid::kPf1, KeyMessage(aid::kPf1, api::kMapfail)},
      {nullptr, aid::kClear, KeyMessage(aid::kClear, api::kMapfail)},
  };
  int count = 1;
  for (const Step& s : steps) {
    if (s.command) t.Type("STB-COMMAND", s.command);
    ASSERT_TRUE(t.Press(s.key)) << s.message;
    ASSERT_TRUE(t.formatted()) << s.message << ": " << t.Text();
    EXPECT_EQ(t.Field("STB-MESSAGE"), s.message);
    EXPECT_EQ(t.Field("STB-COUNT"), std::to_string(++count)) << s.message;
    EXPECT_EQ(t.Field("STB-COMMAND"), "") << s.message;
    EXPECT_EQ(t.CursorField(), "STB-COMMAND") << s.message;
  }
  EXPECT_FALSE(r->ReadRecord(stub::kFile, "K001").has_value());
  EXPECT_EQ(*r->ReadRecord(stub::kFile, "K002"), StubRec("K002", "new"));
  EXPECT_EQ(*r->ReadRecord(stub::kFile, "K003"), StubRec("K003", "three"));
  // PF3 ends the conversation: the next input names a transaction.
  ASSERT_TRUE(t.Press(aid::kPf3));
  EXPECT_EQ(t.Text(), stub::kEnded);
  ASSERT_TRUE(t.Press(aid::kEnter));
  EXPECT_EQ(t.Text(), "Type a transaction id and press ENTER.");
}

// A screen says whether the terminal's conversation has gone past the
// transaction terminals start with (the terminal server's idle time hangs on
// it): not at that transaction's screens, not once the conversation ended.
TEST_F(RegionTest, ScreensSayWhetherAConversationGoesOnPastTheFirstTransaction) {
  struct Case {
    const char* first;  // the stub answers with RETURN TRANSID(QTST)
    bool at_first_screen;
  };
  for (const Case& c : {Case{stub::kTransid, false}, Case{"KL00", true}}) {
    SCOPED_TRACE(c.first);
    TestRegionOptions o;
    o.first_transaction = c.first;
    auto r = MakeRegion(o);
    TestTerminal t(*r);
    ASSERT_TRUE(t.formatted());
    EXPECT_EQ(t.screen().in_conversation, c.at_first_screen);
    ASSERT_TRUE(t.Press(aid::kEnter));
    EXPECT_EQ(t.screen().in_conversation, c.at_first_screen);
    ASSERT_TRUE(t.Press(aid::kPf3));
    EXPECT_EQ(t.Text(), stub::kEnded);
    EXPECT_FALSE(t.screen().in_conversation) << "the conversation ended";
  }
}

TEST_F(RegionTest, AModuleThatFailsEndsItsTaskAbnormally) {
  auto r = MakeRegion();
  struct Case {
    const char* command;
    const char* screen;
    const char* console;
  } cases[] = {
      {"ABEND K009", "Transaction QTST program QTSTUB abend ASRA: changes backed out",
       "abend ASRA in QTSTUB: program failed: stub abend after WRITE 0/0"},
      // The line names the missing program, so that it reads apart from a fault.
      {"XCTL NOSUCHPG",
       "Transaction QTST program QTSTUB abend AEI0: program NOSUCHPG is not installed; changes "
       "backed out",
       "program NOSUCHPG is not installed"},
      {"BADMAP", "Transaction QTST program QTSTUB abend ABM0: changes backed out",
       "abend ABM0 in QTSTUB"},
      {"BADLENGTH", "Transaction QTST program QTSTUB abend AEIP: changes backed out",
       "abend AEIP in QTSTUB"},
  };
  for (const Case& c : cases) {
    TestTerminal t(*r, c.command);
    t.Type("STB-COMMAND", c.command);
    ASSERT_TRUE(t.Press(aid::kEnter)) << c.command;
    ASSERT_FALSE(t.formatted()) << c.command;
    EXPECT_EQ(t.Message(), c.screen);
    EXPECT_TRUE(Logged(*r, c.console)) << c.console;
    // The conversation ended with the abend; the line says how to go on.
    EXPECT_NE(t.Text().find("Press ENTER or CLEAR to start again with KL00, or type a "
                            "transaction id and press ENTER."),
              std::string::npos)
        << t.Text();
  }
  // ENTER or CLEAR alone starts the first transaction again, a typed id
  // that one; once the abend line is gone, ENTER alone asks for an id.
  struct Next {
    const char* typed;
    unsigned char key;
  } nexts[] = {{"", aid::kEnter}, {"", aid::kClear}, {"QTST", aid::kEnter}};
  for (const Next& n : nexts) {
    TestTerminal t(*r, "ABEND");
    t.Type("STB-COMMAND", "ABEND K010");
    ASSERT_TRUE(t.Press(aid::kEnter));
    ASSERT_FALSE(t.formatted());
    t.TypeText(n.typed);
    ASSERT_TRUE(t.Press(n.key)) << n.typed;
    EXPECT_TRUE(t.formatted()) << n.typed << ": " << t.Text();
    t.Type("STB-COMMAND", "END");
    ASSERT_TRUE(t.Press(aid::kEnter));
    EXPECT_EQ(t.Text(), stub::kEnded);
    ASSERT_TRUE(t.Press(aid::kEnter));
    EXPECT_EQ(t.Text(), "Type a transaction id and press ENTER.") << "no abend line shown";
  }
  EXPECT_FALSE(r->ReadRecord(stub::kFile, "K009").has_value()) << "the WRITE was backed out";
}

// A new copy of a module goes into use while a task of the old one waits for
// a record: the waiting task finishes on its copy (the file it came from
// overwritten meanwhile), a file that does not load is refused with the
// loader's words and leaves the copy in use, and the next task runs on the
// new copy.
TEST_F(RegionTest, ANewCopyServesTheNextTaskWhileRunningOnesFinishOnTheirs) {
  const std::filesystem::path dir = testing::FreshTestDir("newcopy_");
  const std::filesystem::path module = dir / (std::string(stub::kProgram) + ".so");
  std::filesystem::copy_file(
      std::string(QUORVANE_TEST_STUB_PROGRAM_DIR) + "/" + stub::kProgram + ".so", module);
  std::string bytes;
  {
    std::ifstream in(module, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Written in place, as `cp` does: the same file, other bytes.
  auto overwrite = [&](const std::string& with) {
    std::ofstream(module, std::ios::binary | std::ios::trunc) << with;
  };
  TestRegionOptions o;
  o.program_dir = dir.string();
  auto r = MakeRegion(o);
  ProgramLibrary& programs = r->region().programs();
  auto version = [&] {
    for (const ProgramLibrary::Info& i : programs.List()) {
      if (i.name == stub::kProgram) return i.version;
    }
    return std::string();
  };

  Gate gate;
  script_.hold_gate = &gate;
  TestTerminal holder(*r);
  Start(holder, "QT12", false);
  g->held.Wait();
  TestTerminal waiter(*r);
  const std::string first = version();
  ASSERT_FALSE(first.empty());
  waiter.Type("STB-COMMAND", "REWRITE K001 new");
  waiter.Send(aid::kEnter);
  ASSERT_TRUE(r->WaitHoldWaiters(1));
  const std::vector<Region::TaskView> tasks = r->region().Tasks();
  ASSERT_EQ(tasks.size(), 2u);
  const TaskStatus::View& waiting = tasks[1].status;
  EXPECT_EQ(waiting.program, stub::kProgram);
  EXPECT_EQ(waiting.wait, TaskStatus::Wait::kHold);
  EXPECT_EQ(waiting.request, "READ UPDATE of STUBFILE");

  overwrite(std::string(4096, 'x'));
  std::string now, why;
  EXPECT_FALSE(programs.NewCopy(stub::kProgram, &now, &why));
  EXPECT_NE(why.find(module.string()), std::string::npos) << why;
  EXPECT_EQ(why.find("/proc/self/fd"), std::string::npos) << why;
  EXPECT_EQ(version(), first) << "the copy in use stays";

  overwrite(bytes + '\n');  // another build of the module
  ASSERT_TRUE(programs.NewCopy(stub::kProgram, &now, &why)) << why;
  EXPECT_NE(now, first);
  EXPECT_EQ(version(), now);

  gate.Open();
  ASSERT_TRUE(holder.WaitScreen());
  ASSERT_TRUE(waiter.WaitScreen());
  ASSERT_TRUE(waiter.formatted()) << waiter.Text();
  EXPECT_EQ(waiter.Field("STB-MESSAGE"), "READ 0/0 REWRITE 0/0") << "finished on its copy";
  waiter.Type("STB-COMMAND", "READ K001");
  ASSERT_TRUE(waiter.Press(aid::kEnter));
  EXPECT_EQ(waiter.Field("STB-MESSAGE"), "READ 0/0 " + StubRec("K001", "new"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvane::monitor
