// The date service as an online program calls it, in a real region with the
// real libKUCALV0R.so: the message and return code the batch callers get.
#include "app/common/date_service.h"

#include <gtest/gtest.h>

#include <string>

#include "app/platform/api/aid.h"
#include "app/platform/testing/test_terminal.h"

namespace quorvane {
namespace {

const char* g_date = nullptr;

// Shows the return code and the message for g_date.
void CheckDate(api::CommandInterface& cics) {
  char result[common::kDateResultLength];
  const int rc = common::CallDateService(cics, g_date, "YYYY-MM-DD", result);
  const std::string text = std::to_string(rc) + " " + std::string(result, sizeof result);
  cics.SendText(text.data(), text.size());
  cics.Return();
}

TEST(DateService, AnOnlineProgramGetsTheServicesAnswer) {
  testing::TestRegionOptions o;
  o.library_dir = QUORVANE_TEST_LIB_DIR;
  o.transactions.clear();
  o.first_transaction.clear();
  testing::TestRegion region(o);
  region.region().programs().Install("QTDATE", CheckDate);
  region.region().InstallTransaction("QTDT", "QTDATE");
  struct Case {
    const char* date;
    std::string shown;  // without trailing spaces
  } cases[] = {
      {"2024-02-29",
       "0 0000Mesg Code: 0000 Date is valid   TstDate: 2024-02-29 Mask used:YYYY-MM-DD"},
      {"2024-02-30",
       "3 0003Mesg Code: 2508 Datevalue error TstDate: 2024-02-30 Mask used:YYYY-MM-DD"},
      // Short dates are padded to the field's 10 bytes.
      {"2024-2-3",
       "0 0000Mesg Code: 0000 Date is valid   TstDate: 2024-2-3   Mask used:YYYY-MM-DD"},
  };
  testing::TestTerminal t(region);
  for (const Case& c : cases) {
    g_date = c.date;
    t.TypeText("QTDT");
    ASSERT_TRUE(t.Press(api::aid::kEnter));
    EXPECT_EQ(t.Text(), c.shown);
  }
}

}  // namespace
}  // namespace quorvane
