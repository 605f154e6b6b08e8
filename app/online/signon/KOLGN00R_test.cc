// The sign-on through the in-process terminal, on a real user security file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/common/commarea.h"
#include "app/platform/api/aid.h"
#include "app/platform/testing/test_terminal.h"

namespace quorvane {
namespace {

namespace aid = api::aid;
using testing::TestRegion;
using testing::TestRegionOptions;
using testing::TestTerminal;

std::string UserRecord(const std::string& id, const std::string& password, char type) {
  std::string r(80, ' ');
  r.replace(0, id.size(), id);
  r.replace(8, 5, "First");
  r.replace(28, 4, "Last");
  r.replace(48, password.size(), password);
  r[56] = type;
  return r;
}

std::vector<std::string> Users() {
  return {UserRecord("ADMIN01", "SECRET1", 'A'), UserRecord("USER01", "USERPW12", 'U'),
          UserRecord("OTHER01", "OTHERPW", ' '), UserRecord("ODD01", "ODDPW", 'X'),
          UserRecord("LOWPW", "lower123", 'U'),  UserRecord("FULL8", "ABCDEFGH", 'U')};
}

TestRegionOptions Options() {
  TestRegionOptions o;
  o.program_dir = QUORVANE_TEST_PROGRAM_DIR;
  return o;
}

class SignonTest : public ::testing::Test {
 protected:
  explicit SignonTest(TestRegionOptions o = Options()) : region_(std::move(o)) {
    region_.region().SetClock([] { return api::LocalTime{2024, 3, 7, 14, 5, 9, 37}; });
    region_.CreateFile("USRSEC", 80, 8, Users());
  }

  // The XCTL the sign-on made from this terminal, if any.
  std::optional<monitor::TaskEvent> Transfer(const TestTerminal& t) {
    for (const monitor::TaskEvent& e : region_.Events()) {
      if (e.terminal == t.label() && e.kind == monitor::TaskEvent::Kind::kXctl) return e;
    }
    return std::nullopt;
  }

