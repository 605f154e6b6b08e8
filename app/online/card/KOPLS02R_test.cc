// The card update through the in-process terminal, on a real CARDFILE and
// the real date service: what the end-to-end walk cannot see (colours, the
// area it carries, failures of the file underneath, a stored value that
// predates a rule).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/common/card_record.h"
#include "app/online/card/KOPLS02.h"
#include "app/online/update_test.h"
#include "app/online/views_test.h"
#include "app/platform/api/aid.h"
#include "app/platform/testing/handoff.h"
#include "app/platform/testing/test_terminal.h"

namespace quorvane {
namespace {

namespace aid = api::aid;
using Kind = monitor::TaskEvent::Kind;
using testing::Handoff;
using testing::LastEvent;
using testing::TestRegion;
using testing::TestTerminal;
using views_test::Area;
using views_test::Put;
using views_test::PutBytes;

constexpr const char* kAcct = "00000010001";
constexpr const char* kCard = "9900010000000017";
constexpr const char* kOddCard = "9900010000000025";  // its stored name breaks the name rule
constexpr std::size_t kSelectionArea = 256;
constexpr std::size_t kOwnArea = 315;

std::string Card(const char* num, const char* name) {
  common::CardRecord r;
  std::memset(&r, ' ', sizeof r);
  Put(r.card_num, num);
  Put(r.card_acct_id, kAcct);
  Put(r.card_embossed_name, name);
  Put(r.card_issue_date, "2023-06-30");
  Put(r.card_expiry_date, "2028-06-30");
  Put(r.card_active_status, "Y");
  Put(r.card_filler, "NOT-SHOWN");
  return views_test::Bytes(r);
}

class CardUpdateTest : public ::testing::Test {
 protected:
  CardUpdateTest() : region_(update_test::Options()), handoff_(region_) {
    region_.region().SetClock([] { return api::LocalTime{2024, 3, 7, 14, 5, 9, 37}; });
    region_.CreateFile(
        "CARDFILE", 150, 16,
        {Card(kCard, "ADA L. QUILLFEATHER"), Card(kOddCard, "ADA QUILLFEATHER 2ND")});
  }

  // The update entered from the main menu (or with `area`), the card of
  // `card` looked up.
  void Show(TestTerminal& t, const char* card = kCard,
            std::vector<unsigned char> area = Area("KN00", "KONAV01R", "USER01")) {
    ASSERT_TRUE(Handoff::Enter(t, "KOPLS02R", std::move(area)));
    ASSERT_EQ(t.RawField("HDR-TRANID"), "KC02") << t.Text();
    if (card == nullptr) return;
    t.Type("CU-ACCT-ID", kAcct);
    t.Type("CU-CARD-NUM", card);
    ASSERT_TRUE(t.Press(aid::kEnter));
  }

  // A card list's area with its page, filters and the card chosen.
  static std::vector<unsigned char> ListArea() {
    std::vector<unsigned char> a = Area("KC00", "KOPLS00R", "USER01", kSelectionArea, 'x');
    PutBytes(a, 160, "9900010000000017990001000000002500013");  // first, last, page, more
    PutBytes(a, 197, std::string(kAcct) + kCard);
    return a;
  }

