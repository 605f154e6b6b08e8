// TN3270 option negotiation against the exchange captured with s3270.
#include "app/platform/terminal/negotiation.h"

#include <gtest/gtest.h>

#include "app/platform/testing/hex_for_tests.h"

namespace quorvane::terminal {
namespace {

using ::quorvane::testing::Hex;
using ::quorvane::testing::ToHex;

// Feeds client bytes; returns the server's replies as hex and the last outcome.
struct Peer {
  // Kept across calls to Send, so a test can play the exchange step by step.
  Negotiator n;
  Negotiator::Outcome last = Negotiator::Outcome::kContinue;

  std::string Send(const std::string& bytes) {
    // A fresh decoder for each call holds no partial input, so every Send must pass whole telnet
    // commands.
    telnet::Decoder d(100);
    std::vector<telnet::Event> events;
    EXPECT_EQ(d.Feed(bytes, &events), telnet::DecodeError::kNone);
    std::string out;
    for (const auto& e : events) {
      Negotiator::Outcome o = n.Handle(e, &out);
      // Keeps kReady when later events only continue, so a test sees it even if more bytes follow;
      // a refusal still replaces it.
      if (o != Negotiator::Outcome::kContinue || last != Negotiator::Outcome::kReady) last = o;
    }
    return ToHex(out);
  }
};

const std::string kWillTt = Hex("FF FB 18");
// WILL and DO for END-OF-RECORD (19), then WILL and DO for BINARY (00): the four agreements
// CheckReady waits for.
const std::string kAnswers = Hex("FF FB 19 FF FD 19 FF FB 00 FF FD 00");

std::string Is(const std::string& name) { return Hex("FF FA 18 00") + name + Hex("FF F0"); }

TEST(Negotiation, PlainTn3270AsS3270DoesIt) {
  Peer p;
  std::string out;
  p.n.Start(&out);
  EXPECT_EQ(ToHex(out), "FF FD 18");
  EXPECT_EQ(p.Send(kWillTt), "FF FA 18 01 FF F0");
  // Accepting the type triggers all four requests at once, DO and WILL for each option, since
  // nothing was agreed before.
  EXPECT_EQ(p.Send(Is("IBM-3279-4-E")), "FF FD 19 FF FB 19 FF FD 00 FF FB 00");
  EXPECT_FALSE(p.n.ready());
  EXPECT_EQ(p.Send(kAnswers), "") << "confirmations get no answer";
  EXPECT_EQ(p.last, Negotiator::Outcome::kReady);
  EXPECT_TRUE(p.n.ready());
  EXPECT_EQ(p.n.device().terminal_type, "IBM-3279-4-E");
  EXPECT_TRUE(p.n.device().color);
}

TEST(Negotiation, RequestsFromTheTerminalInAnyOrder) {
  Peer p;
  std::string out;
  p.n.Start(&out);
  // The terminal offers EOR and BINARY before it is asked, and TN3270E.
  EXPECT_EQ(p.Send(Hex("FF FB 19 FF FD 00 FF FB 28")), "FF FD 19 FF FB 00 FF FE 28");
  // The WILL was already refused above and stays unanswered, while the first DO for the same
  // option gets its WONT: the two sides are remembered apart.
  EXPECT_EQ(p.Send(Hex("FF FB 28 FF FD 28")), "FF FC 28") << "refused once, then not again";
  EXPECT_EQ(p.Send(kWillTt), "FF FA 18 01 FF F0");
  // END-OF-RECORD on the terminal's side and BINARY on ours were settled by its early offers,
  // which leaves one request for each option.
  EXPECT_EQ(p.Send(Is("IBM-3278-2")), "FF FB 19 FF FD 00") << "only what is still missing";
  EXPECT_EQ(p.Send(Hex("FF FD 19 FF FB 00")), "");
  EXPECT_TRUE(p.n.ready());
  EXPECT_FALSE(p.n.device().color);
}

TEST(Negotiation, UnknownTypesAreAskedAgainUntilTheListRepeats) {
  Peer p;
  std::string out;
  p.n.Start(&out);
  p.Send(kWillTt);
  // The first two names differ, so each brings another SEND; the second VT100 equals the name
  // before it and ends the search.
  EXPECT_EQ(p.Send(Is("XTERM")), "FF FA 18 01 FF F0");
  EXPECT_EQ(p.Send(Is("VT100")), "FF FA 18 01 FF F0");
  EXPECT_EQ(p.Send(Is("VT100")), "");
  EXPECT_EQ(p.last, Negotiator::Outcome::kRefused);
  EXPECT_EQ(p.n.refusal(), "terminal type VT100 is not a 3270 display");
}

TEST(Negotiation, RefusingARequiredOptionEndsIt) {
  for (const char* refusal : {"FF FC 18", "FF FC 19", "FF FE 00"}) {
    Peer p;
    std::string out;
    p.n.Start(&out);
    // A WONT TERMINAL-TYPE answers the opening DO, so it needs no preparation. The other two count
    // only after an accepted type has made the server request those options; sent earlier, they
    // would find kNo and be ignored.
    if (std::string(refusal) != "FF FC 18") {
      p.Send(kWillTt);
      p.Send(Is("IBM-3278-2-E"));
    }
    p.Send(Hex(refusal));
    EXPECT_EQ(p.last, Negotiator::Outcome::kRefused) << refusal;
    EXPECT_FALSE(p.n.ready());
  }
}

TEST(Negotiation, ALaterRefusalOfBinaryEndsAReadySession) {
  Peer p;
  std::string out;
  p.n.Start(&out);
  p.Send(kWillTt);
  p.Send(Is("IBM-3278-2-E"));
  p.Send(kAnswers);
  ASSERT_TRUE(p.n.ready());
  // BINARY was in force, so its withdrawal is first acknowledged with DONT and then ends the
  // session.
  EXPECT_EQ(p.Send(Hex("FF FC 00")), "FF FE 00");
  EXPECT_EQ(p.last, Negotiator::Outcome::kRefused);
}

TEST(Negotiation, TerminalTypes) {
  struct Case {
    const char* name;
    bool served;
    bool color;
  };
  // IBM-3279-3 is served without colour because it lacks -E. IBM-3287-1 has a valid length but
  // fails on the prefix, and IBM-3279-2-EE fails on its length of 13.
  for (const Case& c : {Case{"IBM-3278-2", true, false}, Case{"IBM-3278-2-E", true, false},
                        Case{"IBM-3279-2-E", true, true}, Case{"IBM-3279-3", true, false},
                        Case{"IBM-3279-5-E", true, true}, Case{"ibm-3279-4-e", true, true},
                        Case{"IBM-DYNAMIC", true, true}, Case{"IBM-3279-6-E", false, false},
                        Case{"IBM-3287-1", false, false}, Case{"IBM-3279-2-X", false, false},
                        Case{"IBM-3279-2-EE", false, false}, Case{"", false, false}}) {
    auto d = DeviceForTerminalType(c.name);
    EXPECT_EQ(d.has_value(), c.served) << c.name;
    if (d) EXPECT_EQ(d->color, c.color) << c.name;
  }
}

}  // namespace
}  // namespace quorvane::terminal
