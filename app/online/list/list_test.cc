// The behaviour the three lists share, one table of cases run against each
// of them through the in-process terminal on real files: the first page,
// paging to either end and back, start keys, an empty file, the selection
// rule, the round trip to a selected program, and records deleted between
// interactions.
#include "app/online/list/list_test.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvane::list_testing {
namespace {

namespace aid = api::aid;

// A test file of two and a half pages.
int Count(const ListKind& list) { return static_cast<int>(list.rows * 2 + list.rows / 2); }
int Rows(const ListKind& list) { return static_cast<int>(list.rows); }

// The field the cursor goes to when no field is in error.
std::string FirstInput(const ListKind& list) {
  return list.start_field ? list.start_field : "CL-ACCT-FILTER";
}

class Lists;

struct Case {
  const char* what;
  bool needs_start_key;
  bool may_be_empty;  // the user list never is: the signed-on administrator is in it
  std::function<void(Lists&, TestTerminal&, const ListKind&)> run;
};

class Lists : public ListTest,
              public ::testing::WithParamInterface<std::tuple<const ListKind*, Case>> {
 public:
  // What the cases use.
  using ListTest::deleter_;
  using ListTest::Enter;
  using ListTest::LastReturn;
  using ListTest::LastTransfer;
  using ListTest::region_;
};

// The page shown: its keys, its number, the message, the cursor.
void ExpectPage(const TestTerminal& t, const ListKind& list, int first, int last,
                const char* number, const char* message = "") {
  EXPECT_EQ(ShownKeys(t, list), KeyRange(list, first, last));
  EXPECT_EQ(t.Field(list.page_field), number);
  EXPECT_EQ(t.Field("SCR-MESSAGE"), message);
}

// The page state the list returned with.
void ExpectState(Lists& test, const TestTerminal& t, const ListKind& list, int first, int last,
                 const char* number, char more) {
  std::optional<monitor::TaskEvent> r = test.LastReturn(t);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->target, list.id.tranid);
  ASSERT_EQ(r->commarea.size(), list.area_length);
  const std::size_t k = list.keylen;
  EXPECT_EQ(Text(r->commarea, 160, k), list.key(first));
  EXPECT_EQ(Text(r->commarea, 160 + k, k), list.key(last));
  EXPECT_EQ(Text(r->commarea, 160 + 2 * k, 4), number);
  EXPECT_EQ(r->commarea[160 + 2 * k + 4], more);
}

