// Durable transaction-add and bill-payment interactions through TN3270;
// prints its figures.
//
// For each terminal count N (default 1, 16, 100) it makes a data directory
// with a regular user, N accounts with a card each and an empty TRANSACT,
// starts a `quorvane region` (the one beside this program) on it and
// connects N scripted 3270 terminals. Each signs on and then, for a fixed
// time, works on its own account through the main menu: a charge added on
// the transaction add screen (every field typed and confirmed, one ENTER:
// the READ UPDATE of the account, the next id from TRANSACT, the WRITE of the
// transaction, the REWRITE of the account and the durable commit), then the
// balance paid on the bill payment screen (ENTER shows it; Y and ENTER
// writes the payment and zeroes the balance, likewise). A save is either of
// those two ENTERs. Every answer is checked, and at the end every account
// must hold a zero balance, its terminal's charges as its cycle debit and
// its payments as its cycle credit, with TRANSACT holding every save.
//
// In the same run the sqlite3 shell does the same two statements per save
// on copies of the two data sets, one transaction each across both (the
// account's data set attached), in WAL mode with synchronous=FULL: BEGIN,
// the INSERT of the transaction, the UPDATE of the whole account record,
// COMMIT; half of them just before the region's run and half just after.
//
// It reports saves per second, the p50 and p99 of one save (its ENTER to its
// answer), the region's and the terminals' CPU time per save and the ratio
// to the shell.
//
// Usage: posting_bench [--terminals 1,16,100] [--seconds 5] [--workers N]
//                      [--region PATH] [--shell-saves 2000]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/common/account_record.h"
#include "app/common/fixed.h"
#include "app/common/transaction_record.h"
#include "app/common/xref_record.h"
#include "app/online/posting_terminal_test.h"
#include "app/platform/filestore/keyed_file.h"
#include "bench/common/region_child.h"

