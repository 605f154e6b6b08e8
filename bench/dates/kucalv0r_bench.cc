// Nanoseconds per date check: KUCALV0R called through libKUCALV0R.so loaded
// by name, and glibc strptime("%Y-%m-%d") plus a validity check (day within
// its month, 15 October 1582 to 31 December 9999) of the same dates. For
// the split of the service's time, CEEDAYS alone (linked in) as well.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "app/platform/dates/ceedays.h"

namespace {

using EntryPoint = int (*)(const char*, const char*, char*);

// Exits when the library cannot be loaded, printing the reason from dlerror. The handle is not
// closed, so the returned pointer stays usable for the life of the process.
EntryPoint LoadKucalv0r() {
  // RTLD_NOW resolves the library's undefined functions here, which keeps lazy binding out of the
  // first timed call.
  void* handle = dlopen(QUORVANE_BENCH_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    std::exit(1);
  }
  return reinterpret_cast<EntryPoint>(dlsym(handle, "KUCALV0R"));
}

// Set during static initialisation, before main, so the cost of loading falls outside every
// measurement.
const EntryPoint kKucalv0r = LoadKucalv0r();

// The run loops wrap their index with & (kDates - 1): 4095 is followed by 0 without a division.
// This holds only for a power of two, and only while each data set has exactly kDates entries.
constexpr std::size_t kDates = 4096;  // a power of two

bool IsLeap(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }
// m must be 1 to 12, as it indexes the table directly. February 2000 gives 29, February 1900 gives
// 28.
int DaysIn(int y, int m) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

std::string Format(const char* format, int a, int b, int c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, a, b, c);
  std::string s(buf);
  // Pads to the 10 characters the callers rely on: "02/03/99" gains two blanks, and RunCeedays
  // copies 10 bytes from each date.
  s.resize(10, ' ');
  return s;
}

// Valid dates spread over the supported range, as YYYY-MM-DD.
std::vector<std::string> ValidDates() {
  // A fixed seed gives the same dates on every run, so figures can be compared.
  std::mt19937 rng(1);
  std::vector<std::string> v;
  while (v.size() < kDates) {
    // Starts at 1583, the first full year after the 15 October 1582 limit, so no date needs a
    // check against that day.
    const int y = 1583 + static_cast<int>(rng() % (9999 - 1583 + 1));
    const int m = 1 + static_cast<int>(rng() % 12);
    const int d = 1 + static_cast<int>(rng() % DaysIn(y, m));
    v.push_back(Format("%04d-%02d-%02d", y, m, d));
  }
  return v;
}

// Invalid dates of several kinds: day past the month's end, month 13,
// a letter, a year before the range.
std::vector<std::string> InvalidDates() {
  std::mt19937 rng(2);
  std::vector<std::string> v;
  while (v.size() < kDates) {
    const int y = 1583 + static_cast<int>(rng() % (9999 - 1583 + 1));
    const int m = 1 + static_cast<int>(rng() % 12);
    // The remainder takes the four kinds in turn, giving 1024 of each, interleaved.
    switch (v.size() % 4) {
      case 0:
        // One past the month's end: 2023-04-31, or 2023-01-32.
        v.push_back(Format("%04d-%02d-%02d", y, m, DaysIn(y, m) + 1));
        break;
      case 1:
        // The trailing 0 only fills Format's third argument; this format uses two.
        v.push_back(Format("%04d-13-%02d", y, 1 + static_cast<int>(rng() % 28), 0));
        break;
      case 2:
        // One digit and the X fill the month's two places, as in 2023-4X-17, so the width stays
        // 10.
        v.push_back(Format("%04d-%1dX-%02d", y, 1 + static_cast<int>(rng() % 9),
                           1 + static_cast<int>(rng() % 28)));
        break;
      default:
        // Years 1000 to 1499 with day 1: real calendar days that fail only on the range.
        v.push_back(Format("%04d-%02d-%02d", 1000 + static_cast<int>(rng() % 500), m, 1));
        break;
    }
  }
  return v;
}

// Two-digit years (the service reads the clock for the century window).
std::vector<std::string> TwoDigitYearDates() {
  std::mt19937 rng(3);
  std::vector<std::string> v;
  while (v.size() < kDates) {
    const int m = 1 + static_cast<int>(rng() % 12);
    // Days stop at 28, so each date is valid whatever the month or the century chosen.
    v.push_back(Format("%02d/%02d/%02d", m, 1 + static_cast<int>(rng() % 28),
                       static_cast<int>(rng() % 100)));
  }
  return v;
}

const std::vector<std::string> kValid = ValidDates();
const std::vector<std::string> kInvalid = InvalidDates();
const std::vector<std::string> kTwoDigit = TwoDigitYearDates();

// The return code is checked on each call, so a wrong answer is reported as an error and not as a
// time.
void RunKucalv0r(benchmark::State& state, const std::vector<std::string>& dates, const char* mask,
                 int expected_rc) {
  char result[80];
  std::size_t i = 0;
  for (auto _ : state) {
    const int rc = kKucalv0r(dates[i++ & (kDates - 1)].data(), mask, result);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(result);
    if (rc != expected_rc) state.SkipWithError("unexpected return code");
  }
}

