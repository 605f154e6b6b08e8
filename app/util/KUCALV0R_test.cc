// KUCALV0R: the result message byte for byte and the return code, through
// the library loaded by name the way a caller loads it; and the feedback
// code table against a stand-in CEEDAYS that answers any token.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// The module's own source, for the stand-in CEEDAYS seam; the tests of the
// loaded library below do not use it.
#include "app/platform/dates/lilian.h"
#include "app/util/KUCALV0R.cc"

namespace {

using EntryPoint = int (*)(const char*, const char*, char*);

// The handle and entry point are static, so the library is loaded once for the suite and shared by
// its tests, including the threaded one. Calls go through entry_, not through the KUCALV0R
// compiled in by the include above.
class LoadedService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // RTLD_NOW resolves the library's symbols here, so an unresolved one fails the load and not a
    // later call; RTLD_LOCAL keeps its symbols from serving other libraries.
    handle_ = dlopen(QUORVANE_TEST_LIB_DIR "/libKUCALV0R.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    entry_ = reinterpret_cast<EntryPoint>(dlsym(handle_, "KUCALV0R"));
    ASSERT_NE(entry_, nullptr) << dlerror();
  }
  static void TearDownTestSuite() {
    // The handle is still null when the load failed, and dlclose must not be given that.
    if (handle_ != nullptr) dlclose(handle_);
  }

  struct Answer {
    std::string message;
    int rc;
  };

  // Calls the service with exactly 10 + 10 bytes and checks that it writes
  // 80 bytes and no more.
  static Answer Call(const std::string& date, const std::string& mask) {
    // The entry point gets bare pointers with no lengths, so a wrong size has to be caught here.
    // EXPECT is used because ASSERT does not compile in a function that returns a value.
    EXPECT_EQ(date.size(), 10u);
    EXPECT_EQ(mask.size(), 10u);
    // One guard byte on each side of the 80: the service is given result + 1, so bytes 0 and 81
    // must still be '#' afterwards.
    char result[82];
    std::memset(result, '#', sizeof result);
    const int rc = entry_(date.data(), mask.data(), result + 1);
    EXPECT_EQ(result[0], '#');
    EXPECT_EQ(result[81], '#');
    return {std::string(result + 1, 80), rc};
  }

  static void* handle_;
  static EntryPoint entry_;
};
void* LoadedService::handle_ = nullptr;
EntryPoint LoadedService::entry_ = nullptr;

// The message the service must give.
std::string Message(const char* severity, const char* msg_no, std::string text,
                    const std::string& date, const std::string& mask) {
  // Pads the text to its 15-byte field: "Date is valid" has 13 characters and gets two spaces. The
  // parts then add up to 4 + 11 + 4 + 1 + 15 + 10 + 10 + 11 + 10 + 4 = 80 bytes.
  text.resize(15, ' ');
  return std::string(severity) + "Mesg Code: " + msg_no + " " + text + " TstDate: " + date +
         " Mask used:" + mask + "    ";
}

// The expected text is written out whole, so this check does not depend on Message being right.
TEST_F(LoadedService, AValidDateGivesSeverityZeroAndReturnCodeZero) {
  const Answer a = Call("1988-05-16", "YYYY-MM-DD");
  EXPECT_EQ(a.message,
            "0000Mesg Code: 0000 Date is valid   TstDate: 1988-05-16 Mask used:YYYY-MM-DD    ");
  EXPECT_EQ(a.rc, 0);
}

