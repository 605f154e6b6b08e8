// The interaction cycle through two small programs in a real region: one with
// the 194-byte area, one with the 160-byte area, entered by launchers that
// pass areas of other lengths. The sign-on module answers their transfers.
#include "app/common/interaction_cycle.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "app/common/messages.h"
#include "app/platform/api/aid.h"
#include "app/platform/testing/test_terminal.h"

namespace quorvane {
namespace {

namespace aid = api::aid;
using common::MarkCursor;
using common::MovePadded;
using monitor::TaskEvent;

// A screen of the header, one input field and the message line.
inline constexpr api::FieldDef kQcycaFields[] = {
    common::header_fields::kTranid,
    common::header_fields::kTitle1Field,
    common::header_fields::kDate,
    common::header_fields::kProgram,
    common::header_fields::kTitle2Field,
    common::header_fields::Time(8),
    {.name = "QC-INPUT", .row = 5, .col = 10, .width = 8, .protection = api::Protection::kInput},
    {.name = "SCR-MESSAGE", .row = 21, .col = 1, .width = 78},
};
inline constexpr api::MapDef kQcyca{"QCYCA", kQcycaFields};
inline constexpr api::MapDef kQcycMaps[] = {kQcyca};
inline constexpr api::MapSetDef kQcyc{"QCYC", kQcycMaps};

// The members must stand in the order of kQcycaFields, because a map buffer is found by offsets
// alone. InteractionCycle also requires the names `header` and `scr_message`, the latter with 78
// data bytes.
struct Qcyca {
  common::BufferPrefix prefix;
  common::ScreenHeader<8> header;
  common::MapField<8> qc_input;
  common::MapField<78> scr_message;
};
// MatchesMap() compares where the data of a field starts, so a wrong width of the last field would
// pass it; this size check covers that end.
static_assert(sizeof(Qcyca) == api::BufferLength(kQcyca));
// An offset is the end of the previous field plus the 7-byte field header: the first data byte
// lies at 12 + 7 = 19, and a 4-character HDR-TRANID puts the title's data at 19 + 4 + 7 = 30.
static_assert(common::MatchesMap(
    kQcyca, {offsetof(Qcyca, header.hdr_tranid.data), offsetof(Qcyca, header.hdr_title_1.data),
             offsetof(Qcyca, header.hdr_date.data), offsetof(Qcyca, header.hdr_program.data),
             offsetof(Qcyca, header.hdr_title_2.data), offsetof(Qcyca, header.hdr_time.data),
             offsetof(Qcyca, qc_input.data), offsetof(Qcyca, scr_message.data)}));
// A field left out, or listed out of order, does not match.
static_assert(!common::MatchesMap(kQcyca, {offsetof(Qcyca, header.hdr_tranid.data)}));
// With the last two swapped, the first six offsets still match and the seventh is 15 too high (8
// data bytes of QC-INPUT plus a 7-byte header), which ends the comparison.
static_assert(!common::MatchesMap(
    kQcyca, {offsetof(Qcyca, header.hdr_tranid.data), offsetof(Qcyca, header.hdr_title_1.data),
             offsetof(Qcyca, header.hdr_date.data), offsetof(Qcyca, header.hdr_program.data),
             offsetof(Qcyca, header.hdr_title_2.data), offsetof(Qcyca, header.hdr_time.data),
             offsetof(Qcyca, scr_message.data), offsetof(Qcyca, qc_input.data)}));

// Both programs share one map, so they differ in their names and in the area type given to
// TestProgram. The cursor stays at its default kSymbolic, which makes MarkCursor() effective.
constexpr common::ProgramDef kTail{{"QCYC194R", "QC94"}, kQcyc, kQcyca};
constexpr common::ProgramDef kPlain{{"QCYC160R", "QC60"}, kQcyc, kQcyca};
// 76 digits and then four distinct letters: cut to 78 characters the text ends in "WX", so a cut
// one place off would show.
constexpr std::string_view kLongMessage =
    "0123456789012345678901234567890123456789012345678901234567890123456789012345WXYZ";
static_assert(kLongMessage.size() == 80);

// A program with a tail: shows the selected user on first entry; ENTER echoes
// the input, PF3 goes to the next program with the area, PF5 shows an
// 80-character message.
template <typename Area>
class TestProgram {
 public:
  TestProgram(api::CommandInterface& cics, const common::ProgramDef& def)
      : ws_{}, cycle_(cics, def, ws_.common, ws_.area, ws_.screen) {}

