// What the crash tests of transaction add and bill payment share, on the
// embedded store and on PostgreSQL: terminals that add transactions and pay
// bills through the main menu until their region goes, keeping what they
// were told and what they had in flight; and the check of the data sets
// afterwards. Every acknowledged transaction is in TRANSACT as it was told;
// every transaction there that no terminal was told of is one a terminal had
// in flight; and every account holds its starting balance, cycle credit and
// cycle debit moved by exactly the transactions of its cards added since
// the start: a transaction without its posting, or a posting without its
// transaction, breaks one of the sums.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/account_record.h"
#include "app/common/fixed.h"
#include "app/common/transaction_record.h"
#include "app/common/xref_record.h"
#include "app/online/posting_terminal_test.h"
#include "app/platform/filestore/stored_data_set.h"

namespace quorvane::posting_testing {

// The seed of the kill moments: QUORVANE_CRASH_SEED, else a random one.
inline unsigned CrashSeed() {
  if (const char* s = std::getenv("QUORVANE_CRASH_SEED"); s && *s) {
    return static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  }
  return std::random_device{}();
}

// Every record of the data set at `where` (a keyed file's path, or a store's
// URI with dataset=NAME) in key order; a failure is reported.
inline std::vector<std::string> ReadDataSet(const std::string& where) {
  std::vector<std::string> out;
  std::unique_ptr<filestore::StoredDataSet> ds;
  std::unique_ptr<filestore::DataSetReader> reader;
  std::unique_ptr<filestore::RecordCursor> cursor;
  Status s = filestore::LocateDataSet(where, &ds);
  if (s.ok()) s = ds->OpenReader(&reader);
  if (s.ok()) s = reader->Scan(&cursor);
  for (bool got = true; s.ok();) {
    std::string_view r;
    s = cursor->Next(&r, &got);
    if (!s.ok() || !got) break;
    out.emplace_back(r);
  }
  EXPECT_TRUE(s.ok()) << where << ": " << s.message();
  return out;
}

// A transaction a terminal asked for: added (a charge or a credit with its
// own description) or a payment (of the account's balance, known only from
// the answer).
struct Posting {
  std::string account;
  bool payment = false;
  std::int64_t cents = 0;   // an addition's amount; a payment's once told
  std::string description;  // an addition's
  std::string id;           // once told
};

// What one terminal did in a round.
struct PostingLog {
  std::vector<Posting> told;         // answers that said it was done
  std::optional<Posting> in_flight;  // sent when the region died, no answer
  std::vector<std::string> wrong;    // answers that were neither done nor expected
};

// One terminal's work until its region goes (or `stop`): visits of
// transaction add, each adding a few charges and credits to `account`, then
// of bill payment paying it. `tag` makes the descriptions its own.
inline void PostUntilGone(int port, std::string_view user, std::string_view password,
                          const std::string& tag, const std::string& account, unsigned seed,
                          PostingLog& log, std::atomic<int>& told, const std::atomic<bool>& stop) {
  std::mt19937 rng(seed);
  PostingTerminal t;
  if (!t.Connect(port) || !t.SignOn(user, password)) return;
  for (int n = 0; !stop;) {
    if (!t.Choose("8", "KOPST02R")) return;
    for (int k = 0; k < 3 && !stop; ++k, ++n) {
      Posting p{.account = account,
                .cents = std::uniform_int_distribution<std::int64_t>(1, 5000)(rng) *
                         (n % 4 == 3 ? -1 : 1),
                .description = tag + " N" + std::to_string(n)};
      log.in_flight = p;
      if (!t.Add(account, p.cents, p.description)) return;
      const std::string m = t.Message();
      if (std::optional<std::string> id = AddedId(m)) {
        p.id = *id;
        log.told.push_back(p);
        ++told;
      } else if (m != kOverLimit) {
        log.wrong.push_back("add " + p.description + ": " + m);
      }
      log.in_flight.reset();
    }
    if (!t.BackToMenu() || !t.Choose("10", "KOPAY00R")) return;
    if (!t.Offer(account)) return;
    if (t.Message() == kPayPrompt) {
      log.in_flight = Posting{.account = account, .payment = true};
      if (!t.Confirm()) return;
      const std::string m = t.Message();
      if (std::optional<Paid> paid = PaidOf(m)) {
        log.told.push_back(
            Posting{.account = account, .payment = true, .cents = -paid->cents, .id = paid->id});
        ++told;
      } else if (m != kChanged && m != kNothingToPay) {
        // Another terminal on the account posted or paid meanwhile.
        log.wrong.push_back("pay " + account + ": " + m);
      }
      log.in_flight.reset();
    } else if (t.Message() != std::string(kNothingToPay)) {
      log.wrong.push_back("offer " + account + ": " + t.Message());
    }
    if (!t.BackToMenu()) return;
  }
}

// The data sets' view of the postings, and what they must agree with.
class Ledger {
 public:
  // `where(name)`: where the data set NAME is, for ReadDataSet.
  explicit Ledger(std::function<std::string(const std::string&)> where)
      : where_(std::move(where)) {}