// The fields checked here leave no gap: each offset is the one before plus its length, such as 4 +
// 11 = 15 and 15 + 4 = 19, up to 76 + 4 = 80.
TEST_F(LoadedService, ResultMessageLayout) {
  const Answer a = Call("2024-13-15", "YYYY-MM-DD");
  const std::string& m = a.message;
  ASSERT_EQ(m.size(), 80u);
  EXPECT_EQ(m.substr(0, 4), "0003");
  EXPECT_EQ(m.substr(4, 11), "Mesg Code: ");
  EXPECT_EQ(m.substr(15, 4), "2517");
  EXPECT_EQ(m.substr(19, 1), " ");
  EXPECT_EQ(m.substr(20, 15), "Invalid month  ");
  EXPECT_EQ(m.substr(35, 1), " ");
  EXPECT_EQ(m.substr(36, 9), "TstDate: ");
  EXPECT_EQ(m.substr(45, 10), "2024-13-15");
  EXPECT_EQ(m.substr(55, 1), " ");
  EXPECT_EQ(m.substr(56, 10), "Mask used:");
  EXPECT_EQ(m.substr(66, 10), "YYYY-MM-DD");
  EXPECT_EQ(m.substr(76, 4), "    ");
  EXPECT_EQ(a.rc, 3);
}

TEST_F(LoadedService, ValidDatesUnderSeveralPictures) {
  // Among the edges: day 154 of leap year 1988 is June 2, day 366 exists in 2024, and 1582-10-15
  // is the first day of the range. Other rows take one-digit months and days, an all-blank mask,
  // separators that differ from the mask's, a character under a blank in the mask, and text beyond
  // the mask's end.
  const std::pair<std::string, std::string> valid[] = {
      {"1988-05-16", "YYYY-MM-DD"}, {"19880516  ", "YYYYMMDD  "}, {"06/02/1988", "MM/DD/YYYY"},
      {"02.06.1988", "DD.MM.YYYY"}, {"88154     ", "YYDDD     "}, {"6/2/88    ", "MM/DD/YY  "},
      {"8806021530", "YYMMDDHHMI"}, {"06/02/88  ", "          "}, {"2024-1-5  ", "YYYY-MM-DD"},
      {"1/5/2024  ", "ZM/ZD/YYYY"}, {"  20240105", "YYYYMMDD  "}, {"X20240105 ", " YYYYMMDD "},
      {"20240105AB", "YYYYMMDD  "}, {"15jan2024 ", "DDMMMYYYY "}, {"09-VI  -88", "DD-RRRR-YY"},
      {"2024/01/05", "YYYY-MM-DD"}, {"2000-02-29", "YYYY-MM-DD"}, {"29.02.2024", "DD.MM.YYYY"},
      {"2024060   ", "YYYYDDD   "}, {"2024366   ", "YYYYDDD   "}, {"1582-10-15", "YYYY-MM-DD"},
      {"12/31/9999", "MM/DD/YYYY"},
  };
  for (const auto& [date, mask] : valid) {
    const Answer a = Call(date, mask);
    EXPECT_EQ(a.message, Message("0000", "0000", "Date is valid", date, mask)) << date;
    EXPECT_EQ(a.rc, 0) << date;
  }
}

TEST_F(LoadedService, EachFailureHasItsText) {
  struct Case {
    std::string date, mask;
    const char* msg_no;
    const char* text;
  };
  // Six bytes, so that with "00  " the date is again exactly 10. The "ABCDEF02  " row puts an
  // unknown name of the same length under the same mask and gets 2509 instead of 2521.
  const std::string heisei = "\xE5\xB9\xB3\xE6\x88\x90";
  // Several rows sit right beside a valid one: 1900 is no leap year, 2023 has no day 366, and
  // 1582-10-14 is one day before the range. Lower-case mask letters are refused, although a month
  // name in the date may be lower case.
  const Case cases[] = {
      {"          ", "YYYY-MM-DD", "2507", "Insufficient"},
      {"2024-01   ", "YYYY-MM-DD", "2507", "Insufficient"},
      {"2024-01   ", "YYYY-MM   ", "2507", "Insufficient"},
      {"2024-02-30", "YYYY-MM-DD", "2508", "Datevalue error"},
      {"1900-02-29", "YYYY-MM-DD", "2508", "Datevalue error"},
      {"2023366   ", "YYYYDDD   ", "2508", "Datevalue error"},
      {"ABCDEF02  ", "<JJJJ>YY  ", "2509", "Invalid Era"},
      {"1582-10-14", "YYYY-MM-DD", "2513", "Unsupp. Range"},
      {"1500-01-01", "YYYY-MM-DD", "2513", "Unsupp. Range"},
      {"2024-00-15", "YYYY-MM-DD", "2517", "Invalid month"},
      {"15JAX2024 ", "DDMMMYYYY ", "2517", "Invalid month"},
      {"06/02/8   ", "MM/DD/Y   ", "2518", "Bad Pic String"},
      {"1988-06-02", "yyyy-mm-dd", "2518", "Bad Pic String"},
      {"2024-0A-15", "YYYY-MM-DD", "2520", "Nonnumeric data"},
      {"20240105  ", "YYYY-MM-DD", "2520", "Nonnumeric data"},
      {"2024-02-2x", "YYYY-MM-DD", "2520", "Nonnumeric data"},
      {"05.01.20y4", "DD.MM.YYYY", "2520", "Nonnumeric data"},
      {heisei + "00  ", "<JJJJ>YY  ", "2521", "YearInEra is 0"},
  };
  for (const Case& c : cases) {
    const Answer a = Call(c.date, c.mask);
    EXPECT_EQ(a.message, Message("0003", c.msg_no, c.text, c.date, c.mask)) << c.text;
    EXPECT_EQ(a.rc, 3) << c.text;
  }
}