namespace {

namespace fs = std::filesystem;
using quorvane::bench::ReadAll;
using quorvane::bench::RegionChild;
using quorvane::bench::RegionChildOptions;
using quorvane::bench::RunTerminals;
using quorvane::bench::TimedRun;
using quorvane::posting_testing::PostingTerminal;
using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "BENCHU1";
constexpr const char* kPassword = "BENCHPW1";
constexpr std::int64_t kCharge = 100;  // cents, each add

struct Options {
  std::vector<int> terminals = {1, 16, 100};
  double seconds = 5;
  int workers = 0;
  int shell_saves = 2000;
  std::string region;
};

std::string AccountId(int i) {
  char id[12];
  std::snprintf(id, sizeof id, "%011d", 20000000 + i);
  return id;
}
std::string CardNumber(int i) {
  char n[17];
  std::snprintf(n, sizeof n, "77%014d", i);
  return n;
}

template <typename Record>
std::string Bytes(const Record& r) {
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

std::string Account(int i, std::int64_t balance, std::int64_t credit, std::int64_t debit) {
  quorvane::common::AccountRecord r;
  std::memset(&r, ' ', sizeof r);
  quorvane::common::MovePadded(r.acct_id, AccountId(i));
  r.acct_active_status[0] = 'Y';
  quorvane::common::PutZoned(r.acct_curr_bal, balance);
  quorvane::common::PutZoned(r.acct_credit_limit, 100'000'000);
  quorvane::common::PutZoned(r.acct_cash_credit_limit, 10'000'000);
  quorvane::common::MovePadded(r.acct_open_date, "2020-01-01");
  quorvane::common::MovePadded(r.acct_expiraion_date, "2030-01-01");
  quorvane::common::MovePadded(r.acct_reissue_date, "2024-01-01");
  quorvane::common::PutZoned(r.acct_curr_cyc_credit, credit);
  quorvane::common::PutZoned(r.acct_curr_cyc_debit, debit);
  return Bytes(r);
}

std::string Xref(int i) {
  quorvane::common::XrefRecord r;
  std::memset(&r, ' ', sizeof r);
  quorvane::common::MovePadded(r.xref_card_num, CardNumber(i));
  quorvane::common::MovePadded(r.xref_cust_id, "100000001");
  quorvane::common::MovePadded(r.xref_acct_id, AccountId(i));
  return Bytes(r);
}

// A transaction record as the shell writes it: id `n`, the charge, card `i`.
std::string Transaction(long n, int i) {
  quorvane::common::TransactionRecord r;
  std::memset(&r, ' ', sizeof r);
  char id[17];
  std::snprintf(id, sizeof id, "%016ld", n);
  quorvane::common::MovePadded(r.txn_id, id);
  quorvane::common::MovePadded(r.txn_detail_1, "01");
  quorvane::common::MovePadded(r.txn_detail_2, "5411");
  quorvane::common::MovePadded(r.txn_detail_3, "POS TERM");
  quorvane::common::MovePadded(r.txn_detail_4, "Bench charge");
  quorvane::common::PutZoned(r.txn_amount, kCharge);
  quorvane::common::MovePadded(r.txn_card_number, CardNumber(i));
  quorvane::common::MovePadded(r.txn_ts_1, "2024-03-28 14:05:09.370000");
  quorvane::common::MovePadded(r.txn_ts_2, "2024-03-29 14:05:09.370000");
  return Bytes(r);
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

struct Figures {
  double per_second = 0;
  double p50_ms = 0, p99_ms = 0;
  double cpu_us = 0, client_cpu_us = 0;
  long saves = 0;
  int failed = 0;  // terminals that stopped on an unexpected answer
  int lost = 0;    // accounts, or TRANSACT, not as the terminals were told
  std::string first_failure;
};

struct Terminal {
  int account = 0;
  long adds = 0, payments = 0;
  std::string failure;
  std::vector<std::int64_t> save_ns;
};

void Drive(Terminal& t, int port, std::atomic<int>& ready, const std::atomic<bool>& go,
           const std::atomic<bool>& stop) {
  PostingTerminal p;
  if (!p.Connect(port) || !p.SignOn(kUser, kPassword)) {
    t.failure = "setting up: " + p.error();
    ++ready;
    return;
  }
  ++ready;
  while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string account = AccountId(t.account);
  auto timed = [&t](auto&& save) {
    const auto start = Clock::now();
    const bool answered = save();
    t.save_ns.push_back(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
    return answered;
  };
  while (!stop) {
    if (!p.Choose("8", "KOPST02R")) {
      t.failure = "option 8: " + p.error();
      return;
    }
    if (!timed([&] { return p.Add(account, kCharge, "Bench charge"); }) ||
        !quorvane::posting_testing::AddedId(p.Message())) {
      t.failure = "add: " + p.error();
      return;
    }
    ++t.adds;
    if (!p.BackToMenu() || !p.Choose("10", "KOPAY00R") || !p.Offer(account) ||
        p.Message() != quorvane::posting_testing::kPayPrompt) {
      t.failure = "offer: " + p.error();
      return;
    }
    if (!timed([&] { return p.Confirm(); }) || !quorvane::posting_testing::PaidOf(p.Message())) {
      t.failure = "pay: " + p.error();
      return;
    }
    ++t.payments;
    if (!p.BackToMenu()) {
      t.failure = "PF3: " + p.error();
      return;
    }
  }
}

// The records of a keyed file in key order; as far as it could be read.
std::vector<std::string> Records(const fs::path& db) {
  namespace filestore = quorvane::filestore;
  std::vector<std::string> out;
  std::unique_ptr<filestore::KeyedFile> f;
  std::unique_ptr<filestore::RecordCursor> c;
  quorvane::Status s =
      filestore::KeyedFile::Open(db.string(), filestore::KeyedFile::Mode::kReadOnly, &f);
  if (s.ok()) s = f->Scan(&c);
  for (bool got = true; s.ok();) {
    std::string_view r;
    s = c->Next(&r, &got);
    if (!s.ok() || !got) break;
    out.emplace_back(r);
  }
  return out;
}

Figures RunRegion(const Options& o, const fs::path& dir, int n) {
  Figures f;
  RegionChildOptions options;
  options.binary = o.region;
  options.data = dir / "data";
  options.console = dir / "console";
  options.workers = o.workers;
  RegionChild region(std::move(options));
  if (region.port() == 0) {
    f.first_failure = "the region did not start: " + ReadAll(dir / "console");
    f.failed = n;
    return f;
  }
  std::vector<Terminal> ts(n);
  const TimedRun run = RunTerminals(region, n, o.seconds,
                                    [&](int i, std::atomic<int>& ready, const std::atomic<bool>& go,
                                        const std::atomic<bool>& stop) {
                                      ts[i].account = i;
                                      Drive(ts[i], region.port(), ready, go, stop);
                                    });
  const double elapsed = run.seconds;
  const double cpu = run.region_cpu;
  const double client_cpu = run.client_cpu;
  region.Stop();

  std::vector<std::int64_t> all;
  long transactions = 0;
  for (const Terminal& t : ts) {
    f.saves += t.adds + t.payments;
    transactions += t.adds + t.payments;
    all.insert(all.end(), t.save_ns.begin(), t.save_ns.end());
    if (!t.failure.empty()) {
      ++f.failed;
      if (f.first_failure.empty()) f.first_failure = t.failure;
    }
  }
  f.per_second = static_cast<double>(f.saves) / elapsed;
  if (f.saves > 0) {
    f.cpu_us = cpu * 1e6 / static_cast<double>(f.saves);
    f.client_cpu_us = client_cpu * 1e6 / static_cast<double>(f.saves);
  }
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    f.p50_ms = static_cast<double>(quorvane::bench::Percentile(all, 50)) / 1e6;
    f.p99_ms = static_cast<double>(quorvane::bench::Percentile(all, 99)) / 1e6;
  }
  // Every account as its terminal's saves made it (a terminal that stopped
  // mid-way may have left its last charge unpaid), and every save in
  // TRANSACT.
  const std::vector<std::string> accounts = Records(dir / "data" / "ACCTFILE.db");
  for (const Terminal& t : ts) {
    const std::int64_t unpaid = (t.adds - t.payments) * kCharge;
    const std::string want = Account(t.account, unpaid, t.payments * kCharge, t.adds * kCharge);
    if (static_cast<std::size_t>(t.account) >= accounts.size() ||
        accounts[static_cast<std::size_t>(t.account)] != want) {
      ++f.lost;
    }
  }
  if (static_cast<long>(Records(dir / "data" / "TRANSACT.db").size()) != transactions) ++f.lost;
  return f;
}

// The seconds the sqlite3 shell takes for `count` saves over the `n`
// accounts in turn, numbered from `first`; negative when it fails.
double RunShell(const fs::path& dir, int n, long first, long count) {
  const fs::path script = dir / "shell.sql";
  {
    std::ofstream sql(script);
    sql << "ATTACH '" << (dir / "shell-acct.db").string() << "' AS acct;\n"
        << "PRAGMA main.journal_mode=WAL;\nPRAGMA acct.journal_mode=WAL;\n"
        << "PRAGMA main.synchronous=FULL;\nPRAGMA acct.synchronous=FULL;\n";
    auto hex = [](const std::string& bytes) {
      static const char* digits = "0123456789ABCDEF";
      std::string h;
      for (unsigned char c : bytes) {
        h += digits[c >> 4];
        h += digits[c & 15];
      }
      return "X'" + h + "'";
    };
    for (long s = first; s < first + count; ++s) {
      const int i = static_cast<int>(s % n);
      const std::string txn = Transaction(s + 1, i);
      sql << "BEGIN; INSERT INTO main.records (k, rec) VALUES (" << hex(txn.substr(0, 16)) << ", "
          << hex(txn) << "); UPDATE acct.records SET rec=" << hex(Account(i, kCharge, 0, s))
          << " WHERE k=" << hex(AccountId(i)) << "; COMMIT;\n";
    }
  }
  const auto start = Clock::now();
  if (!Shell("sqlite3 " + (dir / "shell-txn.db").string() + " < " + script.string() +
             " > /dev/null")) {
    return -1;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The benchmark's data directory for `n` terminals, made with `quorvane
// file`: the user, the accounts and their cross-references, an empty
// TRANSACT. False when a load fails.
bool MakeData(const std::string& quorvane, const fs::path& dir, int n) {
  const fs::path data = dir / "data";
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_all);
  {
    std::ofstream users(dir / "users.txt");
    auto pad = [](std::string s, std::size_t width) {
      s.resize(width, ' ');
      return s;
    };
    users << pad(kUser, 8) << pad("Bench", 20) << pad("User", 20) << pad(kPassword, 8) << "U\n";
    std::ofstream accounts(dir / "accounts.dat", std::ios::binary);
    std::ofstream xrefs(dir / "xrefs.dat", std::ios::binary);
    for (int i = 0; i < n; ++i) {
      accounts << Account(i, 0, 0, 0);
      xrefs << Xref(i);
    }
  }
  const std::string q = quorvane + " file ";
  return Shell(q + "load " + (data / "USRSEC.db").string() + " --from " +
               (dir / "users.txt").string() + " --lines --lrecl 80 --keylen 8 > /dev/null") &&
         Shell(q + "load " + (data / "ACCTFILE.db").string() + " --from " +
               (dir / "accounts.dat").string() + " --lrecl 300 --keylen 11 > /dev/null") &&
         Shell(q + "load " + (data / "XREFFILE.db").string() + " --from " +
               (dir / "xrefs.dat").string() + " --lrecl 50 --keylen 16 > /dev/null") &&
         Shell(q + "create " + (data / "TRANSACT.db").string() +
               " --lrecl 350 --keylen 16 > /dev/null");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  o.region = quorvane::bench::QuorvaneBesideThisProgram();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--terminals") {
      o.terminals = quorvane::bench::ParseCounts(v), ++i;
    } else if (a == "--seconds") {
      o.seconds = std::atof(v), ++i;
    } else if (a == "--workers") {
      o.workers = std::atoi(v), ++i;
    } else if (a == "--region") {
      o.region = v, ++i;
    } else if (a == "--shell-saves") {
      o.shell_saves = std::max(2, std::atoi(v)), ++i;
    } else {
      std::fprintf(stderr,
                   "usage: posting_bench [--terminals 1,16,100] [--seconds 5] [--workers N] "
                   "[--region PATH] [--shell-saves 2000]\n");
      return a == "--help" ? 0 : 1;
    }
  }
  quorvane::bench::RaiseOpenFileLimit();
  std::printf(
      "Transaction add and bill payment through TN3270 (a charge added, the balance paid, each "
      "one save) against %s, %gs each;\n",
      o.region.c_str(), o.seconds);
  std::printf(
      "the sqlite3 shell: %d saves (half before, half after), each BEGIN, INSERT of the "
      "transaction, UPDATE of the account, COMMIT over two attached databases\n",
      o.shell_saves);
  std::printf("%-9s %10s %9s %9s %10s %10s %12s %6s %6s %4s\n", "terminals", "saves/s", "save p50",
              "save p99", "region cpu", "client cpu", "shell save/s", "ratio", "failed", "lost");
  std::printf(
      "(cpu: the region's and the terminals' CPU time per save; ratio: saves/s over the "
      "shell's)\n");
  int status = 0;
  for (int n : o.terminals) {
    const fs::path dir =
        fs::temp_directory_path() / ("qv-posting-bench-" + std::to_string(getpid()));
    fs::remove_all(dir);
    if (!MakeData(o.region, dir, n)) {
      std::fprintf(stderr, "posting_bench: cannot make the data sets\n");
      return 1;
    }
    fs::copy_file(dir / "data" / "TRANSACT.db", dir / "shell-txn.db");
    fs::copy_file(dir / "data" / "ACCTFILE.db", dir / "shell-acct.db");
    const long before = o.shell_saves / 2, after = o.shell_saves - before;
    const double t1 = RunShell(dir, n, 0, before);
    const Figures f = RunRegion(o, dir, n);
    const double t2 = RunShell(dir, n, before, after);
    const double shell = t1 >= 0 && t2 >= 0 && t1 + t2 > 0 ? o.shell_saves / (t1 + t2) : 0;
    std::printf("%-9d %10.0f %7.2fms %7.2fms %8.0fus %8.0fus %12.0f %5.1fx %6d %4d\n", n,
                f.per_second, f.p50_ms, f.p99_ms, f.cpu_us, f.client_cpu_us, shell,
                shell > 0 ? f.per_second / shell : 0, f.failed, f.lost);
    if (!f.first_failure.empty()) std::printf("  first failure: %s\n", f.first_failure.c_str());
    std::fflush(stdout);
    if (f.failed || f.lost || shell == 0) status = 1;
    fs::remove_all(dir);
  }
  return status;
}
