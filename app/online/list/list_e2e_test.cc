// The behaviour the three lists share, end to end: a real `quorvane region`
// on a data directory whose files `quorvane file load` made, driven by the
// real s3270 emulator from the sign-on through the menu's option. One table
// of cases run against each list: the first page, paging to either end and
// back, start keys between two keys and after the last, keys that are not
// numbers, the selection rule, the round trip to a selected program, and an
// empty file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/online/card/KOPLS00.h"
#include "app/online/card/KOPLS02.h"
#include "app/online/list/list_test.h"
#include "app/online/menu/KONAV01.h"
#include "app/online/menu/KOSUP01.h"
#include "app/online/online_e2e_test.h"
#include "app/online/security/KOOPR00.h"
#include "app/online/security/KOOPR03.h"
#include "app/online/signon/KOLGN00.h"
#include "app/online/transaction/KOPST00.h"
#include "app/online/transaction/KOPST01.h"
#include "app/platform/testing/process.h"
#include "app/platform/testing/region_process.h"
#include "app/platform/testing/scratch.h"

namespace quorvane::list_testing {
namespace {

namespace fs = std::filesystem;
using online_e2e::At;
using online_e2e::FieldText;
using online_e2e::S3270;

constexpr const char* kPassword = "SECRET";  // every test user's

// A key field typed as a number.
struct NumberKey {
  const char* field;
  const char* name;  // as the message names it
  int digits;
};

// A list as the operator reaches it: its screen, the menu and option that
// lead to it, its keys typed as numbers, and the screen of the program its
// selection code goes to with the field that shows the key chosen.
struct E2eList {
  const ListKind* list;
  const api::MapDef* map;
  const api::MapDef* menu_map;
  const char* option;
  std::vector<NumberKey> number_keys;
  const api::MapDef* target_map;
  const char* target_key_field;
};

const E2eList kUsers{&kUserList,
                     &online::security::kKoopr0a,
                     &online::menu::kKosup1a,
                     "1",
                     {},
                     &online::security::kKoopr3a,
                     "UA-USER-ID"};
const E2eList kTransactions{&kTransactionList,
                            &online::transaction::kKopst0a,
                            &online::menu::kKonav1a,
                            "6",
                            {{"TL-START-ID", "Tran ID", 16}},
                            &online::transaction::kKopst1a,
                            "TV-ID"};
const E2eList kCards{&kCardList,
                     &online::card::kKopls0a,
                     &online::menu::kKonav1a,
                     "3",
                     {{"CL-ACCT-FILTER", "Account ID", 11}, {"CL-CARD-FILTER", "Card Number", 16}},
                     &online::card::kKopls2a,
                     "CU-CARD-NUM"};

int Rows(const ListKind& list) { return static_cast<int>(list.rows); }
// Two and a half pages.
int Count(const ListKind& list) { return static_cast<int>(list.rows * 2 + list.rows / 2); }

std::string Quorvane() { return std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane"; }

// A region on a data directory of the test's own, and a terminal at a list.
class ListE2eTest : public ::testing::Test {
 public:
  ~ListE2eTest() override {
    t_.reset();
    region_.reset();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // A data directory with the list's file of `count` records (the card list
  // also their cross-references) and the signed-on user, loaded the way an
  // operator loads files; a region on it; a terminal signed on and at the
  // list, chosen from its menu.
  void StartAtList(const E2eList& e, int count) {
    const ListKind& list = *e.list;
    dir_ = testing::FreshTestDir("qv-list-e2e-");
    fs::create_directories(dir_ / "data");
    std::vector<std::string> records, xrefs;
    for (int n = 1; n <= count; ++n) {
      records.push_back(list.record(list.key(n)));
      xrefs.push_back(XrefRecord(list.key(n), "00000010001"));
    }
    if (&list == &kUserList) {
      Load("USRSEC", 80, 8, records);
    } else {
      Load("USRSEC", 80, 8, {UserRecord("USER01", 'U')});
      Load(list.dataset, list.lrecl, list.keylen, records);
    }
    if (&list == &kCardList) Load("XREFFILE", 50, 16, xrefs);
    region_ = std::make_unique<testing::RegionProcess>(
        testing::RegionProcessOptions{.binary = Quorvane(), .data = dir_ / "data"});
    ASSERT_NE(region_->port(), 0) << region_->console();
    ToList(e);
  }

  // A new terminal (the one before goes), signed on and at the list.
  void ToList(const E2eList& e) {
    t_ = std::make_unique<S3270>();
    ASSERT_TRUE(t_->Do("Connect(" + region_->address() + ")").ok) << region_->console();
    ASSERT_TRUE(t_->Do("Wait(10,InputField)").ok);
    Type(online::signon::kKolgn0a, "SGN-USER-ID", SignedOnUser(*e.list));
    Type(online::signon::kKolgn0a, "SGN-PASSWORD", kPassword);
    Press("Enter()");
    Type(*e.menu_map, "MNU-OPTION", e.option);
    Press("Enter()");
    ASSERT_EQ(Field(*e.map, "HDR-TRANID"), e.list->id.tranid) << online_e2e::Line(*t_);
  }

  void Type(const api::MapDef& map, std::string_view field, const std::string& text) {
    online_e2e::TypeAt(*t_, map, field, text);
  }
  void Press(const std::string& key) { online_e2e::Press(*t_, key, region_->console()); }
  std::string Field(const api::MapDef& map, std::string_view name) {
    return FieldText(*t_, map, name);
  }
  std::pair<int, int> Cursor() { return t_->Cursor(); }
  // The keys the rows show, from the top, up to the first empty row.
  std::vector<std::string> Shown(const E2eList& e) {
    return online_e2e::Rows(*t_, *e.map, e.list->key_field, Rows(*e.list));
  }

  // The page shown: its keys, its number and the message.
  void ExpectPage(const E2eList& e, int first, int last, const char* number,
                  const char* message = "") {
    const ListKind& list = *e.list;
    EXPECT_EQ(Shown(e), KeyRange(list, first, last));
    EXPECT_EQ(Field(*e.map, list.page_field), number);
    EXPECT_EQ(Field(*e.map, "SCR-MESSAGE"), message);
  }

  // The field the cursor goes to when no field is in error.
  static std::string FirstInput(const E2eList& e) {
    return e.list->start_field ? e.list->start_field : "CL-ACCT-FILTER";
  }

 private:
  void Load(const std::string& dataset, unsigned lrecl, unsigned keylen,
            const std::vector<std::string>& records) {
    const fs::path flat = dir_ / (dataset + ".flat");
    {
      std::ofstream out(flat, std::ios::binary);
      for (const std::string& r : records) out << r;
    }
    testing::ProcessResult r = testing::RunProcess(
        {.argv = {Quorvane(), "file", "load", (dir_ / "data" / (dataset + ".db")).string(),
                  "--from", flat.string(), "--lrecl", std::to_string(lrecl), "--keylen",
                  std::to_string(keylen)}});
    ASSERT_EQ(r.exit_code, 0) << r.Describe();
  }

  fs::path dir_;
  std::unique_ptr<testing::RegionProcess> region_;
  std::unique_ptr<S3270> t_;
};

class ListsE2e;

struct Case {
  const char* what;
  bool needs_start_key;
  std::function<void(ListsE2e&, const E2eList&)> run;
};

class ListsE2e : public ListE2eTest,
                 public ::testing::WithParamInterface<std::tuple<const E2eList*, Case>> {};

std::string Sel(const E2eList& e, int row) { return RowField(e.list->sel_field, row); }

const Case kCases[] = {
    {"first page", false,
     [](ListsE2e& t, const E2eList& e) {
       t.ExpectPage(e, 1, Rows(*e.list), "1");
       EXPECT_EQ(t.Cursor(), At(*e.map, ListsE2e::FirstInput(e)));
       EXPECT_EQ(t.Field(*e.map, Sel(e, 1)), "");
     }},
    {"PF8 to the end and PF7 back to the start", false,
     [](ListsE2e& t, const E2eList& e) {
       const int r = Rows(*e.list), n = Count(*e.list);
       t.Press("PF(8)");
       t.ExpectPage(e, r + 1, 2 * r, "2");
       t.Press("PF(8)");
       t.ExpectPage(e, 2 * r + 1, n, "3");
       t.Press("PF(8)");
       t.ExpectPage(e, 2 * r + 1, n, "3", "No more entries after this page...");
       t.Press("PF(7)");
       t.ExpectPage(e, r + 1, 2 * r, "2");
       t.Press("PF(7)");
       t.ExpectPage(e, 1, r, "1");
       t.Press("PF(7)");
       t.ExpectPage(e, 1, r, "1", "No more entries before this page...");
     }},
    {"a start key between two keys", true,
     [](ListsE2e& t, const E2eList& e) {
       std::string between = e.list->key(5);
       between.back() = '5';
       t.Type(*e.map, e.list->start_field, between);
       t.Press("Enter()");
       t.ExpectPage(e, 6, 5 + Rows(*e.list), "1");
       t.Press("PF(7)");
       t.ExpectPage(e, 1, Rows(*e.list), "1");
     }},
    {"a start key after the last key keeps the page", true,
     [](ListsE2e& t, const E2eList& e) {
       const int r = Rows(*e.list);
       t.Press("PF(8)");
       t.Type(*e.map, e.list->start_field, e.list->key(Count(*e.list) + 1));
       t.Press("Enter()");
       t.ExpectPage(e, r + 1, 2 * r, "2", "No entries to show...");
       EXPECT_EQ(t.Cursor(), At(*e.map, e.list->start_field));
     }},
    {"a key that is not a number of its digits", false,
     [](ListsE2e& t, const E2eList& e) {
       for (const NumberKey& k : e.number_keys) {
         SCOPED_TRACE(k.field);
         for (const std::string& typed : {std::string("12"), std::string(k.digits - 1, '0') + "x",
                                          std::string(k.digits - 1, '1') + " "}) {
           t.Type(*e.map, k.field, typed);
           t.Press("Enter()");
           EXPECT_EQ(t.Field(*e.map, "SCR-MESSAGE"), std::string(k.name) + " must be a number of " +
                                                         std::to_string(k.digits) + " digits...")
               << typed;
           EXPECT_EQ(t.Cursor(), At(*e.map, k.field)) << typed;
           // The list stays as it was.
           EXPECT_EQ(t.Shown(e), KeyRange(*e.list, 1, Rows(*e.list)));
           t.Type(*e.map, k.field, "");
         }
       }
     }},
    {"two selections", false,
     [](ListsE2e& t, const E2eList& e) {
       const std::string code(1, e.list->code);
       t.Type(*e.map, Sel(e, 2), code);
       t.Type(*e.map, Sel(e, 4), code);
       t.Press("Enter()");
       t.ExpectPage(e, 1, Rows(*e.list), "1", "Select one entry at a time...");
       EXPECT_EQ(t.Cursor(), At(*e.map, Sel(e, 2)));
       EXPECT_EQ(t.Field(*e.map, Sel(e, 2)), code);
       EXPECT_EQ(t.Field(*e.map, Sel(e, 4)), code);
     }},
    {"an unknown selection code", false,
     [](ListsE2e& t, const E2eList& e) {
       t.Type(*e.map, Sel(e, 3), "X");
       t.Press("Enter()");
       t.ExpectPage(e, 1, Rows(*e.list), "1", e.list->invalid_selection);
       EXPECT_EQ(t.Cursor(), At(*e.map, Sel(e, 3)));
     }},
    {"a selection and back with PF3 to the same page", false,
     [](ListsE2e& t, const E2eList& e) {
       const int r = Rows(*e.list);
       t.Press("PF(8)");
       t.Type(*e.map, Sel(e, 3), std::string(1, e.list->code));
       t.Press("Enter()");
       ASSERT_EQ(t.Field(*e.target_map, "HDR-PROGRAM"), e.list->target);
       EXPECT_EQ(t.Field(*e.target_map, e.target_key_field), e.list->key(r + 3));
       t.Press("PF(3)");
       ASSERT_EQ(t.Field(*e.map, "HDR-TRANID"), e.list->id.tranid);
       t.ExpectPage(e, r + 1, 2 * r, "2");
       // PF3 from the list: its menu.
       t.Press("PF(3)");
       EXPECT_EQ(t.Field(*e.menu_map, "HDR-TRANID"), e.list->menu.tranid);
     }},
};

TEST_P(ListsE2e, Case) {
  const E2eList& e = *std::get<0>(GetParam());
  const Case& c = std::get<1>(GetParam());
  if (c.needs_start_key && !e.list->start_field) GTEST_SKIP() << "the list has no start key";
  StartAtList(e, Count(*e.list));
  if (HasFatalFailure()) return;
  c.run(*this, e);
}

const E2eList* const kLists[] = {&kUsers, &kTransactions, &kCards};

// An empty file: its message on every key, never an abend. (The user list
// always holds the user signed on.)
class EmptyListE2e : public ListE2eTest, public ::testing::WithParamInterface<const E2eList*> {};

TEST_P(EmptyListE2e, ShowsNoEntriesOnEveryKey) {
  const E2eList& e = *GetParam();
  StartAtList(e, 0);
  if (HasFatalFailure()) return;
  for (const char* key : {"", "PF(8)", "PF(7)", "Enter()"}) {
    if (*key) Press(key);
    EXPECT_EQ(Shown(e), std::vector<std::string>{}) << key;
    EXPECT_EQ(Field(*e.map, "SCR-MESSAGE"), "No entries to show...") << key;
    EXPECT_EQ(Field(*e.map, e.list->page_field), "") << key;
  }
}

INSTANTIATE_TEST_SUITE_P(All, EmptyListE2e, ::testing::Values(&kTransactions, &kCards),
                         [](const auto& info) {
                           std::string n = info.param->list->name;
                           for (char& ch : n) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

INSTANTIATE_TEST_SUITE_P(All, ListsE2e,
                         ::testing::Combine(::testing::ValuesIn(kLists),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           std::string n = std::string(std::get<0>(info.param)->list->name) + "_" +
                                           std::get<1>(info.param).what;
                           for (char& ch : n) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

}  // namespace
}  // namespace quorvane::list_testing