// A refused mask is still echoed in full, as is the date. "Bad Pic String" fills 14 of its 15
// bytes, hence two spaces before TstDate.
TEST_F(LoadedService, BadPictureMessageInFull) {
  const Answer a = Call("2024010500", "YYYYMMDDDD");
  EXPECT_EQ(a.message,
            "0003Mesg Code: 2518 Bad Pic String  TstDate: 2024010500 Mask used:YYYYMMDDDD    ");
  EXPECT_EQ(a.rc, 3);
}

TEST_F(LoadedService, AShortDateShowsWithItsTrailingSpaces) {
  const Answer a = Call("6/2/88    ", "MM/DD/YY  ");
  EXPECT_EQ(a.message.substr(45, 10), "6/2/88    ");
  EXPECT_EQ(a.message.substr(66, 10), "MM/DD/YY  ");
}

// The valid call runs between two equal failing ones, so anything left over from a failure would
// show in the second answer, and anything left from the success in the third.
TEST_F(LoadedService, NoStateIsCarriedFromOneCallToTheNext) {
  const Answer bad = Call("2024-13-15", "YYYY-MM-DD");
  const Answer good = Call("2024-12-15", "YYYY-MM-DD");
  const Answer bad_again = Call("2024-13-15", "YYYY-MM-DD");
  EXPECT_EQ(good.message, Message("0000", "0000", "Date is valid", "2024-12-15", "YYYY-MM-DD"));
  EXPECT_EQ(bad.message, bad_again.message);
}

// The inputs are read before the result is written, so a result field
// that overlaps the date gives the same message.
TEST_F(LoadedService, AResultOverTheDateGivesTheSameMessage) {
  char buf[80];
  std::memset(buf, '#', sizeof buf);
  std::memcpy(buf, "2024-01-05", 10);
  // The message's first 10 bytes land on the date, yet the date is echoed at offset 45; writing
  // before reading would echo message text there.
  const int rc = entry_(buf, "YYYY-MM-DD", buf);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(std::string(buf, 80),
            "0000Mesg Code: 0000 Date is valid   TstDate: 2024-01-05 Mask used:YYYY-MM-DD    ");
}

TEST_F(LoadedService, EveryDayOfTheRangeIsValid) {
  char date[11];
  char result[80];
  int days = 0;
  for (int y = 1582; y <= 9999; ++y) {
    for (int m = y == 1582 ? 10 : 1; m <= 12; ++m) {
      // October 1582 starts at day 15, the first day accepted. DaysInMonth sets the end of each
      // month, so leap days are included.
      for (int d = y == 1582 && m == 10 ? 15 : 1; d <= quorvane::dates::DaysInMonth(y, m); ++d) {
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, m, d);
        // ASSERT stops at the first bad day; EXPECT could report millions.
        ASSERT_EQ(entry_(date, "YYYY-MM-DD", result), 0) << date;
        ++days;
      }
    }
  }
  // The fixed total guards the loop itself: if the bounds or DaysInMonth left days out, the calls
  // above would still pass.
  EXPECT_EQ(days, 3'074'324);
  EXPECT_NE(entry_("1582-10-14", "YYYY-MM-DD", result), 0);
  EXPECT_NE(entry_("9999-12-32", "YYYY-MM-DD", result), 0);
}

