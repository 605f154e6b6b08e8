// What the tests of the card and account views share: records and areas as
// other programs leave them, a region with the views under their
// transactions, a check of a screen's layout, a task that holds records
// for update while a view reads them, and the audit lines of a change.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/commarea.h"
#include "app/common/fixed.h"
#include "app/common/programs.h"
#include "app/common/xref_record.h"
#include "app/platform/api/aid.h"
#include "app/platform/api/bms.h"
#include "app/platform/api/cics.h"
#include "app/platform/testing/test_terminal.h"

namespace quorvane::views_test {

template <std::size_t N>
void Put(char (&field)[N], std::string_view text) {
  std::memset(field, ' ', N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

template <typename Record>
std::string Bytes(const Record& r) {
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

inline std::string Bytes(const std::vector<unsigned char>& a, std::size_t at, std::size_t width) {
  return std::string(reinterpret_cast<const char*>(a.data()) + at, width);
}

// An area as a signed-on conversation carries it: the sender, the user and
// the entry flag set, other programs' context filled in (every program
// carries it unchanged), the rest binary zeros as the sign-on leaves it;
// `length` above 160 adds a tail of `tail_fill` bytes.
inline std::vector<unsigned char> Area(std::string_view sender_tranid,
                                       std::string_view sender_program, std::string_view user_id,
                                       std::size_t length = 160, char tail_fill = ' ') {
  common::ConversationArea ca{};
  if (!sender_tranid.empty()) common::MovePadded(ca.ca_sender_tranid, sender_tranid);
  if (!sender_program.empty()) common::MovePadded(ca.ca_sender_program, sender_program);
  if (!user_id.empty()) common::MovePadded(ca.ca_user_id, user_id);
  ca.ca_user_type[0] = 'U';
  ca.ca_entry_flag[0] = '0';
  for (std::size_t i = 0; i < sizeof ca.ca_appl_context; ++i) {
    ca.ca_appl_context[i] = static_cast<char>('a' + i % 26);
  }
  std::vector<unsigned char> a(length, static_cast<unsigned char>(tail_fill));
  std::memcpy(a.data(), &ca, std::min(length, sizeof ca));
  return a;
}

inline void PutBytes(std::vector<unsigned char>& a, std::size_t at, std::string_view text) {
  std::memcpy(a.data() + at, text.data(), text.size());
}

// A region with the sign-on, the main menu and both views under their
// transactions, and XREFFILE's path by account id.
inline testing::TestRegionOptions Options() {
  testing::TestRegionOptions o;
  o.program_dir = QUORVANE_TEST_PROGRAM_DIR;
  o.paths.push_back({.name = "XREFACCT",
                     .base = "XREFFILE",
                     .key_offset = offsetof(common::XrefRecord, xref_acct_id),
                     .key_length = sizeof(common::XrefRecord::xref_acct_id),
                     .unique = false});
  o.transactions.clear();
  for (const common::ProgramId& p :
       {common::kSignon, common::kMainMenu, common::kCardView, common::kAccountView}) {
    o.transactions.push_back({p.tranid.data(), p.program.data()});
  }
  return o;
}

inline bool ConsoleHas(testing::TestRegion& region, std::string_view text) {
  for (const std::string& l : region.ConsoleLines()) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// The audit lines on the console so far, without their timestamps.
inline std::vector<std::string> AuditLines(testing::TestRegion& region) {
  std::vector<std::string> out;
  for (const std::string& l : region.ConsoleLines()) {
    if (l.starts_with("audit ")) out.push_back(l);
  }
  return out;
}

// The start of the audit line of a change made by `user` at `t` (in-process
// terminals have no client address) under `tranid` in `program`.
inline std::string AuditLineStart(const testing::TestTerminal& t, std::string_view event,
                                  std::string_view user, std::string_view tranid,
                                  std::string_view program) {
  return "audit event=" + std::string(event) + " user=" + std::string(user) +
         " terminal=" + t.label() + " address=\"\" tran=" + std::string(tranid) +
         " program=" + std::string(program) + " ";
}

// Every field of the map on the 24 x 80 screen, each with its attribute
// byte before it, none over another.
inline void ExpectFieldsApart(const api::MapDef& map) {
  std::vector<std::string> owner(24 * 80);
  for (const api::FieldDef& f : map.fields) {
    const std::string what =
        f.name.empty() ? "label '" + std::string(f.initial) + "'" : std::string(f.name);
    ASSERT_GE(f.col, 1) << what;
    ASSERT_LE(f.row, 23) << what;
    ASSERT_LE(f.col + f.width, 80) << what << " runs off the row";
    ASSERT_LE(f.initial.size(), f.width) << what;
    for (int c = f.col - 1; c < f.col + f.width; ++c) {
      std::string& o = owner[f.row * 80 + c];
      EXPECT_TRUE(o.empty()) << what << " over " << o << " at row " << int(f.row) << " col " << c;
      o = what;
    }
  }
}

// Transaction QH02 runs a program that reads the records set last for
// update and ends; with the region's commit of one of their data sets
// paused, its task keeps them held. One holder per test binary.
class Holder {
 public:
  struct Record {
    std::string dataset;
    std::string key;
    std::uint16_t length;  // the record length
  };

  explicit Holder(testing::TestRegion& region) : region_(region) {
    region.region().programs().Install("QHOLDER", Run);
    region.region().InstallTransaction("QH02", "QHOLDER");
  }
  // A task still held is let go, so that the region can stop.
  ~Holder() {
    if (held_) region_.ResumeCommit();
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // On terminal `t` (at the sign-on screen): ends its conversation, then
  // starts a task that reads `records` for update and stops at its commit.
  // False when the task did not get there.
  bool Hold(testing::TestTerminal& t, std::vector<Record> records) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      records_ = records;
    }
    if (t.formatted() && !t.Press(api::aid::kPf3)) return false;
    region_.PauseNextCommit(records.front().dataset);
    t.TypeText("QH02");
    t.Send(api::aid::kEnter);
    held_ = region_.WaitCommitPaused();
    return held_;
  }

  // Lets the holding task end; its screen is taken.
  bool Release(testing::TestTerminal& t) {
    region_.ResumeCommit();
    held_ = false;
    return t.WaitScreen();
  }

 private:
  static void Run(api::CommandInterface& cics) {
    std::vector<Record> records;
    {
      std::lock_guard<std::mutex> lock(mu_);
      records = records_;
    }
    for (const Record& r : records) {
      std::string into(r.length, ' ');
      api::Response resp = cics.Read(r.dataset, into.data(), r.length, r.key.data(),
                                     static_cast<std::uint16_t>(r.key.size()), api::Update::kYes);
      if (resp.resp != api::kNormal) {
        cics.WriteConsole("QHOLDER: READ UPDATE of " + r.dataset + " failed");
      }
    }
    constexpr std::string_view kHeld = "records held";
    cics.SendText(kHeld.data(), kHeld.size());
    cics.Return();
  }

  testing::TestRegion& region_;
  bool held_ = false;
  // What the holding task reads, handed over under mu_.
  static inline std::mutex mu_;
  static inline std::vector<Record> records_;  // under mu_
};

}  // namespace quorvane::views_test
