// End to end on PostgreSQL (needs QUORVANE_TEST_PG, the test command's
// throwaway cluster): two real regions on one store, and the sample data
// moved from keyed files into the store with `quorvane file unload` and
// `load`, after which unloads and listings give the same bytes from both.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "app/platform/cli/sampledata/sample_data.h"
#include "app/platform/filestore/keyed_file.h"
#include "app/platform/filestore/pg_store.h"
#include "app/platform/testing/process.h"
#include "app/platform/testing/s3270_driver.h"
#include "app/platform/testing/scratch.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using terminal::testing::S3270;

// The first test hands this pair to its regions through their environment, the second passes it
// straight to CreateSampleData.
constexpr const char* kUser = "USER01";
constexpr const char* kPassword = "SECRET2";
constexpr int kMessageRow = 21;

// A file that cannot be opened yields an empty string, not an error. Region's wait relies on that
// while the console file does not exist yet.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives each test its own schema in the cluster and its own scratch directory, so that tests
// cannot see each other's data sets.
class PgStoreE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* uri = std::getenv("QUORVANE_TEST_PG");
    // The skip returns from SetUp before schema_ is set, which is how TearDown knows there is
    // nothing to drop.
    if (!uri || !*uri) GTEST_SKIP() << "QUORVANE_TEST_PG is not set: no PostgreSQL to test against";
    static std::atomic<int> counter{0};
    // The process id keeps test processes running side by side apart, the counter the tests within
    // one process: the first test of process 4211 gets e2e_4211_1.
    schema_ = "e2e_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    // A URI that already has a query is extended with "&". Either way store_ now contains a "?",
    // so a test can append "&dataset=NAME" without looking.
    store_ = std::string(uri) + (std::strchr(uri, '?') ? "&" : "?") + "schema=" + schema_;
    dir_ = testing::FreshTestDir("qv-pg-e2e-");
  }
  void TearDown() override {
    if (schema_.empty()) return;
    filestore::PgLocation where;
    std::unique_ptr<filestore::PgConnection> c;
    // Cleanup is best effort: a store that cannot be reached does not fail the test, and the
    // scratch directory is still removed.
    if (filestore::ParsePgUri(store_, &where).ok() &&
        filestore::PgConnection::Open(where, "test", &c).ok()) {
      c->Simple("drop", "DROP SCHEMA IF EXISTS " + filestore::QuoteIdent(schema_) + " CASCADE");
    }
    fs::remove_all(dir_);
  }

  // Runs the built quorvane to its end. The arguments are taken by value because the program's
  // path is inserted in front of them as argv[0].
  testing::ProcessResult Quorvane(std::vector<std::string> args,
                                  std::vector<std::string> env = {}) {
    args.insert(args.begin(), std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane");
    return testing::RunProcess({.argv = args, .env = env});
  }

  std::string schema_, store_;
  fs::path dir_;
};