  TestRegion region_;
  Handoff handoff_;
};

TEST(CardUpdateScreenTest, FieldsStayApartOnTheScreen) {
  views_test::ExpectFieldsApart(online::card::kKopls2a);
}

// Prompts in the neutral colour, the change done in green, errors in red.
TEST_F(CardUpdateTest, MessagesHaveTheirColours) {
  TestTerminal t(region_);
  Show(t);
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "Type the changes and press ENTER to check them...");
  EXPECT_EQ(t.FieldColor("SCR-MESSAGE"), api::Color::kNeutral);
  EXPECT_EQ(t.CursorField(), "CU-EMBOSSED-NAME");
  t.Type("CU-ACTIVE-STATUS", "Q");
  ASSERT_TRUE(t.Press(aid::kEnter));
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "Active Status must be Y or N...");
  EXPECT_EQ(t.FieldColor("SCR-MESSAGE"), api::Color::kRed);
  t.Type("CU-ACTIVE-STATUS", "N");
  ASSERT_TRUE(t.Press(aid::kEnter));
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "Changes validated. Press PF5 to save or PF12 to cancel...");
  EXPECT_EQ(t.FieldColor("SCR-MESSAGE"), api::Color::kNeutral);
  ASSERT_TRUE(t.Press(aid::kPf5));
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "Changes saved...");
  EXPECT_EQ(t.FieldColor("SCR-MESSAGE"), api::Color::kGreen);
  ASSERT_TRUE(t.Press(aid::kPf5));
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "No change to save...");
  EXPECT_EQ(t.FieldColor("SCR-MESSAGE"), api::Color::kRed);
  // Only the status changed; the rest of the record, its filler included,
  // as it was.
  std::string want = Card(kCard, "ADA L. QUILLFEATHER");
  want[offsetof(common::CardRecord, card_active_status)] = 'N';
  EXPECT_EQ(region_.ReadRecord("CARDFILE", kCard), want);
}

// Only changed fields are checked: a stored name from before the rule
// does not block a change of the expiry date, and is saved as it was.
TEST_F(CardUpdateTest, AStoredValueThatBreaksARuleDoesNotBlockAnotherChange) {
  TestTerminal t(region_);
  Show(t, kOddCard);
  EXPECT_EQ(t.Field("CU-EMBOSSED-NAME"), "ADA QUILLFEATHER 2ND");
  t.Type("CU-EXPIRY-DATE", "2030-01-31");
  ASSERT_TRUE(t.Press(aid::kEnter));
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "Changes validated. Press PF5 to save or PF12 to cancel...");
  ASSERT_TRUE(t.Press(aid::kPf5));
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "Changes saved...");
  std::string want = Card(kOddCard, "ADA QUILLFEATHER 2ND");
  std::memcpy(want.data() + offsetof(common::CardRecord, card_expiry_date), "2030-01-31", 10);
  EXPECT_EQ(region_.ReadRecord("CARDFILE", kOddCard), want);
}

