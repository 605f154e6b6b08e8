// A command interface that forwards every command to another one: the base
// of test wrappers that change the answer of a few commands and pass the
// rest through, so that a new command needs forwarding in one place only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "app/platform/api/cics.h"

namespace quorvane::testing {

// Hands each command, with its arguments untouched, to a second command interface and gives back
// whatever that one answers. A test wrapper derives from it, overrides the commands whose answer
// it wants to change and reaches the wrapped ones through base(); a command it leaves alone goes
// straight through. No state is kept here besides the reference, so the EIB and the communication
// area a program sees are those of the wrapped object. As a wrapper is itself a command interface,
// wrappers can be stacked.
class ForwardingCommands : public api::CommandInterface {
 public:
  // Keeps a reference and takes no ownership, so the wrapped interface must outlive this object.
  explicit ForwardingCommands(api::CommandInterface& base) : base_(base) {}

  // The reference returned belongs to the wrapped object. A wrapper that fakes a response and
  // wants the EIB to agree with it has to override this too and return an Eib of its own.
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
  // Names no key, so the record meant can only come from an earlier Read. A wrapper that answers a
  // Read for update itself must therefore also answer the Rewrite or Delete that follows, since
  // the base never saw that Read.
  api::Response Rewrite(std::string_view dataset, const void* from, std::uint16_t length) override {
    return base_.Rewrite(dataset, from, length);
  }
  api::Response Delete(std::string_view dataset) override { return base_.Delete(dataset); }
  // `reqid` ties the calls of one browse together and passes through unchanged. A wrapper that
  // answers StartBr without calling the base must answer ReadNext, ReadPrev, ResetBr and EndBr for
  // that number as well.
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
  api::Response SyncpointRollback() override { return base_.SyncpointRollback(); }
  SubprogramEntry Load(std::string_view program) override { return base_.Load(program); }
  void Xctl(std::string_view program, const void* commarea, std::uint16_t length) override {
    base_.Xctl(program, commarea, length);
  }
  void Return(std::string_view transid, const void* commarea, std::uint16_t length) override {
    base_.Return(transid, commarea, length);
  }
  // An override of just one of the two Return forms hides the other for calls made through the
  // derived type; calls through CommandInterface still find both.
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

 protected:
  // For overrides in derived classes: base().Read(...) reaches the wrapped interface, whereas a
  // plain Read(...) inside a Read override would call itself without end.
  api::CommandInterface& base() { return base_; }

 private:
  api::CommandInterface& base_;
};

}  // namespace quorvane::testing