// CEEDAYS with the service's arguments (10-byte length-prefixed strings).
void RunCeedays(benchmark::State& state, const std::vector<std::string>& dates, bool valid) {
  // Built before the timed loop, so only the call is measured. Each entry is a two-byte length,
  // high byte first (0, 10), and then the 10 characters.
  std::vector<std::array<unsigned char, 12>> vstrs(dates.size());
  for (std::size_t k = 0; k < dates.size(); ++k) {
    vstrs[k][0] = 0;
    vstrs[k][1] = 10;
    std::memcpy(vstrs[k].data() + 2, dates[k].data(), 10);
  }
  const unsigned char mask[12] = {0, 10, 'Y', 'Y', 'Y', 'Y', '-', 'M', 'M', '-', 'D', 'D'};
  std::size_t i = 0;
  for (auto _ : state) {
    std::int32_t lilian = 0;
    quorvane::dates::FeedbackCode fc;
    quorvane::dates::CEEDAYS(vstrs[i++ & (kDates - 1)].data(), mask, &lilian, &fc);
    benchmark::DoNotOptimize(lilian);
    benchmark::DoNotOptimize(fc);
    // A zero second severity byte counts as accepted; any other value counts as rejected.
    if ((fc.severity[1] == 0) != valid) state.SkipWithError("unexpected feedback code");
  }
}

// strptime plus what it leaves out: the whole field read, the day within
// its month, the supported range.
bool StrptimeValid(const std::string& date) {
  std::tm tm{};
  const char* end = strptime(date.c_str(), "%Y-%m-%d", &tm);
  if (end == nullptr) return false;
  while (*end == ' ') ++end;
  if (*end != '\0') return false;
  const int y = tm.tm_year + 1900, m = tm.tm_mon + 1, d = tm.tm_mday;
  // DaysIn can be indexed with m because strptime accepts only months 1 to 12.
  if (y < 1582 || y > 9999 || d > DaysIn(y, m)) return false;
  // Within 1582, 14 October is refused and 15 October accepted; later years pass at once.
  return y > 1582 || m > 10 || (m == 10 && d >= 15);
}

// strptime and the usual round trip through timegm: the date is valid when
// normalising it changes nothing.
bool StrptimeTimegmValid(const std::string& date) {
  std::tm tm{};
  const char* end = strptime(date.c_str(), "%Y-%m-%d", &tm);
  if (end == nullptr) return false;
  while (*end == ' ') ++end;
  if (*end != '\0') return false;
  // timegm rewrites its argument, so it gets a copy and tm keeps the fields as read. For
  // 2023-02-30 the copy becomes 2 March, and the difference marks the date invalid.
  std::tm norm = tm;
  timegm(&norm);
  if (norm.tm_mday != tm.tm_mday || norm.tm_mon != tm.tm_mon || norm.tm_year != tm.tm_year) {
    return false;
  }
  const int y = tm.tm_year + 1900, m = tm.tm_mon + 1, d = tm.tm_mday;
  if (y < 1582 || y > 9999) return false;
  return y > 1582 || m > 10 || (m == 10 && d >= 15);
}

// The check is a template argument, not a run-time pointer, so the compiler can call it directly
// or inline it.
template <bool (*Valid)(const std::string&)>
void RunStrptime(benchmark::State& state, const std::vector<std::string>& dates, bool expected) {
  std::size_t i = 0;
  for (auto _ : state) {
    const bool ok = Valid(dates[i++ & (kDates - 1)]);
    benchmark::DoNotOptimize(ok);
    if (ok != expected) state.SkipWithError("unexpected validity");
  }
}

void BM_Kucalv0rValid(benchmark::State& s) { RunKucalv0r(s, kValid, "YYYY-MM-DD", 0); }
void BM_Kucalv0rInvalid(benchmark::State& s) { RunKucalv0r(s, kInvalid, "YYYY-MM-DD", 3); }
// The mask's two trailing blanks match the padding Format adds to these dates.
void BM_Kucalv0rTwoDigitYear(benchmark::State& s) { RunKucalv0r(s, kTwoDigit, "MM/DD/YY  ", 0); }
void BM_CeedaysValid(benchmark::State& s) { RunCeedays(s, kValid, true); }
void BM_CeedaysInvalid(benchmark::State& s) { RunCeedays(s, kInvalid, false); }
void BM_StrptimeValid(benchmark::State& s) { RunStrptime<StrptimeValid>(s, kValid, true); }
void BM_StrptimeInvalid(benchmark::State& s) { RunStrptime<StrptimeValid>(s, kInvalid, false); }
void BM_StrptimeTimegmValid(benchmark::State& s) {
  RunStrptime<StrptimeTimegmValid>(s, kValid, true);
}
void BM_StrptimeTimegmInvalid(benchmark::State& s) {
  RunStrptime<StrptimeTimegmValid>(s, kInvalid, false);
}

BENCHMARK(BM_Kucalv0rValid);
BENCHMARK(BM_Kucalv0rInvalid);
BENCHMARK(BM_Kucalv0rTwoDigitYear);
BENCHMARK(BM_CeedaysValid);
BENCHMARK(BM_CeedaysInvalid);
BENCHMARK(BM_StrptimeValid);
BENCHMARK(BM_StrptimeInvalid);
BENCHMARK(BM_StrptimeTimegmValid);
BENCHMARK(BM_StrptimeTimegmInvalid);

}  // namespace

BENCHMARK_MAIN();