  // Takes the accounts and the transactions as they are: the start.
  void Start() {
    for (const std::string& r : ReadDataSet(where_("TRANSACT"))) {
      seen_.insert(std::string(r, 0, 16));
    }
    for (const std::string& r : ReadDataSet(where_("ACCTFILE"))) {
      start_[std::string(r, 0, 11)] = Sums(r);
    }
    ASSERT_FALSE(start_.empty());
  }

  // After a round whose terminals kept `logs`: see the file comment. The
  // transactions in flight that are there count as told from now on.
  void Check(const std::vector<PostingLog>& logs) {
    std::map<std::string, std::string> card_account;
    for (const std::string& r : ReadDataSet(where_("XREFFILE"))) {
      const auto& x = *reinterpret_cast<const common::XrefRecord*>(r.data());
      card_account[std::string(common::View(x.xref_card_num))] = common::View(x.xref_acct_id);
    }
    std::map<std::string, const common::TransactionRecord*> stored;
    const std::vector<std::string> transactions = ReadDataSet(where_("TRANSACT"));
    for (const std::string& r : transactions) {
      stored[std::string(r, 0, 16)] = reinterpret_cast<const common::TransactionRecord*>(r.data());
    }
    for (const Posting& p : told_) Expect(p, stored, card_account);
    for (const PostingLog& log : logs) {
      for (const std::string& w : log.wrong) ADD_FAILURE() << w;
      for (const Posting& p : log.told) {
        Expect(p, stored, card_account);
        told_.push_back(p);
        seen_.insert(p.id);
      }
    }
    // The rest of the new ones: each a terminal's transaction in flight.
    std::vector<const Posting*> in_flight;
    for (const PostingLog& log : logs) {
      if (log.in_flight) in_flight.push_back(&*log.in_flight);
    }
    for (const auto& [id, t] : stored) {
      if (seen_.count(id)) continue;
      const std::string account = card_account[std::string(common::View(t->txn_card_number))];
      const bool payment = std::string_view(t->txn_detail_4, 13) == "BILL PAYMENT ";
      const std::optional<std::int64_t> cents = common::GetZoned(t->txn_amount);
      bool matched = false;
      for (const Posting*& p : in_flight) {
        if (p && cents && p->account == account && p->payment == payment &&
            (payment ? *cents < 0
                     : cents == p->cents &&
                           common::View(t->txn_detail_4).starts_with(p->description + " "))) {
          told_.push_back({.account = account, .payment = payment, .cents = *cents, .id = id});
          if (!payment) told_.back().description = p->description;
          p = nullptr;
          matched = true;
          break;
        }
      }
      EXPECT_TRUE(matched) << "transaction " << id << " of account " << account
                           << " was neither told to a terminal nor in flight: "
                           << common::View(t->txn_detail_4).substr(0, 30);
      seen_.insert(id);
    }
    // The accounts: the start moved by every transaction added since.
    std::map<std::string, Amounts> expected = start_;
    for (const Posting& p : told_) {
      Amounts& a = expected[p.account];
      a.balance += p.cents;
      (p.cents < 0 ? a.credit : a.debit) += p.cents < 0 ? -p.cents : p.cents;
    }
    for (const std::string& r : ReadDataSet(where_("ACCTFILE"))) {
      const std::string id(r, 0, 11);
      const Amounts is = Sums(r), want = expected[id];
      EXPECT_TRUE(is.balance == want.balance && is.credit == want.credit && is.debit == want.debit)
          << "account " << id << " holds balance " << is.balance << ", cycle credit " << is.credit
          << ", debit " << is.debit << "; its transactions make " << want.balance << ", "
          << want.credit << ", " << want.debit;
    }
  }

  std::size_t told() const { return told_.size(); }

 private:
  struct Amounts {
    std::int64_t balance = 0, credit = 0, debit = 0;
  };
  static Amounts Sums(const std::string& record) {
    common::AccountRecord a;
    std::memcpy(&a, record.data(), std::min(record.size(), sizeof a));
    return {common::GetZoned(a.acct_curr_bal).value_or(-1),
            common::GetZoned(a.acct_curr_cyc_credit).value_or(-1),
            common::GetZoned(a.acct_curr_cyc_debit).value_or(-1)};
  }
  // A transaction told (or found in flight) is there, as it was asked for.
  static void Expect(const Posting& p,
                     const std::map<std::string, const common::TransactionRecord*>& stored,
                     std::map<std::string, std::string>& card_account) {
    auto it = stored.find(p.id);
    if (it == stored.end()) {
      ADD_FAILURE() << "transaction " << p.id << " of account " << p.account
                    << " was told to a terminal and is not in TRANSACT";
      return;
    }
    const common::TransactionRecord& t = *it->second;
    EXPECT_EQ(card_account[std::string(common::View(t.txn_card_number))], p.account) << p.id;
    EXPECT_EQ(common::GetZoned(t.txn_amount), p.cents) << p.id;
    EXPECT_TRUE(common::View(t.txn_detail_4)
                    .starts_with(p.payment ? std::string("BILL PAYMENT ") : p.description + " "))
        << p.id << ": " << common::View(t.txn_detail_4).substr(0, 30);
  }

  std::function<std::string(const std::string&)> where_;
  std::map<std::string, Amounts> start_;
  std::set<std::string> seen_;  // ids accounted for: the start's and every one checked
  std::vector<Posting> told_;   // every transaction added since the start
};

}  // namespace quorvane::posting_testing
