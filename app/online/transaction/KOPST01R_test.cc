// The transaction view through the in-process terminal, on a real TRANSACT
// file.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include "app/common/commarea.h"
#include "app/common/fixed.h"
#include "app/common/programs.h"
#include "app/common/transaction_record.h"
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
using testing::TestRegionOptions;
using testing::TestTerminal;

// The 160 bytes of the common area and a tail of 58, whose last 16 bytes, from offset 202, hold
// the selected transaction id.
constexpr std::size_t kViewArea = 218;

// Fills a fixed-width field the way the file stores it: padded with spaces on the right, cut at N,
// with no terminating zero.
template <std::size_t N>
void Put(char (&field)[N], std::string_view text) {
  std::memset(field, ' ', N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

// A record whose every field shows where it was cut: each field's text ends
// in a marker just past what the screen shows.
std::string Record(std::string_view id, std::string_view amount = "00000001234") {
  common::TransactionRecord r;
  // Spaces first, so a byte that no Put below reaches is a space and not an undefined value.
  std::memset(&r, ' ', sizeof r);
  Put(r.txn_id, id);
  Put(r.txn_detail_1, "01");
  Put(r.txn_detail_2, "5411");
  Put(r.txn_detail_3, "POS TERM");
  // 59 letters and the 4 make exactly the 60 characters the screen shows. If the screen took its
  // text from the wrong place, the 4 would not come last.
  Put(r.txn_detail_4, std::string(59, 'd') + "4" + "CUT-PAST-60");
  // Copied without padding, so the amount passed in must have at least as many bytes as the field,
  // which is 11. The default has 9 integer digits and 2 decimals: 12.34.
  std::memcpy(r.txn_amount, amount.data(), sizeof r.txn_amount);
  Put(r.txn_detail_5, "500600101");
  Put(r.txn_detail_6, std::string(29, 'm') + "6" + "CUT-PAST-30");
  Put(r.txn_detail_7, std::string(24, 'c') + "7" + "CUT-PAST-25");
  Put(r.txn_detail_8, "04999");
  Put(r.txn_card_number, "9900010000000017");
  // Date and time together, so a test can see that the screen keeps the first ten characters only.
  Put(r.txn_ts_1, "2024-03-05 17:20:55.000000");
  Put(r.txn_ts_2, "2024-03-06 04:30:00.000000");
  // No screen field takes this text; it counts only when the whole record is compared after a
  // lookup.
  Put(r.txn_filler, "NOT-SHOWN");
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

// All 16 characters of the key, so it needs no padding and can be compared with the raw field.
constexpr const char* kId = "0000000000000001";

std::vector<std::string> Records() {
  // The ids after the first serve the lookup cases: an upper-case one that lower-case input must
  // miss, a short one stored with 11 trailing spaces, and one stored in lower case.
  return {Record(kId), Record("ABCDEFGHIJKLMNOP"), Record("SHORT"), Record("lower-case-id-01")};
}

// An area as a signed-on conversation carries it: the sender, the user and
// the entry flag set, other programs' context filled in (every program
// carries it unchanged), the rest binary zeros as the sign-on leaves it;
// `length` above 160 adds a tail of `tail_fill` bytes.
std::vector<unsigned char> Area(std::string_view sender_tranid, std::string_view sender_program,
                                std::string_view user_id, char user_type, char entry_flag = '0',
                                std::size_t length = 160, char tail_fill = ' ') {
  // Value initialization gives the binary zeros. An empty sender argument skips its move, so that
  // field stays zeros and does not become spaces.
  common::ConversationArea ca{};
  if (!sender_tranid.empty()) common::MovePadded(ca.ca_sender_tranid, sender_tranid);
  if (!sender_program.empty()) common::MovePadded(ca.ca_sender_program, sender_program);
  common::MovePadded(ca.ca_user_id, user_id);
  ca.ca_user_type[0] = user_type;
  ca.ca_entry_flag[0] = entry_flag;
  // A repeating a to z pattern makes a lost, shifted or overwritten context byte show up when
  // whole areas are compared.
  for (std::size_t i = 0; i < sizeof ca.ca_appl_context; ++i) {
    ca.ca_appl_context[i] = static_cast<char>('a' + i % 26);
  }
  // The fill covers the whole vector and the common area is then laid over its start. With length
  // 218 and fill 'x', bytes 160 to 217 remain 'x'. The minimum keeps a shorter area from being
  // overrun.
  std::vector<unsigned char> a(length, static_cast<unsigned char>(tail_fill));
  std::memcpy(a.data(), &ca, std::min(length, sizeof ca));
  return a;
}

// The caller makes sure that at + width lies within the area; nothing is checked here.
std::string Bytes(const std::vector<unsigned char>& a, std::size_t at, std::size_t width) {
  return std::string(reinterpret_cast<const char*>(a.data()) + at, width);
}

// A region with the sign-on, both menus and the view under their
// transactions.
TestRegionOptions Options() {
  TestRegionOptions o;
  o.program_dir = QUORVANE_TEST_PROGRAM_DIR;
  // The default transactions go, so just the four listed below exist. The transaction list is left
  // out on purpose: a transfer to it ends in the monitor's message, which the PF5 case expects.
  o.transactions.clear();
  for (const common::ProgramId& p :
       {common::kSignon, common::kMainMenu, common::kAdminMenu, common::kTransactionView}) {
    o.transactions.push_back({p.tranid.data(), p.program.data()});
  }
  return o;
}

// Each test gets its own region and its own TRANSACT file, so a record held or changed in one test
// cannot reach the next.
class ViewTest : public ::testing::Test {
 protected:
  // handoff_ is built from region_, so region_ must stay declared before it: members are
  // initialized in the order of their declaration.
  explicit ViewTest(TestRegionOptions o = Options()) : region_(std::move(o)), handoff_(region_) {
    // A fixed clock makes the header predictable: 03/07/24 and 14:05:09.
    region_.region().SetClock([] { return api::LocalTime{2024, 3, 7, 14, 5, 9, 37}; });
  }

  // The key is the 16-byte transaction id at the start of the program's READ. A derived fixture
  // may replace this to load other records.
  void SetUp() override { region_.CreateFile("TRANSACT", 350, 16, Records()); }

  // The view entered from the main menu (a 160-byte area), or with `area`.
  void FromMenu(TestTerminal& t) {
    // The entry flag is '0' by default and there is no tail, so the view takes its first-entry
    // path with no selected id and sends an empty screen.
    ASSERT_TRUE(Handoff::Enter(t, "KOPST01R", Area("KN00", "KONAV01R", "USER01", 'U')));
    ASSERT_TRUE(t.formatted()) << t.Text();
    ASSERT_EQ(t.RawField("HDR-TRANID"), "KV01");
  }

  std::vector<unsigned char> LastReturnedArea(const TestTerminal& t) {
    // With no return event the result is an empty vector, so the caller's comparison fails with a
    // readable difference and no empty optional is read.
    std::optional<monitor::TaskEvent> r = LastEvent(region_, t, Kind::kReturn);
    return r ? r->commarea : std::vector<unsigned char>{};
  }

  TestRegion region_;
  Handoff handoff_;
};

// The thirteen output fields that the program blanks together; a detail field added to the map
// belongs here too.
const char* const kDetailFields[] = {
    "TV-ID",       "TV-CARD-NUMBER", "TV-DETAIL-1",  "TV-DETAIL-2",  "TV-DETAIL-3",
    "TV-DETAIL-4", "TV-AMOUNT",      "TV-TS-1-DATE", "TV-TS-2-DATE", "TV-DETAIL-5",
    "TV-DETAIL-6", "TV-DETAIL-7",    "TV-DETAIL-8"};

TEST_F(ViewTest, FromTheMenuTheScreenIsEmptyWithTheCursorInTheId) {
  TestTerminal t(region_);
  FromMenu(t);
  EXPECT_EQ(t.RawField("HDR-PROGRAM"), "KOPST01R");
  EXPECT_EQ(t.RawField("HDR-DATE"), "03/07/24");
  EXPECT_EQ(t.RawField("HDR-TIME"), "14:05:09");
  EXPECT_EQ(t.CursorField(), "TV-ID-INPUT");
  // Field gives the text without trailing spaces, so an empty string means a blank field.
  // RawField, used above, gives the full width.
  EXPECT_EQ(t.Field("TV-ID-INPUT"), "");
  for (const char* f : kDetailFields) EXPECT_EQ(t.Field(f), "") << f;
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "");
  // The area goes on at 218 bytes, its tail spaces; the rest as it came.
  std::vector<unsigned char> want = Area("KN00", "KONAV01R", "USER01", 'U', '1', kViewArea);
  EXPECT_EQ(LastReturnedArea(t), want);
  // The transaction named on return is the one the terminal's next key starts, so the conversation
  // stays in the view.
  EXPECT_EQ(LastEvent(region_, t, Kind::kReturn)->target, "KV01");
}

TEST_F(ViewTest, LookupShowsEveryFieldCutToItsWidth) {
  TestTerminal t(region_);
  FromMenu(t);
  t.Type("TV-ID-INPUT", kId);
  ASSERT_TRUE(t.Press(aid::kEnter));
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "");
  EXPECT_EQ(t.CursorField(), "TV-ID-INPUT");
  EXPECT_EQ(t.RawField("TV-ID-INPUT"), kId);
  EXPECT_EQ(t.RawField("TV-ID"), kId);
  EXPECT_EQ(t.RawField("TV-CARD-NUMBER"), "9900010000000017");
  EXPECT_EQ(t.RawField("TV-DETAIL-1"), "01");
  EXPECT_EQ(t.RawField("TV-DETAIL-2"), "5411");
  // Eight characters of text and two spaces of padding fill the ten columns.
  EXPECT_EQ(t.RawField("TV-DETAIL-3"), "POS TERM  ");
  EXPECT_EQ(t.RawField("TV-DETAIL-4"), std::string(59, 'd') + "4");
  // The stored 00000001234 is 000000012 and 34. The leading integer digit is zero, so its place
  // goes to the sign and eight digits follow.
  EXPECT_EQ(t.RawField("TV-AMOUNT"), "+00000012.34");
  EXPECT_EQ(t.RawField("TV-TS-1-DATE"), "2024-03-05");
  EXPECT_EQ(t.RawField("TV-TS-2-DATE"), "2024-03-06");
  EXPECT_EQ(t.RawField("TV-DETAIL-5"), "500600101");
  EXPECT_EQ(t.RawField("TV-DETAIL-6"), std::string(29, 'm') + "6");
  EXPECT_EQ(t.RawField("TV-DETAIL-7"), std::string(24, 'c') + "7");
  EXPECT_EQ(t.RawField("TV-DETAIL-8"), "04999     ");
  // The view only reads.
  EXPECT_EQ(region_.ReadRecord("TRANSACT", kId), Record(kId));
}

struct LookupCase {
  const char* what;
  const char* typed;  // nullptr: nothing typed
  const char* message;
  const char* shown_id;  // TV-ID after the lookup ("" when none)
};

// Makes a failure name the case by its text in place of a dump of the structure's bytes.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.what; }

// Inherits the region and file of ViewTest and adds the parameter, so each case runs against a
// fresh region.
class ViewLookupTest : public ViewTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(ViewLookupTest, EnterLooksUpExactlyWhatWasKeyed) {
  const LookupCase& c = GetParam();
  TestTerminal t(region_);
  FromMenu(t);
  // Typing nothing and typing spaces are separate cases: in the first the field is never touched.
  // Both must end in the same message.
  if (c.typed) t.Type("TV-ID-INPUT", c.typed);
  ASSERT_TRUE(t.Press(aid::kEnter));
  ASSERT_TRUE(t.formatted()) << t.Text();
  EXPECT_EQ(t.Field("SCR-MESSAGE"), c.message);
  // The view sets no colour: every message in the map's own.
  EXPECT_EQ(t.FieldColor("SCR-MESSAGE"), api::Color::kRed);
  EXPECT_EQ(t.CursorField(), "TV-ID-INPUT");
  EXPECT_EQ(t.Field("TV-ID"), c.shown_id);
  // The id stays as keyed (the screen shows it without its trailing spaces).
  if (c.typed) {
    std::string keyed = c.typed;
    // For input of spaces only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // string is erased. For SHORT it gives 4, and erasing from 5 removes nothing.
    keyed.erase(keyed.find_last_not_of(' ') + 1);
    EXPECT_EQ(t.Field("TV-ID-INPUT"), keyed);
  }
  // An empty expected id marks a failed lookup, after which no detail of any record may be on the
  // screen.
  if (*c.shown_id == '\0') {
    for (const char* f : kDetailFields) EXPECT_EQ(t.Field(f), "") << f;
  }
}

// The id is compared as 16 bytes. A keyed 1 becomes 1 and 15 spaces, which is not
// 0000000000000001, and a leading space shifts SHORT by one place, so both are missed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewLookupTest,
    ::testing::Values(
        LookupCase{"found", kId, "", kId},
        LookupCase{"nothing keyed", nullptr, "Tran ID can NOT be empty...", ""},
        LookupCase{"only spaces", "    ", "Tran ID can NOT be empty...", ""},
        LookupCase{"not in the file", "0000000000000999", "Transaction ID NOT found...", ""},
        LookupCase{"lower case is not folded", "abcdefghijklmnop", "Transaction ID NOT found...",
                   ""},
        LookupCase{"lower case key matches as typed", "lower-case-id-01", "", "lower-case-id-01"},
        LookupCase{"short id arrives padded with spaces", "SHORT", "", "SHORT"},
        LookupCase{"no leading zeros are added", "1", "Transaction ID NOT found...", ""},
        LookupCase{"a leading space is kept", " SHORT", "Transaction ID NOT found...", ""}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so every other character becomes
      // an underscore. The descriptions must still differ after that.
      std::string n = info.param.what;
      for (char& ch : n) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can have.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

struct AmountCase {
  // Must be 11 characters long, since Record copies that many without looking at the length.
  const char* stored;  // the 11 bytes of TXN-AMOUNT
  const char* shown;   // TV-AMOUNT
};

// The quotes keep amounts that consist of spaces or end in one visible in the output.
void PrintTo(const AmountCase& c, std::ostream* os) { *os << "'" << c.stored << "'"; }

class ViewAmountTest : public ViewTest, public ::testing::WithParamInterface<AmountCase> {
 protected:
  // Replaces the base SetUp and does not call it, so TRANSACT is created once, with a single
  // record that carries the amount under test.
  void SetUp() override {
    region_.CreateFile("TRANSACT", 350, 16, {Record(kId, GetParam().stored)});
  }
};

TEST_P(ViewAmountTest, AmountIsEditedOrMarked) {
  TestTerminal t(region_);
  FromMenu(t);
  t.Type("TV-ID-INPUT", kId);
  ASSERT_TRUE(t.Press(aid::kEnter));
  // The raw field is compared because all 12 characters count, the sign position included.
  EXPECT_EQ(t.RawField("TV-AMOUNT"), GetParam().shown) << GetParam().stored;
  // The rest of the record is shown whatever the amount holds.
  EXPECT_EQ(t.RawField("TV-CARD-NUMBER"), "9900010000000017");
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "");
}

// The last byte carries both a digit and the sign. The t in 0000000123t is 0x74, digit 4 and
// negative, so -12.34 is shown; z is 0x7A, whose low half is no digit, so the field is filled with
// asterisks. A negative zero, ending in p, is shown with a plus.
INSTANTIATE_TEST_SUITE_P(
    Amounts, ViewAmountTest,
    ::testing::Values(
        // Sign in the zone 0x70 of the last digit, as the sample data has it.
        AmountCase{"00000001234", "+00000012.34"}, AmountCase{"0000000123t", "-00000012.34"},
        AmountCase{"00000000000", "+00000000.00"}, AmountCase{"0000000000p", "+00000000.00"},
        AmountCase{"0999999999y", "-99999999.99"}, AmountCase{"09999999999", "+99999999.99"},
        AmountCase{"0000000012x", "-00000001.28"},
        // Nine integer digits: a positive amount uses the sign position.
        AmountCase{"12345678900", "123456789.00"}, AmountCase{"99999999999", "999999999.99"},
        AmountCase{"10000000000", "100000000.00"},
        // ... a negative one cannot be shown in 12 characters.
        AmountCase{"1234567890p", "-********.**"},
        // The other sign convention: '{', 'A'-'I' positive; '}', 'J'-'R' negative.
        AmountCase{"0000000123{", "+00000012.30"}, AmountCase{"0000000123A", "+00000012.31"},
        AmountCase{"0000000123I", "+00000012.39"}, AmountCase{"0000000123}", "-00000012.30"},
        AmountCase{"0000000123J", "-00000012.31"}, AmountCase{"0000000123R", "-00000012.39"},
        // Anything else is not a number.
        AmountCase{"           ", "************"}, AmountCase{"0000000123 ", "************"},
        AmountCase{"00000 01234", "************"}, AmountCase{"0000000t234", "************"},
        AmountCase{"000000A1234", "************"}, AmountCase{"0000000123z", "************"},
        AmountCase{"-0000001234", "************"}, AmountCase{"0000000123S", "************"}),
    [](const auto& info) {
      std::string n = info.param.stored;
      for (char& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      // Different amounts can give the same name: those ending in {, } and a space all become
      // 0000000123_. The index keeps the names unique.
      return n + "_" + std::to_string(info.index);
    });

// The caller's id takes the same path as a keyed one, so a missing record gives the same message.
// Spaces and binary zeros both count as no id and give no message at all.
TEST_F(ViewTest, ASelectedIdFromTheCallerIsLookedUpAtOnce) {
  struct Case {
    const char* what;
    // A std::string and not a character pointer, because the last case holds 16 zero bytes that a
    // C string would lose.
    std::string selected;  // CA-SELECTED-TRAN-ID, 16 bytes
    const char* message;
    const char* shown_id;
  } cases[] = {
      {"found", kId, "", kId},
      {"missing", "0000000000000999", "Transaction ID NOT found...", ""},
      {"spaces: an empty screen", std::string(16, ' '), "", ""},
      {"binary zeros: an empty screen", std::string(16, '\0'), "", ""},
  };
  for (const Case& c : cases) {
    TestTerminal t(region_);
    // The 'x' fill leaves bytes 160 to 201 recognizable, so the comparison at the end of the loop
    // shows that the view passes on the part of the tail it does not use.
    std::vector<unsigned char> area = Area("KT00", "KOPST00R", "USER01", 'U', '0', kViewArea, 'x');
    std::memcpy(area.data() + 202, c.selected.data(), 16);
    ASSERT_TRUE(Handoff::Enter(t, "KOPST01R", area)) << c.what;
    ASSERT_TRUE(t.formatted()) << c.what << ": " << t.Text();
    EXPECT_EQ(t.Field("SCR-MESSAGE"), c.message) << c.what;
    EXPECT_EQ(t.Field("TV-ID"), c.shown_id) << c.what;
    EXPECT_EQ(t.CursorField(), "TV-ID-INPUT") << c.what;
    // An id of spaces or zeros never reaches the input field; any other is shown there as if it
    // had been keyed.
    if (!c.selected.empty() && c.selected[0] != ' ' && c.selected[0] != '\0') {
      EXPECT_EQ(t.RawField("TV-ID-INPUT"), c.selected) << c.what;
    } else {
      EXPECT_EQ(t.Field("TV-ID-INPUT"), "") << c.what;
    }
    // The tail goes on unchanged; only the entry flag changed.
    std::vector<unsigned char> want = area;
    // Offset 33 is the entry flag in the common area.
    want[33] = '1';
    EXPECT_EQ(LastReturnedArea(t), want) << c.what;
  }
}

TEST_F(ViewTest, AnAreaLongerThanTheViewsIsCut) {
  TestTerminal t(region_);
  std::vector<unsigned char> area = Area("KN00", "KONAV01R", "USER01", 'U', '0', 300, 'x');
  // Without these spaces the 'x' fill would be taken as a selected id and looked up at once.
  std::memcpy(area.data() + 202, std::string(16, ' ').data(), 16);
  ASSERT_TRUE(Handoff::Enter(t, "KOPST01R", area));
  // Bytes 218 to 299 are dropped; what the view keeps is still the caller's bytes in their places.
  std::vector<unsigned char> want(area.begin(), area.begin() + kViewArea);
  want[33] = '1';
  EXPECT_EQ(LastReturnedArea(t), want);
}

// A transaction started by typing its code brings no area. The view then names the sign-on as next
// program and transfers at once, without a screen of its own.
TEST_F(ViewTest, StartedWithoutAnAreaItGoesToTheSignonWithItsOwnArea) {
  TestTerminal t(region_);
  ASSERT_TRUE(t.Press(aid::kPf3));
  t.TypeText("KV01");
  ASSERT_TRUE(t.Press(aid::kEnter));
  // The program name picks out the view's own transfer, since the sign-on runs after it on the
  // same terminal.
  std::optional<monitor::TaskEvent> x = LastEvent(region_, t, Kind::kXctl, "KOPST01R");
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ(x->program, "KOPST01R");
  EXPECT_EQ(x->target, "KOLGN00R");
  // Fatal on purpose: the checks below index into the area and need its full length.
  ASSERT_EQ(x->commarea.size(), kViewArea);
  // The sender's transaction in bytes 0 to 3 and its program in bytes 4 to 11, next to each other.
  EXPECT_EQ(Bytes(x->commarea, 0, 12), "KV01KOPST01R");
  EXPECT_EQ(Bytes(x->commarea, 16, 8), "KOLGN00R");
  // The flag must be '0', so that the receiving program treats this as its first entry.
  EXPECT_EQ(x->commarea[33], '0');
  // The sign-on, entered with an area, answers the ENTER at once.
  ASSERT_TRUE(t.formatted());
  EXPECT_EQ(t.RawField("HDR-TRANID"), "KL00");
}

struct BackCase {
  const char* what;
  // Eight bytes exactly, copied straight into the area; a string type is needed for the case made
  // of binary zeros.
  std::string sender;  // CA-SENDER-PROGRAM as the area arrives
  unsigned char key;
  const char* target;
};

TEST_F(ViewTest, Pf3GoesBackToTheSenderAndPf5ToTheTransactionList) {
  BackCase cases[] = {
      {"PF3 to the menu", "KONAV01R", aid::kPf3, "KONAV01R"},
      {"PF3 to the list", "KOPST00R", aid::kPf3, "KOPST00R"},
      {"PF3 with spaces for a sender", std::string(8, ' '), aid::kPf3, "KONAV01R"},
      {"PF3 with binary zeros for a sender", std::string(8, '\0'), aid::kPf3, "KONAV01R"},
      {"PF5", "KONAV01R", aid::kPf5, "KOPST00R"},
  };
  for (const BackCase& c : cases) {
    TestTerminal t(region_);
    std::vector<unsigned char> area = Area("KN00", "", "USER01", 'U', '0', kViewArea, 'x');
    // Overwrites the sender program, which Area left as zeros because its argument is empty. This
    // way spaces and zeros can each be put there as they are.
    std::memcpy(area.data() + 4, c.sender.data(), 8);
    // A blank selected id makes the view open with an empty screen, so that the key under test is
    // the first one it receives.
    std::memcpy(area.data() + 202, std::string(16, ' ').data(), 16);
    ASSERT_TRUE(Handoff::Enter(t, "KOPST01R", area)) << c.what;
    t.Type("TV-ID-INPUT", kId);
    ASSERT_TRUE(t.Press(c.key)) << c.what;
    std::optional<monitor::TaskEvent> x = LastEvent(region_, t, Kind::kXctl, "KOPST01R");
    ASSERT_TRUE(x.has_value()) << c.what;
    EXPECT_EQ(x->program, "KOPST01R") << c.what;
    // With no usable sender, whether spaces or zeros, PF3 falls back to the main menu.
    EXPECT_EQ(x->target, c.target) << c.what;
    // The whole area goes, with the view as its sender and the next program set.
    std::vector<unsigned char> want = area;
    std::memcpy(want.data(), "KV01KOPST01R", 12);
    std::memcpy(want.data() + 16, c.target, 8);
    want[33] = '0';
    EXPECT_EQ(x->commarea, want) << c.what;
    if (std::string(c.target) == "KOPST00R") {
      // Not part of this system: the monitor says which program is missing.
      EXPECT_EQ(t.Message(),
                "Transaction KV01 program KOPST01R abend AEI0: program KOPST00R is not "
                "installed; changes backed out")
          << c.what;
    } else {
      ASSERT_TRUE(t.formatted()) << c.what << ": " << t.Text();
      EXPECT_EQ(t.RawField("HDR-TRANID"), "KN00") << c.what;
    }
  }
}

TEST_F(ViewTest, Pf4BlanksTheScreen) {
  TestTerminal t(region_);
  FromMenu(t);
  t.Type("TV-ID-INPUT", kId);
  ASSERT_TRUE(t.Press(aid::kEnter));
  // Fatal on purpose: there must be details on the screen before PF4 can be seen to remove them.
  ASSERT_EQ(t.RawField("TV-ID"), kId);
  ASSERT_TRUE(t.Press(aid::kPf4));
  EXPECT_EQ(t.Field("TV-ID-INPUT"), "");
  for (const char* f : kDetailFields) EXPECT_EQ(t.Field(f), "") << f;
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "");
  EXPECT_EQ(t.CursorField(), "TV-ID-INPUT");
  // The blanked id goes back as spaces: ENTER now finds nothing keyed.
  ASSERT_TRUE(t.Press(aid::kEnter));
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "Tran ID can NOT be empty...");
}

