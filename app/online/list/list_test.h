// What the list tests share: the three lists described for a test (their
// records, fields and codes), a region with their programs on real files,
// the conversation area a menu hands over, another terminal that deletes
// records through the monitor, and reading a page off the screen.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/card_record.h"
#include "app/common/commarea.h"
#include "app/common/fixed.h"
#include "app/common/programs.h"
#include "app/common/transaction_record.h"
#include "app/common/user_record.h"
#include "app/common/xref_record.h"
#include "app/platform/api/aid.h"
#include "app/platform/filestore/path_attributes.h"
#include "app/platform/testing/handoff.h"
#include "app/platform/testing/test_terminal.h"

namespace quorvane::list_testing {

using testing::TestRegion;
using testing::TestRegionOptions;
using testing::TestTerminal;

template <typename Record>
std::string Bytes(const Record& r) {
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

template <std::size_t N>
void Put(char (&field)[N], std::string_view text) {
  common::MovePadded(field, text);
}

// USRSEC: every test user an administrator, so that any of them may list.
inline std::string UserRecord(const std::string& id, char type = 'A') {
  common::UserRecord r;
  std::memset(&r, ' ', sizeof r);
  Put(r.usr_id, id);
  Put(r.usr_first_name, "First " + id);
  Put(r.usr_last_name, "Last " + id);
  Put(r.usr_password, "SECRET");
  r.usr_type[0] = type;
  return Bytes(r);
}

// TRANSACT: an amount of the id's last digits in cents, negative for odd
// ids, so that every row edits its own amount.
inline std::string TransactionRecord(const std::string& id) {
  common::TransactionRecord r;
  std::memset(&r, ' ', sizeof r);
  Put(r.txn_id, id);
  Put(r.txn_detail_1, "01");
  Put(r.txn_detail_4, "Purchase number " + id + " with a long description");
  const long cents = std::stol(id.substr(10));
  common::PutZoned(r.txn_amount, (cents / 10) % 2 ? -cents : cents);
  Put(r.txn_card_number, "9900010000000017");
  Put(r.txn_ts_1, "2024-03-05 17:20:55.000000");
  Put(r.txn_ts_2, "2024-03-06 04:30:00.000000");
  return Bytes(r);
}

// CARDFILE and XREFFILE: a card of `account`, active unless told.
inline std::string CardRecord(const std::string& card, const std::string& account = "00000010001",
                              char active = 'Y') {
  common::CardRecord r;
  std::memset(&r, ' ', sizeof r);
  Put(r.card_num, card);
  Put(r.card_acct_id, account);
  Put(r.card_embossed_name, "HOLDER OF " + card);
  Put(r.card_issue_date, "2023-06-30");
  Put(r.card_expiry_date, "2028-06-30");
  r.card_active_status[0] = active;
  return Bytes(r);
}
inline std::string XrefRecord(const std::string& card, const std::string& account,
                              const std::string& customer = "100000001") {
  common::XrefRecord r;
  std::memset(&r, ' ', sizeof r);
  Put(r.xref_card_num, card);
  Put(r.xref_cust_id, customer);
  Put(r.xref_acct_id, account);
  return Bytes(r);
}

// One list as the tests drive it.
struct ListKind {
  const char* name;
  common::ProgramId id;
  common::ProgramId menu;  // the menu it is chosen from
  std::size_t area_length;
  std::size_t rows;  // a page
  const char* dataset;
  unsigned lrecl, keylen;
  std::string (*key)(int n);  // the n-th key of a test file, in key order
  std::string (*record)(const std::string& key);
  // Fields, %02d the row number from 1.
  const char* key_field;
  const char* sel_field;
  const char* page_field;
  const char* start_field;  // nullptr: the list takes no start key
  // A selection code, the program it goes to, and where the chosen key is
  // in the area handed over.
  char code;
  const char* target;
  std::size_t selected_at;
  const char* invalid_selection;  // the message for an unknown code
  const char* failure;            // the message for a file failure
};

inline std::string UserKey(int n) {
  char b[9];
  std::snprintf(b, sizeof b, "U%07d", n * 10);
  return b;
}
inline std::string TransactionKey(int n) {
  char b[17];
  std::snprintf(b, sizeof b, "%016d", n * 10);
  return b;
}
inline std::string CardKey(int n) {
  char b[17];
  std::snprintf(b, sizeof b, "99000100%08d", n * 10);
  return b;
}
inline std::string CardOfTestAccount(const std::string& card) { return CardRecord(card); }

inline const ListKind kUserList{"user list",
                                common::kUserList,
                                common::kAdminMenu,
                                194,
                                10,
                                "USRSEC",
                                80,
                                8,
                                UserKey,
                                [](const std::string& k) { return UserRecord(k); },
                                "UL-ID-%02d",
                                "UL-SEL-%02d",
                                "UL-PAGE",
                                "UL-START-ID",
                                'D',
                                "KOOPR03R",
                                186,
                                "Invalid selection. Valid codes are U and D...",
                                "Unable to lookup User..."};
inline const ListKind kTransactionList{"transaction list",
                                       common::kTransactionList,
                                       common::kMainMenu,
                                       218,
                                       10,
                                       "TRANSACT",
                                       350,
                                       16,
                                       TransactionKey,
                                       TransactionRecord,
                                       "TL-ID-%02d",
                                       "TL-SEL-%02d",
                                       "TL-PAGE",
                                       "TL-START-ID",
                                       'S',
                                       "KOPST01R",
                                       202,
                                       "Invalid selection. Valid codes are S...",
                                       "Unable to lookup Transaction..."};
inline const ListKind kCardList{"card list",
                                common::kCardList,
                                common::kMainMenu,
                                256,
                                7,
                                "CARDFILE",
                                150,
                                16,
                                CardKey,
                                CardOfTestAccount,
                                "CL-CARD-%02d",
                                "CL-SEL-%02d",
                                "CL-PAGE",
                                nullptr,
                                'U',
                                "KOPLS02R",
                                208,
                                "Invalid selection. Valid codes are S and U...",
                                "Unable to lookup Card..."};

inline std::string RowField(const char* pattern, std::size_t row) {
  char b[32];
  std::snprintf(b, sizeof b, pattern, static_cast<int>(row));
  return b;
}

// The keys the rows show, from the top, up to the first empty row.
inline std::vector<std::string> ShownKeys(const TestTerminal& t, const ListKind& list) {
  std::vector<std::string> keys;
  for (std::size_t i = 1; i <= list.rows; ++i) {
    std::string k = t.Field(RowField(list.key_field, i));
    if (k.empty()) break;
    keys.push_back(k);
  }
  return keys;
}

// Keys first..last of the test file (both included).
inline std::vector<std::string> KeyRange(const ListKind& list, int first, int last) {
  std::vector<std::string> keys;
  for (int n = first; n <= last; ++n) keys.push_back(list.key(n));
  return keys;
}

// The user every test signs on as: the first user of the test file (an
// administrator) for the user list, any id for the others.
inline std::string SignedOnUser(const ListKind& list) {
  return &list == &kUserList ? UserKey(1) : "USER01";
}

// An area as a menu hands it over: the menu as the sender, the user signed
// on, the entry flag "0", other programs' context filled in; `length`
// above 160 adds a tail of spaces.
inline std::vector<unsigned char> MenuArea(const common::ProgramId& menu, std::string_view user,
                                           char user_type = 'A', std::size_t length = 160) {
  common::ConversationArea ca{};
  common::MovePadded(ca.ca_sender_tranid, menu.tranid);
  common::MovePadded(ca.ca_sender_program, menu.program);
  common::MovePadded(ca.ca_user_id, user);
  ca.ca_user_type[0] = user_type;
  ca.ca_entry_flag[0] = '0';
  for (std::size_t i = 0; i < sizeof ca.ca_appl_context; ++i) {
    ca.ca_appl_context[i] = static_cast<char>('a' + i % 26);
  }
  std::vector<unsigned char> a(length, ' ');
  std::memcpy(a.data(), &ca, std::min(length, sizeof ca));
  return a;
}

inline std::string Text(const std::vector<unsigned char>& a, std::size_t at, std::size_t width) {
  return std::string(reinterpret_cast<const char*>(a.data()) + at, width);
}

// Transaction QD01 runs a program that reads each of the keys set last
// for update and deletes it, then says so on an unformatted screen: what
// another terminal does meanwhile.
class Deleter {
 public:
  explicit Deleter(TestRegion& region) : region_(region) {
    region.region().programs().Install("QDELETE", Run);
    region.region().InstallTransaction("QD01", "QDELETE");
  }

  // Deletes the keys of `dataset` from a terminal of its own; the text
  // names how many were deleted.
  std::string Delete(const std::string& dataset, unsigned lrecl,
                     const std::vector<std::string>& keys) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      dataset_ = dataset;
      lrecl_ = lrecl;
      keys_ = keys;
    }
    TestTerminal t(region_, "deleter");
    if (t.formatted() && !t.Press(api::aid::kPf3)) return "no answer to PF3";
    t.TypeText("QD01");
    if (!t.Press(api::aid::kEnter)) return "no answer";
    return t.Text();
  }