TEST_F(LoadedService, SeveralThreadsAtOnceGetTheirOwnAnswers) {
  const std::pair<std::string, std::string> inputs[] = {
      {"1988-05-16", "YYYY-MM-DD"}, {"2024-13-15", "YYYY-MM-DD"}, {"2024010500", "YYYYMMDDDD"},
      {"15jan2024 ", "DDMMMYYYY "}, {"          ", "YYYY-MM-DD"}, {"1500-01-01", "YYYY-MM-DD"},
  };
  std::vector<Answer> expected;
  // The expected answers are computed before any thread starts; after that the threads only read
  // inputs and expected, so these need no lock.
  for (const auto& [d, m] : inputs) expected.push_back(Call(d, m));
  std::vector<std::thread> threads;
  std::array<int, 8> mismatches{};
  for (int t = 0; t < 8; ++t) {
    // t is captured by copy because the loop changes it while the thread runs. Each thread writes
    // only its own element of mismatches.
    threads.emplace_back([&, t] {
      char result[80];
      for (int i = 0; i < 20000; ++i) {
        // Adding t shifts the starting input, so neighbouring threads work on different inputs at
        // the same step; thread 1 begins with the second pair.
        const std::size_t k = static_cast<std::size_t>(i + t) % std::size(inputs);
        const int rc = entry_(inputs[k].first.data(), inputs[k].second.data(), result);
        if (rc != expected[k].rc || std::string(result, 80) != expected[k].message) {
          ++mismatches[t];
        }
      }
    });
  }
  // The counts may be read only after every thread has ended.
  for (std::thread& th : threads) th.join();
  for (int n : mismatches) EXPECT_EQ(n, 0);
}

// A stand-in CEEDAYS that answers whatever token the test sets, and records
// what it was called with.
std::array<unsigned char, 12> g_token;
// These are globals because the function is passed as a plain pointer and cannot capture anything.
// They hold the values of the latest call, so a test reads them right after WithToken.
std::string g_seen_date, g_seen_mask;
std::int32_t g_seen_day_number;

void StandInCeedays(const unsigned char* date_vstr, const unsigned char* mask_vstr,
                    std::int32_t* day_number, FeedbackCode* fc) {
  // Takes 12 bytes, a two-byte length and 10 of text. The explicit count matters because the first
  // byte is zero.
  g_seen_date.assign(reinterpret_cast<const char*>(date_vstr), 12);
  g_seen_mask.assign(reinterpret_cast<const char*>(mask_vstr), 12);
  // Must be read before the next line overwrites it.
  g_seen_day_number = *day_number;
  *day_number = 12345;
  std::memcpy(fc, g_token.data(), 12);
}

struct TokenAnswer {
  std::string message;
  int rc;
};

// Runs DateValidation from the included source on a fresh WorkingStorage, so no call sees an
// earlier one's data. The date and mask are fixed, since the token alone decides the outcome. A
// token written with fewer than 12 bytes is filled up with zeros.
TokenAnswer WithToken(std::array<unsigned char, 12> token) {
  g_token = token;
  char result[80];
  WorkingStorage ws;
  const int rc = DateValidation(&StandInCeedays, ws, "2024-01-05", "YYYY-MM-DD", result).Run();
  return {std::string(result, 80), rc};
}

