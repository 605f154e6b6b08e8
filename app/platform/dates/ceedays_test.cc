// CEEDAYS: the reference table of cases, the whole supported range, the
// picture language, the precedence between failures and the callable form.
// The clock is pinned to 2026 (two-digit years mean 1946-2045).
#include "app/platform/dates/ceedays.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/dates/lilian.h"

namespace quorvane::dates {
namespace {

int Year2026() { return 2026; }

DateSettings Pinned() {
  DateSettings s;
  s.current_year = &Year2026;
  return s;
}

// A halfword length-prefixed string holding `text`.
std::vector<unsigned char> VStr(std::string_view text) {
  std::vector<unsigned char> v(2 + text.size());
  v[0] = static_cast<unsigned char>(text.size() >> 8);
  v[1] = static_cast<unsigned char>(text.size() & 0xff);
  std::memcpy(v.data() + 2, text.data(), text.size());
  return v;
}

struct Call {
  std::int32_t lilian;
  FeedbackCode fc;
};

Call CallCeedays(std::string_view date, std::string_view picture,
                 const DateSettings& settings = Pinned()) {
  const auto d = VStr(date), p = VStr(picture);
  Call c;
  c.lilian = -1;
  std::memset(&c.fc, 0xEE, sizeof c.fc);
  CEEDAYS(d.data(), p.data(), &c.lilian, &c.fc, settings);
  return c;
}

int MsgNo(const FeedbackCode& fc) { return fc.msg_no[0] << 8 | fc.msg_no[1]; }

std::string Hex(const void* p, std::size_t n) {
  std::string s;
  char buf[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02X ", static_cast<const unsigned char*>(p)[i]);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

struct Vector {
  const char* id;
  std::string date;     // 10 bytes
  std::string picture;  // 10 bytes
  int msg;              // 0: valid
  std::int32_t lilian;  // 0 for every failure
};

const std::string kHeisei = "\xE5\xB9\xB3\xE6\x88\x90";

const Vector kVectors[] = {
    // Valid dates under several pictures.
    {"V01", "1988-05-16", "YYYY-MM-DD", 0, 148138},
    {"V02", "19880516  ", "YYYYMMDD  ", 0, 148138},
    {"V03", "06/02/1988", "MM/DD/YYYY", 0, 148155},
    {"V04", "02.06.1988", "DD.MM.YYYY", 0, 148155},
    {"V05", "88154     ", "YYDDD     ", 0, 148155},
    {"V06", "6/2/88    ", "MM/DD/YY  ", 0, 148155},
    {"V07", "8806021530", "YYMMDDHHMI", 0, 148155},
    {"V08", "06/02/88  ", "          ", 0, 148155},
    // Picture features on input.
    {"V09", "2024-1-5  ", "YYYY-MM-DD", 0, 161155},
    {"V10", "1/5/2024  ", "ZM/ZD/YYYY", 0, 161155},
    {"V11", "  20240105", "YYYYMMDD  ", 0, 161155},
    {"V12", "X20240105 ", " YYYYMMDD ", 0, 161155},
    {"V13", "20240105AB", "YYYYMMDD  ", 0, 161155},
    {"V14", "15jan2024 ", "DDMMMYYYY ", 0, 161165},
    {"V15", "09-VI  -88", "DD-RRRR-YY", 0, 148162},
    {"V16", "2024/01/05", "YYYY-MM-DD", 0, 161155},
    // Two-digit years.
    {"V17", "46/01/01  ", "YY/MM/DD  ", 0, 132662},
    {"V18", "45/12/31  ", "YY/MM/DD  ", 0, 169186},
    {"V19", "00/02/29  ", "YY/MM/DD  ", 0, 152444},
    // Leap years, month lengths, day of year.
    {"V20", "2000-02-29", "YYYY-MM-DD", 0, 152444},
    {"V21", "29.02.2024", "DD.MM.YYYY", 0, 161210},
    {"V22", "1900-02-29", "YYYY-MM-DD", 2508, 0},
    {"V23", "2023-02-29", "YYYY-MM-DD", 2508, 0},
    {"V24", "2024-02-30", "YYYY-MM-DD", 2508, 0},
    {"V25", "2024-04-31", "YYYY-MM-DD", 2508, 0},
    {"V26", "2024060   ", "YYYYDDD   ", 0, 161210},
    {"V27", "2024366   ", "YYYYDDD   ", 0, 161516},
    {"V28", "2023366   ", "YYYYDDD   ", 2508, 0},
    {"V29", "2024000   ", "YYYYDDD   ", 2508, 0},
    // Month and day values.
    {"V30", "2024-00-15", "YYYY-MM-DD", 2517, 0},
    {"V31", "2024-13-15", "YYYY-MM-DD", 2517, 0},
    {"V32", "2024-01-00", "YYYY-MM-DD", 2508, 0},
    {"V33", "2024-01-32", "YYYY-MM-DD", 2508, 0},
    {"V34", "15JAX2024 ", "DDMMMYYYY ", 2517, 0},
    // Non-numeric data and form mismatch.
    {"V35", "2024-0A-15", "YYYY-MM-DD", 2520, 0},
    {"V36", "2024-01-05", "YYYYMMDD  ", 2520, 0},
    {"V37", "20240105  ", "YYYY-MM-DD", 2520, 0},
    // Insufficient data.
    {"V38", "          ", "YYYY-MM-DD", 2507, 0},
    {"V39", "2024-01   ", "YYYY-MM-DD", 2507, 0},
    {"V40", "2024011   ", "YYYYMMDD  ", 2507, 0},
    {"V41", "2024-01   ", "YYYY-MM   ", 2507, 0},
    // Invalid picture strings.
    {"V42", "06/02/8   ", "MM/DD/Y   ", 2518, 0},
    {"V43", "1988-06-02", "yyyy-mm-dd", 2518, 0},
    {"V44", "2024010500", "YYYYMMDDDD", 2518, 0},
    // Supported range.
    {"V45", "1582-10-15", "YYYY-MM-DD", 0, 1},
    {"V46", "1582-10-14", "YYYY-MM-DD", 2513, 0},
    {"V47", "1500-01-01", "YYYY-MM-DD", 2513, 0},
    {"V48", "12/31/9999", "MM/DD/YYYY", 0, 3074324},
    // Eras.
    {"V49", kHeisei + "00  ", "<JJJJ>YY  ", 2521, 0},
    {"V50", "ABCDEF02  ", "<JJJJ>YY  ", 2509, 0},
    {"V51", kHeisei + "02  ", "<JJJJ>YY  ", 2507, 0},
    // Precedence between failures.
    {"V52", "2024-13-X1", "YYYY-MM-DD", 2520, 0},
    {"V52a", "2024-02-2x", "YYYY-MM-DD", 2520, 0},
    {"V52b", "05.01.20y4", "DD.MM.YYYY", 2520, 0},
    {"V53", "2024-13-32", "YYYY-MM-DD", 2517, 0},
    {"V54", "1500-02-30", "YYYY-MM-DD", 2508, 0},
    {"V55", "          ", "yyyy-mm-dd", 2518, 0},
    {"V56", "2024-13   ", "YYYY-MM   ", 2507, 0},
};

TEST(CeedaysTest, ReferenceTableOfCases) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.id);
    ASSERT_EQ(v.date.size(), 10u);
    ASSERT_EQ(v.picture.size(), 10u);
    const Call c = CallCeedays(v.date, v.picture);
    EXPECT_EQ(MsgNo(c.fc), v.msg);
    EXPECT_EQ(c.lilian, v.lilian);
    const FeedbackCode want = FeedbackFor(static_cast<Condition>(v.msg));
    EXPECT_EQ(Hex(&c.fc, 12), Hex(&want, 12));
  }
}

TEST(CeedaysTest, FeedbackTokensHaveTheHostLayout) {
  struct Token {
    Condition c;
    const char* hex;
  };
  const Token tokens[] = {
      {Condition::kNone, "00 00 00 00 00 00 00 00 00 00 00 00"},
      {Condition::kInsufficientData, "00 03 09 CB 59 C3 C5 C5 00 00 00 00"},
      {Condition::kBadDateValue, "00 03 09 CC 59 C3 C5 C5 00 00 00 00"},
      {Condition::kBadEra, "00 03 09 CD 59 C3 C5 C5 00 00 00 00"},
      {Condition::kOutOfRange, "00 03 09 D1 59 C3 C5 C5 00 00 00 00"},
      {Condition::kBadMonth, "00 03 09 D5 59 C3 C5 C5 00 00 00 00"},
      {Condition::kBadPicture, "00 03 09 D6 59 C3 C5 C5 00 00 00 00"},
      {Condition::kNonNumeric, "00 03 09 D8 59 C3 C5 C5 00 00 00 00"},
      {Condition::kEraYearZero, "00 03 09 D9 59 C3 C5 C5 00 00 00 00"},
  };
  for (const Token& t : tokens) {
    const FeedbackCode fc = FeedbackFor(t.c);
    EXPECT_EQ(Hex(&fc, 12), t.hex);
  }
}

TEST(CeedaysTest, EveryDayOfTheRangeIsValidAndNumberedInTurn) {
  std::int32_t previous = 0;
  char text[11];
  for (int y = 1582; y <= 9999; ++y) {
    for (int m = y == 1582 ? 10 : 1; m <= 12; ++m) {
      for (int d = y == 1582 && m == 10 ? 15 : 1; d <= DaysInMonth(y, m); ++d) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
        const DaysResult r = DaysFromText(std::string_view(text, 10), "YYYY-MM-DD");
        ASSERT_EQ(r.condition, Condition::kNone) << text;
        ASSERT_EQ(r.lilian, previous + 1) << text;
        previous = r.lilian;
      }
    }
  }
  EXPECT_EQ(previous, kLastLilianDay);
}

