// A user administration task that ends abnormally after its WRITE, REWRITE
// or DELETE leaves the user security file as it was.
#include <gtest/gtest.h>

#include "app/online/security/user_admin_test.h"

namespace quorvane::security_testing {
namespace {

// Runs one parameterized test over add, update and delete, each with two ways of failing after the
// file change. A case opens its program through a wrapper, notes the stored record, types its
// fields and presses its key, so the change is made by a task that then abends. The record noted
// beforehand is the yardstick: the file must match it afterwards, and a second terminal must be
// able to reach the same user.
struct BackoutCase {
  const char* what;
  const char* program;
  const char* transid;
  std::vector<unsigned char> area;
  // Typed before the key.
  std::vector<std::pair<const char*, const char*>> typed;
  unsigned char key;
  const char* key_id;  // the record the task changed
  const char* abend;   // ASRA: the screen after the change fails; AFCR: the commit fails
};

// GoogleTest finds this by argument-dependent lookup and prints the case's description instead of
// its raw bytes.
void PrintTo(const BackoutCase& c, std::ostream* os) { *os << c.what; }

const std::vector<std::pair<const char*, const char*>> kNewUser = {{"UA-FIRST-NAME", "Nora"},
                                                                   {"UA-LAST-NAME", "New"},
                                                                   {"UA-USER-ID", "NEW01"},
                                                                   {"UA-PASSWORD", "NEWPW"},
                                                                   {"UA-USER-TYPE", "U"}};
const std::vector<std::pair<const char*, const char*>> kChange = {{"UA-LAST-NAME", "Changed"},
                                                                  {"UA-PASSWORD", "CHANGED"}};

class BackoutTest : public UserAdminTest, public ::testing::WithParamInterface<BackoutCase> {
 protected:
  // GoogleTest sets the parameter before it constructs the fixture, so GetParam() already works
  // here. Commit failures are chosen now because they come from the region's options; the ASRA
  // cases keep the ordinary options and arm the plan later.
  BackoutTest()
      : UserAdminTest(std::string(GetParam().abend) == "AFCR" ? FailingCommits() : Options()) {}
};

TEST_P(BackoutTest, AnAbnormalEndAfterTheChangeLeavesTheFileAsItWas) {
  const BackoutCase& c = GetParam();
  Interposer::Plan& plan = Wrap(c.program, c.transid);
  auto t = Open("QWRAP", c.area);
  ASSERT_TRUE(t->formatted()) << t->Text();
  // Empty for NEW01, which is not in the file yet, and the full record for USER01; one comparison
  // afterwards thus covers a withdrawn add as well as a restored update or delete.
  const std::optional<std::string> before = Stored(c.key_id);
  // Stays false for AFCR, so the send does not fail first and hide the failing commit.
  plan.fail_send_after_change = std::string(c.abend) == "ASRA";
  for (auto [field, value] : c.typed) t->Type(field, value);
  ASSERT_TRUE(t->Press(c.key));

  EXPECT_FALSE(t->formatted());
  EXPECT_NE(t->Text().find(std::string("abend ") + c.abend), std::string::npos) << t->Text();
  EXPECT_NE(t->Text().find("changes backed out"), std::string::npos) << t->Text();
  EXPECT_EQ(Stored(c.key_id), before);
  // Catches a record left under some other key, which comparing key_id alone would miss.
  EXPECT_EQ(region_.Count("USRSEC"), KnownUsers().size());

  // The hold went with the task: another terminal can change the user.
  auto other = Open("KOOPR03R", Area(194, c.key_id));
  // The delete screen's lookup reads for update, so a hold left behind would keep this screen from
  // appearing.
  ASSERT_TRUE(other->formatted()) << other->Text();
  EXPECT_EQ(other->Field("SCR-MESSAGE"),
            before ? "Press PF5 key to delete this user ..." : "User ID NOT found...");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackoutTest,
    ::testing::Values(BackoutCase{"add, then the screen fails", "KOOPR01R", "KP01", Area(160),
                                  kNewUser, aid::kEnter, "NEW01", "ASRA"},
                      BackoutCase{"update, then the screen fails", "KOOPR02R", "KP02",
                                  Area(194, "USER01"), kChange, aid::kPf5, "USER01", "ASRA"},
                      BackoutCase{"delete, then the screen fails",
                                  "KOOPR03R",
                                  "KP03",
                                  Area(194, "USER01"),
                                  {},
                                  aid::kPf5,
                                  "USER01",
                                  "ASRA"},
                      BackoutCase{"add, then the commit fails", "KOOPR01R", "KP01", Area(160),
                                  kNewUser, aid::kEnter, "NEW01", "AFCR"},
                      BackoutCase{"update, then the commit fails", "KOOPR02R", "KP02",
                                  Area(194, "USER01"), kChange, aid::kPf5, "USER01", "AFCR"},
                      BackoutCase{"delete, then the commit fails",
                                  "KOOPR03R",
                                  "KP03",
                                  Area(194, "USER01"),
                                  {},
                                  aid::kPf5,
                                  "USER01",
                                  "AFCR"}));

}  // namespace
}  // namespace quorvane::security_testing
