// Fuzz target for CEEDAYS: any date and picture end in one of the nine
// conditions; a valid date has a number in the supported range, an invalid
// one the number 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "app/platform/dates/ceedays.h"
#include "app/platform/dates/lilian.h"

namespace {

using quorvane::dates::Condition;

int FixedYear() { return 2026; }

bool IsKnown(Condition c) {
  switch (c) {
    case Condition::kNone:
    case Condition::kInsufficientData:
    case Condition::kBadDateValue:
    case Condition::kBadEra:
    case Condition::kOutOfRange:
    case Condition::kBadMonth:
    case Condition::kBadPicture:
    case Condition::kNonNumeric:
    case Condition::kEraYearZero:
      return true;
  }
  return false;
}

void Check(const unsigned char* date_vstr, const unsigned char* picture_vstr) {
  quorvane::dates::DateSettings settings;
  settings.current_year = &FixedYear;
  std::int32_t lilian = -1;
  quorvane::dates::FeedbackCode fc;
  quorvane::dates::CEEDAYS(date_vstr, picture_vstr, &lilian, &fc, settings);
  const auto c = static_cast<Condition>(fc.msg_no[0] << 8 | fc.msg_no[1]);
  const quorvane::dates::FeedbackCode want = quorvane::dates::FeedbackFor(c);
  if (!IsKnown(c) || std::memcmp(&fc, &want, sizeof fc) != 0) std::abort();
  if (c == Condition::kNone) {
    if (lilian < quorvane::dates::kFirstLilianDay || lilian > quorvane::dates::kLastLilianDay) {
      std::abort();
    }
  } else if (lilian != 0) {
    std::abort();
  }
}

}  // namespace

// Common pictures are compiled ahead; the same picture with other
// delimiters is compiled at the call. Both must read a date alike.
void CheckCompiledAhead(const std::uint8_t* data, std::size_t size) {
  quorvane::dates::DateSettings settings;
  settings.current_year = &FixedYear;
  const std::string_view date(reinterpret_cast<const char*>(data), size);
  const std::pair<const char*, const char*> pairs[] = {{"YYYY-MM-DD", "YYYY:MM:DD"},
                                                       {"MM/DD/YY", "MM:DD:YY"},
                                                       {"DD.MM.YYYY", "DD:MM:YYYY"},
                                                       {"YYYY-DDD", "YYYY:DDD"},
                                                       {"DD-MMM-YY", "DD:MMM:YY"}};
  for (const auto& [known, other] : pairs) {
    const auto a = quorvane::dates::DaysFromText(date, known, settings);
    const auto b = quorvane::dates::DaysFromText(date, other, settings);
    if (a.condition != b.condition || a.lilian != b.lilian) std::abort();
  }
}

// The first byte splits the rest into a date and a picture.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 600) return 0;
  const std::size_t date_len = data[0] < size - 1 ? data[0] : size - 1;
  const std::size_t picture_len = size - 1 - date_len;
  unsigned char date[2 + 600], picture[2 + 600];
  date[0] = static_cast<unsigned char>(date_len >> 8);
  date[1] = static_cast<unsigned char>(date_len & 0xff);
  std::memcpy(date + 2, data + 1, date_len);
  picture[0] = static_cast<unsigned char>(picture_len >> 8);
  picture[1] = static_cast<unsigned char>(picture_len & 0xff);
  std::memcpy(picture + 2, data + 1 + date_len, picture_len);
  Check(date, picture);
  CheckCompiledAhead(data, size);
  return 0;
}