TEST(CeedaysTest, DaysJustOutsideTheRangeAreNotValid) {
  EXPECT_EQ(MsgNo(CallCeedays("1582-10-14", "YYYY-MM-DD").fc), 2513);
  EXPECT_EQ(MsgNo(CallCeedays("0000-01-01", "YYYY-MM-DD").fc), 2513);
  // The day after 31 December 9999 does not exist in a four-digit year.
  EXPECT_EQ(MsgNo(CallCeedays("9999-12-32", "YYYY-MM-DD").fc), 2508);
  EXPECT_EQ(MsgNo(CallCeedays("9999-13-01", "YYYY-MM-DD").fc), 2517);
  EXPECT_EQ(MsgNo(CallCeedays("10000-01-01", "YYYY-MM-DD").fc), 2520);
}

TEST(CeedaysTest, AWholeEraDateBeyondTenBytes) {
  const Call c = CallCeedays(kHeisei + "02.01.15", "<JJJJ>YY.MM.DD");
  EXPECT_EQ(MsgNo(c.fc), 0);
  EXPECT_EQ(c.lilian, 148747);
}

TEST(CeedaysTest, EraNamesGiveTheirFirstYear) {
  struct Case {
    std::string date, picture;
    int y, m, d;
  };
  const std::string reiwa = "\xE4\xBB\xA4\xE5\x92\x8C", showa = "\xE6\x98\xAD\xE5\x92\x8C",
                    taisho = "\xE5\xA4\xA7\xE6\xAD\xA3", meiji = "\xE6\x98\x8E\xE6\xB2\xBB",
                    heisei_dbcs = "\x0E\x45\x8D\x45\xBA\x0F", minguo = "\xE6\xB0\x91\xE5\x9C\x8B",
                    zhonghua_minguo = "\xE4\xB8\xAD\xE8\x8F\xAF" + minguo;
  const Case cases[] = {
      {reiwa + "01.05.01", "<JJJJ>YY.MM.DD", 2019, 5, 1},
      {showa + "63.06.02", "<JJJJ>YY.MM.DD", 1988, 6, 2},
      {taisho + "1.8.1", "<JJJJ>ZYY.MM.DD", 1912, 8, 1},
      {meiji + "045 01 01", "<JJJJ>YYY MM DD", 1912, 1, 1},
      {heisei_dbcs + "020115", "<JJJJ>YYMMDD", 1990, 1, 15},
      {minguo + "113-01-05", "<CCCC>ZYY-MM-DD", 2024, 1, 5},
      {zhonghua_minguo + "77.154", "<CCCCCCCC>YY.DDD", 1988, 6, 2},
      {"63.06.02 " + showa, "YY.MM.DD <JJJJ>", 1988, 6, 2},  // era last
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    const Call r = CallCeedays(c.date, c.picture);
    EXPECT_EQ(MsgNo(r.fc), 0);
    EXPECT_EQ(r.lilian, LilianFromCivil(c.y, c.m, c.d));
  }
  EXPECT_EQ(MsgNo(CallCeedays(kHeisei + "0.01.01", "<JJJJ>ZYY.MM.DD").fc), 2521);
  EXPECT_EQ(MsgNo(CallCeedays("00" + kHeisei + "    ", "YY<JJJJ>  ").fc), 2521);
  EXPECT_EQ(MsgNo(CallCeedays(kHeisei + "    ", "<JJJJ>YY  ").fc), 2507);
  EXPECT_EQ(MsgNo(CallCeedays("02" + kHeisei + "    ", "YY<CCCC>  ").fc), 2509);
}

