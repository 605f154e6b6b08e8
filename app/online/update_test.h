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
class Interposer final : public api::CommandInterface {
 public:
  Interposer(api::CommandInterface& base, const RewriteFailure& failure)
      : base_(base), failure_(failure) {}

  const api::Eib& eib() const override { return base_.eib(); }
  const void* commarea() const override { return base_.commarea(); }
  api::Response ReceiveMap(std::string_view map, std::string_view mapset, void* into,
                           std::size_t length) override {
    return base_.ReceiveMap(map, mapset, into, length);
  }
  void SendMap(std::string_view map, std::string_view mapset, const void* from, std::size_t length,
               api::Erase erase, api::Cursor cursor) override {
    base_.SendMap(map, mapset, from, length, erase, cursor);
  }
  void SendText(const void* from, std::size_t length) override { base_.SendText(from, length); }
  api::Response Read(std::string_view dataset, void* into, std::uint16_t length, const void* ridfld,
                     std::uint16_t keylength, api::Update update) override {
    return base_.Read(dataset, into, length, ridfld, keylength, update);
  }
  api::Response Write(std::string_view dataset, const void* from, std::uint16_t length,
                      const void* ridfld, std::uint16_t keylength, api::Suspend suspend) override {
    return base_.Write(dataset, from, length, ridfld, keylength, suspend);
  }
  api::Response Rewrite(std::string_view dataset, const void* from, std::uint16_t length) override {
    if (dataset == failure_.dataset || (failed_ && failure_.later_ones_fail)) {
      failed_ = true;
      if (failure_.response) return *failure_.response;
      throw std::runtime_error("the REWRITE of " + failure_.dataset + " failed");
    }
    return base_.Rewrite(dataset, from, length);
  }
  api::Response SyncpointRollback() override { return base_.SyncpointRollback(); }
  api::Response Delete(std::string_view dataset) override { return base_.Delete(dataset); }
  api::Response StartBr(std::string_view dataset, const void* ridfld, std::uint16_t keylength,
                        api::BrowseStart start, std::uint16_t reqid) override {
    return base_.StartBr(dataset, ridfld, keylength, start, reqid);
  }
  api::Response ReadNext(std::string_view dataset, void* into, std::uint16_t length, void* ridfld,
                         std::uint16_t keylength, std::uint16_t reqid) override {
    return base_.ReadNext(dataset, into, length, ridfld, keylength, reqid);
  }
  api::Response ReadPrev(std::string_view dataset, void* into, std::uint16_t length, void* ridfld,
                         std::uint16_t keylength, std::uint16_t reqid) override {
    return base_.ReadPrev(dataset, into, length, ridfld, keylength, reqid);
  }
  api::Response ResetBr(std::string_view dataset, const void* ridfld, std::uint16_t keylength,
                        api::BrowseStart start, std::uint16_t reqid) override {
    return base_.ResetBr(dataset, ridfld, keylength, start, reqid);
  }
  api::Response EndBr(std::string_view dataset, std::uint16_t reqid) override {
    return base_.EndBr(dataset, reqid);
  }
  SubprogramEntry Load(std::string_view program) override { return base_.Load(program); }
  void Xctl(std::string_view program, const void* commarea, std::uint16_t length) override {
    base_.Xctl(program, commarea, length);
  }
  void Return(std::string_view transid, const void* commarea, std::uint16_t length) override {
    base_.Return(transid, commarea, length);
  }
  void Return() override { base_.Return(); }
  void AssignApplid(char (&applid)[8]) override { base_.AssignApplid(applid); }
  void AssignSysid(char (&sysid)[8]) override { base_.AssignSysid(sysid); }
  api::LocalTime AskTime() override { return base_.AskTime(); }
  void WriteConsole(std::string_view line) override { base_.WriteConsole(line); }
  void ReportSecurityEvent(api::SecurityEvent event) override { base_.ReportSecurityEvent(event); }
  void Signon(std::string_view user_id, std::string_view user_type) override {
    base_.Signon(user_id, user_type);
  }
  void WriteAudit(std::string_view event, std::string_view user,
                  std::span<const api::AuditField> fields) override {
    base_.WriteAudit(event, user, fields);
  }

 private:
  api::CommandInterface& base_;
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
