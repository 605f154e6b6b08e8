// What the tests of the card and account updates share: a region with the
// updates under their transactions and the date service, and a program
// wrapper that makes one data set's REWRITE fail, by its answer or by an
// abnormal end of the task.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/common/programs.h"
#include "app/online/views_test.h"
#include "app/platform/api/cics.h"
#include "app/platform/testing/forwarding_commands.h"
#include "app/platform/testing/test_terminal.h"

namespace quorvane::update_test {

// The views' region with both updates and the date service.
inline testing::TestRegionOptions Options() {
  testing::TestRegionOptions o = views_test::Options();
  o.library_dir = QUORVANE_TEST_LIB_DIR;
  for (const common::ProgramId& p : {common::kCardUpdate, common::kAccountUpdate}) {
    o.transactions.push_back({p.tranid.data(), p.program.data()});
  }
  return o;
}

// How the REWRITE of one data set fails: answered with `response` without
// being done, or the task ends abnormally there (an exception escapes the
// program) after the commands before it were done. With `later_ones_fail`
// every REWRITE after that one answers `response` too, whatever its data set.
struct RewriteFailure {
  std::string dataset;
  std::optional<api::Response> response;  // none: the abnormal end
  bool later_ones_fail = false;
};

// Forwards every command to the task's own interface but the REWRITE that
// `failure` names.
class Interposer final : public testing::ForwardingCommands {
 public:
  Interposer(api::CommandInterface& base, const RewriteFailure& failure)
      : ForwardingCommands(base), failure_(failure) {}

  api::Response Rewrite(std::string_view dataset, const void* from, std::uint16_t length) override {
    if (dataset == failure_.dataset || (failed_ && failure_.later_ones_fail)) {
      failed_ = true;
      if (failure_.response) return *failure_.response;
      throw std::runtime_error("the REWRITE of " + failure_.dataset + " failed");
    }
    return base().Rewrite(dataset, from, length);
  }

 private:
  const RewriteFailure& failure_;
  bool failed_ = false;  // the named REWRITE has failed in this run
};

// From now on the program `p` runs through the interposer under its own
// transaction id, failing as `failure` says (which must outlive the
// region's tasks). One wrapped program per test binary at a time.
inline void WrapProgram(testing::TestRegion& region, const common::ProgramId& p,
                        const RewriteFailure& failure) {
  static api::ProgramEntry entry = nullptr;
  static const RewriteFailure* plan = nullptr;
  std::string why;
  const monitor::ProgramLibrary::Copy* copy =
      region.region().programs().Find(std::string(p.program), &why);
  entry = copy != nullptr ? copy->entry : nullptr;
  ASSERT_NE(entry, nullptr) << why;
  plan = &failure;
  region.region().programs().Install("QWRAPPED", [](api::CommandInterface& cics) {
    Interposer wrapper(cics, *plan);
    entry(wrapper);
  });
  region.region().InstallTransaction(p.tranid, "QWRAPPED");
}

}  // namespace quorvane::update_test
