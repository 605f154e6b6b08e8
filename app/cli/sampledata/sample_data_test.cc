// Sample data: shapes and permissions of the files, references between them,
// the users as given, same bytes on every run, and refusals.
#include "app/cli/sampledata/sample_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string_view>

#include "app/common/account_record.h"
#include "app/common/card_record.h"
#include "app/common/customer_record.h"
#include "app/common/transaction_record.h"
#include "app/common/user_record.h"
#include "app/common/xref_record.h"
#include "app/platform/testing/scratch.h"

namespace quorvane::sampledata {
namespace {

namespace fs = std::filesystem;
using filestore::KeyedFile;
using ::quorvane::testing::ReadAllRecords;

// Reads a whole data set as structs by copying raw bytes, which works only while Record is a
// trivially copyable layout exactly as long as the stored record. A length that differs is
// reported as a test failure.
template <typename Record>
std::vector<Record> Parsed(const fs::path& p) {
  std::vector<Record> out;
  for (const std::string& s : ReadAllRecords(p)) {
    EXPECT_EQ(s.size(), sizeof(Record));
    Record r;
    std::memcpy(&r, s.data(), sizeof r);
    out.push_back(r);
  }
  return out;
}

// The fields carry no terminating NUL, so the length comes from the array type. Trailing blanks
// are kept, which is why expected values in the tests are written with their padding.
template <std::size_t N>
std::string Text(const char (&f)[N]) {
  return std::string(f, N);
}

// Reads a zoned amount in cents; false if it is not of that form.
template <std::size_t N>
bool Zoned(const char (&f)[N], std::int64_t* cents) {
  std::int64_t v = 0;
  for (std::size_t i = 0; i < N; ++i) {
    char c = f[i];
    // The sign sits in the last byte: 'p' to 'y' stand for the digits 0 to 9 of a negative amount.
    // The same letters anywhere earlier make the field invalid.
    bool negative_last = i == N - 1 && c >= 'p' && c <= 'y';
    if (!(c >= '0' && c <= '9') && !negative_last) return false;
    // The low four bits of both forms are the digit. For "123u" v goes 1, 12, 123, then 'u' (0x75)
    // adds 5 for 1235, and the sign turns it into -1235.
    v = v * 10 + (c & 0x0f);
    if (negative_last) v = -v;
  }
  *cents = v;
  return true;
}

mode_t Mode(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // Keeps the permission bits only, dropping the file type so the result compares directly with
  // values such as 0600.
  return st.st_mode & 0777;
}

class SampleDataTest : public ::testing::Test {
 protected:
  void SetUp() override { base_ = ::quorvane::testing::FreshTestDir("sd_"); }
  void TearDown() override { fs::remove_all(base_); }

