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
#include <map>
#include <optional>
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
  void Close() {
    MutexLock l(mu_);
    open_ = false;
  }

 private:
  Mutex mu_;
  CondVar cv_;
  bool open_ GUARDED_BY(mu_) = false;
};

// What the test programs of one test do and saw. Reset by each fixture.
// How EndThenCarryOn ends its run.
enum class Ending { kReturnTransid, kReturn, kXctl };

// What Audited does in its next task.
enum class AuditStep {
  kSignon,       // SIGNON, then RETURN TRANSID(QT12)
  kSignonAbend,  // SIGNON, then an exception
  kStay,         // RETURN TRANSID(QT12)
  kChange,       // WRITE a record and its audit line, RETURN TRANSID(QT12)
  kChangeAbend,  // the same, then an exception
  kToFirst,      // RETURN TRANSID(KL00), the transaction terminals start with
  kEnd,          // RETURN: the conversation ends
};

struct Script {
  Ending ending = Ending::kReturnTransid;
  AuditStep audit_step = AuditStep::kSignon;
  std::string user = "BOSS";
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

// WRITE NOSUSPEND of the key.
void WriteNoSuspend(api::CommandInterface& cics) {
  std::string r = Rec(g->key, g->body);
  Record(cics.Write(kFile, r.data(), kLrecl, r.data(), kKeylen, api::Suspend::kNo));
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

// Signs a user on, changes a record, ends its conversation as the script
// says (AuditStep), waiting at the hold gate after a SIGNON when one is set.
void Audited(api::CommandInterface& cics) {
  char area[1] = {'A'};
  cics.SendText("audited", 7);
  switch (g->audit_step) {
    case AuditStep::kSignon:
    case AuditStep::kSignonAbend:
      cics.Signon(g->user, "A ");
      if (g->hold_gate) {
        g->held.Open();
        g->hold_gate->Wait();
      }
      if (g->audit_step == AuditStep::kSignonAbend) throw std::runtime_error("after SIGNON");
      break;
    case AuditStep::kStay:
      break;
    case AuditStep::kChange:
    case AuditStep::kChangeAbend: {
      std::string r = Rec(g->key, g->body);
      Record(cics.Write(kFile, r.data(), kLrecl, r.data(), kKeylen));
      const api::AuditField fields[] = {{"dataset", kFile}, {"key", g->key}};
      cics.WriteAudit("add", g->user, fields);
      if (g->audit_step == AuditStep::kChangeAbend) throw std::runtime_error("after WRITE");
      break;
    }
    case AuditStep::kToFirst:
      cics.Return("KL00", area, sizeof area);
      return;
    case AuditStep::kEnd:
      cics.Return();
      return;
  }
  cics.Return("QT12", area, sizeof area);
}

// Changes TESTFILE (K001 rewritten, K002 deleted, K010 added with its audit
// line), starts a browse, then issues SYNCPOINT ROLLBACK and waits at the
// hold gate; then tries the browse and a REWRITE of the first unit, adds
// K011 with its audit line, and ends normally.
void RollBackThenCarryOn(api::CommandInterface& cics) {
  char rec[kLrecl];
  Record(cics.Read(kFile, rec, kLrecl, "K001", kKeylen, api::Update::kYes));
  std::string r = Rec("K001", "gone");
  Record(cics.Rewrite(kFile, r.data(), kLrecl));
  Record(cics.Read(kFile, rec, kLrecl, "K002", kKeylen, api::Update::kYes));
  Record(cics.Delete(kFile));
  r = Rec("K010", "gone");
  Record(cics.Write(kFile, r.data(), kLrecl, r.data(), kKeylen));
  const api::AuditField backed_out[] = {{"dataset", kFile}, {"key", "K010"}};
  cics.WriteAudit("add", g->user, backed_out);
  Record(cics.Read(kFile, rec, kLrecl, "K001", kKeylen, api::Update::kYes));
  char ridfld[kKeylen] = {'K', '0', '0', '0'};
  Record(cics.StartBr(kFile, ridfld, kKeylen));
  Record(cics.SyncpointRollback());
  Gate* gate = g->hold_gate;
  g->held.Open();
  if (gate) gate->Wait();
  Record(cics.ReadNext(kFile, rec, kLrecl, ridfld, kKeylen));
  Record(cics.Rewrite(kFile, r.data(), kLrecl));
  r = Rec("K011", "after");
  Record(cics.Write(kFile, r.data(), kLrecl, r.data(), kKeylen));
  const api::AuditField committed[] = {{"dataset", kFile}, {"key", "K011"}};
  cics.WriteAudit("add", g->user, committed);
  Done(cics);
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
    } programs[] = {{"QT01", "QTWFAIL", WriteThenFail},
                    {"QT02", "QTHOLD", HoldAndRewrite},
                    {"QT03", "QTWAITER", WriteThenReadUpdate},
                    {"QT04", "QTWRITE", WriteAndWait},
                    {"QT08", "QTMISS", ReadMissingAndWait},
                    {"QT09", "QT2DS", WriteTwoDataSets},
                    {"QT10", "QTCARRY", EndThenCarryOn},
                    {"QT11", "QTAREA", ShowArea},
                    {"QT12", "QTAUDIT", Audited},
                    {"QT13", "QTHOLDS", HoldStubRecord},
                    {"QT14", "QTNOSUSP", WriteNoSuspend},
                    {"QT15", "QTROLLBK", RollBackThenCarryOn}};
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

  // The audit lines on the console so far.
  static std::vector<std::string> AuditLines(TestRegion& r) {
    std::vector<std::string> out;
    for (const std::string& l : r.ConsoleLines()) {
      if (l.starts_with("audit ")) out.push_back(l);
    }
    return out;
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

// WRITE NOSUSPEND of a key another task holds answers RECORDBUSY while that
// task still runs; once it has committed the key, DUPREC.
TEST_F(RegionTest, AWriteNosuspendOfAHeldKeyAnswersRecordbusyAtOnce) {
  struct Case {
    const char* what;
    const char* holder;  // holds script_.key until the gate opens
    const char* key;
    std::size_t responses;  // the holder's and the two WRITEs
  } cases[] = {
      {"a key the holder adds", "QT04", "K100", 3},
      {"a key the holder read for update", "QT02", "K001", 4},
  };
  for (const Case& c : cases) {
    auto r = MakeRegion();
    {
      MutexLock l(script_.mu);
      script_.responses.clear();
    }
    script_.held.Close();
    Gate release;
    script_.hold_gate = &release;
    script_.key = c.key;
    TestTerminal a(*r, "a"), b(*r, "b");
    Start(a, c.holder, /*wait=*/false);
    script_.held.Wait();
    script_.hold_gate = nullptr;
    Start(b, "QT14");  // answered while the holder still waits at the gate
    release.Open();
    ASSERT_TRUE(a.WaitScreen()) << c.what;
    Start(b, "QT14");
    MutexLock l(script_.mu);
    ASSERT_EQ(script_.responses.size(), c.responses) << c.what;
    // The holder's READ UPDATE or WRITE, the first WRITE NOSUSPEND, the
    // holder's REWRITE if any, the second WRITE NOSUSPEND.
    const api::Response busy = script_.responses[1];
    const api::Response after = script_.responses.back();
    EXPECT_EQ(busy.resp, api::kRecordbusy) << c.what;
    EXPECT_EQ(busy.resp2, api::kResp2None) << c.what;
    EXPECT_EQ(after.resp, api::kDuprec) << c.what;
    EXPECT_EQ(after.resp2, api::kResp2Duprec) << c.what;
  }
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

// A unit that changes two data sets is whole whatever fails underneath: a
// failed log write backs all of it out; a failed data set write after the
// commit point is the store's to finish, and the task ends normally.
TEST_F(RegionTest, AUnitOfWorkOverTwoDataSetsIsWholeWhateverFails) {
  static std::atomic<int> failures_left{0};
  static std::atomic<filestore::FaultyFileStore::Op> failing{
      filestore::FaultyFileStore::Op::kCommit};
  struct Case {
    const char* what;
    filestore::FaultyFileStore::Op op;
    const char* screen;  // empty: no abend
    bool committed;
  } cases[] = {
      {"the log write fails", filestore::FaultyFileStore::Op::kCommit,
       "Transaction QT09 program QT2DS abend AFCR: changes backed out", false},
      {"the write of the second data set fails once", filestore::FaultyFileStore::Op::kWrite, "",
       true},
  };
  for (const Case& c : cases) {
    TestRegionOptions o;
    o.fail = [](filestore::FaultyFileStore::Op op, std::string_view ds, std::string_view) {
      return op == failing.load() && ds == kFile && failures_left.fetch_sub(1) > 0;
    };
    failing = c.op;
    failures_left = 1;
    auto r = MakeRegion(o);
    r->CreateFile("OTHER", kLrecl, kKeylen, {});
    script_.key = "K400";
    TestTerminal t(*r);
    Start(t, "QT09");
    if (*c.screen) {
      EXPECT_EQ(t.Message(), c.screen) << c.what;
    } else {
      EXPECT_EQ(t.Text().find("abend"), std::string::npos) << c.what << ": " << t.Text();
    }
    // Another unit's commit writes first what a failed write left.
    script_.key = "K401";
    t.TypeText("QT09");
    ASSERT_TRUE(t.Press(aid::kEnter)) << c.what;
    for (const char* ds : {"OTHER", kFile}) {
      EXPECT_EQ(r->ReadRecord(ds, "K400").has_value(), c.committed) << c.what << ": " << ds;
      EXPECT_TRUE(r->ReadRecord(ds, "K401").has_value()) << c.what << ": " << ds;
    }
  }
}

// SYNCPOINT ROLLBACK puts the files back as they were before the task,
// releases its holds at once (another terminal reads for update what it had
// held, while it still runs), ends its browse, forgets its READ UPDATE, and
// writes the audit line of what it backed out; what the task does after it
// commits.
TEST_F(RegionTest, ASyncpointRollbackBacksOutTheUnitAndTheTaskGoesOn) {
  auto r = MakeRegion();
  Gate release;
  script_.hold_gate = &release;
  TestTerminal a(*r, "a"), b(*r, "b");
  Start(a, "QT15", /*wait=*/false);
  script_.held.Wait();
  // A's holds of K001 (read and rewritten, then read again), K002 and K010
  // are gone: B reads K001 for update without waiting, as it was.
  script_.key = "K001";
  Start(b, "QT03");
  EXPECT_EQ(Seen(), Rec("K001", "old"));
  EXPECT_FALSE(r->ReadRecord(kFile, "K010").has_value());
  release.Open();
  ASSERT_TRUE(a.WaitScreen());
  EXPECT_EQ(a.Text().substr(0, 4), "done") << a.Text();

  struct Answer {
    const char* command;
    std::int32_t resp, resp2;
  } want[] = {
      {"READ UPDATE K001", api::kNormal, 0},
      {"REWRITE K001", api::kNormal, 0},
      {"READ UPDATE K002", api::kNormal, 0},
      {"DELETE K002", api::kNormal, 0},
      {"WRITE K010", api::kNormal, 0},
      {"READ UPDATE K001 again", api::kNormal, 0},
      {"STARTBR", api::kNormal, 0},
      {"SYNCPOINT ROLLBACK", api::kNormal, 0},
      // B's READ UPDATE and WRITE of SIDE, answered meanwhile.
      {"B: WRITE SIDE", api::kNormal, 0},
      {"B: READ UPDATE K001", api::kNormal, 0},
      {"READNEXT of the ended browse", api::kInvreq, api::kResp2NoBrowse},
      {"REWRITE without a hold", api::kInvreq, api::kResp2RewriteNoHold},
      {"WRITE K011", api::kNormal, 0},
  };
  const std::vector<api::Response> got = Responses();
  ASSERT_EQ(got.size(), std::size(want));
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].resp, want[i].resp) << want[i].command;
    EXPECT_EQ(got[i].resp2, want[i].resp2) << want[i].command;
  }

  struct Stored {
    const char* key;
    std::optional<std::string> record;
  } stored[] = {
      {"K001", Rec("K001", "old")},   {"K002", Rec("K002", "two")}, {"K010", std::nullopt},
      {"K011", Rec("K011", "after")}, {"SIDE", Rec("SIDE", "x")},
  };
  for (const Stored& s : stored) {
    EXPECT_EQ(r->ReadRecord(kFile, s.key), s.record) << s.key;
  }

  std::vector<std::string> lines = AuditLines(*r);
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("key=K010 outcome=backed-out"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("key=K011"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find("outcome="), std::string::npos) << lines[1];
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
  o.fail = [](filestore::FaultyFileStore::Op op, std::string_view ds, std::string_view) {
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

// ---- Browsing ----------------------------------------------------------------

// 20-byte records, 4-byte keys K010..K050; its path BRWSALT reads it by the
// 3 bytes after the key: aaa K020; bbb K010 K030 K050; ccc K040.
constexpr char kBrowseFile[] = "BRWSFILE";
constexpr char kBrowsePath[] = "BRWSALT";

// One command of a browsing program and what it must answer.
struct Cmd {
  enum Op {
    kStartBr,
    kReadNext,
    kReadPrev,
    kResetBr,
    kEndBr,
    kRead,
    kReadUpdate,
    kWrite,  // `key` then "own", or `got` when set
    kRewrite,
    kDelete,
    kFail,  // an exception: the task ends abnormally
  } op;
  // RIDFLD: the browse's own field is set to it first (empty: left as the
  // last command of that browse left it, as a program that does not touch
  // it).
  std::string key;
  std::uint16_t reqid = 0;
  std::int32_t resp = api::kNormal, resp2 = 0;
  std::string got = {};  // READNEXT, READPREV: the key in RIDFLD after
  api::BrowseStart start = api::BrowseStart::kGteq;
  std::string dataset = kBrowseFile;
  unsigned keylength = kKeylen, length = kLrecl;
  std::string record_key = {};  // reads: the key of the record read
};

// Commands on the path.
Cmd OnPath(Cmd c) {
  c.dataset = kBrowsePath;
  c.keylength = 3;
  return c;
}

// What a browsing program saw: per command, the response, RIDFLD after and
// the record read.
struct Answered {
  api::Response r;
  std::string ridfld, record;
};
std::vector<Cmd>* g_cmds = nullptr;
std::vector<Answered>* g_seen = nullptr;

// Runs *g_cmds in one task, each browse with a RIDFLD of its own.
void BrowseScript(api::CommandInterface& cics) {
  std::map<std::pair<std::string, std::uint16_t>, std::string> ridflds;
  for (const Cmd& c : *g_cmds) {
    std::string& ridfld = ridflds[{c.dataset, c.reqid}];
    if (!c.key.empty()) ridfld = c.key;
    ridfld.resize(std::max<std::size_t>(ridfld.size(), 16), ' ');
    char rec[kLrecl + 1] = {};
    api::Response r;
    switch (c.op) {
      case Cmd::kStartBr:
        r = cics.StartBr(c.dataset, ridfld.data(), c.keylength, c.start, c.reqid);
        break;
      case Cmd::kResetBr:
        r = cics.ResetBr(c.dataset, ridfld.data(), c.keylength, c.start, c.reqid);
        break;
      case Cmd::kReadNext:
        r = cics.ReadNext(c.dataset, rec, c.length, ridfld.data(), c.keylength, c.reqid);
        break;
      case Cmd::kReadPrev:
        r = cics.ReadPrev(c.dataset, rec, c.length, ridfld.data(), c.keylength, c.reqid);
        break;
      case Cmd::kEndBr:
        r = cics.EndBr(c.dataset, c.reqid);
        break;
      case Cmd::kWrite:
      case Cmd::kRewrite: {
        const std::string w = c.got.empty() ? Rec(c.key.substr(0, kKeylen), "own") : c.got;
        r = c.op == Cmd::kWrite ? cics.Write(c.dataset, w.data(), kLrecl, w.data(), kKeylen)
                                : cics.Rewrite(c.dataset, w.data(), kLrecl);
        break;
      }
      case Cmd::kRead:
      case Cmd::kReadUpdate:
        r = cics.Read(c.dataset, rec, c.length, ridfld.data(), c.keylength,
                      c.op == Cmd::kRead ? api::Update::kNo : api::Update::kYes);
        break;
      case Cmd::kDelete:
        r = cics.Delete(c.dataset);
        break;
      case Cmd::kFail:
        g_seen->push_back({});
        throw std::runtime_error("deliberate failure");
    }
    g_seen->push_back({r, ridfld.substr(0, c.keylength), std::string(rec, kLrecl)});
  }
  Done(cics);
}

class BrowseTest : public RegionTest {
 protected:
  std::unique_ptr<TestRegion> MakeBrowseRegion(TestRegionOptions o = {}) {
    o.paths = {{kBrowsePath, kBrowseFile, kKeylen, 3, false}};
    auto r = MakeRegion(std::move(o));
    r->CreateFile(kBrowseFile, kLrecl, kKeylen,
                  {Rec("K010", "bbb"), Rec("K020", "aaa"), Rec("K030", "bbb"), Rec("K040", "ccc"),
                   Rec("K050", "bbb")});
    r->region().programs().Install("QTBROWSE", BrowseScript);
    r->region().InstallTransaction("QT20", "QTBROWSE");
    return r;
  }

  // Runs `cmds` in one task of `t` and checks every answer; `ends` is the
  // task's last screen.
  void RunScript(TestRegion& r, TestTerminal& t, std::vector<Cmd> cmds, bool first = true,
                 const std::string& ends = "done") {
    std::vector<Answered> seen;
    g_cmds = &cmds;
    g_seen = &seen;
    if (first) {
      Start(t, "QT20");
    } else {
      t.TypeText("QT20");
      ASSERT_TRUE(t.Press(aid::kEnter));
    }
    g_cmds = nullptr;
    g_seen = nullptr;
    ASSERT_EQ(t.Message(), ends) << (r.ConsoleLines().empty() ? "" : r.ConsoleLines().back());
    ASSERT_EQ(seen.size(), cmds.size());
    for (std::size_t i = 0; i < cmds.size(); ++i) {
      const Cmd& c = cmds[i];
      const std::string what = "command " + std::to_string(i + 1) + " (reqid " +
                               std::to_string(c.reqid) + ", key " + c.key + ")";
      EXPECT_EQ(seen[i].r.resp, c.resp) << what;
      EXPECT_EQ(seen[i].r.resp2, c.resp2) << what;
      if (!c.got.empty() && c.op != Cmd::kWrite && c.op != Cmd::kRewrite) {
        EXPECT_EQ(seen[i].ridfld, c.got) << what;
      }
      if (!c.record_key.empty()) EXPECT_EQ(seen[i].record.substr(0, 4), c.record_key) << what;
    }
  }
};

TEST_F(BrowseTest, BrowseCommandsAnswerAsTheCommandInterfaceSays) {
  auto r = MakeBrowseRegion();
  std::ofstream(r->data_dir() + "/BAD.db") << "not a keyed file";
  TestTerminal t(*r);
  using C = Cmd;
  const std::string ff = "\xff\xff\xff\xff";
  RunScript(
      *r, t,
      {
          {C::kReadNext, "K010", 0, api::kInvreq, api::kResp2NoBrowse},
          {C::kStartBr, "K015"},
          {C::kStartBr, "K015", 0, api::kInvreq, api::kResp2BrowseActive},
          {C::kReadNext, "", 0, 0, 0, "K020"},
          {C::kReadNext, "", 0, 0, 0, "K030"},
          {C::kReadPrev, "", 0, 0, 0, "K020"},
          // RIDFLD changed by the program: READNEXT from the new key.
          {C::kReadNext, "K045", 0, 0, 0, "K050"},
          {C::kReadNext, "", 0, api::kEndfile, api::kResp2Endfile},
          // A second browse of the same file, after the last record.
          {C::kStartBr, ff, 1},
          {C::kReadPrev, "", 1, 0, 0, "K050"},
          {C::kReadPrev, "", 0, 0, 0, "K040"},
          // RESETBR EQUAL of a key not there: NOTFND, still started.
          {C::kResetBr, "K025", 1, api::kNotfnd, api::kResp2NotFound, {}, api::BrowseStart::kEqual},
          {C::kReadNext, "", 1, 0, 0, "K030"},
          // The task's own add is met.
          {C::kWrite, "K035"},
          {C::kReadNext, "", 1, 0, 0, "K035"},
          {C::kEndBr, "", 1},
          {C::kEndBr, "", 1, api::kInvreq, api::kResp2NoBrowse},
          {C::kReadNext, "", 1, api::kInvreq, api::kResp2NoBrowse},
          {C::kResetBr, "K010", 1, api::kInvreq, api::kResp2NoBrowse},
          // Nothing at or after the key: not started.
          {C::kStartBr, "K099", 2, api::kNotfnd, api::kResp2NotFound},
          {C::kReadNext, "", 2, api::kInvreq, api::kResp2NoBrowse},
          {C::kStartBr, "K021", 3, api::kNotfnd, api::kResp2NotFound, {}, api::BrowseStart::kEqual},
          {C::kStartBr, "K020", 3, 0, 0, {}, api::BrowseStart::kEqual},
          {C::kReadNext, "", 3, 0, 0, "K020"},
          // Lengths, and data sets that cannot be browsed.
          {C::kStartBr,
           "K01",
           4,
           api::kInvreq,
           api::kResp2KeyLength,
           {},
           api::BrowseStart::kGteq,
           kBrowseFile,
           kKeylen - 1},
          {C::kReadNext,
           "",
           0,
           api::kLengerr,
           api::kResp2ReadLength,
           {},
           api::BrowseStart::kGteq,
           kBrowseFile,
           kKeylen,
           kLrecl - 1},
          {C::kReadNext,
           "",
           0,
           api::kInvreq,
           api::kResp2KeyLength,
           {},
           api::BrowseStart::kGteq,
           kBrowseFile,
           kKeylen - 1},
          {C::kStartBr,
           "K010",
           0,
           api::kNotopen,
           api::kResp2NotOpen,
           {},
           api::BrowseStart::kGteq,
           "NOPE"},
          {C::kReadNext,
           "",
           0,
           api::kNotopen,
           api::kResp2NotOpen,
           {},
           api::BrowseStart::kGteq,
           "NOPE"},
          {C::kStartBr,
           "K010",
           0,
           api::kDisabled,
           api::kResp2Disabled,
           {},
           api::BrowseStart::kGteq,
           "BAD"},
          // Browses 0 and 3 are still open when the task ends.
      });
  // They ended with it: the next task has none.
  RunScript(*r, t, {{C::kReadNext, "K010", 0, api::kInvreq, api::kResp2NoBrowse}}, false);
  // The add was committed with the task.
  EXPECT_EQ(*r->ReadRecord(kBrowseFile, "K035"), Rec("K035", "own"));
}

TEST_F(BrowseTest, APathReadsByItsKeyAndFollowsTheBaseAcrossTasks) {
  auto r = MakeBrowseRegion();
  TestTerminal t(*r);
  using C = Cmd;
  const api::Response dupkey{api::kDupkey, api::kResp2Dupkey};
  auto read = [](const char* alternate, api::Response want, const char* key) {
    return OnPath({C::kRead,
                   alternate,
                   0,
                   want.resp,
                   want.resp2,
                   {},
                   api::BrowseStart::kGteq,
                   kBrowsePath,
                   3,
                   kLrecl,
                   key});
  };
  auto next = [](api::Response want, const char* alternate, const char* key) {
    return OnPath({C::kReadNext, "", 0, want.resp, want.resp2, alternate, api::BrowseStart::kGteq,
                   kBrowsePath, 3, kLrecl, key});
  };
  RunScript(*r, t,
            {
                // READ: the first record of the alternate key, DUPKEY when more follow.
                read("aaa", {}, "K020"),
                read("bbb", dupkey, "K010"),
                read("ccc", {}, "K040"),
                read("abc", {api::kNotfnd, api::kResp2NotFound}, ""),
                // Changes go to the base, never through the path.
                OnPath({C::kReadUpdate, "bbb", 0, api::kInvreq, api::kResp2PathRequest}),
                OnPath({C::kWrite, "K060", 0, api::kInvreq, api::kResp2PathRequest}),
                OnPath({C::kRewrite, "K010", 0, api::kInvreq, api::kResp2PathRequest}),
                OnPath({C::kDelete, "", 0, api::kInvreq, api::kResp2PathRequest}),
                {C::kStartBr,
                 "K010",
                 0,
                 api::kInvreq,
                 api::kResp2KeyLength,
                 {},
                 api::BrowseStart::kGteq,
                 kBrowsePath},
                // A browse returns every record of a key, in key order, with
                // RIDFLD the alternate key.
                OnPath({C::kStartBr, "bbb"}),
                next(dupkey, "bbb", "K010"),
                next(dupkey, "bbb", "K030"),
                next({}, "bbb", "K050"),
                next({}, "ccc", "K040"),
                next({api::kEndfile, api::kResp2Endfile}, "", ""),
                // A changed base record moves in the path within the task.
                {C::kReadUpdate, "K040"},
                {C::kRewrite, "", 0, 0, 0, Rec("K040", "aaa")},
                read("aaa", dupkey, "K020"),
            });
  // Committed with the task: the next one reads the path as it is now.
  RunScript(*r, t,
            {read("aaa", dupkey, "K020"), read("ccc", {api::kNotfnd, api::kResp2NotFound}, "")},
            false);
  // A task that ends abnormally leaves the path as it was.
  RunScript(*r, t, {{C::kWrite, "K060", 0, 0, 0, Rec("K060", "abc")}, {C::kFail, ""}}, false,
            "Transaction QT20 program QTBROWSE abend ASRA: changes backed out");
  t.TypeText("QT20");
  RunScript(*r, t,
            {read("abc", {api::kNotfnd, api::kResp2NotFound}, ""), OnPath({C::kStartBr, "aaa"}),
             next(dupkey, "aaa", "K020"), next({}, "aaa", "K040"), next(dupkey, "bbb", "K010")},
            false);
}

TEST_F(BrowseTest, StorageFailuresUnderABrowseAnswerIoerr) {
  TestRegionOptions o;
  o.fail = [](filestore::FaultyFileStore::Op op, std::string_view ds, std::string_view) {
    return op == filestore::FaultyFileStore::Op::kGet && ds == "BRWSBAD";
  };
  auto r = MakeBrowseRegion(o);
  r->CreateFile("BRWSBAD", kLrecl, kKeylen, {Rec("K010", "")});
  TestTerminal t(*r);
  using C = Cmd;
  RunScript(*r, t,
            {{C::kStartBr,
              "K010",
              0,
              api::kIoerr,
              api::kResp2Ioerr,
              {},
              api::BrowseStart::kGteq,
              "BRWSBAD"}});
  EXPECT_TRUE(Logged(*r, "STARTBR of BRWSBAD failed"));
}

TEST_F(RegionTest, ProgramsThatAreNotInstalledEndTheTaskAbnormally) {
  auto r = MakeRegion();
  r->region().InstallTransaction("QT07", "NOSUCHPG");
  TestTerminal t(*r);
  Start(t, "QT07");
  EXPECT_EQ(t.Message(), "Transaction QT07 program NOSUCHPG abend APCT: changes backed out");
  EXPECT_TRUE(Logged(*r, "program NOSUCHPG is not installed"));
}

void SaysOne(api::CommandInterface& cics) { cics.SendText("one", 3); }
void SaysTwo(api::CommandInterface& cics) { cics.SendText("two", 3); }

// Tasks find their transaction and program without a lock while the tables
// stay as they were; a change made while the region serves is what the next
// task runs, on whichever thread it runs.
TEST_F(RegionTest, TheNextTaskRunsWhatWasInstalledLast) {
  auto r = MakeRegion();
  r->region().programs().Install("QTONE", SaysOne);
  r->region().programs().Install("QTTWO", SaysTwo);
  TestTerminal t(*r);
  const struct {
    const char* what;
    std::function<void()> change;
    const char* shown;
  } steps[] = {
      {"installed", [&] { r->region().InstallTransaction("QT30", "QTONE"); }, "one"},
      {"the transaction moved to another program",
       [&] { r->region().InstallTransaction("QT30", "QTTWO"); }, "two"},
      {"the program replaced", [&] { r->region().programs().Install("QTTWO", SaysOne); }, "one"},
  };
  bool first = true;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    if (first) {
      Start(t, "QT30");
      first = false;
    } else {
      t.TypeText("QT30");
      ASSERT_TRUE(t.Press(aid::kEnter));
    }
    EXPECT_EQ(t.Text().substr(0, 3), step.shown) << t.Text();
  }
}

// LOAD of the subprogram the script names, then a call of it as the date
// service (the stand-in answers the number in the date's first 4 bytes).
void LoadAndCall(api::CommandInterface& cics) {
  using Entry = int (*)(const char*, const char*, char*);
  const auto entry = reinterpret_cast<Entry>(cics.Load(g->key));
  char result[80];
  const std::string text = "rc " + std::to_string(entry("0042      ", "M         ", result));
  cics.SendText(text.data(), text.size());
  cics.Return();
}

TEST_F(RegionTest, ProgramsLoadCalledSubprogramsByName) {
  TestRegionOptions o;
  o.library_dir = QUORVANE_TEST_FAKE_LIB_DIR;
  auto r = MakeRegion(o);
  r->region().programs().Install("QTLOAD", LoadAndCall);
  r->region().InstallTransaction("QT12", "QTLOAD");
  TestTerminal t(*r);
  script_.key = "KUCALV0R ";  // names arrive padded
  Start(t, "QT12");
  EXPECT_EQ(t.Text(), "rc 42");
  script_.key = "NOSUCHSB";
  t.TypeText("QT12");
  ASSERT_TRUE(t.Press(aid::kEnter));
  // Named on the abend line, as an XCTL to a missing program is.
  EXPECT_EQ(t.Message(),
            "Transaction QT12 program QTLOAD abend AEI0: program NOSUCHSB is not installed; "
            "changes backed out");
  EXPECT_TRUE(Logged(*r, "program NOSUCHSB is not installed: "));
  EXPECT_TRUE(Logged(*r, "libNOSUCHSB.so"));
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

// A terminal is named on the console from its first key: one that leaves
// its first screen alone (a connect flood) writes no line of the region's.
TEST_F(RegionTest, TheConsoleNamesATerminalFromItsFirstKey) {
  auto r = MakeRegion();
  std::string silent, keyed;
  {
    TestTerminal t(*r, "silent one");
    silent = t.label();
  }
  {
    TestTerminal t(*r, "keyed one");
    keyed = t.label();
    ASSERT_TRUE(t.Press(aid::kPf3));
  }
  EXPECT_FALSE(Logged(*r, silent + " ")) << "no line for a terminal without a key";
  EXPECT_TRUE(Logged(*r, keyed + " connected: keyed one"));
  EXPECT_TRUE(Logged(*r, keyed + " disconnected"));
}

// A typed id reaches the console as text: no escape sequence for the
// operator's terminal, no line of its own.
TEST_F(RegionTest, ATypedTransactionIdShowsOnTheConsoleWithoutControlCharacters) {
  auto r = MakeRegion();
  const struct {
    const char* what;
    std::string typed;
    std::string console;
  } cases[] = {
      {"an escape sequence", "\x1b[2J", "transaction ?[2J is not defined"},
      {"a line feed", "A\nB", "transaction A?B is not defined"},
      {"a C1 control sequence introducer",
       "\x9b"
       "31m",
       "transaction ?31M is not defined"},
      {"DEL and a carriage return", "\x7f\rX", "transaction ??X is not defined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestTerminal t(*r);
    ASSERT_TRUE(t.Press(aid::kPf3));
    t.TypeText(c.typed);
    ASSERT_TRUE(t.Press(aid::kEnter));
    EXPECT_TRUE(Logged(*r, c.console)) << c.console;
    for (const std::string& l : r->ConsoleLines()) {
      for (char ch : l) {
        const auto u = static_cast<unsigned char>(ch);
        ASSERT_FALSE(u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0)) << l;
      }
    }
  }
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

// The terminal's audit lines: a sign-on, then its sign-off when the
// conversation ends or returns to the transaction terminals start with, or
// its disconnect; a program's line once its change is committed, or marked
// when it is backed out. Each line names the terminal and its address.
TEST_F(RegionTest, AuditLinesFollowASignedOnTerminal) {
  struct Step {
    AuditStep step;
    const char* user = "BOSS";
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool disconnect;                 // afterwards
    std::vector<std::string> lines;  // after "audit event=", with "@" for the terminal's pairs
  } cases[] = {
      {"a change, then the conversation ends",
       {{AuditStep::kSignon}, {AuditStep::kChange}, {AuditStep::kEnd}},
       false,
       {"signon user=BOSS @ type=A",
        "add user=BOSS @ tran=QT12 program=QTAUDIT "
        "dataset=TESTFILE key=K301",
        "signoff user=BOSS @"}},
      {"a change backed out, which ends the conversation",
       {{AuditStep::kSignon}, {AuditStep::kChangeAbend}},
       false,
       {"signon user=BOSS @ type=A",
        "add user=BOSS @ tran=QT12 program=QTAUDIT dataset=TESTFILE key=K301 "
        "outcome=backed-out",
        "signoff user=BOSS @"}},
      {"back at the first transaction",
       {{AuditStep::kSignon}, {AuditStep::kStay}, {AuditStep::kToFirst}},
       false,
       {"signon user=BOSS @ type=A", "signoff user=BOSS @"}},
      {"a disconnect while signed on",
       {{AuditStep::kSignon}},
       true,
       {"signon user=BOSS @ type=A", "disconnect user=BOSS @"}},
      {"a sign-on that ends abnormally signs nobody on", {{AuditStep::kSignonAbend}}, true, {}},
      {"a second sign-on replaces the first",
       {{AuditStep::kSignon}, {AuditStep::kSignon, "AB CD"}},
       true,
       {"signon user=BOSS @ type=A", "signoff user=BOSS @", "signon user=\"AB CD\" @ type=A",
        "disconnect user=\"AB CD\" @"}},
      {"a user id with control characters",
       {{AuditStep::kSignon, "EV\nIL\x1b"}},
       true,
       {"signon user=\"EV?IL?\" @ type=A", "disconnect user=\"EV?IL?\" @"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = MakeRegion();
    script_.key = "K301";
    std::string terminal;
    {
      TestTerminal t(*r, c.what, "192.0.2.7");
      terminal = "terminal=" + t.label() + " address=192.0.2.7";
      for (std::size_t i = 0; i < c.steps.size(); ++i) {
        script_.audit_step = c.steps[i].step;
        script_.user = c.steps[i].user;
        if (i == 0) {
          Start(t, "QT12");
        } else {
          ASSERT_TRUE(t.Press(aid::kEnter));
        }
      }
      if (!c.disconnect) {
        // The conversation is over: nothing more is said when it goes.
        std::vector<std::string> lines = AuditLines(*r);
        ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
      }
    }
    std::vector<std::string> want;
    for (std::string l : c.lines) {
      l.replace(l.find('@'), 1, terminal);
      want.push_back("audit event=" + l);
    }
    EXPECT_EQ(AuditLines(*r), want);
  }
}

// A terminal that goes away while its sign-on task runs is signed off once
// the task ends: the sign-on and the disconnect both reach the console.
TEST_F(RegionTest, ATerminalGoneDuringItsSignonIsAuditedAsDisconnected) {
  auto r = MakeRegion();
  Gate release;
  script_.hold_gate = &release;
  script_.audit_step = AuditStep::kSignon;
  std::string terminal;
  {
    TestTerminal t(*r, "gone", "192.0.2.8");
    terminal = "terminal=" + t.label() + " address=192.0.2.8";
    Start(t, "QT12", /*wait=*/false);
    script_.held.Wait();
  }
  release.Open();
  std::vector<std::string> want = {"audit event=signon user=BOSS " + terminal + " type=A",
                                   "audit event=disconnect user=BOSS " + terminal};
  for (int i = 0; i < 200 && AuditLines(*r).size() < want.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(AuditLines(*r), want);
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
  Start(holder, "QT13", false);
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