const Case kCases[] = {
    {"first page", false, true,
     [](Lists& test, TestTerminal& t, const ListKind& list) {
       ExpectPage(t, list, 1, Rows(list), "1");
       EXPECT_EQ(t.CursorField(), FirstInput(list));
       ExpectState(test, t, list, 1, Rows(list), "0001", 'Y');
       // The selection fields are empty and nothing else is typed.
       EXPECT_EQ(t.Field(RowField(list.sel_field, 1)), "");
     }},
    {"PF8 to the end and PF7 back to the start", false, true,
     [](Lists& test, TestTerminal& t, const ListKind& list) {
       const int r = Rows(list), n = Count(list);
       ASSERT_TRUE(t.Press(aid::kPf8));
       ExpectPage(t, list, r + 1, 2 * r, "2");
       ASSERT_TRUE(t.Press(aid::kPf8));
       ExpectPage(t, list, 2 * r + 1, n, "3");
       ExpectState(test, t, list, 2 * r + 1, n, "0003", 'N');
       ASSERT_TRUE(t.Press(aid::kPf8));
       ExpectPage(t, list, 2 * r + 1, n, "3", "No more entries after this page...");
       EXPECT_EQ(t.FieldColor("SCR-MESSAGE"), api::Color::kNeutral);
       ASSERT_TRUE(t.Press(aid::kPf7));
       ExpectPage(t, list, r + 1, 2 * r, "2");
       ExpectState(test, t, list, r + 1, 2 * r, "0002", 'Y');
       ASSERT_TRUE(t.Press(aid::kPf7));
       ExpectPage(t, list, 1, r, "1");
       ASSERT_TRUE(t.Press(aid::kPf7));
       ExpectPage(t, list, 1, r, "1", "No more entries before this page...");
       EXPECT_EQ(t.FieldColor("SCR-MESSAGE"), api::Color::kNeutral);
     }},
    {"a start key between two keys", true, true,
     [](Lists&, TestTerminal& t, const ListKind& list) {
       std::string between = list.key(5);
       between.back() = '5';
       t.Type(list.start_field, between);
       ASSERT_TRUE(t.Press(aid::kEnter));
       ExpectPage(t, list, 6, 5 + Rows(list), "1");
       EXPECT_EQ(t.Field(list.start_field), "");
       // Fewer than a page before it: PF7 shows the first page.
       ASSERT_TRUE(t.Press(aid::kPf7));
       ExpectPage(t, list, 1, Rows(list), "1");
       // The first key itself starts the page at it.
       t.Type(list.start_field, list.key(3));
       ASSERT_TRUE(t.Press(aid::kEnter));
       ExpectPage(t, list, 3, 2 + Rows(list), "1");
     }},
    {"a start key after the last key keeps the page", true, true,
     [](Lists&, TestTerminal& t, const ListKind& list) {
       const int r = Rows(list);
       ASSERT_TRUE(t.Press(aid::kPf8));
       t.Type(list.start_field, list.key(Count(list) + 1));
       ASSERT_TRUE(t.Press(aid::kEnter));
       ExpectPage(t, list, r + 1, 2 * r, "2", "No entries to show...");
       EXPECT_EQ(t.CursorField(), list.start_field);
       EXPECT_EQ(t.Field(list.start_field), list.key(Count(list) + 1));
     }},
    {"two selections", false, true,
     [](Lists& test, TestTerminal& t, const ListKind& list) {
       const std::string code(1, list.code);
       t.Type(RowField(list.sel_field, 2), code);
       t.Type(RowField(list.sel_field, 4), code);
       ASSERT_TRUE(t.Press(aid::kEnter));
       ExpectPage(t, list, 1, Rows(list), "1", "Select one entry at a time...");
       EXPECT_EQ(t.FieldColor("SCR-MESSAGE"), api::Color::kRed);
       EXPECT_EQ(t.CursorField(), RowField(list.sel_field, 2));
       EXPECT_EQ(t.Field(RowField(list.sel_field, 2)), code);
       EXPECT_EQ(t.Field(RowField(list.sel_field, 4)), code);
       EXPECT_FALSE(test.LastTransfer(t, list.id.program).has_value());
     }},
    {"an unknown selection code", false, true,
     [](Lists& test, TestTerminal& t, const ListKind& list) {
       t.Type(RowField(list.sel_field, 3), "X");
       ASSERT_TRUE(t.Press(aid::kEnter));
       ExpectPage(t, list, 1, Rows(list), "1", list.invalid_selection);
       EXPECT_EQ(t.CursorField(), RowField(list.sel_field, 3));
       EXPECT_EQ(t.Field(RowField(list.sel_field, 3)), "X");
       EXPECT_FALSE(test.LastTransfer(t, list.id.program).has_value());
     }},
    {"a selection and back with PF3 to the same page", false, true,
     [](Lists& test, TestTerminal& t, const ListKind& list) {
       const int r = Rows(list);
       ASSERT_TRUE(t.Press(aid::kPf8));
       // Lower case is taken as its upper-case code.
       t.Type(RowField(list.sel_field, 3), std::string(1, static_cast<char>(list.code + 32)));
       ASSERT_TRUE(t.Press(aid::kEnter));
       std::optional<monitor::TaskEvent> x = test.LastTransfer(t, list.id.program);
       ASSERT_TRUE(x.has_value());
       EXPECT_EQ(x->target, list.target);
       std::vector<unsigned char> area = x->commarea;
       ASSERT_EQ(area.size(), list.area_length);
       EXPECT_EQ(Text(area, 0, 12), std::string(list.id.tranid) + std::string(list.id.program));
       EXPECT_EQ(area[33], '0');
       EXPECT_EQ(Text(area, list.selected_at, list.keylen), list.key(r + 3));
       EXPECT_EQ(Text(area, 160, list.keylen), list.key(r + 1));
       // The selected program's PF3 hands the area back, itself the sender.
       std::memcpy(area.data(), "XXXX", 4);
       std::memcpy(area.data() + 4, list.target, 8);
       std::memcpy(area.data() + 16, list.id.program.data(), 8);
       TestTerminal back(test.region_, "back");
       ASSERT_TRUE(test.Enter(back, list, area));
       ExpectPage(back, list, r + 1, 2 * r, "2");
       // PF3 leaves for the menu, not for the program it came back from.
       ASSERT_TRUE(back.Press(aid::kPf3));
       std::optional<monitor::TaskEvent> out = test.LastTransfer(back, list.id.program);
       ASSERT_TRUE(out.has_value());
       EXPECT_EQ(out->target, list.menu.program);
       EXPECT_EQ(back.RawField("HDR-TRANID"), list.menu.tranid);
     }},
    {"records deleted meanwhile", false, true,
     [](Lists& test, TestTerminal& t, const ListKind& list) {
       const int r = Rows(list), n = Count(list);
       ASSERT_TRUE(t.Press(aid::kPf8));
       ExpectPage(t, list, r + 1, 2 * r, "2");
       // The whole page goes: PF8 shows the keys after its last all the same.
       EXPECT_EQ(test.deleter_.Delete(list.dataset, list.lrecl, KeyRange(list, r + 1, 2 * r)),
                 "deleted " + std::to_string(r));
       ASSERT_TRUE(t.Press(aid::kPf8));
       ExpectPage(t, list, 2 * r + 1, n, "3");
       // Back: the keys before the page's first, a page of them.
       ASSERT_TRUE(t.Press(aid::kPf7));
       ExpectPage(t, list, 1, r, "1");
       ASSERT_TRUE(t.Press(aid::kPf8));
       ExpectPage(t, list, 2 * r + 1, n, "2");
       // Nothing left at or after the page shown: ENTER shows the page before.
       EXPECT_EQ(test.deleter_.Delete(list.dataset, list.lrecl, KeyRange(list, 2 * r + 1, n)),
                 "deleted " + std::to_string(n - 2 * r));
       ASSERT_TRUE(t.Press(aid::kEnter));
       ExpectPage(t, list, 1, r, "1");
       ExpectState(test, t, list, 1, r, "0001", 'N');
       ASSERT_TRUE(t.Press(aid::kPf8));
       ExpectPage(t, list, 1, r, "1", "No more entries after this page...");
     }},
    {"an empty file", false, false,
     [](Lists&, TestTerminal& t, const ListKind& list) {
       EXPECT_EQ(ShownKeys(t, list), std::vector<std::string>{});
       EXPECT_EQ(t.Field(list.page_field), "");
       EXPECT_EQ(t.Field("SCR-MESSAGE"), "No entries to show...");
       for (unsigned char key : {aid::kPf8, aid::kPf7, aid::kEnter}) {
         ASSERT_TRUE(t.Press(key));
         EXPECT_EQ(ShownKeys(t, list), std::vector<std::string>{});
         EXPECT_EQ(t.Field("SCR-MESSAGE"), "No entries to show...") << int(key);
       }
       // A selection on a row without an entry selects nothing.
       t.Type(RowField(list.sel_field, 1), std::string(1, list.code));
       ASSERT_TRUE(t.Press(aid::kEnter));
       EXPECT_EQ(t.Field("SCR-MESSAGE"), "No entries to show...");
       EXPECT_EQ(t.Field(RowField(list.sel_field, 1)), "");
     }},
};

