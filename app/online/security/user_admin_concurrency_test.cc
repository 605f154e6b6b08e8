// Two administrators at once: tasks of several terminals on the same user,
// put in a chosen order by stopping one task at its commit (still holding
// its records) and waiting until the other waits for the record; and the
// same without any ordering, many times, where the order is the region's.
#include <gtest/gtest.h>

#include "app/online/security/user_admin_test.h"

namespace quorvane::security_testing {
namespace {

constexpr const char* kAdded = "User NEW01 has been added ...";
constexpr const char* kExists = "User ID already exist...";
constexpr const char* kUpdated = "User USER01 has been updated ...";
constexpr const char* kDeleted = "User USER01 has been deleted ...";
constexpr const char* kNotFound = "User ID NOT found...";

class ConcurrencyTest : public UserAdminTest {
 protected:
  ConcurrencyTest() = default;
  explicit ConcurrencyTest(TestRegionOptions o) : UserAdminTest(std::move(o)) {}

  // An add-user screen with a new user typed, its first name `first`.
  std::unique_ptr<TestTerminal> TypedAdd(const std::string& id, const std::string& first) {
    auto t = Open("KOOPR01R", Area(160));
    t->Type("UA-FIRST-NAME", first);
    t->Type("UA-LAST-NAME", "New");
    t->Type("UA-USER-ID", id);
    t->Type("UA-PASSWORD", "NEWPW");
    t->Type("UA-USER-TYPE", "U");
    return t;
  }
  // USER01 shown on the update screen with a new last name and a password typed.
  std::unique_ptr<TestTerminal> TypedUpdate(const std::string& last = "Changed") {
    auto t = Open("KOOPR02R", Area(194, "USER01"));
    EXPECT_EQ(t->Field("SCR-MESSAGE"), "Press PF5 key to save your updates ...");
    t->Type("UA-LAST-NAME", last);
    t->Type("UA-PASSWORD", "NEWPW");
    return t;
  }
  // USER01 shown on the delete screen.
  std::unique_ptr<TestTerminal> ShownDelete() {
    auto t = Open("KOOPR03R", Area(194, "USER01"));
    EXPECT_EQ(t->Field("SCR-MESSAGE"), "Press PF5 key to delete this user ...");
    return t;
  }