  // First entry and the keys that show a screen fall through to return_transid() at the end; the
  // transfers return their own Exit at once.
  common::Exit main_para() {
    cycle_.start_interaction();
    common::ConversationArea& ca = common::CommonPart(ws_.area);
    if (!cycle_.has_area()) {
      // The area type decides at compile time: without a tail the sign-on is started with no area,
      // with a tail it receives the program's own area.
      if constexpr (sizeof(Area) == sizeof(common::ConversationArea)) {
        return cycle_.transfer_to_next_program_without_area();
      } else {
        // take_area() has not run, so this writes into the newly initialised area;
        // default_next_program() then finds a name and leaves it as it is.
        MovePadded(ca.ca_next_program, common::kSignon.program);
        return cycle_.transfer_to_next_program_with_area();
      }
    }
    // Must come before begin_first_entry(), which reads CA-ENTRY-FLAG from the own area: without
    // the copy, a return from the terminal would look like a first entry.
    cycle_.take_area();
    if (cycle_.begin_first_entry()) {
      // Must follow begin_first_entry(), which zeros the whole screen buffer and would wipe out
      // the -1 set here.
      MarkCursor(ws_.screen.qc_input);
      // The field is tested for at compile time, so this block vanishes for an area that has no
      // selected user.
      if constexpr (requires { ws_.area.ca_selected_user_id; }) {
        if (!common::IsEmpty(ws_.area.ca_selected_user_id)) {
          common::Move(ws_.screen.qc_input.data, ws_.area.ca_selected_user_id);
        }
      }
      send_screen();
    } else {
      // Fills the screen buffer with what was typed; the ENTER case reads QC-INPUT from it.
      cycle_.receive_screen();
      switch (cycle_.eibaid()) {
        case aid::kEnter:
          // The text goes to MSG-BUFFER and not to SCR-MESSAGE, since cycle_.send_screen()
          // overwrites the latter from the former.
          MovePadded(ws_.common.msg_buffer,
                     "Typed: " + std::string(common::View(ws_.screen.qc_input.data)));
          send_screen();
          break;
        case aid::kPf3:
          if constexpr (sizeof(Area) == sizeof(common::ConversationArea)) {
            return cycle_.transfer_to_next_program_without_area();
          } else {
            return cycle_.transfer_to_next_program_with_area();
          }
        case aid::kPf4:
          // Names its target directly and leaves CA-NEXT-PROGRAM alone. The area goes out in the
          // sender's length, so from the 160-byte program the receiver has to pad it.
          return cycle_.transfer_with_area(kTail.id.program);
        case aid::kPf5:
          MovePadded(ws_.common.msg_buffer, kLongMessage);
          send_screen();
          break;
        // CLEAR and the PA keys end here too. They transmit no field data, but the response of
        // RECEIVE MAP is not tested, so they get the same message.
        default:
          common::SetError(ws_.common, common::kInvalidKeyMessage);
          send_screen();
          break;
      }
    }
    return cycle_.return_transid();
  }

 private:
  void send_screen() {
    cycle_.populate_header_info();
    cycle_.send_screen();
  }