TEST_F(ViewTest, OtherKeysAreInvalidAndDoNotRefillTheDetails) {
  // A sample of keys the view has no case for. CLEAR and PA1 are in it because they send no data,
  // unlike the PF keys.
  for (unsigned char key :
       {aid::kClear, aid::kPa1, aid::kPf1, aid::kPf12, aid::kPf15, aid::kPf24}) {
    TestTerminal t(region_);
    FromMenu(t);
    t.Type("TV-ID-INPUT", kId);
    ASSERT_TRUE(t.Press(aid::kEnter));
    ASSERT_EQ(t.RawField("TV-ID"), kId);
    ASSERT_TRUE(t.Press(key));
    ASSERT_TRUE(t.formatted());
    EXPECT_EQ(t.Field("SCR-MESSAGE"), "Invalid key pressed. Please see below...") << int(key);
    // Each key press is a new task with cleared working storage, and this path reads no record, so
    // the details of the earlier lookup are not sent again.
    for (const char* f : kDetailFields) EXPECT_EQ(t.Field(f), "") << f << " " << int(key);
    // The keyed id comes back, except with the keys that send no data.
    EXPECT_EQ(t.Field("TV-ID-INPUT"), aid::SendsNoData(key) ? "" : kId) << int(key);
  }
}

// Not built on ViewTest, because each case needs its own options before the region exists and one
// of them needs a region without the file.
TEST(ViewFailureTest, ReadFailuresGiveUnableToLookUpAndAConsoleLine) {
  struct Case {
    const char* what;
    bool fail_reads;
    bool file;
    // The program's console line gives the response and the reason as ten digits each, run
    // together without a space.
    const char* console;
  } cases[] = {{"read error", true, true, "RESP:0000000017REAS:0000000120"},
               {"no file", false, false, "RESP:0000000019REAS:0000000060"}};
  for (const Case& c : cases) {
    TestRegionOptions o = Options();
    if (c.fail_reads) {
      // Only reads of TRANSACT fail. Entering the view makes no such read, as there is no selected
      // id, so the failure comes with ENTER.
      o.fail = [](filestore::FaultyFileStore::Op op, std::string_view ds) {
        return op == filestore::FaultyFileStore::Op::kGet && ds == "TRANSACT";
      };
    }
    TestRegion region(o);
    Handoff handoff(region);
    if (c.file) region.CreateFile("TRANSACT", 350, 16, Records());
    TestTerminal t(region);
    ASSERT_TRUE(Handoff::Enter(t, "KOPST01R", Area("KN00", "KONAV01R", "USER01", 'U')));
    t.Type("TV-ID-INPUT", kId);
    ASSERT_TRUE(t.Press(aid::kEnter)) << c.what;
    ASSERT_TRUE(t.formatted()) << c.what;
    EXPECT_EQ(t.Field("SCR-MESSAGE"), "Unable to lookup Transaction...") << c.what;
    EXPECT_EQ(t.CursorField(), "TV-ID-INPUT") << c.what;
    // The detail fields were filled with spaces before the READ, so nothing is shown from a record
    // that could not be read.
    EXPECT_EQ(t.Field("TV-ID"), "") << c.what;
    bool logged = false;
    for (const std::string& l : region.ConsoleLines()) {
      // Searched as part of a line, since the console may hold other lines and other text around
      // this one.
      logged = logged || l.find(c.console) != std::string::npos;
    }
    EXPECT_TRUE(logged) << c.what << ": " << c.console;
  }
}