  // Ids and passwords hold lower-case letters and are shorter than their fields, so that both
  // upper-casing and padding show up in the stored records.
  SampleUser admin_{"admin01", "Secret1", "Wilhelmina", "Oxbury", 'A'};
  SampleUser user_{"user01", "pass9", "Teodor", "Brisk", 'U'};
  fs::path base_;
};

TEST_F(SampleDataTest, WritesSixOwnerOnlyFilesOfTheirShapes) {
  // Neither parent exists yet, so the call has to create the whole chain, and each level is
  // checked for owner-only access.
  fs::path dir = base_ / "a" / "b" / "data";
  ASSERT_TRUE(CreateSampleData(dir.string(), admin_, user_).ok());
  EXPECT_EQ(Mode(base_ / "a"), 0700u);
  EXPECT_EQ(Mode(base_ / "a" / "b"), 0700u);
  EXPECT_EQ(Mode(dir), 0700u);
  const struct {
    const char* name;
    std::uint32_t lrecl, keylen;
  } shapes[] = {{"USRSEC", 80, 8},     {"TRANSACT", 350, 16}, {"ACCTFILE", 300, 11},
                {"CARDFILE", 150, 16}, {"XREFFILE", 50, 16},  {"CUSTFILE", 500, 9}};
  for (const auto& s : shapes) {
    fs::path p = dir / (std::string(s.name) + ".db");
    EXPECT_EQ(Mode(p), 0600u) << s.name;
    std::unique_ptr<KeyedFile> f;
    ASSERT_TRUE(KeyedFile::Open(p.string(), KeyedFile::Mode::kReadOnly, &f).ok()) << s.name;
    EXPECT_EQ(f->attributes().record_length, s.lrecl) << s.name;
    EXPECT_EQ(f->attributes().key_length, s.keylen) << s.name;
    // Starts at zero, so a Count that fails without setting it also fails the check for a
    // non-empty file.
    std::uint64_t n = 0;
    EXPECT_TRUE(f->Count(&n).ok()) << s.name;
    EXPECT_GT(n, 0u) << s.name;
  }
}

TEST_F(SampleDataTest, UsersAreStoredUpperCasedAndPadded) {
  fs::path dir = base_ / "data";
  ASSERT_TRUE(CreateSampleData(dir.string(), admin_, user_).ok());
  auto users = Parsed<common::UserRecord>(dir / "USRSEC.db");
  ASSERT_EQ(users.size(), 2u);
  // Key order: ADMIN01 before USER01.
  EXPECT_EQ(Text(users[0].usr_id), "ADMIN01 ");
  // Names keep their case, unlike the id and the password, and are padded to 20 bytes.
  EXPECT_EQ(Text(users[0].usr_first_name), "Wilhelmina          ");
  EXPECT_EQ(Text(users[0].usr_last_name), "Oxbury              ");
  EXPECT_EQ(Text(users[0].usr_password), "SECRET1 ");
  EXPECT_EQ(Text(users[0].usr_type), "A");
  // The blank filler completes the record: 8 + 20 + 20 + 8 + 1 + 23 = 80 bytes, the record length
  // expected of USRSEC.
  EXPECT_EQ(Text(users[0].usr_filler), std::string(23, ' '));
  EXPECT_EQ(Text(users[1].usr_id), "USER01  ");
  EXPECT_EQ(Text(users[1].usr_password), "PASS9   ");
  EXPECT_EQ(Text(users[1].usr_type), "U");
}

TEST_F(SampleDataTest, RecordsReferToEachOtherAndAddUp) {
  fs::path dir = base_ / "data";
  ASSERT_TRUE(CreateSampleData(dir.string(), admin_, user_).ok());
  auto accounts = Parsed<common::AccountRecord>(dir / "ACCTFILE.db");
  auto cards = Parsed<common::CardRecord>(dir / "CARDFILE.db");
  auto xrefs = Parsed<common::XrefRecord>(dir / "XREFFILE.db");
  auto customers = Parsed<common::CustomerRecord>(dir / "CUSTFILE.db");
  auto txns = Parsed<common::TransactionRecord>(dir / "TRANSACT.db");

  // The ids are collected first so that every reference from cards and cross references can be
  // checked by lookup.
  std::set<std::string> account_ids, customer_ids;
  for (const auto& a : accounts) account_ids.insert(Text(a.acct_id));
  for (const auto& c : customers) customer_ids.insert(Text(c.cust_id));
  std::map<std::string, std::string> card_account;
  for (const auto& c : cards) {
    card_account[Text(c.card_num)] = Text(c.card_acct_id);
    EXPECT_TRUE(account_ids.count(Text(c.card_acct_id))) << Text(c.card_num);
  }
  // With equal counts and each cross-referenced card found below, no card is left without a cross
  // reference, provided card numbers do not repeat.
  EXPECT_EQ(xrefs.size(), cards.size());
  std::map<std::string, int> cards_of_account;
  for (const auto& x : xrefs) {
    ++cards_of_account[Text(x.xref_acct_id)];
    std::string card = Text(x.xref_card_num);
    // Must stop the test here, because the operator[] below would quietly insert an empty account
    // for an unknown card.
    ASSERT_TRUE(card_account.count(card)) << card;
    EXPECT_EQ(Text(x.xref_acct_id), card_account[card]) << card;
    EXPECT_TRUE(customer_ids.count(Text(x.xref_cust_id))) << card;
  }
  // The card list's account filter has an account of several cards to show,
  // and the transaction list more than two pages of ten.
  int most = 0;
  for (const auto& [account, n] : cards_of_account) most = std::max(most, n);
  EXPECT_GE(most, 3);
  EXPECT_GT(txns.size(), 20u);

  // Each account's cycle debits and credits are its cards' transactions.
  std::map<std::string, std::int64_t> debit, credit;
  bool some_negative = false;
  for (const auto& t : txns) {
    std::string card = Text(t.txn_card_number);
    ASSERT_TRUE(card_account.count(card)) << Text(t.txn_id);
    std::int64_t cents = 0;
    ASSERT_TRUE(Zoned(t.txn_amount, &cents)) << Text(t.txn_amount);
    // Negative amounts count as credits by magnitude: -1235 adds 1235 to the account's credit,
    // while 1235 adds to its debit. Requiring at least one negative amount keeps the credit side
    // from being tested on zeros alone.
    some_negative = some_negative || cents < 0;
    (cents < 0 ? credit : debit)[card_account[card]] += cents < 0 ? -cents : cents;
  }
  EXPECT_TRUE(some_negative);
  for (const auto& a : accounts) {
    std::int64_t d = 0, c = 0, bal = 0;
    ASSERT_TRUE(Zoned(a.acct_curr_cyc_debit, &d));
    ASSERT_TRUE(Zoned(a.acct_curr_cyc_credit, &c));
    ASSERT_TRUE(Zoned(a.acct_curr_bal, &bal)) << Text(a.acct_curr_bal);
    // An account without transactions gets 0 from operator[], so its stored cycle totals must then
    // be zero too.
    EXPECT_EQ(d, debit[Text(a.acct_id)]) << Text(a.acct_id);
    EXPECT_EQ(c, credit[Text(a.acct_id)]) << Text(a.acct_id);
  }
}

TEST_F(SampleDataTest, EveryRunWritesTheSameBytesButThePasswords) {
  SampleUser other_admin = admin_, other_user = user_;
  // The new passwords differ in length as well as content, so a password that spilled into
  // neighbouring bytes would show up as a difference.
  other_admin.password = "ZZ";
  other_user.password = "YYYYYYYY";
  ASSERT_TRUE(CreateSampleData((base_ / "one").string(), admin_, user_).ok());
  ASSERT_TRUE(CreateSampleData((base_ / "two").string(), other_admin, other_user).ok());
  for (const char* name : kDataSets) {
    std::string file = std::string(name) + ".db";
    auto one = ReadAllRecords(base_ / "one" / file), two = ReadAllRecords(base_ / "two" / file);
    ASSERT_EQ(one.size(), two.size()) << name;
    for (std::size_t i = 0; i < one.size(); ++i) {
      if (std::string_view(name) == "USRSEC") {
        // The password takes bytes 48 to 55, after the 8-byte id and two 20-byte names. It must
        // differ between the runs, and is then masked in both so the rest of the record can be
        // compared.
        EXPECT_NE(one[i].substr(48, 8), two[i].substr(48, 8));
        one[i].replace(48, 8, 8, '*');
        two[i].replace(48, 8, 8, '*');
      }
      EXPECT_EQ(one[i], two[i]) << name << " record " << i;
    }
  }
}

TEST_F(SampleDataTest, RefusesAFolderThatHoldsAnyOfTheFiles) {
  fs::path dir = base_ / "data";
  fs::create_directories(dir);
  std::ofstream(dir / "keep.txt") << "mine";
  // A leftover companion file is enough for a refusal, even though XREFFILE.db itself is absent.
  std::ofstream(dir / "XREFFILE.db-wal") << "stale";
  Status s = CreateSampleData(dir.string(), admin_, user_);
  EXPECT_EQ(s.code(), Code::kExists);
  EXPECT_NE(s.message().find("XREFFILE.db-wal"), std::string::npos) << s.message();
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  // Comparing the exact set of names shows that the refusal neither added a data set nor removed
  // what was there.
  EXPECT_EQ(names, (std::set<std::string>{"keep.txt", "XREFFILE.db-wal"}));

  // A second run over a complete set leaves the first one's records alone.
  fs::path full = base_ / "full";
  ASSERT_TRUE(CreateSampleData(full.string(), admin_, user_).ok());
  auto before = ReadAllRecords(full / "USRSEC.db");
  SampleUser again = admin_;
  // A changed password makes any rewrite visible; with the same users, a second run would write
  // identical records and the comparison below could not tell.
  again.password = "other";
  EXPECT_EQ(CreateSampleData(full.string(), again, user_).code(), Code::kExists);
  EXPECT_EQ(ReadAllRecords(full / "USRSEC.db"), before);
}

TEST_F(SampleDataTest, RefusesUsersThatDoNotFitAndCreatesNothing) {
  // The long id and the long password have nine characters, one more than their fields hold. The
  // last case collides only after upper-casing, when "admin01" becomes "ADMIN01".
  const struct {
    const char* what;
    SampleUser admin, user;
    Code code;
  } cases[] = {
      {"empty id", {"", "pw", "A", "B", 'A'}, user_, Code::kBadLength},
      {"long id", {"ADMINISTR", "pw", "A", "B", 'A'}, user_, Code::kBadLength},
      {"empty password", admin_, {"user01", "", "A", "B", 'U'}, Code::kBadLength},
      {"long password", admin_, {"user01", "123456789", "A", "B", 'U'}, Code::kBadLength},
      {"same id but for case", admin_, {"ADMIN01", "pw", "A", "B", 'U'}, Code::kDuplicate},
  };
  for (const auto& c : cases) {
    // All cases share one path, which works because each refusal must leave no directory behind
    // for the next.
    fs::path dir = base_ / "data";
    EXPECT_EQ(CreateSampleData(dir.string(), c.admin, c.user).code(), c.code) << c.what;
    EXPECT_FALSE(fs::exists(dir)) << c.what;
  }
}

// Upper case (the sign-on upper-cases what is typed), none of the
// characters that read alike on a 3270 screen, every other one in use.
TEST(GeneratePasswordTest, EightUnambiguousUpperCaseSymbolsAndFreshEachTime) {
  std::set<std::string> seen;
  std::set<char> used;
  for (int i = 0; i < 50; ++i) {
    std::string p = GeneratePassword();
    ASSERT_EQ(p.size(), 8u);
    for (char c : p) {
      EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '9')) << p;
      EXPECT_EQ(std::string_view("OIL").find(c), std::string_view::npos) << p;
      used.insert(c);
    }
    seen.insert(p);
  }
  // With 31 to the power of 8 possible passwords, a repeat among 50 evenly drawn ones is
  // practically ruled out, so a duplicate points to the generator.
  EXPECT_EQ(seen.size(), 50u);
  // 400 draws from 31 symbols miss one with a chance below 1 in 10^4.
  EXPECT_EQ(used.size(), 31u);
}

}  // namespace
}  // namespace quorvane::sampledata