  // Must be declared before cycle_: members are initialised in this order, and the constructor of
  // cycle_ writes PGM-NAME and PGM-TRANID into it. The other way round, ws_{} would erase both
  // names.
  struct WorkingStorage {
    common::CommonWorkingFields common;
    Area area;
    Qcyca screen;
  } ws_;
  common::InteractionCycle<Area, Qcyca> cycle_;
};

// A new TestProgram serves the task and is gone afterwards, so what the next interaction needs has
// to travel in the area.
void TailProgram(api::CommandInterface& cics) {
  static_cast<void>(TestProgram<common::UserSelectionArea>(cics, kTail).main_para());
}
void PlainProgram(api::CommandInterface& cics) {
  static_cast<void>(TestProgram<common::ConversationArea>(cics, kPlain).main_para());
}

// What a launcher passes: a signed-on administrator, context and tail bytes
// that are never spaces, "USER01" where the 194-byte area selects a user.
std::array<unsigned char, 218> LaunchArea() {
  std::array<unsigned char, 218> a{};
  // Sender transaction at 0 to 3, sender program at 4 to 11. Offsets 16 to 23 stay binary zeros,
  // so CA-NEXT-PROGRAM counts as not set.
  std::memcpy(a.data(), "QL00QLAUNCHR", 12);
  // User id at 24 to 31, user type 'A' at 32 and, at 33, the entry flag '0', which makes the
  // receiver treat the launch as a first entry.
  std::memcpy(a.data() + 24, "ADMIN01 A0", 10);
  for (std::size_t i = 34; i < a.size(); ++i) a[i] = static_cast<unsigned char>('a' + i % 26);
  // Offsets 186 to 193 are the last eight bytes of the 194-byte area: a 160-byte launch does not
  // reach them, a 218-byte launch does and has 24 bytes cut off.
  std::memcpy(a.data() + 186, "USER01  ", 8);
  return a;
}
const std::array<unsigned char, 218> kLaunchArea = LaunchArea();

void Launch160ToTail(api::CommandInterface& cics) {
  cics.Xctl("QCYC194R", kLaunchArea.data(), 160);
}
void Launch218ToTail(api::CommandInterface& cics) {
  cics.Xctl("QCYC194R", kLaunchArea.data(), 218);
}
void Launch218ToPlain(api::CommandInterface& cics) {
  cics.Xctl("QCYC160R", kLaunchArea.data(), 218);
}

// The launch area's first `n` bytes as a program hands it on: entry flag
// `flag`, padded with spaces to `own`.
std::vector<unsigned char> Expected(std::size_t n, std::size_t own, char flag) {
  // `n` may be larger or smaller than `own`, as resize() both cuts and pads: 160 to 194 adds 34
  // spaces, 218 to 160 drops 58 bytes. `n` must not exceed 218, and `own` must be above 33 for the
  // flag.
  std::vector<unsigned char> v(kLaunchArea.begin(), kLaunchArea.begin() + n);
  v.resize(own, ' ');
  v[33] = static_cast<unsigned char>(flag);
  return v;
}

class InteractionCycleTest : public ::testing::Test {
 protected:
  InteractionCycleTest() : region_(Options()) {
    // A fixed clock makes the time in the header predictable: 14:05:09.
    region_.region().SetClock([] { return api::LocalTime{2024, 3, 7, 14, 5, 9, 37}; });
    monitor::ProgramLibrary& p = region_.region().programs();
    p.InstallMapSet(&kQcyc);
    p.Install("QCYC194R", TailProgram);
    p.Install("QCYC160R", PlainProgram);
    p.Install("QLNCH16R", Launch160ToTail);
    p.Install("QLNCH18R", Launch218ToTail);
    p.Install("QLNCH60R", Launch218ToPlain);
    // QC94 and QC60 must equal the transaction ids in kTail and kPlain, because return_transid()
    // names them for the next key at the terminal.
    region_.region().InstallTransaction("QC94", "QCYC194R");
    region_.region().InstallTransaction("QC60", "QCYC160R");
    region_.region().InstallTransaction("QL16", "QLNCH16R");
    region_.region().InstallTransaction("QL18", "QLNCH18R");
    region_.region().InstallTransaction("QL60", "QLNCH60R");
  }

  static testing::TestRegionOptions Options() {
    testing::TestRegionOptions o;
    o.program_dir = QUORVANE_TEST_PROGRAM_DIR;
    return o;
  }

  // From the sign-on's first screen: end that conversation, start `transid`.
  void Start(testing::TestTerminal& t, std::string_view transid) {
    // ASSERT_TRUE can be used here because the function returns void.
    ASSERT_TRUE(t.Press(aid::kPf3));
    t.TypeText(transid);
    ASSERT_TRUE(t.Press(aid::kEnter));
  }

  // The last event of this kind issued by `program`.
  std::optional<TaskEvent> Last(TaskEvent::Kind kind, std::string_view program) {
    // Later matches replace earlier ones, and no match gives an empty optional. The events cover
    // the whole region, so terminals of one test are told apart by program alone.
    std::optional<TaskEvent> last;
    for (const TaskEvent& e : region_.Events()) {
      if (e.kind == kind && e.program == program) last = e;
    }
    return last;
  }