// The READ names UPDATE: while one task holds the record, a second task's
// lookup of it waits until the first task ends.
TEST(ViewHoldTest, ASecondLookupOfTheRecordWaitsForTheFirstTaskToEnd) {
  // This state is declared before the region, so it outlives the region, whose storage hook refers
  // to it by reference from the tasks.
  std::mutex mu;
  std::condition_variable cv;
  bool first_in = false, release = false;
  int gets = 0;
  TestRegionOptions o = Options();
  // The first read of TRANSACT stops inside the storage, its hold taken.
  o.fail = [&](filestore::FaultyFileStore::Op op, std::string_view ds) {
    if (op != filestore::FaultyFileStore::Op::kGet || ds != "TRANSACT") return false;
    std::unique_lock<std::mutex> lock(mu);
    // Only the first read stops here; a later one is just counted. The count is changed under the
    // mutex because the tasks run on other threads.
    if (gets++ == 0) {
      first_in = true;
      cv.notify_all();
      // The wait gives up the mutex, so the test can look at gets and set release while the first
      // task stands still.
      cv.wait(lock, [&] { return release; });
    }
    // Never reports a failure: the hook is used here to pause the read, which then goes on
    // normally.
    return false;
  };
  TestRegion region(o);
  // However the test ends, the first task is let go before the region stops.
  struct Releaser {
    std::mutex& mu;
    std::condition_variable& cv;
    bool& release;
    ~Releaser() {
      {
        std::lock_guard<std::mutex> lock(mu);
        release = true;
      }
      cv.notify_all();
    }
  } releaser{mu, cv, release};
  Handoff handoff(region);
  region.CreateFile("TRANSACT", 350, 16, Records());
  TestTerminal a(region, "A"), b(region, "B");
  ASSERT_TRUE(Handoff::Enter(a, "KOPST01R", Area("KN00", "KONAV01R", "USER01", 'U')));
  ASSERT_TRUE(Handoff::Enter(b, "KOPST01R", Area("KN00", "KONAV01R", "USER01", 'U')));
  a.Type("TV-ID-INPUT", kId);
  b.Type("TV-ID-INPUT", kId);
  // Send does not wait for an answer. Press would, and A gets none until it is released further
  // down.
  a.Send(aid::kEnter);
  {
    std::unique_lock<std::mutex> lock(mu);
    // B may be sent only after A is inside its read. Without this wait B could come first and be
    // the one that stops.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return first_in; }));
  }
  b.Send(aid::kEnter);
  // No screen within half a second is what shows that B is waiting.
  EXPECT_FALSE(b.WaitScreen(std::chrono::milliseconds(500))) << "B did not wait";
  {
    std::lock_guard<std::mutex> lock(mu);
    // A count of 1 shows that B was stopped before it reached the storage, and not merely slow to
    // answer.
    EXPECT_EQ(gets, 1) << "B read the record while A held it";
    release = true;
  }
  // Wakes A. When its task ends the hold goes with it, and B can make its own read.
  cv.notify_all();
  ASSERT_TRUE(a.WaitScreen());
  ASSERT_TRUE(b.WaitScreen());
  EXPECT_EQ(a.RawField("TV-ID"), kId);
  // B's lookup then succeeds in full: waiting for the record delays the answer but does not turn
  // it into an error.
  EXPECT_EQ(b.RawField("TV-ID"), kId);
  EXPECT_EQ(b.Field("SCR-MESSAGE"), "");
}

}  // namespace
}  // namespace quorvane
