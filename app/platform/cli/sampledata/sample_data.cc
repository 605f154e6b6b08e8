// The sample data: fixed tables of made-up customers, accounts, cards and
// transactions, turned into records and written as keyed files.
//
// Divisions: field helpers; the tables; building the records; creating the
// folder and the files; passwords.
#include "app/platform/cli/sampledata/sample_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "app/common/account_record.h"
#include "app/common/card_record.h"
#include "app/common/customer_record.h"
#include "app/common/fixed.h"
#include "app/common/transaction_record.h"
#include "app/common/user_record.h"
#include "app/common/xref_record.h"

namespace quorvane::sampledata {
namespace {

using common::MovePadded;
using common::PutZoned;  // amounts in cents: 2 implied decimals
using filestore::FileAttributes;
using filestore::KeyedFile;

// ---------------------------------------------------------------------------
// Field helpers.

template <typename Record>
Record Blank() {
  // Starting from spaces means that a field a builder does not set, and any filler between fields,
  // goes to the file as blanks and not as indeterminate bytes.
  Record r;
  std::memset(&r, ' ', sizeof r);
  return r;
}

// The record's memory image is the file's record, so Record must be trivially copyable, and the
// string is exactly sizeof(Record) bytes long, embedded blanks included.
template <typename Record>
std::string Bytes(const Record& r) {
  std::string s(sizeof r, ' ');
  std::memcpy(s.data(), &r, sizeof r);
  return s;
}

// Works byte by byte on ASCII. It is used for whatever must match or be stored without regard to
// case: user ids, passwords and the names on cards.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = common::UpperAscii(c);
  return out;
}

// "990001" and a 9-digit serial, then the Luhn check digit.
std::string CardNumber(std::string_view serial) {
  std::string n = "990001" + std::string(serial);
  // Digits are taken from the right. The rightmost one is doubled because the check digit will
  // stand to its right. A doubled value above 9 loses 9, which equals adding its two digits: 8
  // gives 16, then 7.
  int sum = 0;
  for (std::size_t i = 0; i < n.size(); ++i) {
    int d = n[n.size() - 1 - i] - '0';
    if (i % 2 == 0) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
  }
  // For serial 310427851 the sum is 55, so the check digit is 5 and the number 9900013104278515.
  // The outer % 10 turns the 10 that a sum ending in 0 would give into 0.
  return n + static_cast<char>('0' + (10 - sum % 10) % 10);
}

// ---------------------------------------------------------------------------
// The tables. Everyone and everything in them is made up; phone numbers are
// in the 555-01xx range kept for fiction.

struct Customer {
  // An empty string stands for a part the customer does not have, such as a middle name or a
  // second phone. All fields have the same type and are filled by position, so two swapped values
  // in a row would still compile.
  const char *id, *first, *middle, *last, *addr1, *addr2, *city, *state, *country, *zip, *phone1,
      *phone2, *birth, *score;
};
// Cards name their holder by position in this table, so a new customer belongs at the end; a row
// put in the middle would hand existing cards to other people.
const Customer kCustomers[] = {
    {"100000001", "Ada", "Lovell", "Quillfeather", "14 Larkspur Row", "Apt 3", "Ferncastle", "OR",
     "USA", "97999", "(541) 555-0101", "(541) 555-0111", "1984-03-17", "742"},
    {"100000002", "Bartholomew", "J", "Underhay", "220 Tinder Lane", "", "Ferncastle", "OR", "USA",
     "97999", "(541) 555-0102", "", "1979-11-02", "688"},
    {"100000003", "Celestine", "", "Okonkwo-Brightwater", "7 Old Mill Court", "Suite B",
     "Hollowmere", "VT", "USA", "05999", "(802) 555-0103", "(802) 555-0113", "1991-06-25", "805"},
    {"100000004", "Dmitri", "Alexei", "Halloway", "88 Quarry Hill Road", "", "Saltmarsh Bay", "ME",
     "USA", "04999", "(207) 555-0104", "", "1968-01-30", "631"},
    {"100000005", "Esperanza", "Luz", "Vantongeren", "1502 Cedar Switchback", "Unit 12",
     "Ridgeholm", "CO", "USA", "80999", "(970) 555-0105", "", "2000-09-09", "719"},
};

// Amounts are in cents. opening_cents is the balance before the transactions below; the current
// balance is not kept here but worked out in Accounts, so it cannot drift from kTxns.
struct Account {
  const char *id, *active;
  std::int64_t opening_cents, limit_cents, cash_limit_cents;
  const char *opened, *expires, *reissued, *group;
};
// Referred to by position from kCards, like the customers, so the order of existing rows must not
// change.
const Account kAccounts[] = {
    {"00000010001", "Y", 120433, 1200000, 300000, "2015-06-12", "2028-06-30", "2023-06-30", "GOLD"},
    {"00000010002", "Y", 0, 500000, 100000, "2019-02-01", "2027-02-28", "2023-02-28", "STANDARD"},
    {"00000010003", "Y", 341007, 2500000, 500000, "2012-09-20", "2026-09-30", "2022-09-30",
     "PLATINUM"},
    {"00000010004", "Y", 28650, 350000, 70000, "2021-03-01", "2029-03-31", "2024-03-18",
     "STANDARD"},
    {"00000010005", "Y", 12000, 150000, 30000, "2022-08-15", "2027-08-31", "2022-08-15", "STUDENT"},
    {"00000010006", "N", 0, 200000, 40000, "2017-05-05", "2025-05-31", "2021-05-31", "STANDARD"},
};

// Cards refer to accounts and holders by their index in the tables above.
struct Card {
  // Only the 9 digits in the middle of the card number; CardNumber adds the prefix and the check
  // digit. The full number is the key of the card and of its cross-reference, so serials must
  // differ.
  const char* serial;
  int account, holder;
  const char *issued, *expires, *active;
};
// Transactions refer to cards by position here. The first two rows share an account but have
// different holders, so one account can have several cross-references; that is why the XREFACCT
// path is not declared unique.
const Card kCards[] = {
    {"310427851", 0, 0, "2023-06-30", "2028-06-30", "Y"},
    {"310427869", 0, 1, "2023-06-30", "2028-06-30", "Y"},  // second holder on the same account
    {"402915537", 1, 0, "2023-02-28", "2027-02-28", "Y"},
    {"518330264", 2, 2, "2022-09-30", "2026-09-30", "Y"},
    {"600174498", 3, 3, "2021-03-01", "2026-03-31", "N"},  // reported lost, replaced
    {"600174506", 3, 3, "2024-03-18", "2029-03-31", "Y"},  // the replacement
    {"733801912", 4, 4, "2022-08-15", "2027-08-31", "Y"},
    {"845562070", 5, 1, "2021-05-31", "2025-05-31", "N"},  // on the closed account
};

// Transactions in the order made; the n-th (from 1) is made on 2024-03-n
// and posted the next day.
struct Txn {
  // An index into kCards; the account is reached only through the card. In cents, further down, a
  // negative value is a payment or refund and counts as a credit.
  int card;
  const char *type, *category, *source, *description, *merchant_id, *merchant, *city, *zip;
  std::int64_t cents;
  const char* time;
};
// A row's position gives both its transaction id and its date, so a row inserted in the middle
// renumbers and redates all that follow. Amounts may be changed freely, as the account totals are
// summed from them.
const Txn kTxns[] = {
    {0, "01", "5411", "POS TERM", "Groceries", "100200301", "Larkspur Market", "Ferncastle",
     "97999", 8742, "09:14:05"},
    {0, "01", "5812", "POS TERM", "Dinner for two", "100200417", "The Copper Kettle", "Ferncastle",
     "97999", 6410, "19:42:51"},
    {0, "01", "5541", "POS TERM", "Fuel", "100200522", "Pinecrest Fuel Stop", "Ferncastle", "97998",
     4895, "07:58:30"},
    {0, "02", "0000", "AUTOPAY", "Payment - thank you", "000000000", "Quorvane Card Services",
     "Ferncastle", "97999", -50000, "00:05:00"},
    {1, "01", "5942", "ONLINE", "Books", "200310045", "Inkwell & Quire Booksellers", "Portly Cove",
     "97901", 3680, "21:03:17"},
    {1, "03", "5942", "ONLINE", "Refund - returned item", "200310045",
     "Inkwell & Quire Booksellers", "Portly Cove", "97901", -1234, "11:26:40"},
    {1, "01", "5814", "POS TERM", "Coffee", "100200689", "Bramble Bean Roasters", "Ferncastle",
     "97999", 475, "08:01:12"},
    {2, "01", "4900", "ONLINE", "Electricity, February", "300400112", "Ferncastle Power & Light",
     "Ferncastle", "97999", 13218, "10:30:00"},
    {2, "01", "5311", "POS TERM", "Winter coat", "100200733", "Halvorsen & Pike", "Ferncastle",
     "97999", 21999, "15:47:22"},
    {2, "02", "0000", "ONLINE", "Payment - thank you", "000000000", "Quorvane Card Services",
     "Ferncastle", "97999", -35000, "12:00:41"},
    {3, "01", "4511", "ONLINE", "Air fare, return", "400500207", "Skylark Regional Airways",
     "Hollowmere", "05998", 128460, "22:12:09"},
    {3, "01", "7011", "POS TERM", "Hotel, 3 nights", "400500318", "The Gilded Heron Inn",
     "Brackenport", "05877", 61245, "10:55:36"},
    {3, "01", "5812", "POS TERM", "Restaurant", "400500426", "Osteria Nove Lune", "Brackenport",
     "05877", 15830, "20:31:48"},
    {3, "04", "6011", "ATM", "Cash withdrawal", "400500530", "Hollowmere Savings ATM 04",
     "Hollowmere", "05999", 20000, "13:09:02"},
    {3, "02", "0000", "AUTOPAY", "Payment - thank you", "000000000", "Quorvane Card Services",
     "Hollowmere", "05999", -200000, "00:05:00"},
    {4, "01", "5411", "POS TERM", "Groceries", "500600101", "Tidewater Provisions", "Saltmarsh Bay",
     "04999", 7316, "17:20:55"},
    {4, "01", "5999", "ONLINE", "Sea glass lamp", "500600244", "Driftwood Curios", "Gullrock",
     "04902", 2500, "23:48:10"},
    {5, "01", "5541", "POS TERM", "Fuel", "500600359", "Saltmarsh Bay Fuel", "Saltmarsh Bay",
     "04999", 5540, "07:35:29"},
    {5, "01", "5411", "POS TERM", "Groceries", "500600101", "Tidewater Provisions", "Saltmarsh Bay",
     "04999", 9188, "18:02:44"},
    {5, "03", "5411", "POS TERM", "Refund - damaged goods", "500600101", "Tidewater Provisions",
     "Saltmarsh Bay", "04999", -999, "09:41:03"},
    {5, "02", "0000", "ONLINE", "Payment - thank you", "000000000", "Quorvane Card Services",
     "Saltmarsh Bay", "04999", -15000, "12:30:15"},
    {6, "01", "5942", "POS TERM", "Textbooks", "600700118", "Ridgeholm College Bookstore",
     "Ridgeholm", "80999", 18625, "14:16:37"},
    {6, "01", "5814", "POS TERM", "Coffee", "600700225", "Switchback Espresso", "Ridgeholm",
     "80999", 560, "07:49:58"},
    {6, "01", "4121", "ONLINE", "Ride to the station", "600700331", "Alpine Hop Rides", "Ridgeholm",
     "80998", 1820, "23:05:26"},
    {6, "02", "0000", "ONLINE", "Payment - thank you", "000000000", "Quorvane Card Services",
     "Ridgeholm", "80999", -40000, "12:00:07"},
};
// With the most rows allowed, 27, the last transaction is made on the 27th and posted on the 28th.
static_assert(std::size(kTxns) < 28, "posting dates stay inside March");

// ---------------------------------------------------------------------------
// Building the records.

std::string Timestamp(int day, const char* time) {
  char buf[32];
  // The result is 26 characters and fits the buffer with its terminator: day 4 and "00:05:00" give
  // "2024-03-04 00:05:00.000000". The two-digit day keeps the text in date order when compared as
  // bytes.
  std::snprintf(buf, sizeof buf, "2024-03-%02d %s.000000", day, time);
  return buf;
}

// Relies on CreateSampleData having checked that ids and passwords are 1 to 8 characters. Both are
// upper-cased because the sign-on upper-cases what is typed before it compares.
std::vector<std::string> Users(const SampleUser& admin, const SampleUser& user) {
  std::vector<std::string> out;
  for (const SampleUser* u : {&admin, &user}) {
    auto r = Blank<common::UserRecord>();
    MovePadded(r.usr_id, Upper(u->id));
    MovePadded(r.usr_first_name, u->first_name);
    MovePadded(r.usr_last_name, u->last_name);
    MovePadded(r.usr_password, Upper(u->password));
    // The type is a single character and is stored unchecked, just as the caller gave it.
    r.usr_type[0] = u->type;
    out.push_back(Bytes(r));
  }
  return out;
}

std::vector<std::string> Transactions() {
  std::vector<std::string> out;
  // Serves as both the day in March and the transaction number, which is why it starts at 1.
  int day = 1;
  for (const Txn& t : kTxns) {
    auto r = Blank<common::TransactionRecord>();
    char id[17];
    // Sixteen digits and the terminator fill id exactly. The leading zeros make byte order agree
    // with numeric order, so the file's keys run in the order the transactions were made.
    std::snprintf(id, sizeof id, "%016d", day);
    MovePadded(r.txn_id, id);
    MovePadded(r.txn_detail_1, t.type);
    MovePadded(r.txn_detail_2, t.category);
    MovePadded(r.txn_detail_3, t.source);
    MovePadded(r.txn_detail_4, t.description);
    PutZoned(r.txn_amount, t.cents);
    MovePadded(r.txn_detail_5, t.merchant_id);
    MovePadded(r.txn_detail_6, t.merchant);
    MovePadded(r.txn_detail_7, t.city);
    MovePadded(r.txn_detail_8, t.zip);
    // Built from the serial by the same function as in Cards and Xrefs, so the number is identical
    // in all three files.
    MovePadded(r.txn_card_number, CardNumber(kCards[t.card].serial));
    MovePadded(r.txn_ts_1, Timestamp(day, t.time));
    MovePadded(r.txn_ts_2, Timestamp(day + 1, "04:30:00"));
    out.push_back(Bytes(r));
    ++day;
  }
  return out;
}

std::vector<std::string> Accounts() {
  std::vector<std::string> out;
  for (std::size_t a = 0; a < std::size(kAccounts); ++a) {
    const Account& acct = kAccounts[a];
    // Both totals are kept as positive amounts. For the first account the debits of its two cards
    // come to 24202 and the credits to 51234, so its balance is 120433 + 24202 - 51234 = 93401
    // cents.
    std::int64_t debit = 0, credit = 0;
    for (const Txn& t : kTxns) {
      // Matching through the card brings in the transactions of every card on the account, whoever
      // holds it. An account whose cards have none, such as the closed one, keeps zero totals and
      // its opening balance.
      if (kCards[t.card].account != static_cast<int>(a)) continue;
      (t.cents < 0 ? credit : debit) += t.cents < 0 ? -t.cents : t.cents;
    }
    auto r = Blank<common::AccountRecord>();
    MovePadded(r.acct_id, acct.id);
    MovePadded(r.acct_active_status, acct.active);
    PutZoned(r.acct_curr_bal, acct.opening_cents + debit - credit);
    PutZoned(r.acct_credit_limit, acct.limit_cents);
    PutZoned(r.acct_cash_credit_limit, acct.cash_limit_cents);
    MovePadded(r.acct_open_date, acct.opened);
    MovePadded(r.acct_expiraion_date, acct.expires);
    MovePadded(r.acct_reissue_date, acct.reissued);
    PutZoned(r.acct_curr_cyc_credit, credit);
    PutZoned(r.acct_curr_cyc_debit, debit);
    MovePadded(r.acct_group_id, acct.group);
    out.push_back(Bytes(r));
  }
  return out;
}

// The middle name shrinks to an initial and is left out, with its space, when empty: "ADA L.
// QUILLFEATHER" but "CELESTINE OKONKWO-BRIGHTWATER".
std::string HolderName(const Customer& c) {
  std::string name = c.first;
  if (*c.middle) name = name + " " + c.middle[0] + ".";
  return Upper(name + " " + c.last);
}

// One record for each row of kCards, inactive cards included. Account ids and holder names are
// looked up through the row's indexes, so they always agree with the account and customer files.
std::vector<std::string> Cards() {
  std::vector<std::string> out;
  for (const Card& c : kCards) {
    auto r = Blank<common::CardRecord>();
    MovePadded(r.card_num, CardNumber(c.serial));
    MovePadded(r.card_acct_id, kAccounts[c.account].id);
    MovePadded(r.card_embossed_name, HolderName(kCustomers[c.holder]));
    MovePadded(r.card_issue_date, c.issued);
    MovePadded(r.card_expiry_date, c.expires);
    MovePadded(r.card_active_status, c.active);
    out.push_back(Bytes(r));
  }
  return out;
}

// Ties each card number to its holder and its account. The customer is the card's holder and not
// an owner of the account: the second card gives customer 100000002 on account 00000010001, while
// the first gives 100000001 on the same account.
std::vector<std::string> Xrefs() {
  std::vector<std::string> out;
  for (const Card& c : kCards) {
    auto r = Blank<common::XrefRecord>();
    MovePadded(r.xref_card_num, CardNumber(c.serial));
    MovePadded(r.xref_cust_id, kCustomers[c.holder].id);
    MovePadded(r.xref_acct_id, kAccounts[c.account].id);
    out.push_back(Bytes(r));
  }
  return out;
}

// The ids written here are those that Xrefs copies into its records, so each cross-reference finds
// its customer.
std::vector<std::string> Customers() {
  std::vector<std::string> out;
  for (const Customer& c : kCustomers) {
    auto r = Blank<common::CustomerRecord>();
    MovePadded(r.cust_id, c.id);
    MovePadded(r.cust_first_name, c.first);
    MovePadded(r.cust_middle_name, c.middle);
    MovePadded(r.cust_last_name, c.last);
    MovePadded(r.cust_addr_line_1, c.addr1);
    MovePadded(r.cust_addr_line_2, c.addr2);
    MovePadded(r.cust_addr_city, c.city);
    MovePadded(r.cust_addr_state, c.state);
    MovePadded(r.cust_addr_country, c.country);
    MovePadded(r.cust_addr_zip, c.zip);
    MovePadded(r.cust_phone_1, c.phone1);
    MovePadded(r.cust_phone_2, c.phone2);
    MovePadded(r.cust_date_of_birth, c.birth);
    MovePadded(r.cust_credit_score, c.score);
    out.push_back(Bytes(r));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Creating the folder and the files.

struct DataSet {
  // The name without ".db". It must be spelled as the base in kPaths, since WriteDataSet uses it
  // to find the paths to build.
  const char* name;
  FileAttributes attrs;
  std::vector<std::string> records;
};

// lstat does not follow links, so a symbolic link counts as present even when its target is
// missing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The first failure stays in s and skips all later steps. The records and the paths go in under
// one transaction, so the file ends up with all of them or none. After a failure the file itself
// may remain on disk; removing it is left to CreateSampleData.
Status WriteDataSet(const std::string& path, const DataSet& ds) {
  std::unique_ptr<KeyedFile> file;
  Status s = KeyedFile::Create(path, ds.attrs, &file);
  if (s.ok()) s = file->Begin();
  for (const std::string& r : ds.records) {
    if (!s.ok()) break;
    s = file->Insert(r);
  }
  // Built over the records, in the same transaction.
  for (const filestore::PathAttributes& p : PathsOver(ds.name)) {
    if (!s.ok()) break;
    s = file->AddPath(p);
  }
  if (s.ok()) s = file->Commit();
  // file is still null when Create failed. The rollback leaves s untouched, so the caller gets the
  // error that caused it.
  if (!s.ok() && file) file->Rollback();
  return s;
}

}  // namespace

std::vector<filestore::PathAttributes> DeclaredPaths() {
  std::vector<filestore::PathAttributes> out;
  for (const PathDeclaration& d : kPaths) {
    // The offsets and lengths are std::size_t in kPaths but 32 bits wide in PathAttributes; the
    // casts are needed because braces do not allow narrowing.
    out.push_back({d.name, d.base, static_cast<std::uint32_t>(d.key_offset),
                   static_cast<std::uint32_t>(d.key_length), d.unique});
  }
  return out;
}

// Gives an empty list for a data set without paths, and the loop in WriteDataSet then does
// nothing. At present only XREFFILE has one.
std::vector<filestore::PathAttributes> PathsOver(std::string_view base) {
  std::vector<filestore::PathAttributes> out = DeclaredPaths();
  std::erase_if(out, [base](const filestore::PathAttributes& p) { return p.base != base; });
  return out;
}

Status CreateSampleData(const std::string& dir, const SampleUser& admin, const SampleUser& user) {
  for (const SampleUser* u : {&admin, &user}) {
    // A longer id or password would not fit its 8-byte field in the user record, so it is refused
    // here and not cut short.
    if (u->id.empty() || u->id.size() > 8 || u->password.empty() || u->password.size() > 8) {
      return Status(Code::kBadLength, "user ids and passwords must be 1 to 8 characters");
    }
  }
  // Compared in upper case because that is how the ids are stored: "boss" and "BOSS" would be the
  // same key in USRSEC.
  if (Upper(admin.id) == Upper(user.id)) {
    return Status(Code::kDuplicate, "the two sample users have the same id " + Upper(admin.id));
  }
  using common::kAccountKeyLength, common::kAccountRecordLength, common::kCardKeyLength,
      common::kCardRecordLength, common::kXrefKeyLength, common::kXrefRecordLength,
      common::kCustomerKeyLength, common::kCustomerRecordLength;
  // Each pair of numbers is the record length and the key length. All records are built in memory
  // here, before the disk is touched. The names must stay in step with kDataSets in the header.
  const DataSet sets[] = {
      {"USRSEC", {sizeof(common::UserRecord), 8}, Users(admin, user)},
      {"TRANSACT", {sizeof(common::TransactionRecord), 16}, Transactions()},
      {"ACCTFILE", {kAccountRecordLength, kAccountKeyLength}, Accounts()},
      {"CARDFILE", {kCardRecordLength, kCardKeyLength}, Cards()},
      {"XREFFILE", {kXrefRecordLength, kXrefKeyLength}, Xrefs()},
      {"CUSTFILE", {kCustomerRecordLength, kCustomerKeyLength}, Customers()},
  };

  auto path_of = [&dir](const DataSet& ds) {
    return (std::filesystem::path(dir) / (std::string(ds.name) + ".db")).string();
  };
  // Refuse before anything is made.
  for (const DataSet& ds : sets) {
    std::string p = path_of(ds);
    // A leftover -wal or -shm file stops the creation even when the main file is gone, so a new
    // file never starts beside the remains of an old one.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      if (Exists(p + suffix)) return Status(Code::kExists, p + suffix + ": already exists");
    }
  }

  std::vector<std::string> folders, files;
  // On failure, folders still lists what was made up to that point, so the clean-up below can take
  // it away again.
  Status s = MakeFolders(dir, &folders);
  for (const DataSet& ds : sets) {
    if (!s.ok()) break;
    std::string p = path_of(ds);
    // A kExists here means that the file appeared after the check above and belongs to someone
    // else, so it must stay off the list of files to remove. Any other result, success or failure,
    // puts it on the list.
    s = WriteDataSet(p, ds);
    // Create refuses an existing file, so whatever is there now is ours.
    if (s.code() != Code::kExists) files.push_back(p);
  }
  if (!s.ok()) {
    // Files go first because rmdir removes only empty folders.
    for (const std::string& f : files) filestore::RemoveKeyedFile(f);
    // Folders were listed outermost first, so they are removed in reverse. One that holds anything
    // else stays, as rmdir refuses it. The results are ignored so that s keeps the original error.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::rmdir(it->c_str());
  }
  return s;
}

// Walks the path from its outermost part. For "a/b/c" where only "a" exists it looks at "a", then
// makes "a/b" and "a/b/c" and appends those two. On failure it removes nothing itself; *made tells
// the caller what to undo.
Status MakeFolders(const std::string& dir, std::vector<std::string>* made) {
  std::filesystem::path so_far;
  for (const auto& part : std::filesystem::path(dir)) {
    so_far /= part;
    std::string p = so_far.string();
    struct stat st;
    // stat follows links, so a link to a folder is accepted. A folder that already exists keeps
    // its mode and is not added to *made.
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return Status(Code::kExists, p + ": not a directory");
      continue;
    }
    // Only a missing entry may be created; any other error, such as a parent that may not be
    // searched, ends the walk.
    if (errno != ENOENT) return ErrnoStatus(Code::kNoAccess, {p, ": cannot look at"});
    if (::mkdir(p.c_str(), 0700) != 0) return ErrnoStatus(Code::kNoAccess, {p, ": cannot create"});
    // Recorded before the mode is set, so that a failing chmod still leaves the folder on the
    // caller's list for removal.
    made->push_back(p);
    // The umask may have taken more than the group and other bits.
    if (::chmod(p.c_str(), 0700) != 0)
      return ErrnoStatus(Code::kNoAccess, {p, ": cannot set mode of"});
  }
  return Status::Ok();
}

std::string GeneratePassword() {
  // The 1 taken off is the string's terminator, leaving 31 symbols. 256 % 31 is 8, so kLimit is
  // 248 and each symbol is reached by exactly 8 byte values; without the limit the first 8 symbols
  // would come up more often.
  constexpr unsigned kCount = sizeof kPasswordSymbols - 1;
  // Bytes from the last whole multiple of kCount up are dropped so that
  // every symbol is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kCount;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string out;
  unsigned char buf[32];
  while (out.size() < 8) {
    // A read may give fewer bytes than asked for, and some may be dropped below, so the outer loop
    // goes on until 8 symbols are there. A read interrupted by a signal is simply repeated.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Throws away the symbols gathered so far: the caller gets a full password or an empty
      // string, never a short one.
      out.clear();
      break;
    }
    for (ssize_t i = 0; i < n && out.size() < 8; ++i) {
      // A byte of 33 gives index 2, which is 'C'; a byte of 250 is at or above the limit and is
      // skipped.
      if (buf[i] < kLimit) out += kPasswordSymbols[buf[i] % kCount];
    }
  }
  ::close(fd);
  return out;
}

}  // namespace quorvane::sampledata