TEST(CeedaysTest, TwoDigitYearsFollowTheCenturySetting) {
  DateSettings s = Pinned();
  s.century_start = 0;  // 2026-2125
  EXPECT_EQ(CallCeedays("25/01/01  ", "YY/MM/DD  ", s).lilian, LilianFromCivil(2125, 1, 1));
  EXPECT_EQ(CallCeedays("26/01/01  ", "YY/MM/DD  ", s).lilian, LilianFromCivil(2026, 1, 1));
  s.century_start = 100;  // 1926-2025
  EXPECT_EQ(CallCeedays("26/01/01  ", "YY/MM/DD  ", s).lilian, LilianFromCivil(1926, 1, 1));
  EXPECT_EQ(CallCeedays("25/01/01  ", "YY/MM/DD  ", s).lilian, LilianFromCivil(2025, 1, 1));
}

int NeverAsked() {
  ADD_FAILURE() << "the clock was read for a four-digit year";
  return 2026;
}

TEST(CeedaysTest, TheClockIsReadOnlyForTwoDigitYears) {
  DateSettings s;
  s.current_year = &NeverAsked;
  EXPECT_EQ(MsgNo(CallCeedays("2024-01-05", "YYYY-MM-DD", s).fc), 0);
  EXPECT_EQ(MsgNo(CallCeedays(kHeisei + "02.01.15", "<JJJJ>YY.MM.DD", s).fc), 0);
}

