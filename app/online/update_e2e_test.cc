// The card and account updates end to end: the real s3270 emulator against
// a real `quorvane region` with its sample data and the real date service.
// The regular user reaches each update from the main menu; every field rule
// answers its message with the cursor on the field; a change is checked
// with ENTER and saved with PF5; PF12 drops it; PF5 with nothing changed
// saves nothing; and a record another terminal saved between the display
// and the save is not overwritten.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/online/account/KOLDG02.h"
#include "app/online/card/KOPLS02.h"
#include "app/online/menu/KONAV01.h"
#include "app/online/signon/KOLGN00.h"
#include "app/platform/testing/region_process.h"
#include "app/platform/testing/s3270_driver.h"

namespace quorvane {
namespace {

using testing::RegionProcess;
using testing::S3270;

constexpr std::string_view kValidated = "Changes validated. Press PF5 to save or PF12 to cancel...";
constexpr std::string_view kSaved = "Changes saved...";
constexpr std::string_view kNoChange = "No change to save...";
constexpr std::string_view kChangedMeanwhile =
    "Record changed by another user. Review the values shown and save again...";

// The sample's first account and its first card (Ada Quillfeather's).
constexpr const char* kAccount = "00000010001";
constexpr const char* kCard = "9900013104278515";

std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// One s3270 terminal signed on as the sample regular user, on a screen of
// one map at a time.
class Terminal {
 public:
  explicit Terminal(const RegionProcess& region) : region_(region) {}

  void Connect() {
    ASSERT_TRUE(s3270_.Do("Connect(" + region_.address() + ")").ok) << region_.console();
    ASSERT_TRUE(s3270_.Do("Wait(10,InputField)").ok);
    Type(online::signon::kKolgn0a, "SGN-USER-ID", testing::kRegionUser);
    Type(online::signon::kKolgn0a, "SGN-PASSWORD", testing::kRegionUserPassword);
    Press("Enter()");
  }

  // From the main menu: the option, then the update's screen.
  void Choose(const char* option) {
    ASSERT_EQ(Field(online::menu::kKonav1a, "HDR-TRANID"), "KN00");
    Type(online::menu::kKonav1a, "MNU-OPTION", option);
    Press("Enter()");
  }

  static const api::FieldDef* Find(const api::MapDef& map, std::string_view name) {
    for (const api::FieldDef& f : map.fields) {
      if (f.name == name) return &f;
    }
    ADD_FAILURE() << "no field " << name;
    return nullptr;
  }

  // The operator erases the field and types `text` over it.
  void Type(const api::MapDef& map, std::string_view name, const std::string& text) {
    const api::FieldDef* f = Find(map, name);
    if (f == nullptr) return;
    ASSERT_TRUE(
        s3270_.Do("MoveCursor(" + std::to_string(f->row) + "," + std::to_string(f->col) + ")").ok);
    ASSERT_TRUE(s3270_.Do("EraseEOF()").ok);
    if (!text.empty()) ASSERT_TRUE(s3270_.Do("String(\"" + text + "\")").ok) << text;
  }

  void Press(const std::string& key) {
    ASSERT_TRUE(s3270_.Do(key).ok) << key;
    ASSERT_TRUE(s3270_.Do("Wait(5,Unlock)").ok) << key << region_.console();
  }

  std::string Field(const api::MapDef& map, std::string_view name) {
    const api::FieldDef* f = Find(map, name);
    if (f == nullptr) return {};
    std::string row = s3270_.Screen()[f->row];
    row.resize(80, ' ');
    return Trim(row.substr(f->col, f->width));
  }

  // The named field of `map` that holds the cursor, "" if none.
  std::string CursorField(const api::MapDef& map) {
    const auto [row, col] = s3270_.Cursor();
    for (const api::FieldDef& f : map.fields) {
      if (!f.name.empty() && f.row == row && col >= f.col && col < f.col + f.width) {
        return std::string(f.name);
      }
    }
    return "";
  }