  TestRegion region_;
};

TEST_F(SignonTest, FirstScreenIsEmptyWithCursorOnUserId) {
  TestTerminal t(region_);
  ASSERT_TRUE(t.formatted());
  EXPECT_EQ(t.CursorField(), "SGN-USER-ID");
  EXPECT_EQ(t.Field("SGN-USER-ID"), "");
  EXPECT_EQ(t.Field("SGN-PASSWORD"), "");
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "");
  EXPECT_EQ(t.Find("SGN-PASSWORD")->intensity, api::Intensity::kDark);
  EXPECT_EQ(t.Field("SGN-APPLID"), "QUORVANE");
  EXPECT_EQ(t.Field("SGN-SYSID"), "QRV1");
}

TEST_F(SignonTest, HeaderShowsTheDateAndTimeOfTheMachine) {
  TestTerminal t(region_);
  EXPECT_EQ(t.RawField("HDR-TRANID"), "KL00");
  EXPECT_EQ(t.RawField("HDR-PROGRAM"), "KOLGN00R");
  EXPECT_EQ(t.RawField("HDR-DATE"), "03/07/24");
  EXPECT_EQ(t.RawField("HDR-TIME"), "14:05:09 ");
  EXPECT_EQ(t.RawField("HDR-TITLE-1"), std::string("      Kelvarion").append(25, ' '));
  EXPECT_EQ(t.RawField("HDR-TITLE-2"), std::string("              Quorvane").append(18, ' '));
}

struct EnterCase {
  const char* what;
  const char* user_id;  // nullptr: left untouched
  const char* password;
  const char* message;  // expected on the screen; nullptr: a transfer
  const char* cursor;   // expected cursor field, or the XCTL target
};

void PrintTo(const EnterCase& c, std::ostream* os) { *os << c.what; }

class SignonEnterTest : public SignonTest, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(SignonEnterTest, EnterAnswersAsExpected) {
  const EnterCase& c = GetParam();
  TestTerminal t(region_);
  if (c.user_id) t.Type("SGN-USER-ID", c.user_id);
  if (c.password) t.Type("SGN-PASSWORD", c.password);
  ASSERT_TRUE(t.Press(aid::kEnter));
  std::optional<monitor::TaskEvent> xctl = Transfer(t);
  // A sign-on that succeeds has its audit line: the user as stored, upper case.
  std::vector<std::string> signons;
  for (const std::string& l : region_.ConsoleLines()) {
    if (l.starts_with("audit event=signon ")) signons.push_back(l);
  }
  if (c.message) {
    EXPECT_TRUE(signons.empty()) << signons.front();
  } else {
    std::string user = c.user_id;
    for (char& ch : user) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_EQ(signons.size(), 1u);
    EXPECT_TRUE(signons[0].starts_with("audit event=signon user=" + user +
                                       " terminal=" + t.label() + " address=\"\" type="))
        << signons[0];
  }
  if (c.message) {
    ASSERT_TRUE(t.formatted()) << t.Text();
    EXPECT_EQ(t.Field("SCR-MESSAGE"), c.message);
    EXPECT_EQ(t.CursorField(), c.cursor);
    EXPECT_FALSE(xctl.has_value());
    // The fields go out as they were received, not upper-cased.
    if (c.user_id) {
      EXPECT_EQ(t.RawField("SGN-USER-ID").substr(0, std::strlen(c.user_id)), c.user_id);
    }
    return;
  }
  ASSERT_TRUE(xctl.has_value());
  EXPECT_EQ(xctl->target, c.cursor);
  // The menu answers with its screen.
  ASSERT_TRUE(t.formatted()) << t.Text();
  EXPECT_EQ(t.RawField("HDR-PROGRAM"), c.cursor);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignonEnterTest,
    ::testing::Values(
        EnterCase{"both empty", nullptr, nullptr, "Please enter User ID ...", "SGN-USER-ID"},
        EnterCase{"user id spaces", "        ", "SECRET1", "Please enter User ID ...",
                  "SGN-USER-ID"},
        EnterCase{"password empty", "ADMIN01", nullptr, "Please enter Password ...",
                  "SGN-PASSWORD"},
        EnterCase{"password spaces", "ADMIN01", "   ", "Please enter Password ...", "SGN-PASSWORD"},
        EnterCase{"unknown user", "NOBODY", "X", "User not found. Try again ...", "SGN-USER-ID"},
        EnterCase{"leading space is data", " ADMIN01", "SECRET1", "User not found. Try again ...",
                  "SGN-USER-ID"},
        EnterCase{"wrong password", "ADMIN01", "WRONG", "Wrong Password. Try again ...",
                  "SGN-PASSWORD"},
        EnterCase{"stored lower case never matches", "LOWPW", "lower123",
                  "Wrong Password. Try again ...", "SGN-PASSWORD"},
        EnterCase{"password compared on all 8", "FULL8", "ABCDEFG", "Wrong Password. Try again ...",
                  "SGN-PASSWORD"},
        EnterCase{"admin goes to the administration menu", "ADMIN01", "SECRET1", nullptr,
                  "KOSUP01R"},
        EnterCase{"lower case id and password are upper-cased", "admin01", "secret1", nullptr,
                  "KOSUP01R"},
        EnterCase{"regular user goes to the main menu", "USER01", "USERPW12", nullptr, "KONAV01R"},
        EnterCase{"type space goes to the main menu", "OTHER01", "otherpw", nullptr, "KONAV01R"},
        EnterCase{"any other type goes to the main menu", "ODD01", "ODDPW", nullptr, "KONAV01R"},
        EnterCase{"all 8 characters", "full8", "abcdefgh", nullptr, "KONAV01R"}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST_F(SignonTest, SuccessfulSignonPassesTheConversationArea) {
  TestTerminal t(region_);
  t.Type("SGN-USER-ID", "admin01");
  t.Type("SGN-PASSWORD", "secret1");
  ASSERT_TRUE(t.Press(aid::kEnter));
  std::optional<monitor::TaskEvent> xctl = Transfer(t);
  ASSERT_TRUE(xctl.has_value());
  ASSERT_EQ(xctl->commarea.size(), 160u);
  std::vector<unsigned char> want(160, 0);
  std::memcpy(want.data(), "KL00KOLGN00R", 12);
  std::memcpy(want.data() + 24, "ADMIN01 A0", 10);
  EXPECT_EQ(xctl->commarea, want);
}

TEST_F(SignonTest, WrongPasswordKeepsTheUserIdAndSendsThePasswordFieldEmpty) {
  TestTerminal t(region_);
  t.Type("SGN-USER-ID", "admin01");
  t.Type("SGN-PASSWORD", "WRONG");
  ASSERT_TRUE(t.Press(aid::kEnter));
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "Wrong Password. Try again ...");
  EXPECT_EQ(t.CursorField(), "SGN-PASSWORD");
  EXPECT_EQ(t.RawField("SGN-USER-ID"), "admin01 ");
  EXPECT_TRUE(t.Find("SGN-USER-ID")->modified);
  // What was typed as the password does not come back, not even hidden.
  EXPECT_EQ(t.RawField("SGN-PASSWORD"), std::string(8, '\0'));
  EXPECT_FALSE(t.Find("SGN-PASSWORD")->modified);
  // The operator only types the password again: the user id comes back anyway.
  t.Type("SGN-PASSWORD", "SECRET1");
  ASSERT_TRUE(t.Press(aid::kEnter));
  ASSERT_TRUE(Transfer(t).has_value());
  EXPECT_EQ(Transfer(t)->target, "KOSUP01R");
  // What the operator typed as a password never reaches the console.
  for (const std::string& l : region_.ConsoleLines()) {
    EXPECT_EQ(l.find("WRONG"), std::string::npos) << l;
    EXPECT_EQ(l.find("SECRET1"), std::string::npos) << l;
  }
}

// Every screen the sign-on sends carries an empty password field, whatever
// the answer.
TEST_F(SignonTest, ThePasswordFieldGoesOutEmptyOnEveryAnswer) {
  const struct {
    const char* user_id;
    unsigned char key;
  } cases[] = {{"", aid::kEnter},
               {"NOBODY", aid::kEnter},
               {"ADMIN01", aid::kEnter},
               {"ADMIN01", aid::kPf1},
               {"ADMIN01", aid::kClear}};
  for (const auto& c : cases) {
    TestTerminal t(region_);
    if (*c.user_id) t.Type("SGN-USER-ID", c.user_id);
    t.Type("SGN-PASSWORD", "TYPED99");
    ASSERT_TRUE(t.Press(c.key));
    ASSERT_TRUE(t.formatted()) << c.user_id;
    EXPECT_EQ(t.RawField("SGN-PASSWORD"), std::string(8, '\0')) << c.user_id << " " << int(c.key);
  }
}

// A refused sign-on gets one console line: the reason, the upper-case user
// id, the terminal and its client address; never the password. Nothing else
// the sign-on answers writes a line.
TEST_F(SignonTest, RefusedSignonsAreOnTheConsole) {
  const struct {
    const char* user_id;
    const char* password;
    const char* line;  // expected after "KL00 <terminal> 192.0.2.5 "; nullptr: none
  } cases[] = {
      {"admin01", "WRONGPW", "Sign-on failed: wrong password, user ADMIN01"},
      {"nobody", "GUESS1", "Sign-on failed: user not found, user NOBODY"},
      // A control character typed into the user id does not start a line.
      {"x\ny", "GUESS2", "Sign-on failed: user not found, user X?Y"},
      {"admin01", "", nullptr},
      {"admin01", "secret1", nullptr},
  };
  for (const auto& c : cases) {
    TestTerminal t(region_, "test terminal", "192.0.2.5");
    t.Type("SGN-USER-ID", c.user_id);
    if (*c.password) t.Type("SGN-PASSWORD", c.password);
    const std::size_t before = region_.ConsoleLines().size();
    ASSERT_TRUE(t.Press(aid::kEnter));
    std::vector<std::string> lines = region_.ConsoleLines();
    std::vector<std::string> failures;
    for (std::size_t i = before; i < lines.size(); ++i) {
      if (lines[i].find("Sign-on failed") != std::string::npos) failures.push_back(lines[i]);
      if (*c.password) EXPECT_EQ(lines[i].find(c.password), std::string::npos) << lines[i];
    }
    if (!c.line) {
      EXPECT_TRUE(failures.empty()) << c.user_id << ": " << failures.front();
      continue;
    }
    ASSERT_EQ(failures.size(), 1u) << c.user_id;
    EXPECT_EQ(failures[0], "KL00 " + t.label() + " 192.0.2.5 " + c.line);
  }
}

TEST_F(SignonTest, KeysOtherThanEnterAndPf3AreInvalid) {
  for (unsigned char key : {aid::kClear, aid::kPa1, aid::kPf1, aid::kPf12, aid::kPf22}) {
    TestTerminal t(region_);
    t.Type("SGN-USER-ID", "ADMIN01");
    ASSERT_TRUE(t.Press(key));
    ASSERT_TRUE(t.formatted());
    EXPECT_EQ(t.Field("SCR-MESSAGE"), "Invalid key pressed. Please see below...") << int(key);
    EXPECT_EQ(t.Field("SGN-USER-ID"), "") << int(key);
    EXPECT_EQ(t.Field("SGN-PASSWORD"), "") << int(key);
  }
}

TEST_F(SignonTest, Pf3EndsTheConversationWithTheFarewell) {
  TestTerminal t(region_);
  ASSERT_TRUE(t.Press(aid::kPf3));
  ASSERT_FALSE(t.formatted());
  EXPECT_EQ(t.Text(), "Thank you for using Quorvane application...");
  // Nothing is pending: the next input names the transaction.
  t.TypeText("kl00");
  ASSERT_TRUE(t.Press(aid::kEnter));
  ASSERT_TRUE(t.formatted());
  EXPECT_EQ(t.RawField("HDR-TRANID"), "KL00");
  ASSERT_TRUE(t.Press(aid::kPf3));
  t.TypeText("ZZ99 more");
  ASSERT_TRUE(t.Press(aid::kEnter));
  EXPECT_EQ(t.Text(), "Transaction 'ZZ99' is not recognized.");
}

// The sign-on entered by a transfer that passes an area acts on the key at once.
void TransferToSignon(api::CommandInterface& cics) {
  char area[160] = {};
  cics.Xctl("KOLGN00R", area, sizeof area);
}

TEST_F(SignonTest, EnteredWithAnAreaItActsOnTheCurrentKey) {
  region_.region().programs().Install("QTXFER", TransferToSignon);
  region_.region().InstallTransaction("QX01", "QTXFER");
  TestTerminal t(region_);
  ASSERT_TRUE(t.Press(aid::kPf3));
  t.TypeText("QX01");
  ASSERT_TRUE(t.Press(aid::kEnter));
  // ENTER with nothing received: the user id is empty.
  ASSERT_TRUE(t.formatted());
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "Please enter User ID ...");
}

// Password guessing: a region whose steady clock moves only when the test
// moves it, one worker, and answers slowed after two failures in a row.
TestRegionOptions Guarded() {
  TestRegionOptions o = Options();
  o.workers = 1;
  o.manual_clock = true;
  o.signon_guard.free_failures = 2;
  o.signon_guard.window = std::chrono::seconds(60);
  o.signon_guard.first_delay = std::chrono::seconds(1);
  o.signon_guard.max_delay = std::chrono::seconds(4);
  return o;
}

class SignonGuessingTest : public SignonTest {
 protected:
  SignonGuessingTest() : SignonTest(Guarded()) {}