// The save's audit line names the card by the last four digits of its
// number and the fields changed; the whole number is never on the console.
TEST_F(CardUpdateTest, TheSaveWritesAnAuditLineWithTheCardNumberMasked) {
  const struct {
    const char* what;
    const char* card;
    std::vector<std::pair<const char*, const char*>> typed;
    const char* line;  // after the line's start
  } cases[] = {
      {"the status",
       kCard,
       {{"CU-ACTIVE-STATUS", "N"}},
       "dataset=CARDFILE key=************0017 fields=card_active_status"},
      {"the name and the expiry date",
       kOddCard,
       {{"CU-EMBOSSED-NAME", "ADA QUILLFEATHER"}, {"CU-EXPIRY-DATE", "2030-01-31"}},
       "dataset=CARDFILE key=************0025 fields=card_embossed_name,card_expiry_date"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestTerminal t(region_);
    Show(t, c.card);
    for (const auto& [field, text] : c.typed) t.Type(field, text);
    ASSERT_TRUE(t.Press(aid::kEnter));
    ASSERT_TRUE(t.Press(aid::kPf5));
    ASSERT_EQ(t.Field("SCR-MESSAGE"), "Changes saved...");
    expected.push_back(views_test::AuditLineStart(t, "update", "USER01", "KC02", "KOPLS02R") +
                       c.line);
    EXPECT_EQ(views_test::AuditLines(region_), expected);
  }
  for (const std::string& l : region_.ConsoleLines()) {
    EXPECT_EQ(l.find(kCard), std::string::npos) << l;
    EXPECT_EQ(l.find(kOddCard), std::string::npos) << l;
  }
}

// From the card list the chosen card is shown at once; PF3 goes back to
// the list with its page, selection and filters as they came.
TEST_F(CardUpdateTest, FromTheCardListAndBack) {
  region_.region().programs().Install("KOPLS00R", [](api::CommandInterface& cics) {
    constexpr std::string_view kText = "the card list";
    cics.SendText(kText.data(), kText.size());
    cics.Return();
  });
  TestTerminal t(region_);
  const std::vector<unsigned char> area = ListArea();
  Show(t, nullptr, area);
  EXPECT_EQ(t.Field("CU-EMBOSSED-NAME"), "ADA L. QUILLFEATHER");
  EXPECT_EQ(t.Field("CU-CARD-NUM"), kCard);
  EXPECT_EQ(t.CursorField(), "CU-EMBOSSED-NAME");
  ASSERT_TRUE(t.Press(aid::kPf3));
  EXPECT_EQ(t.Text(), "the card list");
  std::optional<monitor::TaskEvent> x = LastEvent(region_, t, Kind::kXctl);
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ(x->target, "KOPLS00R");
  ASSERT_EQ(x->commarea.size(), kOwnArea);
  EXPECT_EQ(views_test::Bytes(x->commarea, 0, 12), "KC02KOPLS02R");
  EXPECT_EQ(x->commarea[33], '0');
  EXPECT_EQ(views_test::Bytes(x->commarea, 34, kSelectionArea - 34),
            views_test::Bytes(area, 34, kSelectionArea - 34));
}

TEST_F(CardUpdateTest, WithoutASignedOnUserItGoesToTheSignon) {
  for (std::vector<unsigned char> area :
       {std::vector<unsigned char>{}, Area("KN00", "KONAV01R", "")}) {
    TestTerminal t(region_);
    ASSERT_TRUE(Handoff::Enter(t, "KOPLS02R", area));
    std::optional<monitor::TaskEvent> x = LastEvent(region_, t, Kind::kXctl, "KOPLS02R");
    ASSERT_TRUE(x.has_value());
    EXPECT_EQ(x->target, "KOLGN00R");
  }
}

// Another key changes nothing: the typed values stay, nothing is saved.
TEST_F(CardUpdateTest, OtherKeysAreInvalidAndChangeNothing) {
  TestTerminal t(region_);
  Show(t);
  t.Type("CU-EMBOSSED-NAME", "SOMEONE ELSE");
  for (unsigned char key : {aid::kPf4, aid::kPf7}) {
    ASSERT_TRUE(t.Press(key));
    EXPECT_EQ(t.Field("SCR-MESSAGE"), "Invalid key pressed. Please see below...");
    EXPECT_EQ(t.Field("CU-ISSUE-DATE"), "2023-06-30");
  }
  EXPECT_EQ(region_.ReadRecord("CARDFILE", kCard), Card(kCard, "ADA L. QUILLFEATHER"));
}

// A save that finds no card shown asks for the lookup first.
TEST_F(CardUpdateTest, Pf5WithoutACardShownSavesNothing) {
  TestTerminal t(region_);
  Show(t, nullptr);
  t.Type("CU-ACCT-ID", kAcct);
  t.Type("CU-CARD-NUM", kCard);
  ASSERT_TRUE(t.Press(aid::kPf5));
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "Press ENTER to look up the card first...");
  EXPECT_EQ(t.CursorField(), "CU-ACCT-ID");
}

// A REWRITE that fails writes nothing: the general message, the console
// line, the card as it was.
TEST_F(CardUpdateTest, AFailedRewriteLeavesTheCardAsItWas) {
  const update_test::RewriteFailure failure{"CARDFILE", api::Response{api::kIoerr, 120}};
  update_test::WrapProgram(region_, common::kCardUpdate, failure);
  TestTerminal t(region_);
  Show(t);
  t.Type("CU-EMBOSSED-NAME", "ADA QUILLFEATHER");
  ASSERT_TRUE(t.Press(aid::kEnter));
  ASSERT_TRUE(t.Press(aid::kPf5));
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "Unable to update Card...");
  EXPECT_TRUE(views_test::ConsoleHas(region_, "RESP:0000000017REAS:0000000120"));
  EXPECT_EQ(region_.ReadRecord("CARDFILE", kCard), Card(kCard, "ADA L. QUILLFEATHER"));
  EXPECT_EQ(views_test::AuditLines(region_), std::vector<std::string>{}) << "nothing changed";
}

}  // namespace
}  // namespace quorvane