TEST(CeedaysTest, TheClockGivesTheLocalYear) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  EXPECT_EQ(DateSettings::LocalYearNow(), local.tm_year + 1900);
}

// The local year differs from the UTC one only around New Year. POSIX zone
// strings need no zone files: "ZZZ-14" is 14 hours ahead of UTC.
TEST(CeedaysTest, TheLocalYearFollowsTheTimeZoneAroundNewYear) {
  const char* saved = std::getenv("TZ");
  const std::string restore = saved != nullptr ? saved : "";
  constexpr std::time_t k2025Dec31Noon = 1767182400;  // 2025-12-31 12:00 UTC
  constexpr std::time_t k2026Jan1Six = 1767247200;    // 2026-01-01 06:00 UTC
  constexpr std::time_t k2026Jul1 = 1782864000;       // 2026-07-01 00:00 UTC
  setenv("TZ", "ZZZ-14", 1);
  tzset();
  EXPECT_EQ(DateSettings::LocalYearAt(k2025Dec31Noon), 2026);
  EXPECT_EQ(DateSettings::LocalYearAt(k2026Jul1), 2026);
  setenv("TZ", "ZZZ+12", 1);
  tzset();
  EXPECT_EQ(DateSettings::LocalYearAt(k2026Jan1Six), 2025);
  EXPECT_EQ(DateSettings::LocalYearAt(k2025Dec31Noon), 2025);
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(DateSettings::LocalYearAt(k2026Jan1Six), 2026);
  EXPECT_EQ(DateSettings::LocalYearAt(-1), 1969);
  if (saved != nullptr) {
    setenv("TZ", restore.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(CeedaysTest, TheDefaultPictureComesFromTheSettings) {
  DateSettings s = Pinned();
  s.default_picture = "DD.MM.YYYY";
  EXPECT_EQ(CallCeedays("02.06.1988", "", s).lilian, 148155);
  EXPECT_EQ(CallCeedays("02.06.1988", "   ", s).lilian, 148155);
  EXPECT_EQ(CallCeedays("06/02/88  ", "").lilian, 148155);
}

TEST(CeedaysTest, MonthNamesAndNumeralsInTheirForms) {
  struct Case {
    const char* date;
    const char* picture;
    int m;
  };
  const Case cases[] = {
      {"15 MAY 2024", "DD MMM YYYY", 5},
      {"15 May 2024", "DD Mmm YYYY", 5},
      {"15 September  2024", "DD Mmmmmmmmmm YYYY", 9},
      {"15 june       2024", "DD MMMMMMMMMM YYYY", 6},
      {"15 JUNE 2024", "DD MMMMMMMMMZ YYYY", 6},
      {"15 december, 2024", "DD Mmmmmmmmmz, YYYY", 12},
      {"December 15, 2024", "Mmmmmmmmmz ZD, YYYY", 12},
      {"15 SEPTE 2024", "DD MMMMM YYYY", 9},
      {"15 MAY   2024", "DD MMMMM YYYY", 5},
      {"15-xii-2024", "DD-RRRZ-YYYY", 12},
      {"15-IV  -2024", "DD-RRRR-YYYY", 4},
      {"2024 III 15", "YYYY RRRZ DD", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    const Call r = CallCeedays(c.date, c.picture);
    EXPECT_EQ(MsgNo(r.fc), 0) << c.date;
    EXPECT_EQ(r.lilian, LilianFromCivil(2024, c.m, 15)) << c.date;
  }
  EXPECT_EQ(MsgNo(CallCeedays("15 SEPTX 2024", "DD MMMMM YYYY").fc), 2517);
  // Five places of SEPTEMBER read as SEPTE; the rest is not a delimiter.
  EXPECT_EQ(MsgNo(CallCeedays("15 SEPTEMBER 2024", "DD MMMMM YYYY").fc), 2520);
  EXPECT_EQ(MsgNo(CallCeedays("15-IIII-2024", "DD-RRRR-YYYY").fc), 2517);
  EXPECT_EQ(MsgNo(CallCeedays("15 2024 2024", "DD MMMMMMMMMZ YYYY").fc), 2517);
  // The name is judged while reading, before a later non-digit.
  EXPECT_EQ(MsgNo(CallCeedays("15 JAX 20X4", "DD MMM YYYY").fc), 2517);
}

TEST(CeedaysTest, TimeAndWeekdayTermsOnlyTakeTheirPlaces) {
  const std::int32_t jan5 = LilianFromCivil(2024, 1, 5);
  EXPECT_EQ(CallCeedays("20240105235959", "YYYYMMDDHHMISS").lilian, jan5);
  EXPECT_EQ(CallCeedays("20240105", "YYYYMMDDHHMISS").lilian, jan5);
  EXPECT_EQ(CallCeedays("9:7 pm 2024-01-05", "ZH:MI AP YYYY-MM-DD").lilian, jan5);
  EXPECT_EQ(CallCeedays("XX.XX 2024.005", "HH.MI YYYY.DDD").lilian, jan5);
  EXPECT_EQ(CallCeedays("p.m. 999 2024-01-05", "a.p. 999 YYYY-MM-DD").lilian, jan5);
  EXPECT_EQ(CallCeedays("FRI 2024-01-05", "WWW YYYY-MM-DD").lilian, jan5);
  EXPECT_EQ(CallCeedays("Saturday, 2024-01-05", "Wwwwwwwwwz, YYYY-MM-DD").lilian, jan5);
  EXPECT_EQ(CallCeedays("F 05.01.2024", "W DD.MM.YYYY").lilian, jan5);
}

TEST(CeedaysTest, PicturesThatAreNotValid) {
  const char* bad[] = {
      "YYYYXMMDD",    // stray letter
      "YYYY-MM-DD1",  // stray digit
      "YYYYY-MM-DD",  // no five-letter year
      "Y-MM-DD",      // one-digit year is output only
      "YYYY-MM-DDDD",
      "YYYY-M-DD",
      "YYYY-MM-D",
      "YYYY-MM-DD-YY",   // two years
      "YYYY-MM-DD-MMM",  // two months
      "YYYY-MM-DD-ZD",   // two days
      "YYYY-MM-DDD",     // month with day of year
      "YYYY-DD-DDD",     // day with day of year
      "YYY-MM-DD",       // three-digit year without an era
      "ZYY-MM-DD",
      "<JJJJ>YYYY-MM-DD",  // four-digit year with an era
      "<JJJJ><CCCC>YY",    // two eras
      "<JJJ>YY-MM-DD",     // not an era term
      "<XYZ>YYMMDD",
      "yyyy-mm-dd",
      "Yyyy-MM-DD",
      "YYYY-mm-DD",
      "YYYY-MM-dd",
      "YYYY-MMMMMMMMMMMMMMMMMMMMM-DD",  // 21 letters
      "YYYY-MM-DD HH:M",
      "YYYY-MM-DD A.M.",
      "ZZ-MM-DD",
  };
  for (const char* p : bad) {
    EXPECT_EQ(MsgNo(CallCeedays("2024-01-05", p).fc), 2518) << p;
  }
  EXPECT_EQ(MsgNo(CallCeedays("2024-01-05", "YYYY-MM-DD" + std::string(250, '-')).fc), 2518);
  EXPECT_EQ(MsgNo(CallCeedays("2024-01-05", "YYYY-MM-DD" + std::string(250, ' ')).fc), 0);
}

TEST(CeedaysTest, DelimitersMatchAnyRunOfNonAlphanumericBytes) {
  const std::int32_t jan5 = LilianFromCivil(2024, 1, 5);
  EXPECT_EQ(CallCeedays("2024 - 01 // 05", "YYYY-MM-DD").lilian, jan5);
  EXPECT_EQ(CallCeedays("2024.1.5", "YYYY//MM//DD").lilian, jan5);
  EXPECT_EQ(MsgNo(CallCeedays("2024-1X-05", "YYYY-MM-DD").fc), 2520);
  // A fixed field keeps its width even in a delimited picture.
  EXPECT_EQ(MsgNo(CallCeedays("2024-1-05", "YYYY-MMDD").fc), 2520);
  EXPECT_EQ(CallCeedays("2024-0105", "YYYY-MMDD").lilian, jan5);
}

// Common pictures are compiled ahead; another delimiter gives a picture
// that is compiled at the call and must read every date the same way.
TEST(CeedaysTest, PicturesCompiledAheadReadLikeThoseCompiledAtTheCall) {
  const char* pictures[] = {"YYYY-MM-DD", "MM/DD/YYYY", "DD.MM.YYYY", "YY/MM/DD", "ZM/ZD/YY",
                            "YYYY-DDD",   "YY.DDD",     "DD-MMM-YY",  "MM/DD/YY", "YYYY.MM.DD"};
  constexpr char kAlphabet[] = "0123456789012345678901234567890123-/. XJANjan";
  std::uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7fff; };
  for (const char* known : pictures) {
    std::string other = known;
    for (char& c : other) {
      if (c == '-' || c == '/' || c == '.') c = ':';
    }
    for (int n = 0; n < 20000; ++n) {
      std::string date(10, ' ');
      for (char& c : date) c = kAlphabet[next() % (sizeof kAlphabet - 1)];
      const DaysResult a = DaysFromText(date, known, Pinned());
      const DaysResult b = DaysFromText(date, other, Pinned());
      ASSERT_EQ(a.condition, b.condition) << known << " " << date;
      ASSERT_EQ(a.lilian, b.lilian) << known << " " << date;
    }
  }
}

// Numeric pictures compiled ahead are read straight from their places when
// the date is written out in full, or when a letter decides it; the same
// picture spelled so that it is compiled at the call (other delimiters, or
// a time term after the date) must give the same answer for every date.
TEST(CeedaysTest, NumericPicturesReadLikeThoseCompiledAtTheCall) {
  const std::pair<const char*, const char*> pictures[] = {
      {"YYYY-MM-DD", "YYYY:MM:DD"}, {"YYYYMMDD", "YYYYMMDDHH"},   {"YYYY/MM/DD", "YYYY:MM:DD"},
      {"YYYY.MM.DD", "YYYY:MM:DD"}, {"MM/DD/YYYY", "MM:DD:YYYY"}, {"MM-DD-YYYY", "MM:DD:YYYY"},
      {"MMDDYYYY", "MMDDYYYYHH"},   {"DD.MM.YYYY", "DD:MM:YYYY"}, {"DD/MM/YYYY", "DD:MM:YYYY"},
      {"DD-MM-YYYY", "DD:MM:YYYY"}, {"DDMMYYYY", "DDMMYYYYHH"},   {"YYMMDD", "YYMMDDSS"},
      {"YY/MM/DD", "YY:MM:DD"},     {"YY-MM-DD", "YY:MM:DD"},     {"MM/DD/YY", "MM:DD:YY"},
      {"MMDDYY", "MMDDYYSS"},       {"DD.MM.YY", "DD:MM:YY"},     {"DD/MM/YY", "DD:MM:YY"},
      {"ZM/ZD/YY", "ZM:ZD:YY"},     {"ZM/ZD/YYYY", "ZM:ZD:YYYY"}, {"YYYYDDD", "YYYYDDDHH"},
      {"YYYY-DDD", "YYYY:DDD"},     {"YYYY/DDD", "YYYY:DDD"},     {"YYDDD", "YYDDDHH"},
      {"YY.DDD", "YY:DDD"},         {"YYMMDDHHMI", "YYMMDDSS"},
  };
  // Mostly digits and delimiters, so that most dates are written out in
  // full or nearly; some letters, blanks and bytes of the upper half.
  constexpr char kAlphabet[] = "01234567890123456789012912-/.:- X\xC3Ja";
  std::uint32_t seed = 2024;
  const auto next = [&seed] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7fff; };
  for (const auto& [known, other] : pictures) {
    const std::string_view picture = known;
    for (int n = 0; n < 40000; ++n) {
      // A date under the picture with each place a digit where the picture
      // has a letter and the picture's own byte elsewhere, then a few
      // places changed; padded or cut to 5-12 bytes.
      std::string date;
      for (char c : picture)
        date += (c >= 'A' && c <= 'Z') ? static_cast<char>('0' + next() % 10) : c;
      for (int changes = static_cast<int>(next() % 4); changes > 0; --changes) {
        date[next() % date.size()] = kAlphabet[next() % (sizeof kAlphabet - 1)];
      }
      date.resize(5 + next() % 8, next() % 2 == 0 ? ' ' : '7');
      for (const std::string_view pad : {"", " ", "  "}) {
        const std::string padded = std::string(pad) + date;
        const DaysResult a = DaysFromText(padded, known, Pinned());
        const DaysResult b = DaysFromText(padded, other, Pinned());
        ASSERT_EQ(a.condition, b.condition) << known << " [" << padded << "]";
        ASSERT_EQ(a.lilian, b.lilian) << known << " [" << padded << "]";
      }
    }
  }
}

// A letter where the fields are read straight from their places decides
// only where the reader would stop at it.
TEST(CeedaysTest, ALetterInAFieldReadFromItsPlaces) {
  EXPECT_EQ(DaysFromText("2024-1X-05", "YYYY-MM-DD", Pinned()).condition, Condition::kNonNumeric);
  EXPECT_EQ(DaysFromText("X024-01-05", "YYYY-MM-DD", Pinned()).condition, Condition::kNonNumeric);
  EXPECT_EQ(DaysFromText("2024X01-05", "YYYY-MM-DD", Pinned()).condition, Condition::kNonNumeric);
  EXPECT_EQ(DaysFromText("2024-01-X5", "YYYY-MM-DD", Pinned()).condition, Condition::kNonNumeric);
  EXPECT_EQ(DaysFromText("2024-01-5X", "YYYY-MM-DD", Pinned()).condition, Condition::kNonNumeric);
  EXPECT_EQ(DaysFromText("2024-01-0X", "YYYY-MM-DD", Pinned()).condition, Condition::kNonNumeric);
  EXPECT_EQ(DaysFromText("2024010X", "YYYYMMDD", Pinned()).condition, Condition::kNonNumeric);
  EXPECT_EQ(DaysFromText("2024-/1-05", "YYYY-MM-DD", Pinned()).lilian, LilianFromCivil(2024, 1, 5));
}

// A letter in any place of a date that a number is read from makes the
// date non-numeric, whether the number is written in full or short, first
// or last: never a shorter number and a valid date, never a date out of
// range. Each picture the other tests use, with a valid date under it.
TEST(CeedaysTest, ALetterInAnyDigitOfANumberIsNonNumeric) {
  const std::string taisho = "\xE5\xA4\xA7\xE6\xAD\xA3";
  const std::pair<std::string, std::string> dates[] = {
      {"YYYY-MM-DD", "1988-05-16"},
      {"YYYY-MM-DD", "2024-1-5"},
      {"YYYYMMDD", "19880516"},
      {"YYYY/MM/DD", "2024/01/05"},
      {"YYYY.MM.DD", "2024.01.05"},
      {"MM/DD/YYYY", "06/02/1988"},
      {"MM-DD-YYYY", "06-02-1988"},
      {"MMDDYYYY", "06021988"},
      {"DD.MM.YYYY", "02.06.1988"},
      {"DD.MM.YYYY", "5.1.2024"},
      {"DD/MM/YYYY", "02/06/1988"},
      {"DD-MM-YYYY", "02-06-1988"},
      {"DDMMYYYY", "02061988"},
      {"YYMMDD", "880602"},
      {"YY/MM/DD", "46/01/01"},
      {"YY-MM-DD", "1-1-1"},
      {"MM/DD/YY", "6/2/88"},
      {"MMDDYY", "060288"},
      {"DD.MM.YY", "02.06.88"},
      {"DD/MM/YY", "02/06/88"},
      {"ZM/ZD/YY", "1/5/24"},
      {"ZM/ZD/YYYY", "1/5/2024"},
      {"YYYYDDD", "2024060"},
      {"YYYY-DDD", "2024-60"},
      {"YYYY/DDD", "2024/060"},
      {"YYDDD", "88154"},
      {"YY.DDD", "24.60"},
      {"YYMMDDHHMI", "880602"},
      {"YYYY-MMDD", "2024-0105"},
      {" YYYYMMDD ", "X20240105"},
      {"          ", "06/02/88"},
      {"DDMMMYYYY", "15jan2024"},
      {"DD-MMM-YY", "15-JAN-24"},
      {"DD MMM YYYY", "15 MAY 2024"},
      {"DD-RRRR-YY", "09-VI  -88"},
      {"DD-RRRZ-YYYY", "15-xii-2024"},
      {"Mmmmmmmmmz ZD, YYYY", "December 15, 2024"},
      {"YYYYMMDDHHMISS", "20240105235959"},
      {"ZH:MI AP YYYY-MM-DD", "9:7 pm 2024-01-05"},
      {"HH.MI YYYY.DDD", "XX.XX 2024.005"},
      {"W DD.MM.YYYY", "F 05.01.2024"},
      {"YYYY-MM-DD HH:MI", "2024-1-5 10:00"},
      {"<JJJJ>YYMMDD", kHeisei + "020115"},
      {"<JJJJ>YY.MM.DD", kHeisei + "12.01.15"},
      {"<JJJJ>ZYY.MM.DD", taisho + "1.8.1"},
      {"YY.MM.DD <JJJJ>", "63.06.02 " + kHeisei},
  };
  for (const auto& [picture, date] : dates) {
    ASSERT_EQ(DaysFromText(date, picture, Pinned()).condition, Condition::kNone)
        << picture << " [" << date << "]";
    // The places the picture reads a number from: up to the last date
    // term, so not the time after "YYMMDD" nor the weekday's letters.
    const std::size_t end = picture.ends_with("HHMI") || picture.ends_with("HHMISS") ? 6
                            : picture.ends_with("HH:MI")                             ? 8
                                                                                     : date.size();
    const std::size_t begin = picture.starts_with("ZH:MI") || picture.starts_with("HH.MI") ? 6 : 0;
    for (std::size_t i = begin; i < end; ++i) {
      if (date[i] < '0' || date[i] > '9') continue;
      for (const char letter : {'x', 'O'}) {
        std::string bad = date;
        bad[i] = letter;
        EXPECT_EQ(DaysFromText(bad, picture, Pinned()).condition, Condition::kNonNumeric)
            << picture << " [" << bad << "]";
      }
    }
  }
}

// A number cut short ends where the picture lets it: at a delimiter, at the
// end of the date, or at a blank after it; text after a number written in
// full is not read.
TEST(CeedaysTest, AShortLastNumberEndsAtTheEndOfTheDate) {
  const std::int32_t feb2 = LilianFromCivil(2024, 2, 2), feb22 = LilianFromCivil(2024, 2, 22);
  struct Case {
    const char* date;
    const char* picture;
    Condition condition;
    std::int32_t lilian;
  };
  const Case cases[] = {
      {"2024-02-2x", "YYYY-MM-DD", Condition::kNonNumeric, 0},
      {"2024-02-2/", "YYYY-MM-DD", Condition::kNonNumeric, 0},
      {"05.01.20y4", "DD.MM.YYYY", Condition::kNonNumeric, 0},
      {"05.01.20  ", "DD.MM.YYYY", Condition::kOutOfRange, 0},
      {"2024-02-2", "YYYY-MM-DD", Condition::kNone, feb2},
      {"2024-02-2 x", "YYYY-MM-DD", Condition::kNone, feb2},
      {"2024-2-22", "YYYY-MM-DD", Condition::kNone, feb22},
      {"2024-02-22x", "YYYY-MM-DD", Condition::kNone, feb22},
      {"20240222AB", "YYYYMMDD", Condition::kNone, feb22},
      // A delimiter run after the last date term: what follows a short
      // number there must be no letter or digit.
      {"2024-02-2x 10:00", "YYYY-MM-DD HH:MI", Condition::kNonNumeric, 0},
      {"2024-02-2/10:00", "YYYY-MM-DD HH:MI", Condition::kNone, feb2},
      {"2024-02-2 10:00", "YYYY-MM-DD HH:MI", Condition::kNone, feb2},
      {"2024-02-22x10:00", "YYYY-MM-DD HH:MI", Condition::kNone, feb22},
  };
  for (const Case& c : cases) {
    const DaysResult r = DaysFromText(c.date, c.picture, Pinned());
    EXPECT_EQ(r.condition, c.condition) << c.picture << " [" << c.date << "]";
    EXPECT_EQ(r.lilian, c.lilian) << c.picture << " [" << c.date << "]";
  }
}

TEST(CeedaysTest, DateTextLimits) {
  EXPECT_EQ(MsgNo(CallCeedays("1-1-1", "YY-MM-DD").fc), 0);
  EXPECT_EQ(MsgNo(CallCeedays("1-1-", "YY-MM-DD").fc), 2507);
  EXPECT_EQ(MsgNo(CallCeedays("", "YY-MM-DD").fc), 2507);
  // Only the first 255 bytes are read.
  EXPECT_EQ(MsgNo(CallCeedays(std::string(250, ' ') + "2024-01-05", "YYYY-MM-DD").fc), 2507);
  EXPECT_EQ(MsgNo(CallCeedays(std::string(245, ' ') + "2024-01-05", "YYYY-MM-DD").fc), 0);
  EXPECT_EQ(MsgNo(CallCeedays("2024-01-05" + std::string(5000, 'X'), "YYYY-MM-DD").fc), 0);
  // Picture blanks: the leading ones skip places, even non-blank ones.
  EXPECT_EQ(MsgNo(CallCeedays("  20240105", "  YYYYMMDD").fc), 0);
  EXPECT_EQ(MsgNo(CallCeedays("X 20240105", "  YYYYMMDD").fc), 0);
  EXPECT_EQ(MsgNo(CallCeedays("20240105  ", "  YYYYMMDD").fc), 2507);
  EXPECT_EQ(MsgNo(CallCeedays("2024-01-05", "  YYYYMMDD").fc), 2520);
  // A picture of delimiters only gives no date.
  EXPECT_EQ(MsgNo(CallCeedays("2024-01-05", "-/-").fc), 2507);
}

TEST(CeedaysTest, CallableFormReadsHalfwordLengths) {
  std::int32_t lilian = -1;
  FeedbackCode fc;
  // The length says 10 although more bytes follow.
  const unsigned char date[] =
      "\x00\x0a"
      "2024-01-05XXXX";
  const unsigned char picture[] =
      "\x00\x0a"
      "YYYY-MM-DDYYYY";
  CEEDAYS(date, picture, &lilian, &fc);
  EXPECT_EQ(MsgNo(fc), 0);
  EXPECT_EQ(lilian, 161155);
  // A negative or too-short length is no date.
  const unsigned char negative[] =
      "\xff\xf6"
      "2024-01-05";
  CEEDAYS(negative, picture, &lilian, &fc);
  EXPECT_EQ(MsgNo(fc), 2507);
  EXPECT_EQ(lilian, 0);
  const unsigned char four[] =
      "\x00\x04"
      "2024-01-05";
  CEEDAYS(four, picture, &lilian, &fc);
  EXPECT_EQ(MsgNo(fc), 2507);
  // A null picture is the default one; a null date has nothing to read.
  const unsigned char us[] =
      "\x00\x08"
      "01/05/24";
  CEEDAYS(us, nullptr, &lilian, &fc, Pinned());
  EXPECT_EQ(lilian, 161155);
  CEEDAYS(nullptr, picture, &lilian, &fc);
  EXPECT_EQ(MsgNo(fc), 2507);
  // The day number may be left out.
  CEEDAYS(date, picture, nullptr, &fc);
  EXPECT_EQ(MsgNo(fc), 0);
}

TEST(CeedaysDeathTest, AFailureWithoutFeedbackCodeEndsTheProgram) {
  const unsigned char date[] =
      "\x00\x0a"
      "2024-13-05";
  const unsigned char picture[] =
      "\x00\x0a"
      "YYYY-MM-DD";
  std::int32_t lilian = 0;
  EXPECT_DEATH(CEEDAYS(date, picture, &lilian, nullptr), "CEE2EL.*U4038");
  // Success needs no feedback code.
  const unsigned char good[] =
      "\x00\x0a"
      "2024-12-05";
  CEEDAYS(good, picture, &lilian, nullptr);
  EXPECT_EQ(lilian, LilianFromCivil(2024, 12, 5));
}

}  // namespace
}  // namespace quorvane::dates