  testing::TestRegion region_;
};

TEST_F(InteractionCycleTest, WithoutAnAreaATailedProgramPassesItsFreshAreaToTheSignon) {
  testing::TestTerminal t(region_);
  Start(t, "QC94");
  std::optional<TaskEvent> x = Last(TaskEvent::Kind::kXctl, "QCYC194R");
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ(x->target, "KOLGN00R");
  // The area was not received, so it holds initial values apart from what the transfer sets: the
  // sender at 0, the next program at 16 and the flag at 33.
  std::vector<unsigned char> want(194, 0);
  std::memcpy(want.data(), "QC94QCYC194R", 12);
  std::memcpy(want.data() + 16, "KOLGN00R", 8);
  want[33] = '0';
  // main_para() does not write this byte; the 'N' is already there in a new UserSelectionArea.
  want[184] = 'N';
  EXPECT_EQ(x->commarea, want);
  EXPECT_EQ(t.RawField("HDR-TRANID"), "KL00");
}

TEST_F(InteractionCycleTest, WithoutAnAreaAPlainProgramStartsTheSignonAfresh) {
  testing::TestTerminal t(region_);
  Start(t, "QC60");
  std::optional<TaskEvent> x = Last(TaskEvent::Kind::kXctl, "QCYC160R");
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ(x->target, "KOLGN00R");
  EXPECT_TRUE(x->commarea.empty());
  // The sign-on without an area: its empty first screen.
  EXPECT_EQ(t.CursorField(), "SGN-USER-ID");
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "");
}

TEST_F(InteractionCycleTest, AreasOfOtherLengthsAreCutOrPaddedToTheOwnLength) {
  const struct {
    const char* transid;
    const char* program;
    std::size_t received, own;
    const char* shown;  // QC-INPUT on the first screen
  } cases[] = {
      {"QL16", "QCYC194R", 160, 194, ""},  // the tail reads as spaces: no selected user
      {"QL18", "QCYC194R", 218, 194, "USER01"},
      {"QL60", "QCYC160R", 218, 160, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transid);
    testing::TestTerminal t(region_);
    Start(t, c.transid);
    ASSERT_TRUE(t.formatted()) << t.Text();
    EXPECT_EQ(t.Field("QC-INPUT"), c.shown);
    EXPECT_EQ(t.CursorField(), "QC-INPUT");
    EXPECT_EQ(t.RawField("HDR-PROGRAM"), c.program);
    EXPECT_EQ(t.RawField("HDR-TIME"), "14:05:09");
    std::optional<TaskEvent> r = Last(TaskEvent::Kind::kReturn, c.program);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->target, std::string_view(c.program) == "QCYC194R" ? "QC94" : "QC60");
    // Only the flag differs from the cut or padded launch area. The sender is still the launcher,
    // since return_transid() leaves those fields alone.
    EXPECT_EQ(r->commarea, Expected(c.received, c.own, '1'));
  }
}

TEST_F(InteractionCycleTest, ReentryReceivesTheScreenAndActsOnTheKey) {
  testing::TestTerminal t(region_);
  Start(t, "QL16");
  t.Type("QC-INPUT", "abc");
  ASSERT_TRUE(t.Press(aid::kEnter));
  EXPECT_EQ(t.Field("SCR-MESSAGE"), "Typed: abc");
  EXPECT_EQ(Last(TaskEvent::Kind::kReturn, "QCYC194R")->commarea, Expected(160, 194, '1'));

  // The message line shows the first 78 of the 80 characters.
  ASSERT_TRUE(t.Press(aid::kPf5));
  // RawField() is compared so that the full 78 characters count, up to the closing "WX".
  EXPECT_EQ(t.RawField("SCR-MESSAGE"), kLongMessage.substr(0, 78));

  for (unsigned char key : {aid::kClear, aid::kPa1, aid::kPf7, aid::kPf12}) {
    ASSERT_TRUE(t.Press(key));
    EXPECT_EQ(t.Field("SCR-MESSAGE"), "Invalid key pressed. Please see below...") << int(key);
  }
}

TEST_F(InteractionCycleTest, TransferSetsTheSenderAndTheEntryFlag) {
  testing::TestTerminal t(region_);
  Start(t, "QL16");
  ASSERT_TRUE(t.Press(aid::kPf3));
  // CA-NEXT-PROGRAM was not set: the sign-on, with the area.
  std::optional<TaskEvent> x = Last(TaskEvent::Kind::kXctl, "QCYC194R");
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ(x->target, "KOLGN00R");
  // The transfer turns the flag back from '1' to '0'; the sender and the next program are then
  // laid over the launcher's bytes.
  std::vector<unsigned char> want = Expected(160, 194, '0');
  std::memcpy(want.data(), "QC94QCYC194R", 12);
  std::memcpy(want.data() + 16, "KOLGN00R", 8);
  EXPECT_EQ(x->commarea, want);

  // A 160-byte program transferring to one with a tail: the receiver shows
  // its first screen.
  testing::TestTerminal u(region_, "second");
  Start(u, "QL60");
  ASSERT_TRUE(u.Press(aid::kPf4));
  x = Last(TaskEvent::Kind::kXctl, "QCYC160R");
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ(x->target, "QCYC194R");
  // Nothing is laid over offset 16 this time: PF4 does not go through default_next_program(), so
  // CA-NEXT-PROGRAM keeps its binary zeros.
  want = Expected(160, 160, '0');
  std::memcpy(want.data(), "QC60QCYC160R", 12);
  EXPECT_EQ(x->commarea, want);
  ASSERT_TRUE(u.formatted());
  // The flag '0' makes the receiver show its first screen instead of acting on the PF4 that led to
  // it.
  EXPECT_EQ(u.RawField("HDR-PROGRAM"), "QCYC194R");
  EXPECT_EQ(u.Field("SCR-MESSAGE"), "");
}

}  // namespace
}  // namespace quorvane
