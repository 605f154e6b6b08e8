// The sign-on through the in-process terminal, on a real user security file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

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

TEST_F(SignonTest, WrongPasswordKeepsTheUserIdAndReturnsIt) {
  TestTerminal t(region_);
  t.Type("SGN-USER-ID", "ADMIN01");
  t.Type("SGN-PASSWORD", "WRONG");
  ASSERT_TRUE(t.Press(aid::kEnter));
  EXPECT_TRUE(t.Find("SGN-USER-ID")->modified);
  // The operator only corrects the password: the user id comes back anyway.
  t.Type("SGN-PASSWORD", "SECRET1");
  ASSERT_TRUE(t.Press(aid::kEnter));
  ASSERT_TRUE(Transfer(t).has_value());
  EXPECT_EQ(Transfer(t)->target, "KOSUP01R");
  // What the operator typed never reaches the console.
  for (const std::string& l : region_.ConsoleLines()) {
    EXPECT_EQ(l.find("WRONG"), std::string::npos) << l;
    EXPECT_EQ(l.find("SECRET1"), std::string::npos) << l;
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
      o.fail = [](filestore::FaultyFileStore::Op op, std::string_view ds) {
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