 private:
  static void Run(api::CommandInterface& cics) {
    std::string dataset;
    unsigned lrecl;
    std::vector<std::string> keys;
    {
      std::lock_guard<std::mutex> lock(mu_);
      dataset = dataset_;
      lrecl = lrecl_;
      keys = keys_;
    }
    int deleted = 0;
    std::string record(lrecl, ' ');
    for (const std::string& k : keys) {
      api::Response r =
          cics.Read(dataset, record.data(), static_cast<std::uint16_t>(lrecl), k.data(),
                    static_cast<std::uint16_t>(k.size()), api::Update::kYes);
      if (r.resp == api::kNormal && cics.Delete(dataset).resp == api::kNormal) ++deleted;
    }
    const std::string text = "deleted " + std::to_string(deleted);
    cics.SendText(text.data(), text.size());
    cics.Return();
  }

  TestRegion& region_;
  // The keys set last, under mu_: the test's thread sets them, a task's reads them.
  static inline std::mutex mu_;
  static inline std::string dataset_;
  static inline unsigned lrecl_ = 0;
  static inline std::vector<std::string> keys_;
};

// A region with the sign-on, both menus, the lists, and the user and
// transaction programs the lists select for, under their transactions.
inline TestRegionOptions ListOptions() {
  TestRegionOptions o;
  o.program_dir = QUORVANE_TEST_PROGRAM_DIR;
  o.transactions.clear();
  for (const common::ProgramId& p :
       {common::kSignon, common::kMainMenu, common::kAdminMenu, common::kUserList,
        common::kUpdateUser, common::kDeleteUser, common::kTransactionList,
        common::kTransactionView, common::kCardList}) {
    o.transactions.push_back({p.tranid.data(), p.program.data()});
  }
  // The cards of an account, as a region declares it.
  o.paths.push_back({"XREFACCT", "XREFFILE", offsetof(common::XrefRecord, xref_acct_id),
                     sizeof(common::XrefRecord::xref_acct_id), false});
  return o;
}

