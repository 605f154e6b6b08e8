// Audit lines as the console gets them: one line, bare words where they are
// safe, quotes where a reader would otherwise split or misread a value, and
// nothing from outside input that could start a line or move a cursor.
#include "app/platform/monitor/audit.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::monitor {
namespace {

TEST(AuditTest, ValuesAreBareQuotedOrEscaped) {
  struct Case {
    std::string value;
    const char* shown;
  } cases[] = {
      {"WALK01", "WALK01"},
      {"WALK01  ", "WALK01"},  // a fixed-width field's padding
      {"usr_last_name,usr_password", "usr_last_name,usr_password"},
      {"", R"("")"},
      {"        ", R"("")"},
      {"AB CD", R"("AB CD")"},
      {" lead", R"(" lead")"},
      {"a=b", R"("a=b")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(back\slash)", R"("back\\slash")"},
      {"forged\nevent=signon", R"("forged?event=signon")"},
      {"cr\rlf", R"("cr?lf")"},
      {"\x1b[2Jclear", R"("?[2Jclear")"},
      {"del\x7f", R"("del?")"},
      {"c1\x85", R"("c1?")"},
      {std::string("nul\0in", 6), R"("nul?in")"},
      {"caf\xe9", "\"caf\xe9\""},  // Latin-1 text stays, quoted
  };
  for (const Case& c : cases) {
    std::string line;
    AppendAuditPair(&line, "k", c.value);
    EXPECT_EQ(line, std::string(" k=") + c.shown) << ::testing::PrintToString(c.value);
  }
}

TEST(AuditTest, KeysAreWords) {
  struct Case {
    const char* key;
    const char* shown;
  } cases[] = {{"usr_type", "usr_type"}, {"a-b.c", "a-b.c"}, {"two words", "two_words"},
               {"k=v", "k_v"},           {"", "_"},          {"line\nbreak", "line_break"}};
  for (const Case& c : cases) {
    std::string line;
    AppendAuditPair(&line, c.key, "v");
    EXPECT_EQ(line, std::string(" ") + c.shown + "=v") << c.key;
  }
}

TEST(AuditTest, TheEventTheUserAndTheTerminalLeadTheLine) {
  const api::AuditField fields[] = {
      {"dataset", "USRSEC  "}, {"key", "WALK01  "}, {"fields", "usr_password"}};
  EXPECT_EQ(AuditText("update", "ADMIN01 ", {"T0003", "192.0.2.7", "KP02", "KOOPR02R"}, fields),
            "event=update user=ADMIN01 terminal=T0003 address=192.0.2.7 tran=KP02 "
            "program=KOOPR02R dataset=USRSEC key=WALK01 fields=usr_password");
  // The region's own lines: no transaction or program; an unknown address.
  EXPECT_EQ(AuditText("disconnect", "ADMIN01", {"T0004", "", "", ""}),
            R"(event=disconnect user=ADMIN01 terminal=T0004 address="")");
}

}  // namespace
}  // namespace quorvane::monitor
