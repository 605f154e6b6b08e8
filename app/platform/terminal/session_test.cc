// A TN3270 session from the first byte to attention keys, without sockets.
#include "app/platform/terminal/session.h"

#include <gtest/gtest.h>

#include "app/platform/testing/hex_for_tests.h"

namespace quorvane::terminal {
namespace {

using ::quorvane::testing::Hex;
using ::quorvane::testing::ToHex;

// The client's side of the handshake in one string: WILL TERMINAL-TYPE, the type name sent with
// code IS, then WILL and DO for both EOR (19) and BINARY (00).
const std::string kClientNegotiation =
    Hex("FF FB 18  FF FA 18 00 'IBM-3279-2-E' FF F0  FF FB 19 FF FD 19 FF FB 00 FF FD 00");

// A session that has agreed TN3270.
Session Ready(SessionLimits limits = {}) {
  Session s(limits);
  s.Start();
  Session::Result r = s.Feed(kClientNegotiation);
  // EXPECT and not ASSERT, because ASSERT_* returns without a value and so can't be used in a
  // function that returns a Session.
  EXPECT_TRUE(r.ready);
  EXPECT_TRUE(r.close.empty());
  return s;
}

TEST(Session, NegotiatesThenPassesKeysWhateverTheReadBoundaries) {
  // After the handshake come ENTER (7D) with the cursor at 40 C6 and one field at 40 C4, then
  // CLEAR (6D) alone. Chunk sizes from one byte up to the whole string put a read boundary inside
  // commands, doubled bytes and addresses.
  const std::string wire =
      kClientNegotiation + Hex("7D 40 C6 11 40 C4 FE FF FF C1 FF EF  6D FF EF");
  for (std::size_t chunk = 1; chunk <= wire.size(); ++chunk) {
    Session s;
    EXPECT_EQ(ToHex(s.Start()), "FF FD 18");
    int ready = 0;
    std::vector<monitor::TerminalInput> inputs;
    for (std::size_t i = 0; i < wire.size(); i += chunk) {
      Session::Result r = s.Feed(std::string_view(wire).substr(i, chunk));
      ASSERT_TRUE(r.close.empty()) << r.close;
      // `ready` is summed over the reads, so the check for 1 below also fails if two results
      // report it.
      ready += r.ready;
      for (auto& in : r.inputs) inputs.push_back(in);
    }
    EXPECT_EQ(ready, 1);
    ASSERT_EQ(inputs.size(), 2u) << chunk;
    // The AID is reported translated from EBCDIC: 7D is the apostrophe, 0x27, and 6D is the
    // underscore, 0x5F.
    EXPECT_EQ(inputs[0].aid, 0x27);
    ASSERT_EQ(inputs[0].fields.size(), 1u);
    EXPECT_EQ(inputs[0].fields[0].address, 4);
    // The literal is split because a hex escape takes in all hex digits after it: "\x9FA" would be
    // read as one oversized character.
    EXPECT_EQ(inputs[0].fields[0].data,
              "\xDA\x9F"
              "A")
        << "EBCDIC FE FF C1, the FF undoubled";
    EXPECT_EQ(inputs[1].aid, 0x5F);
    EXPECT_EQ(s.device().terminal_type, "IBM-3279-2-E");
  }
}

TEST(Session, PeersThatAreNoTn3270DisplayGetANoticeAndAreDropped) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  // The VT100 names itself twice because a repeated name is how a client says that its list of
  // types has ended.
  for (const Case& c : {
           Case{"plain text", "GET / HTTP/1.0\r\n", "data before the TN3270 negotiation ended"},
           Case{"no terminal type", Hex("FF FC 18"), "terminal refused TERMINAL-TYPE"},
           Case{"a VT100", Hex("FF FB 18 FF FA 18 00 'VT100' FF F0 FF FA 18 00 'VT100' FF F0"),
                "terminal type VT100 is not a 3270 display"},
       }) {
    Session s;
    s.Start();
    Session::Result r = s.Feed(c.bytes);
    EXPECT_EQ(r.close, c.reason) << c.what;
    // The notice travels in the same result as the close reason, so the caller has to send `reply`
    // before it drops the connection.
    EXPECT_NE(r.reply.find(Session::kNotTn3270Notice), std::string::npos) << c.what;
    EXPECT_FALSE(s.ready());
  }
}

TEST(Session, BadDataDropsAReadySession) {
  struct Case {
    const char* bytes;
    const char* reason;
  };
  for (const Case& c : {
           // Address 5E 40 holds six bits a byte: 30 * 64 + 0 = 1920, one past the last cell of a
           // 24 by 80 screen.
           Case{"7D 5E 40 FF EF", "malformed 3270 data: address outside the screen"},
           Case{"7D 40 FF 40", "malformed telnet command"},
           Case{"FF EF", "malformed 3270 data: empty record"},
       }) {
    Session s = Ready();
    EXPECT_EQ(s.Feed(Hex(c.bytes)).close, c.reason) << c.bytes;
  }
  // No IAC EOR is needed for this error: the 17th data byte alone breaks the limit of 16.
  Session s = Ready(SessionLimits{16, 16});
  EXPECT_EQ(s.Feed(std::string(17, '\xC1')).close, "record too long");
}

TEST(Session, RecordsWithoutAKeyOnlyGetTheKeyboardBack) {
  Session s = Ready();
  Session::Result r = s.Feed(Hex("01 6C 61 02 FF EF  FF F3  FF F1"));  // SYSREQ, ATTN, NOP
  EXPECT_TRUE(r.close.empty());
  EXPECT_TRUE(r.inputs.empty());
  // One record answers all three: a write command (F1) whose control character C2 restores the
  // keyboard, with no data.
  EXPECT_EQ(ToHex(r.reply), "F1 C2 FF EF");
}

TEST(Session, KeysPiledUpWithoutAnAnswerAreAFlood) {
  // Two unanswered keys are allowed. The first pair uses them up, ScreenSent clears the count, the
  // second pair uses them up again and the fifth key goes over.
  Session s = Ready(SessionLimits{8192, 2});
  const std::string enter = Hex("7D 40 40 FF EF");
  EXPECT_TRUE(s.Feed(enter + enter).close.empty());
  s.ScreenSent({});
  EXPECT_TRUE(s.Feed(enter + enter).close.empty()) << "an answer restarts the count";
  EXPECT_EQ(s.Feed(enter).close, "too many keys without an answer");
}

TEST(Session, OnAnUnformattedScreenOnlyWhatWasTypedComesBack) {
  // "Bye  " written at the top, the cursor put at (0,0).
  datastream::TextImage bye{std::string(monitor::kScreenSize, '\0'), 0};
  // The other cells stay null. A terminal leaves nulls out of what it sends, so typed text can
  // follow "Bye  " directly in the record although it stands elsewhere on the screen.
  bye.cells.replace(0, 5, "Bye  ");
  struct Case {
    const char* what;
    std::string wire;
    const char* text;
  };
  for (const Case& c : {
           // C1 54 is 1 * 64 + 20 = 84, row 1 column 4. The five bytes of "Bye  " come first and
           // are taken off as the host's own, which leaves "KL00".
           Case{"typed on the next line", Hex("7D C1 54 C2 A8 85 40 40 D2 D3 F0 F0 FF EF"), "KL00"},
           Case{"nothing typed", Hex("7D 40 40 C2 A8 85 40 40 FF EF"), ""},
           Case{"typed over the text", Hex("7D 40 C4 D2 D3 F0 F0 40 FF EF"), "KL00"},
           Case{"typed over and past it", Hex("7D 40 C6 D2 D3 F0 F0 F1 F2 FF EF"), "KL0012"},
           Case{"rest of the line erased", Hex("7D 40 C4 D2 D3 F0 F0 FF EF"), "KL00"},
           // The cursor moved first: the host's "B" cannot be told from typing.
           Case{"typed in the middle", Hex("7D 40 C4 C2 D2 D3 F0 40 FF EF"), "BKL0"},
           Case{"after CLEAR", Hex("6D FF EF 7D 40 C4 C2 A8 85 40 40 FF EF"), "Bye  "},
       }) {
    Session s = Ready();
    s.ScreenSent(bye);
    std::vector<monitor::TerminalInput> inputs = s.Feed(c.wire).inputs;
    ASSERT_FALSE(inputs.empty()) << c.what;
    // The last input is checked because the CLEAR case yields two: the CLEAR itself and the key
    // after it.
    EXPECT_EQ(inputs.back().text, c.text) << c.what;
  }
}

}  // namespace
}  // namespace quorvane::terminal