TEST(FeedbackTable, CeedaysIsCalledWithLengthPrefixedTextsAndADayNumberOfZero) {
  WithToken({});
  // The count of 12 keeps the leading zero byte, where a plain C string would end. The literal is
  // split because "\x0a2024" would be read as one long hex escape.
  EXPECT_EQ(g_seen_date, std::string("\x00\x0a"
                                     "2024-01-05",
                                     12));
  EXPECT_EQ(g_seen_mask, std::string("\x00\x0a"
                                     "YYYY-MM-DD",
                                     12));
  EXPECT_EQ(g_seen_day_number, 0);
}

TEST(FeedbackTable, OnlyTheFirstEightBytesAreCompared) {
  // Bytes 0-1 are the severity, 3, and bytes 2-3 the message number, 0x09D6 = 2518. The last four
  // bytes are non-zero, yet the table text is still found.
  const TokenAnswer a = WithToken({0x00, 0x03, 0x09, 0xD6, 0x59, 0xC3, 0xC5, 0xC5, 1, 2, 3, 4});
  EXPECT_EQ(a.message.substr(0, 35), "0003Mesg Code: 2518 Bad Pic String ");
  EXPECT_EQ(a.rc, 3);
  const TokenAnswer ok = WithToken({0, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9});
  EXPECT_EQ(ok.message.substr(0, 35), "0000Mesg Code: 0000 Date is valid  ");
}

TEST(FeedbackTable, TheWholeTokenMustMatch) {
  // Same message number, another severity.
  TokenAnswer a = WithToken({0x00, 0x02, 0x09, 0xD6, 0x59, 0xC3, 0xC5, 0xC5});
  // Only the text falls back to "Date is invalid"; severity, number and return code still come
  // from the token.
  EXPECT_EQ(a.message.substr(0, 35), "0002Mesg Code: 2518 Date is invalid");
  EXPECT_EQ(a.rc, 2);
  // Same message number, another facility (ASCII CEE).
  a = WithToken({0x00, 0x03, 0x09, 0xD6, 0x59, 'C', 'E', 'E'});
  EXPECT_EQ(a.message.substr(0, 35), "0003Mesg Code: 2518 Date is invalid");
  EXPECT_EQ(a.rc, 3);
  // Another control byte.
  a = WithToken({0x00, 0x03, 0x09, 0xD6, 0x01, 0xC3, 0xC5, 0xC5});
  EXPECT_EQ(a.message.substr(20, 15), "Date is invalid");
  // A message number outside the table.
  a = WithToken({0x00, 0x03, 0x09, 0xCE, 0x59, 0xC3, 0xC5, 0xC5});
  EXPECT_EQ(a.message.substr(0, 35), "0003Mesg Code: 2510 Date is invalid");
  EXPECT_EQ(a.rc, 3);
}

// Both halves are signed 16-bit values shown in four digits, and the return code is the reduced
// severity: 12345 returns 2345. The absolute value of -32768 does not fit in 16 bits, so it needs
// a wider type to show 2768.
TEST(FeedbackTable, SeverityAndNumberShowAsAbsoluteValuesModuloTenThousand) {
  // 12345 = 0x3039; -2 = 0xFFFE; 32767 = 0x7FFF; -32768 = 0x8000.
  TokenAnswer a = WithToken({0x30, 0x39, 0x80, 0x00, 0x59, 0xC3, 0xC5, 0xC5});
  EXPECT_EQ(a.message.substr(0, 19), "2345Mesg Code: 2768");
  EXPECT_EQ(a.rc, 2345);
  a = WithToken({0xFF, 0xFE, 0x7F, 0xFF, 0x59, 0xC3, 0xC5, 0xC5});
  EXPECT_EQ(a.message.substr(0, 19), "0002Mesg Code: 2767");
  EXPECT_EQ(a.rc, 2);
}

TEST(FeedbackTable, TheFixedTextsAndInputsStayWhateverTheToken) {
  // All bits set is -1 in both halves, shown as 0001.
  const TokenAnswer a = WithToken({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(a.message,
            "0001Mesg Code: 0001 Date is invalid TstDate: 2024-01-05 Mask used:YYYY-MM-DD    ");
  EXPECT_EQ(a.rc, 1);
}

}  // namespace