// A test of the lists: a region of their programs, a handoff into them and
// another terminal to delete records from.
class ListTest : public ::testing::Test {
 protected:
  explicit ListTest(TestRegionOptions options = ListOptions())
      : region_(std::move(options)), handoff_(region_), deleter_(region_) {
    region_.region().SetClock([] { return api::LocalTime{2024, 3, 7, 14, 5, 9, 37}; });
  }

  // The test file of `list` with keys 1..count; the user list's signed-on
  // user is its first.
  void CreateFile(const ListKind& list, int count) {
    std::vector<std::string> records;
    for (int n = 1; n <= count; ++n) records.push_back(list.record(list.key(n)));
    region_.CreateFile(list.dataset, list.lrecl, list.keylen, records);
  }

  // The list entered from its menu; true when its screen shows.
  bool FromMenu(TestTerminal& t, const ListKind& list) {
    return Enter(t, list, MenuArea(list.menu, SignedOnUser(list)));
  }
  bool Enter(TestTerminal& t, const ListKind& list, std::vector<unsigned char> area) {
    return testing::Handoff::Enter(t, std::string(list.id.program), std::move(area)) &&
           t.formatted() && t.RawField("HDR-TRANID") == list.id.tranid;
  }

  // The latest transfer the terminal's tasks made from `program`.
  std::optional<monitor::TaskEvent> LastTransfer(const TestTerminal& t, std::string_view program) {
    return testing::LastEvent(region_, t, monitor::TaskEvent::Kind::kXctl, program);
  }
  std::optional<monitor::TaskEvent> LastReturn(const TestTerminal& t) {
    return testing::LastEvent(region_, t, monitor::TaskEvent::Kind::kReturn);
  }

  TestRegion region_;
  testing::Handoff handoff_;
  Deleter deleter_;
};

}  // namespace quorvane::list_testing