// A region on the test's store, on a port the system picks.
class Region {
 public:
  // Starts the process and waits up to 30 seconds for its port. A region that exits or stays
  // silent leaves port_ at 0, so a test must check port() before connecting. The listener opens
  // before PrepareStore fills the store, so a port alone does not mean the sample data is there.
  Region(const std::string& store, const fs::path& console) : console_(console) {
    process_.emplace(testing::ProcessOptions{
        .argv = {std::string(QUORVANE_TEST_BIN_DIR) + "/quorvane", "region", "--store", store,
                 "--listen", "127.0.0.1:0", "--console", console.string(), "--programs",
                 QUORVANE_TEST_PROGRAM_DIR, "--hold-wait", "1"},
        .env = {std::string("QUORVANE_USER_ID=") + kUser,
                std::string("QUORVANE_USER_PASSWORD=") + kPassword}});
    const std::string marker = "listening on 127.0.0.1:";
    testing::WaitUntil(
        [&] {
          const std::string text = ReadAll(console_);
          const std::size_t at = text.find(marker);
          // atoi stops at the first character that is not a digit, and gives 0 when none follows
          // the marker, which keeps the wait going.
          if (at != std::string::npos) port_ = std::atoi(text.c_str() + at + marker.size());
          // An early exit ends the wait at once instead of using up the 30 seconds.
          return port_ != 0 || !process_->Running();
        },
        std::chrono::seconds(30));
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::string console() const { return ReadAll(console_); }
  std::string out() const { return process_->Out(); }

 private:
  fs::path console_;
  std::optional<testing::BackgroundProcess> process_;
  int port_ = 0;
};

// Types both fields and presses Enter. EraseEOF clears what an earlier attempt left, so the same
// session can sign on again after a refusal. The last wait holds until the keyboard unlocks, so
// that the caller reads the screen of the reply. A failed ASSERT here returns from this function
// only, and the caller continues.
void SignOn(S3270& t, const std::string& user, const std::string& password) {
  ASSERT_TRUE(t.Do("MoveCursor(10,37)").ok);
  ASSERT_TRUE(t.Do("EraseEOF()").ok);
  ASSERT_TRUE(t.Do("String(\"" + user + "\")").ok);
  ASSERT_TRUE(t.Do("MoveCursor(12,37)").ok);
  ASSERT_TRUE(t.Do("EraseEOF()").ok);
  ASSERT_TRUE(t.Do("String(\"" + password + "\")").ok);
  ASSERT_TRUE(t.Do("Enter()").ok);
  ASSERT_TRUE(t.Do("Wait(10,Unlock)").ok);
}

TEST_F(PgStoreE2eTest, TwoRegionsShareOneStore) {
  // Both start at once on the empty database: one fills it, the other
  // finds it filled, and neither takes a lock on anything but the store.
  Region a(store_, dir_ / "a.console");
  Region b(store_, dir_ / "b.console");
  ASSERT_NE(a.port(), 0) << a.console();
  ASSERT_NE(b.port(), 0) << b.console();
  // This check has to stand beside the next one: with no match at all, find and rfind both return
  // npos and would compare equal.
  EXPECT_NE((a.out() + b.out()).find("with sample data"), std::string::npos);
  EXPECT_EQ((a.out() + b.out()).find("with sample data"),
            (a.out() + b.out()).rfind("with sample data"))
      << "the sample data was created twice";
  // Both regions were given the same user and password, so the sign-on must work on each,
  // whichever of them filled the store.
  for (const Region* r : {&a, &b}) {
    S3270 t;
    ASSERT_TRUE(t.Do("Connect(" + r->address() + ")").ok) << r->console();
    ASSERT_TRUE(t.Do("Wait(10,InputField)").ok);
    SignOn(t, kUser, "WRONG");
    EXPECT_EQ(t.Row(kMessageRow), " Wrong Password. Try again ...");
    // Signed on: the user's menu (KN00), or its abend where the menu
    // program is not built.
    SignOn(t, kUser, kPassword);
    EXPECT_TRUE(t.Row(0).find("KN00") != std::string::npos ||
                t.Row(0).find("AEI0") != std::string::npos)
        << t.Row(0);
  }
  for (const Region* r : {&a, &b}) {
    EXPECT_EQ(r->console().find(kPassword), std::string::npos) << "a password on the console";
  }
}

// The sample data as keyed files, moved into the store data set by data set.
TEST_F(PgStoreE2eTest, UnloadAndListingsGiveTheSameBytesFromBothStores) {
  // No region runs in this test: the store gets its data sets through `file load` alone.
  const fs::path files = dir_ / "files";
  ASSERT_TRUE(sampledata::CreateSampleData(files.string(), {"ADMIN01", "PW1", "A", "B", 'A'},
                                           {kUser, kPassword, "C", "D", 'U'})
                  .ok());
  for (const char* name : sampledata::kDataSets) {
    const std::string file = (files / (std::string(name) + ".db")).string();
    const std::string ds = store_ + "&dataset=" + name;
    std::unique_ptr<filestore::KeyedFile> f;
    ASSERT_TRUE(filestore::KeyedFile::Open(file, filestore::KeyedFile::Mode::kReadOnly, &f).ok());
    const std::string flat = (dir_ / (std::string(name) + ".flat")).string();
    testing::ProcessResult r = Quorvane({"file", "unload", file, "--to", flat});
    ASSERT_EQ(r.exit_code, 0) << r.Describe();
    // The schema is new, so the first load has to state the record and key lengths, taken from the
    // keyed file. The second load leaves them out because the data set exists by then.
    r = Quorvane({"file", "load", ds, "--from", flat, "--lrecl",
                  std::to_string(f->attributes().record_length), "--keylen",
                  std::to_string(f->attributes().key_length)});
    ASSERT_EQ(r.exit_code, 0) << r.Describe();
    // A second load of the same records refuses the first duplicate key.
    testing::ProcessResult again = Quorvane({"file", "load", ds, "--from", flat});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.err.find("already in the file"), std::string::npos) << again.err;
    // These comparisons run after the refused load, so a record it had added or changed would show
    // up here as a difference.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"unload"}, {"unload", "--lines"}, {"info"}}) {
      std::vector<std::string> from_file = {"file"}, from_store = {"file"};
      // The path goes between the subcommand and its flags: {"unload", "--lines"} becomes `file
      // unload PATH --lines`, once with the keyed file and once with the store's URI.
      from_file.insert(from_file.end(), args.begin(), args.begin() + 1);
      from_store.insert(from_store.end(), args.begin(), args.begin() + 1);
      from_file.push_back(file);
      from_store.push_back(ds);
      from_file.insert(from_file.end(), args.begin() + 1, args.end());
      from_store.insert(from_store.end(), args.begin() + 1, args.end());
      testing::ProcessResult x = Quorvane(from_file), y = Quorvane(from_store);
      EXPECT_EQ(x.exit_code, y.exit_code) << name << " " << args[0] << ": " << y.Describe();
      EXPECT_EQ(x.out, y.out) << name << " " << args.size();
    }
  }
  // Pairs each listing program with the data set it reads; the name also forms the DD_ variable
  // that tells the program where to find it.
  struct Listing {
    const char* program;
    const char* dataset;
  } listings[] = {{"KBLDG01R", "ACCTFILE"},
                  {"KBPLS01R", "CARDFILE"},
                  {"KBLNK01R", "XREFFILE"},
                  {"KBCLT01R", "CUSTFILE"}};
  for (const Listing& l : listings) {
    const std::string exe = std::string(QUORVANE_TEST_BIN_DIR) + "/" + l.program;
    // For ACCTFILE the program runs once with DD_ACCTFILE set to the .db path and once with it set
    // to the store URI ending in &dataset=ACCTFILE.
    const std::string var = std::string("DD_") + l.dataset + "=";
    testing::ProcessResult x = testing::RunProcess(
        {.argv = {exe}, .env = {var + (files / (std::string(l.dataset) + ".db")).string()}});
    testing::ProcessResult y =
        testing::RunProcess({.argv = {exe}, .env = {var + store_ + "&dataset=" + l.dataset}});
    EXPECT_EQ(x.exit_code, 0) << l.program << ": " << x.Describe();
    EXPECT_EQ(y.exit_code, 0) << l.program << ": " << y.Describe();
    // Two empty listings would also be equal, so the output must hold something for the comparison
    // to count.
    EXPECT_FALSE(x.out.empty()) << l.program;
    EXPECT_EQ(x.out, y.out) << l.program;
  }
}

}  // namespace
}  // namespace quorvane