TEST_P(Lists, Case) {
  const ListKind& list = *std::get<0>(GetParam());
  const Case& c = std::get<1>(GetParam());
  if (c.needs_start_key && !list.start_field) GTEST_SKIP() << "the card list has no start key";
  if (!c.may_be_empty && &list == &kUserList) GTEST_SKIP() << "the user list lists its user";
  CreateFile(list, c.may_be_empty ? Count(list) : 0);
  if (&list == &kCardList) region_.CreateFile("XREFFILE", 50, 16, {});
  TestTerminal t(region_);
  ASSERT_TRUE(FromMenu(t, list)) << t.Text();
  c.run(*this, t, list);
}

const ListKind* const kLists[] = {&kUserList, &kTransactionList, &kCardList};

INSTANTIATE_TEST_SUITE_P(All, Lists,
                         ::testing::Combine(::testing::ValuesIn(kLists),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           std::string n = std::string(std::get<0>(info.param)->name) + "_" +
                                           std::get<1>(info.param).what;
                           for (char& ch : n) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

// Reads of one data set that fail while a test says so; on the user
// security file, all but the reads of the signed-on user's own record,
// which the check of its rights makes (a failure there has tests of its own).
class ListFailureTest : public ListTest {
 protected:
  ListFailureTest() : ListTest(Failing()) {}

  static TestRegionOptions Failing() {
    TestRegionOptions o = ListOptions();
    o.fail = [](filestore::FaultyFileStore::Op op, std::string_view dataset, std::string_view key) {
      MutexLock lock(mu_);
      return op == filestore::FaultyFileStore::Op::kGet && dataset == failing_ &&
             !(dataset == "USRSEC" && key == UserKey(1));
    };
    return o;
  }
  static void Fail(const std::string& dataset) {
    MutexLock lock(mu_);
    failing_ = dataset;
  }

  static inline Mutex mu_;
  static inline std::string failing_ GUARDED_BY(mu_);
};

// A failing file: the list's message, the RESP/REAS line, no rows; once
// the file reads again the list goes on from the page it had.
TEST_F(ListFailureTest, AReadFailureShowsNoRowsAndTheListGoesOnAfterwards) {
  for (const ListKind* list : {&kUserList, &kTransactionList, &kCardList}) {
    CreateFile(*list, Count(*list));
    TestTerminal t(region_);
    ASSERT_TRUE(FromMenu(t, *list)) << list->name;
    Fail(list->dataset);
    ASSERT_TRUE(t.Press(aid::kPf8));
    EXPECT_EQ(t.Field("SCR-MESSAGE"), list->failure) << list->name;
    EXPECT_EQ(t.FieldColor("SCR-MESSAGE"), api::Color::kRed) << list->name;
    EXPECT_EQ(ShownKeys(t, *list), std::vector<std::string>{}) << list->name;
    EXPECT_EQ(t.Field(list->page_field), "") << list->name;
    bool logged = false;
    for (const std::string& l : region_.ConsoleLines()) {
      logged = logged || l.find("RESP:0000000017REAS:0000000120") != std::string::npos;
    }
    EXPECT_TRUE(logged) << list->name;
    Fail("");
    ASSERT_TRUE(t.Press(aid::kPf8));
    ExpectPage(t, *list, Rows(*list) + 1, 2 * Rows(*list), "2");
  }
}

}  // namespace
}  // namespace quorvane::list_testing