 private:
  const RegionProcess& region_;
  S3270 s3270_;
};

using Keys = std::vector<std::pair<const char*, std::string>>;
const Keys kCardKeys = {{"CU-ACCT-ID", kAccount}, {"CU-CARD-NUM", kCard}};
const Keys kAccountKeys = {{"AU-ACCT-ID", kAccount}};

class UpdateE2eTest : public ::testing::Test {
 protected:
  UpdateE2eTest() : region_(std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane") {}

  void SetUp() override { ASSERT_NE(region_.port(), 0) << region_.console(); }

  // A terminal signed on, on the update chosen by `option`, showing the
  // record of the keys typed.
  std::unique_ptr<Terminal> Open(const char* option, const api::MapDef& map, const Keys& keys) {
    auto t = std::make_unique<Terminal>(region_);
    t->Connect();
    t->Choose(option);
    EXPECT_EQ(t->Field(map, "SCR-MESSAGE"), "");
    for (const auto& [field, value] : keys) t->Type(map, field, value);
    t->Press("Enter()");
    EXPECT_EQ(t->Field(map, "SCR-MESSAGE"), "Type the changes and press ENTER to check them...");
    return t;
  }
  std::unique_ptr<Terminal> OpenCard() { return Open("5", online::card::kKopls2a, kCardKeys); }
  std::unique_ptr<Terminal> OpenAccount() {
    return Open("2", online::account::kKoldg2a, kAccountKeys);
  }

  RegionProcess region_;
};

// One rule: what is typed into which field, the message and where the
// cursor goes.
struct RuleCase {
  const char* field;
  std::string typed;
  std::string message;
  const char* cursor;
};

// Each case on the record shown by `keys`: typed, ENTER, the message and
// the cursor checked, then PF12 for the stored values again. A key that
// breaks its rule leaves nothing shown: the keys are typed again then.
void CheckRules(Terminal& t, const api::MapDef& map, const Keys& keys,
                const std::vector<RuleCase>& cases) {
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " typed as '" + c.typed + "'");
    t.Type(map, c.field, c.typed);
    t.Press("Enter()");
    EXPECT_EQ(t.Field(map, "SCR-MESSAGE"), c.message);
    EXPECT_EQ(t.CursorField(map), c.cursor);
    t.Press("PF(12)");
    for (const auto& [field, value] : keys) {
      if (std::string_view(c.field) != field) continue;
      for (const auto& [f, v] : keys) t.Type(map, f, v);
      t.Press("Enter()");
    }
  }
}

TEST_F(UpdateE2eTest, CardUpdateAnswersEachRuleWithItsMessageOnItsField) {
  const api::MapDef& map = online::card::kKopls2a;
  auto t = OpenCard();
  EXPECT_EQ(t->Field(map, "HDR-TRANID"), "KC02");
  EXPECT_EQ(t->Field(map, "CU-EMBOSSED-NAME"), "ADA L. QUILLFEATHER");
  EXPECT_EQ(t->Field(map, "CU-ISSUE-DATE"), "2023-06-30");
  EXPECT_EQ(t->CursorField(map), "CU-EMBOSSED-NAME");
  const std::string only_letters =
      " may hold only letters, spaces, hyphens, apostrophes and full stops...";
  CheckRules(
      *t, map, kCardKeys,
      {
          {"CU-EMBOSSED-NAME", "", "Name can NOT be empty...", "CU-EMBOSSED-NAME"},
          {"CU-EMBOSSED-NAME", "ADA QUILLFEATHER 2", "Name" + only_letters, "CU-EMBOSSED-NAME"},
          {"CU-EMBOSSED-NAME", "ADA O'HARA-SMITH JR.", std::string(kValidated), "CU-EMBOSSED-NAME"},
          {"CU-ACTIVE-STATUS", "X", "Active Status must be Y or N...", "CU-ACTIVE-STATUS"},
          {"CU-ACTIVE-STATUS", "N", std::string(kValidated), "CU-EMBOSSED-NAME"},
          {"CU-EXPIRY-DATE", "2028-02-30", "Expiry Date is not a valid date (Datevalue error)...",
           "CU-EXPIRY-DATE"},
          {"CU-EXPIRY-DATE", "2028-6-30", "Expiry Date must be a date in the form YYYY-MM-DD...",
           "CU-EXPIRY-DATE"},
          {"CU-EXPIRY-DATE", "2023-06-29", "Expiry Date can not be before the Issue Date...",
           "CU-EXPIRY-DATE"},
          {"CU-EXPIRY-DATE", "2023-06-30", std::string(kValidated), "CU-EMBOSSED-NAME"},
          {"CU-ACCT-ID", "1234", "Account ID must be a number of 11 digits...", "CU-ACCT-ID"},
          {"CU-CARD-NUM", "99000131", "Card Number must be a number of 16 digits...",
           "CU-CARD-NUM"},
          {"CU-CARD-NUM", "9900000000000000", "Card not found...", "CU-CARD-NUM"},
          {"CU-ACCT-ID", "00000010002", "Card does not belong to this account...", "CU-ACCT-ID"},
      });
  // PF12 brought the stored card back every time: nothing was saved.
  EXPECT_EQ(t->Field(map, "CU-EMBOSSED-NAME"), "ADA L. QUILLFEATHER");
  EXPECT_EQ(t->Field(map, "CU-ACTIVE-STATUS"), "Y");
  EXPECT_EQ(t->Field(map, "CU-EXPIRY-DATE"), "2028-06-30");
}

TEST_F(UpdateE2eTest, AccountUpdateAnswersEachRuleWithItsMessageOnItsField) {
  const api::MapDef& map = online::account::kKoldg2a;
  auto t = OpenAccount();
  EXPECT_EQ(t->Field(map, "HDR-TRANID"), "KG02");
  EXPECT_EQ(t->Field(map, "AU-CREDIT-LIMIT"), "+0000012000.00");
  EXPECT_EQ(t->Field(map, "AU-CUST-ID"), "100000001");
  EXPECT_EQ(t->Field(map, "AU-FIRST-NAME"), "Ada");
  EXPECT_EQ(t->CursorField(map), "AU-ACTIVE-STATUS");
  const std::string only_letters =
      " may hold only letters, spaces, hyphens, apostrophes and full stops...";
  const std::string ok(kValidated);
  const char* first = "AU-ACTIVE-STATUS";
  CheckRules(
      *t, map, kAccountKeys,
      {
          {"AU-ACCT-ID", "123", "Account ID must be a number of 11 digits...", "AU-ACCT-ID"},
          {"AU-ACCT-ID", "00000099999", "Account not found...", "AU-ACCT-ID"},
          {"AU-ACTIVE-STATUS", "y", "Active Status must be Y or N...", "AU-ACTIVE-STATUS"},
          {"AU-ACTIVE-STATUS", "N", ok, first},
          {"AU-OPEN-DATE", "2015-13-12", "Open Date is not a valid date (Invalid month)...",
           "AU-OPEN-DATE"},
          {"AU-OPEN-DATE", "2029-01-01", "Expiry Date can not be before the Open Date...",
           "AU-EXPIRY-DATE"},
          {"AU-CREDIT-LIMIT", "12.345", "Credit Limit must be a number with at most 2 decimals...",
           "AU-CREDIT-LIMIT"},
          {"AU-CREDIT-LIMIT", "-1", "Credit Limit can not be below zero...", "AU-CREDIT-LIMIT"},
          {"AU-CREDIT-LIMIT", "2999.99", "Cash Credit Limit can not be above the Credit Limit...",
           "AU-CASH-CREDIT-LIMIT"},
          {"AU-CREDIT-LIMIT", "3000", ok, first},
          {"AU-EXPIRY-DATE", "2015-06-11", "Expiry Date can not be before the Open Date...",
           "AU-EXPIRY-DATE"},
          {"AU-EXPIRY-DATE", "2028-02-30", "Expiry Date is not a valid date (Datevalue error)...",
           "AU-EXPIRY-DATE"},
          {"AU-CASH-CREDIT-LIMIT", "12000.01",
           "Cash Credit Limit can not be above the Credit Limit...", "AU-CASH-CREDIT-LIMIT"},
          {"AU-CASH-CREDIT-LIMIT", "1.5.0",
           "Cash Credit Limit must be a number with at most 2 decimals...", "AU-CASH-CREDIT-LIMIT"},
          {"AU-REISSUE-DATE", "2023/06/30", "Reissue Date must be a date in the form YYYY-MM-DD...",
           "AU-REISSUE-DATE"},
          {"AU-REISSUE-DATE", "", "Reissue Date is not a valid date (Insufficient)...",
           "AU-REISSUE-DATE"},
          {"AU-GROUP-ID", "PLATINUM", ok, first},
          {"AU-DATE-OF-BIRTH", "2999-01-01", "Date of Birth must be before today...",
           "AU-DATE-OF-BIRTH"},
          {"AU-DATE-OF-BIRTH", "1984-02-30",
           "Date of Birth is not a valid date (Datevalue error)...", "AU-DATE-OF-BIRTH"},
          {"AU-FIRST-NAME", "", "Forename can NOT be empty...", "AU-FIRST-NAME"},
          {"AU-FIRST-NAME", "Ada2", "Forename" + only_letters, "AU-FIRST-NAME"},
          {"AU-CREDIT-SCORE", "299", "Credit Score must be a number from 300 to 850...",
           "AU-CREDIT-SCORE"},
          {"AU-CREDIT-SCORE", "851", "Credit Score must be a number from 300 to 850...",
           "AU-CREDIT-SCORE"},
          {"AU-CREDIT-SCORE", "850", ok, first},
          {"AU-MIDDLE-NAME", "L/", "Middle" + only_letters, "AU-MIDDLE-NAME"},
          {"AU-MIDDLE-NAME", "", ok, first},
          {"AU-LAST-NAME", "", "Surname can NOT be empty...", "AU-LAST-NAME"},
          {"AU-LAST-NAME", "O'Quill-Feather", ok, first},
          {"AU-ADDR-LINE-1", "", "Address Line 1 can NOT be empty...", "AU-ADDR-LINE-1"},
          {"AU-CITY", "", "City can NOT be empty...", "AU-CITY"},
          {"AU-REGION", "O1", "Region must be 2 letters...", "AU-REGION"},
          {"AU-COUNTRY", "US", "Country must be 3 letters...", "AU-COUNTRY"},
          {"AU-POSTAL-CODE", "9799", "Postal Code must be 5 to 10 digits...", "AU-POSTAL-CODE"},
          {"AU-POSTAL-CODE", "97999-1", "Postal Code must be 5 to 10 digits...", "AU-POSTAL-CODE"},
          {"AU-POSTAL-CODE", "9799912345", ok, first},
          {"AU-PHONE-1", "541-555-0101", "Phone 1 must be in the form (999) 999-9999...",
           "AU-PHONE-1"},
          {"AU-PHONE-2", "(541)555-0111", "Phone 2 must be in the form (999) 999-9999 or blank...",
           "AU-PHONE-2"},
          {"AU-PHONE-2", "", ok, first},
      });
  EXPECT_EQ(t->Field(map, "AU-CREDIT-LIMIT"), "+0000012000.00");
  EXPECT_EQ(t->Field(map, "AU-PHONE-2"), "(541) 555-0111");
}

// ENTER checks, PF5 saves; PF5 with nothing changed and PF12 save nothing;
// a PF5 with changes not checked yet checks them first.
TEST_F(UpdateE2eTest, CardUpdateSavesInTwoSteps) {
  const api::MapDef& map = online::card::kKopls2a;
  auto t = OpenCard();
  t->Press("PF(5)");
  EXPECT_EQ(t->Field(map, "SCR-MESSAGE"), kNoChange);

  t->Type(map, "CU-EMBOSSED-NAME", "ADA QUILLFEATHER");
  t->Press("Enter()");
  EXPECT_EQ(t->Field(map, "SCR-MESSAGE"), kValidated);
  t->Press("PF(12)");
  EXPECT_EQ(t->Field(map, "CU-EMBOSSED-NAME"), "ADA L. QUILLFEATHER");
  t->Press("PF(5)");
  EXPECT_EQ(t->Field(map, "SCR-MESSAGE"), kNoChange);

  // PF5 straight after typing: checked, not saved.
  t->Type(map, "CU-EMBOSSED-NAME", "ADA QUILLFEATHER");
  t->Type(map, "CU-EXPIRY-DATE", "2029-06-30");
  t->Press("PF(5)");
  EXPECT_EQ(t->Field(map, "SCR-MESSAGE"), kValidated);
  // Changed again after the check: checked again.
  t->Type(map, "CU-ACTIVE-STATUS", "N");
  t->Press("PF(5)");
  EXPECT_EQ(t->Field(map, "SCR-MESSAGE"), kValidated);
  t->Press("PF(5)");
  EXPECT_EQ(t->Field(map, "SCR-MESSAGE"), kSaved);
  EXPECT_EQ(t->Field(map, "CU-EMBOSSED-NAME"), "ADA QUILLFEATHER");
  t->Press("PF(5)");
  EXPECT_EQ(t->Field(map, "SCR-MESSAGE"), kNoChange);

  // What was saved is what another terminal finds.
  auto other = OpenCard();
  EXPECT_EQ(other->Field(map, "CU-EMBOSSED-NAME"), "ADA QUILLFEATHER");
  EXPECT_EQ(other->Field(map, "CU-ACTIVE-STATUS"), "N");
  EXPECT_EQ(other->Field(map, "CU-EXPIRY-DATE"), "2029-06-30");
  EXPECT_EQ(other->Field(map, "CU-ISSUE-DATE"), "2023-06-30");
  // PF3 back to the main menu.
  other->Press("PF(3)");
  EXPECT_EQ(other->Field(online::menu::kKonav1a, "HDR-TRANID"), "KN00");
}

TEST_F(UpdateE2eTest, AccountUpdateSavesTheAccountAndTheCustomerInTwoSteps) {
  const api::MapDef& map = online::account::kKoldg2a;
  auto t = OpenAccount();
  t->Press("PF(5)");
  EXPECT_EQ(t->Field(map, "SCR-MESSAGE"), kNoChange);
  t->Type(map, "AU-CREDIT-LIMIT", "15000");
  t->Type(map, "AU-CITY", "New Ferncastle");
  t->Press("Enter()");
  EXPECT_EQ(t->Field(map, "SCR-MESSAGE"), kValidated);
  t->Press("PF(12)");
  EXPECT_EQ(t->Field(map, "AU-CREDIT-LIMIT"), "+0000012000.00");
  EXPECT_EQ(t->Field(map, "AU-CITY"), "Ferncastle");

  t->Type(map, "AU-CREDIT-LIMIT", "15000");
  t->Type(map, "AU-CITY", "New Ferncastle");
  t->Press("Enter()");
  EXPECT_EQ(t->Field(map, "SCR-MESSAGE"), kValidated);
  t->Press("PF(5)");
  EXPECT_EQ(t->Field(map, "SCR-MESSAGE"), kSaved);
  EXPECT_EQ(t->Field(map, "AU-CREDIT-LIMIT"), "+0000015000.00");
  t->Press("PF(5)");
  EXPECT_EQ(t->Field(map, "SCR-MESSAGE"), kNoChange);

  auto other = OpenAccount();
  EXPECT_EQ(other->Field(map, "AU-CREDIT-LIMIT"), "+0000015000.00");
  EXPECT_EQ(other->Field(map, "AU-CITY"), "New Ferncastle");
  EXPECT_EQ(other->Field(map, "AU-CURR-BAL"), "+0000000934.01");
  other->Press("PF(3)");
  EXPECT_EQ(other->Field(online::menu::kKonav1a, "HDR-TRANID"), "KN00");
}

// Terminal A checks a change; B saves another change of the same record;
// A's save writes nothing and shows what B saved, and A's next save keeps
// B's change.
TEST_F(UpdateE2eTest, ACardSavedMeanwhileFromAnotherTerminalIsNotOverwritten) {
  const api::MapDef& map = online::card::kKopls2a;
  auto a = OpenCard();
  auto b = OpenCard();
  a->Type(map, "CU-EMBOSSED-NAME", "A QUILLFEATHER");
  a->Press("Enter()");
  EXPECT_EQ(a->Field(map, "SCR-MESSAGE"), kValidated);

  b->Type(map, "CU-EXPIRY-DATE", "2030-06-30");
  b->Press("Enter()");
  b->Press("PF(5)");
  EXPECT_EQ(b->Field(map, "SCR-MESSAGE"), kSaved);

  a->Press("PF(5)");
  EXPECT_EQ(a->Field(map, "SCR-MESSAGE"), kChangedMeanwhile);
  EXPECT_EQ(a->Field(map, "CU-EXPIRY-DATE"), "2030-06-30");
  EXPECT_EQ(a->Field(map, "CU-EMBOSSED-NAME"), "ADA L. QUILLFEATHER");

  a->Type(map, "CU-EMBOSSED-NAME", "A QUILLFEATHER");
  a->Press("Enter()");
  a->Press("PF(5)");
  EXPECT_EQ(a->Field(map, "SCR-MESSAGE"), kSaved);
  b->Press("PF(12)");
  EXPECT_EQ(b->Field(map, "CU-EMBOSSED-NAME"), "A QUILLFEATHER");
  EXPECT_EQ(b->Field(map, "CU-EXPIRY-DATE"), "2030-06-30");
}

// The same for the two records of the account update: B changes the
// customer, A's save of the account writes neither record.
TEST_F(UpdateE2eTest, AnAccountSavedMeanwhileFromAnotherTerminalIsNotOverwritten) {
  const api::MapDef& map = online::account::kKoldg2a;
  auto a = OpenAccount();
  auto b = OpenAccount();
  a->Type(map, "AU-CREDIT-LIMIT", "13000");
  a->Press("Enter()");
  EXPECT_EQ(a->Field(map, "SCR-MESSAGE"), kValidated);

  b->Type(map, "AU-PHONE-1", "(541) 555-0199");
  b->Press("Enter()");
  b->Press("PF(5)");
  EXPECT_EQ(b->Field(map, "SCR-MESSAGE"), kSaved);

  a->Press("PF(5)");
  EXPECT_EQ(a->Field(map, "SCR-MESSAGE"), kChangedMeanwhile);
  EXPECT_EQ(a->Field(map, "AU-PHONE-1"), "(541) 555-0199");
  EXPECT_EQ(a->Field(map, "AU-CREDIT-LIMIT"), "+0000012000.00");
  // Nothing of A's went in: B, looking again, has the old limit.
  b->Press("PF(12)");
  EXPECT_EQ(b->Field(map, "AU-CREDIT-LIMIT"), "+0000012000.00");

  a->Type(map, "AU-CREDIT-LIMIT", "13000");
  a->Press("Enter()");
  a->Press("PF(5)");
  EXPECT_EQ(a->Field(map, "SCR-MESSAGE"), kSaved);
  b->Press("PF(12)");
  EXPECT_EQ(b->Field(map, "AU-CREDIT-LIMIT"), "+0000013000.00");
  EXPECT_EQ(b->Field(map, "AU-PHONE-1"), "(541) 555-0199");
}

}  // namespace
}  // namespace quorvane