  // `first` presses its key and stops at its commit, holding its records;
  // `second` presses its key and waits for one of them; then `first` goes on.
  // Both answers are taken.
  void InOrder(TestTerminal& first, unsigned char first_key, TestTerminal& second,
               unsigned char second_key) {
    region_.PauseNextCommit("USRSEC");
    first.Send(first_key);
    ASSERT_TRUE(region_.WaitCommitPaused());
    second.Send(second_key);
    ASSERT_TRUE(region_.WaitHoldWaiters(1));
    region_.ResumeCommit();
    ASSERT_TRUE(first.WaitScreen());
    ASSERT_TRUE(second.WaitScreen());
  }
};

TEST_F(ConcurrencyTest, TwoAddsOfOneIdGiveOneAddedAndOneAlreadyExists) {
  auto a = TypedAdd("NEW01", "Anna");
  auto b = TypedAdd("NEW01", "Bert");
  InOrder(*a, aid::kEnter, *b, aid::kEnter);
  EXPECT_EQ(a->Field("SCR-MESSAGE"), kAdded);
  EXPECT_EQ(b->Field("SCR-MESSAGE"), kExists);
  EXPECT_EQ(b->Field("UA-FIRST-NAME"), "Bert") << "the loser keeps what was typed";
  std::optional<std::string> stored = Stored("NEW01");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->substr(8, 4), "Anna");
  EXPECT_EQ(region_.Count("USRSEC"), KnownUsers().size() + 1);
}

TEST_F(ConcurrencyTest, AddsOfOneIdAtOnceGiveExactlyOneAdded) {
  constexpr int kTerminals = 6;
  for (int round = 0; round < 5; ++round) {
    const std::string id = "RACE" + std::to_string(round);
    std::vector<std::unique_ptr<TestTerminal>> ts;
    for (int i = 0; i < kTerminals; ++i) ts.push_back(TypedAdd(id, "T" + std::to_string(i)));
    for (auto& t : ts) t->Send(aid::kEnter);
    int added = 0, winner = -1;
    for (int i = 0; i < kTerminals; ++i) {
      ASSERT_TRUE(ts[i]->WaitScreen()) << "round " << round;
      const std::string m = ts[i]->Field("SCR-MESSAGE");
      if (m == "User " + id + " has been added ...") {
        ++added;
        winner = i;
      } else {
        EXPECT_EQ(m, kExists) << "round " << round << ", terminal " << i;
      }
    }
    ASSERT_EQ(added, 1) << "round " << round;
    std::optional<std::string> stored = Stored(id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->substr(8, 20),
              std::string("T") + std::to_string(winner) + std::string(18, ' '))
        << "the record is the one of the terminal told it was added";
  }
  EXPECT_EQ(region_.Count("USRSEC"), KnownUsers().size() + 5);
}

// An update and a delete of USER01 in flight at once, in each order.
struct UpdateDeleteCase {
  const char* what;
  bool update_first;
  const char* update_says;
};

void PrintTo(const UpdateDeleteCase& c, std::ostream* os) { *os << c.what; }

class UpdateDeleteTest : public ConcurrencyTest,
                         public ::testing::WithParamInterface<UpdateDeleteCase> {};

TEST_P(UpdateDeleteTest, EndsAsOneOfTheTwoOrders) {
  const UpdateDeleteCase& c = GetParam();
  auto u = TypedUpdate();
  auto d = ShownDelete();
  if (c.update_first) {
    InOrder(*u, aid::kPf5, *d, aid::kPf5);
  } else {
    InOrder(*d, aid::kPf5, *u, aid::kPf5);
  }
  EXPECT_EQ(u->Field("SCR-MESSAGE"), c.update_says);
  EXPECT_EQ(d->Field("SCR-MESSAGE"), kDeleted);
  // Either order ends with the user gone: an update after the delete does
  // not bring it back, a delete after the update is not undone by it.
  EXPECT_EQ(Stored("USER01"), std::nullopt);
  EXPECT_EQ(region_.Count("USRSEC"), KnownUsers().size() - 1);
}

INSTANTIATE_TEST_SUITE_P(Orders, UpdateDeleteTest,
                         ::testing::Values(UpdateDeleteCase{"update first", true, kUpdated},
                                           UpdateDeleteCase{"delete first", false, kNotFound}));

TEST_F(ConcurrencyTest, UpdateAndDeleteAtOnceNeverLoseOrResurrectTheUser) {
  auto adder = Open("KOOPR01R", Area(160));
  for (int round = 0; round < 10; ++round) {
    // USER01 back in the file, through the add screen.
    if (round > 0) {
      adder->Type("UA-FIRST-NAME", "Una");
      adder->Type("UA-LAST-NAME", "User");
      adder->Type("UA-USER-ID", "USER01");
      adder->Type("UA-PASSWORD", "USERPW12");
      adder->Type("UA-USER-TYPE", "U");
      ASSERT_TRUE(adder->Press(aid::kEnter));
      ASSERT_EQ(adder->Field("SCR-MESSAGE"), "User USER01 has been added ...");
    }
    auto u = TypedUpdate("Round" + std::to_string(round));
    auto d = ShownDelete();
    if (round % 2 == 0) {
      u->Send(aid::kPf5);
      d->Send(aid::kPf5);
    } else {
      d->Send(aid::kPf5);
      u->Send(aid::kPf5);
    }
    ASSERT_TRUE(u->WaitScreen());
    ASSERT_TRUE(d->WaitScreen());
    const std::string us = u->Field("SCR-MESSAGE");
    EXPECT_TRUE(us == kUpdated || us == kNotFound) << "round " << round << ": " << us;
    EXPECT_EQ(d->Field("SCR-MESSAGE"), kDeleted) << "round " << round;
    EXPECT_EQ(Stored("USER01"), std::nullopt)
        << "round " << round << " (update said: " << us << ")";
  }
}

TEST_F(ConcurrencyTest, AHeldUserMakesTheOtherTaskWaitForTheChange) {
  auto writer = TypedUpdate("Later");
  auto reader = Open("KOOPR02R", Area(160));
  reader->Type("UA-USER-ID", "USER01");
  InOrder(*writer, aid::kPf5, *reader, aid::kEnter);
  EXPECT_EQ(writer->Field("SCR-MESSAGE"), kUpdated);
  // The lookup asked while the save held the user, and saw the save.
  EXPECT_EQ(reader->Field("SCR-MESSAGE"), "Press PF5 key to save your updates ...");
  EXPECT_EQ(reader->Field("UA-LAST-NAME"), "Later");
}

TestRegionOptions ShortHoldWait() {
  TestRegionOptions o = Options();
  o.hold_wait = std::chrono::milliseconds(300);
  return o;
}

class HoldWaitTest : public ConcurrencyTest {
 protected:
  HoldWaitTest() : ConcurrencyTest(ShortHoldWait()) {}
};

TEST_F(HoldWaitTest, AWaitThatRunsOutEndsOnlyTheWaitingTask) {
  auto holder = TypedUpdate("Kept");
  auto waiter = ShownDelete();
  region_.PauseNextCommit("USRSEC");
  holder->Send(aid::kPf5);
  ASSERT_TRUE(region_.WaitCommitPaused());
  waiter->Send(aid::kPf5);
  ASSERT_TRUE(region_.WaitHoldWaiters(1));
  // The wait runs out while the holder still holds the user.
  ASSERT_TRUE(waiter->WaitScreen());
  EXPECT_FALSE(waiter->formatted());
  EXPECT_EQ(waiter->Message(), "Transaction KP03 program KOOPR03R abend AKCS: changes backed out");
  region_.ResumeCommit();
  ASSERT_TRUE(holder->WaitScreen());
  EXPECT_EQ(holder->Field("SCR-MESSAGE"), kUpdated);
  std::optional<std::string> stored = Stored("USER01");
  ASSERT_TRUE(stored.has_value()) << "the delete that timed out deleted nothing";
  EXPECT_EQ(stored->substr(28, 4), "Kept");

  int akcs = 0;
  for (const monitor::TaskEvent& e : region_.Events()) {
    if (e.kind == monitor::TaskEvent::Kind::kAbend) {
      ++akcs;
      EXPECT_EQ(e.terminal, waiter->label());
      EXPECT_EQ(e.abend_code, "AKCS");
    }
  }
  EXPECT_EQ(akcs, 1);
  // The holder's conversation goes on; the waiter's terminal starts afresh.
  ASSERT_TRUE(holder->Press(aid::kEnter));
  EXPECT_EQ(holder->RawField("HDR-PROGRAM"), "KOOPR02R");
  waiter->TypeText("KL00");
  ASSERT_TRUE(waiter->Press(aid::kEnter));
  EXPECT_TRUE(waiter->formatted());
  EXPECT_EQ(waiter->RawField("HDR-PROGRAM"), "KOLGN00R");
}

}  // namespace
}  // namespace quorvane::security_testing
