// Telnet decoding and framing.
#include "app/platform/terminal/telnet.h"

#include <gtest/gtest.h>

#include "app/platform/testing/hex_for_tests.h"

namespace quorvane::terminal::telnet {
namespace {

using ::quorvane::testing::Hex;
using ::quorvane::testing::ToHex;

// Events in a compact, comparable form.
std::string Describe(const std::vector<Event>& events) {
  // Every event adds its text and a trailing space, so kEvents ends in a space too. No events give
  // an empty string.
  std::string out;
  for (const Event& e : events) {
    switch (e.kind) {
      case Event::Kind::kRecord:
        out += "record[" + ToHex(e.data) + "] ";
        break;
      case Event::Kind::kOption:
        out += "option[" +
               ToHex(std::string{static_cast<char>(e.command), static_cast<char>(e.option)}) + "] ";
        break;
      case Event::Kind::kSubnegotiation:
        out +=
            "sb[" + ToHex(std::string(1, static_cast<char>(e.option))) + ":" + ToHex(e.data) + "] ";
        break;
      case Event::Kind::kCommand:
        out += "cmd[" + ToHex(std::string(1, static_cast<char>(e.command))) + "] ";
        break;
    }
  }
  return out;
}

// WILL TT, SB TT IS "A" with a doubled FF, a record holding FF and an
// embedded NOP, an empty record, then a second record.
const std::string kStream =
    Hex("FF FB 18  FF FA 18 00 C1 FF FF FF F0  7D 40 FF FF FF F1 C1 FF EF  FF EF  6D FF EF");
// cmd[F1] stands before the record that surrounds it, because the NOP is complete before that
// record's IAC EOR. The doubled FF inside the record and the subnegotiation shows up once.
const std::string kEvents =
    "option[FB 18] sb[18:00 C1 FF] cmd[F1] record[7D 40 FF C1] record[] record[6D] ";

TEST(TelnetDecoder, SplitsRecordsCommandsAndSubnegotiations) {
  Decoder d(100);
  std::vector<Event> events;
  ASSERT_EQ(d.Feed(kStream, &events), DecodeError::kNone);
  EXPECT_EQ(Describe(events), kEvents);
  // The stream ends with IAC EOR, which leaves the decoder in its data state with nothing
  // buffered.
  EXPECT_FALSE(d.partial());
}

TEST(TelnetDecoder, SameEventsWhateverTheReadBoundaries) {
  // Tries all pairs of cuts, so three reads split the stream at any two places. Equal cuts, or
  // cuts at either end, also feed empty reads.
  for (std::size_t cut1 = 0; cut1 <= kStream.size(); ++cut1) {
    for (std::size_t cut2 = cut1; cut2 <= kStream.size(); ++cut2) {
      Decoder d(100);
      std::vector<Event> events;
      ASSERT_EQ(d.Feed(kStream.substr(0, cut1), &events), DecodeError::kNone);
      ASSERT_EQ(d.Feed(kStream.substr(cut1, cut2 - cut1), &events), DecodeError::kNone);
      ASSERT_EQ(d.Feed(kStream.substr(cut2), &events), DecodeError::kNone);
      ASSERT_EQ(Describe(events), kEvents) << cut1 << " " << cut2;
    }
  }
}

TEST(TelnetDecoder, PartialWhileARecordOrCommandIsOpen) {
  Decoder d(100);
  std::vector<Event> events;
  d.Feed(Hex("7D"), &events);
  EXPECT_TRUE(d.partial());
  EXPECT_TRUE(d.has_data());
  // FF EF ends the record, so no data is left, but the last FF has opened a command: partial
  // without data.
  d.Feed(Hex("FF EF FF"), &events);
  EXPECT_TRUE(d.partial());
  EXPECT_FALSE(d.has_data());
  // F1 completes that command as a NOP.
  d.Feed(Hex("F1"), &events);
  EXPECT_FALSE(d.partial());
}

TEST(TelnetDecoder, RejectsMalformedInput) {
  struct Case {
    const char* bytes;
    DecodeError error;
  };
  // The limit is 4 bytes. In the first long record the fifth byte fails; in the second it's the
  // undoubled FF, which shows that the IAC branch checks the limit as well.
  for (const Case& c : {
           Case{"FF 41", DecodeError::kBadCommand},
           Case{"FF F0", DecodeError::kBadCommand},  // SE with no SB
           Case{"FF FA 18 01 FF 41", DecodeError::kBadSubnegotiation},
           Case{"FF FA FF F0", DecodeError::kBadSubnegotiation},  // no option byte
           Case{"01 02 03 04 05 FF EF", DecodeError::kRecordTooLong},
           Case{"01 02 03 04 FF FF FF EF", DecodeError::kRecordTooLong},
       }) {
    Decoder d(4);
    std::vector<Event> events;
    EXPECT_EQ(d.Feed(Hex(c.bytes), &events), c.error) << c.bytes;
  }
  Decoder d(4);
  std::vector<Event> events;
  // Seven bytes on the wire, but the record is 01 02 FF 04: the limit counts bytes after
  // undoubling and leaves out IAC EOR.
  EXPECT_EQ(d.Feed(Hex("01 02 FF FF 04 FF EF"), &events), DecodeError::kNone)
      << "exactly the limit";
}

TEST(TelnetDecoder, BoundsSubnegotiations) {
  Decoder d(100);
  std::vector<Event> events;
  // The option byte and 511 x's fill the 512 bytes, so the 512th x fails. The record limit of 100
  // doesn't apply here, or the error would come earlier and be another one.
  EXPECT_EQ(d.Feed(Hex("FF FA 18") + std::string(600, 'x'), &events),
            DecodeError::kSubnegotiationTooLong);
}

TEST(TelnetFraming, DoublesIacAndEndsRecords) {
  std::string out;
  AppendRecord(Hex("F5 FF C3"), &out);
  EXPECT_EQ(ToHex(out), "F5 FF FF C3 FF EF");
  out.clear();
  // Appending to one string shows that the functions add to what is there and don't replace it.
  // The IAC bytes of the commands stay single, unlike the one in the record above.
  AppendSubnegotiation(kOptTerminalType, Hex("01"), &out);
  AppendOption(kDo, kOptEor, &out);
  EXPECT_EQ(ToHex(out), "FF FA 18 01 FF F0 FF FD 19");
}

TEST(TelnetFraming, FramesARecordInPlaceAsAppendRecordDoes) {
  // Covers both ways through FrameRecord: records without FF get the two bytes appended, the
  // others are rebuilt. FF stands alone, in a pair and at either end; the empty record becomes
  // just FF EF.
  for (const char* record : {"", "F5 C3 11", "FF", "F5 FF C3 FF FF", "FF 40 FF"}) {
    std::string appended, framed = Hex(record);
    // Runs first, since FrameRecord changes `framed`.
    AppendRecord(framed, &appended);
    FrameRecord(&framed);
    EXPECT_EQ(ToHex(framed), ToHex(appended)) << record;
  }
}

}  // namespace
}  // namespace quorvane::terminal::telnet