  static void Guess(TestTerminal& t, const char* password) {
    t.Type("SGN-USER-ID", "ADMIN01");
    t.Type("SGN-PASSWORD", password);
    t.Send(aid::kEnter);
  }

  // Polls until `done` holds; false after 20 seconds.
  static bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  // The waits the region put on the terminal's answers so far.
  std::vector<std::chrono::milliseconds> Delays(const TestTerminal& t) {
    std::vector<std::chrono::milliseconds> d;
    for (const monitor::TaskEvent& e : region_.Events()) {
      if (e.terminal == t.label() && e.kind == monitor::TaskEvent::Kind::kDelayed) {
        d.push_back(e.delay);
      }
    }
    return d;
  }
  // Until the terminal's `n`-th answer is held back.
  bool WaitDelayed(const TestTerminal& t, std::size_t n) {
    return WaitFor([&] { return Delays(t).size() >= n; });
  }

  bool Logged(const std::string& part) {
    for (const std::string& l : region_.ConsoleLines()) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(SignonGuessingTest, AGuessingAddressWaitsWhileOthersAreServed) {
  TestTerminal guesser(region_, "guesser", "192.0.2.66");
  TestTerminal beside(region_, "beside the guesser", "192.0.2.66");
  TestTerminal other(region_, "other", "192.0.2.7");
  for (const char* pw : {"GUESS1", "GUESS2"}) {
    Guess(guesser, pw);
    ASSERT_TRUE(guesser.WaitScreen()) << "the free failures are answered at once";
  }
  Guess(guesser, "GUESS3");
  ASSERT_TRUE(WaitDelayed(guesser, 1));
  EXPECT_EQ(Delays(guesser).back(), std::chrono::seconds(1));

  // Another address signs on while the guesser's answer waits, on the one
  // worker: the wait holds no thread.
  other.Type("SGN-USER-ID", "USER01");
  other.Type("SGN-PASSWORD", "USERPW12");
  ASSERT_TRUE(other.Press(aid::kEnter));
  ASSERT_TRUE(Transfer(other).has_value());
  EXPECT_EQ(Transfer(other)->target, "KONAV01R");
  EXPECT_FALSE(guesser.HasScreen());
  EXPECT_TRUE(
      Logged("region 192.0.2.66: 3 failed sign-ons in a row; its sign-on answers wait 1 s"));

  // A right password from the guessing address takes its turn as a wrong one
  // would, one step after the answer waiting before it, so that the answer's
  // time does not tell which it was.
  beside.Type("SGN-USER-ID", "USER01");
  beside.Type("SGN-PASSWORD", "USERPW12");
  beside.Send(aid::kEnter);
  ASSERT_TRUE(WaitDelayed(beside, 1));
  EXPECT_EQ(Delays(beside).back(), std::chrono::seconds(2));
  ASSERT_TRUE(Transfer(beside).has_value());
  EXPECT_FALSE(beside.HasScreen());

  region_.AdvanceClock(std::chrono::seconds(1));
  ASSERT_TRUE(guesser.WaitScreen());
  EXPECT_EQ(guesser.Field("SCR-MESSAGE"), "Wrong Password. Try again ...");
  region_.AdvanceClock(std::chrono::seconds(1));
  ASSERT_TRUE(beside.WaitScreen());

  // The next failure waits twice as long, and the other address is still
  // answered at once meanwhile.
  Guess(guesser, "GUESS4");
  ASSERT_TRUE(WaitDelayed(guesser, 2));
  EXPECT_EQ(Delays(guesser).back(), std::chrono::seconds(2));
  region_.AdvanceClock(std::chrono::seconds(1));
  TestTerminal other_again(region_, "other again", "192.0.2.7");  // its first screen at once
  EXPECT_EQ(other_again.RawField("HDR-TRANID"), "KL00");
  EXPECT_FALSE(guesser.HasScreen());
  region_.AdvanceClock(std::chrono::seconds(1));
  ASSERT_TRUE(guesser.WaitScreen());

  // A quiet minute ends the run: the next failure is answered at once.
  region_.AdvanceClock(std::chrono::seconds(61));
  Guess(guesser, "GUESS5");
  ASSERT_TRUE(guesser.WaitScreen());
  EXPECT_EQ(guesser.Field("SCR-MESSAGE"), "Wrong Password. Try again ...");
  EXPECT_EQ(Delays(guesser).size(), 2u);
  EXPECT_TRUE(Delays(other).empty());
  EXPECT_TRUE(Delays(other_again).empty());
}

// Guessing on several connections at once from one address is no faster
// than on one: once slowed, its answers go out one per step of the
// slow-down, whichever connection they are for.
TEST_F(SignonGuessingTest, ParallelGuessesFromOneAddressGetOneAnswerPerStep) {
  TestTerminal first(region_, "first guesser", "192.0.2.66");
  for (const char* pw : {"GUESS1", "GUESS2"}) {
    Guess(first, pw);
    ASSERT_TRUE(first.WaitScreen()) << "the free failures are answered at once";
  }
  std::vector<std::unique_ptr<TestTerminal>> guessers;
  for (int i = 0; i < 4; ++i) {
    guessers.push_back(std::make_unique<TestTerminal>(region_, "guesser", "192.0.2.66"));
  }
  for (auto& g : guessers) {
    Guess(*g, "GUESS");
    ASSERT_TRUE(WaitDelayed(*g, 1));
  }
  // Steps of 1, 2, 4 and 4 s (the cap), one after the other.
  std::vector<long> waits;
  for (auto& g : guessers) {
    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(Delays(*g).back()).count());
  }
  std::sort(waits.begin(), waits.end());
  EXPECT_EQ(waits, (std::vector<long>{1, 3, 7, 11}));
  // The clock moved a second at a time: never two answers in one step.
  std::size_t answered = 0;
  for (int second = 1; second <= 11; ++second) {
    region_.AdvanceClock(std::chrono::seconds(1));
    const bool due = second == 1 || second == 3 || second == 7 || second == 11;
    if (due) {
      ASSERT_TRUE(WaitFor([&] {
        std::size_t n = 0;
        for (auto& g : guessers) n += g->HasScreen();
        return n == answered + 1;
      })) << "second "
          << second;
      ++answered;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a second answer would be here
    std::size_t n = 0;
    for (auto& g : guessers) n += g->HasScreen();
    EXPECT_EQ(n, answered) << "second " << second;
  }
}

// A region stops at once with answers still waiting; their terminals gone.
TEST(SignonGuessingStopTest, TheRegionStopsWithAnswersWaiting) {
  TestRegion region(Guarded());
  region.CreateFile("USRSEC", 80, 8, Users());
  for (int i = 0; i < 3; ++i) {
    TestTerminal guesser(region, "guesser", "192.0.2.66");
    guesser.Type("SGN-USER-ID", "NOBODY");
    guesser.Type("SGN-PASSWORD", "X");
    if (i < 2) {
      ASSERT_TRUE(guesser.Press(aid::kEnter));
    } else {
      guesser.Send(aid::kEnter);
    }
  }
  // The manual clock never moves: only the stop lets the waiting answers go.
}

TEST(SignonFailureTest, ReadFailuresGiveUnableToVerify) {
  struct Case {
    const char* what;
    bool fail_reads;
    const char* file;  // "ok", "missing", "garbage"
  } cases[] = {{"read error", true, "ok"},
               {"no file", false, "missing"},
               {"not a keyed file", false, "garbage"}};
  for (const Case& c : cases) {
    TestRegionOptions o = Options();
    if (c.fail_reads) {
      o.fail = [](filestore::FaultyFileStore::Op op, std::string_view ds, std::string_view) {
        return op == filestore::FaultyFileStore::Op::kGet && ds == "USRSEC";
      };
    }
    TestRegion region(o);
    if (std::string(c.file) == "ok") region.CreateFile("USRSEC", 80, 8, Users());
    if (std::string(c.file) == "garbage") {
      std::ofstream(region.data_dir() + "/USRSEC.db") << "not a database, just text\n";
    }
    TestTerminal t(region);
    t.Type("SGN-USER-ID", "ADMIN01");
    t.Type("SGN-PASSWORD", "SECRET1");
    ASSERT_TRUE(t.Press(aid::kEnter)) << c.what;
    ASSERT_TRUE(t.formatted()) << c.what;
    EXPECT_EQ(t.Field("SCR-MESSAGE"), "Unable to verify the User ...") << c.what;
    EXPECT_EQ(t.CursorField(), "SGN-USER-ID") << c.what;
  }
}

}  // namespace
}  // namespace quorvane
