// Fuzz target for KUCALV0R: any 10 + 10 bytes give an 80-character message
// with the fixed texts in place, the inputs echoed, a result text from the
// service's table, and a return code equal to the severity shown. Each input
// is also tried as a date under common masks and as a mask over a valid date.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int KUCALV0R(const char* dv_date, const char* dv_mask, char* dv_result);

namespace {

constexpr std::string_view kTexts[] = {
    "Date is valid  ", "Insufficient   ", "Datevalue error", "Invalid Era    ", "Unsupp. Range  ",
    "Invalid month  ", "Bad Pic String ", "Nonnumeric data", "YearInEra is 0 ", "Date is invalid",
};

// Message number for each text but the last; CEEDAYS gives no other token.
constexpr std::string_view kNumbers[] = {"0000", "2507", "2508", "2509", "2513",
                                         "2517", "2518", "2520", "2521"};

void Check(const char* date, const char* mask) {
  char result[81];
  result[80] = '\x7f';
  const int rc = KUCALV0R(date, mask, result);
  const std::string_view m(result, 80);
  if (result[80] != '\x7f') std::abort();
  if (m.substr(4, 11) != "Mesg Code: " || m.substr(19, 1) != " " || m.substr(35, 1) != " " ||
      m.substr(36, 9) != "TstDate: " || m.substr(55, 1) != " " ||
      m.substr(56, 10) != "Mask used:" || m.substr(76, 4) != "    ") {
    std::abort();
  }
  if (m.substr(45, 10) != std::string_view(date, 10) ||
      m.substr(66, 10) != std::string_view(mask, 10)) {
    std::abort();
  }
  std::size_t k = 0;
  while (k < std::size(kTexts) && m.substr(20, 15) != kTexts[k]) ++k;
  if (k >= std::size(kNumbers)) std::abort();  // unknown or "Date is invalid"
  if (m.substr(15, 4) != kNumbers[k]) std::abort();
  const std::string_view severity = k == 0 ? "0000" : "0003";
  if (m.substr(0, 4) != severity || rc != (k == 0 ? 0 : 3)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  char date[10], mask[10];
  std::memset(date, ' ', sizeof date);
  std::memset(mask, ' ', sizeof mask);
  std::memcpy(date, data, size < 10 ? size : 10);
  if (size > 10) std::memcpy(mask, data + 10, size - 10 < 10 ? size - 10 : 10);
  Check(date, mask);
  Check(date, "YYYY-MM-DD");
  Check(date, "MM/DD/YY  ");
  Check(date, "YYYYDDD   ");
  Check("2024-01-05", mask);
  return 0;
}
