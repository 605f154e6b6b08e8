// KUCALV0R: the date validation service. Checks a 10-character date text
// under a 10-character picture mask through CEEDAYS and answers with the
// 80-character result message and a return code equal to its severity.
//
// Called by name with three parameters by reference (DV-DATE 10 in,
// DV-MASK 10 in, DV-RESULT 80 out). Keeps nothing between calls: every
// call works in its own working storage, so any number of threads may call
// it at once.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/common/fixed.h"
#include "app/platform/api/export.h"
#include "app/platform/dates/ceedays.h"

namespace {

using quorvane::common::FillSpaces;
using quorvane::common::GetHalfword;
using quorvane::common::MovePadded;
using quorvane::dates::FeedbackCode;

// DATE-VSTR, MASK-VSTR: a halfword length and the text.
struct VString10 {
  unsigned char vstr_length[2];
  char vstr_text[10];
};
static_assert(sizeof(VString10) == 12);

// RESULT-MESSAGE.
struct ResultMessage {
  char rm_severity[4];
  char rm_mesg_code[11];  // "Mesg Code: "
  char rm_msg_no[4];
  char rm_filler_1[1];
  char rm_text[15];
  char rm_filler_2[1];
  char rm_tst_date[9];  // "TstDate: "
  char rm_date[10];
  char rm_filler_3[1];
  char rm_mask_used[10];  // "Mask used:"
  char rm_mask[10];
  char rm_filler_4[4];
};
static_assert(sizeof(ResultMessage) == 80);
static_assert(offsetof(ResultMessage, rm_mesg_code) == 4);
static_assert(offsetof(ResultMessage, rm_msg_no) == 15);
static_assert(offsetof(ResultMessage, rm_text) == 20);
static_assert(offsetof(ResultMessage, rm_tst_date) == 36);
static_assert(offsetof(ResultMessage, rm_date) == 45);
static_assert(offsetof(ResultMessage, rm_mask_used) == 56);
static_assert(offsetof(ResultMessage, rm_mask) == 66);
static_assert(offsetof(ResultMessage, rm_filler_4) == 76);

// The message with its fixed texts, every other place a space.
constexpr ResultMessage InitialResultMessage() {
  ResultMessage m{};
  FillSpaces(m.rm_severity);
  MovePadded(m.rm_mesg_code, "Mesg Code: ");
  FillSpaces(m.rm_msg_no);
  FillSpaces(m.rm_filler_1);
  FillSpaces(m.rm_text);
  FillSpaces(m.rm_filler_2);
  MovePadded(m.rm_tst_date, "TstDate: ");
  FillSpaces(m.rm_date);
  FillSpaces(m.rm_filler_3);
  MovePadded(m.rm_mask_used, "Mask used:");
  FillSpaces(m.rm_mask);
  FillSpaces(m.rm_filler_4);
  return m;
}

// The feedback codes the service knows, by bytes 0-7, in the order they are
// compared. Severity 3, the message number, 0x59 and CEE in EBCDIC.
struct FeedbackText {
  unsigned char token[8];
  std::string_view text;
};
constexpr FeedbackText kFeedbackTexts[] = {
    {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "Date is valid"},
    {{0x00, 0x03, 0x09, 0xCB, 0x59, 0xC3, 0xC5, 0xC5}, "Insufficient"},     // 2507
    {{0x00, 0x03, 0x09, 0xCC, 0x59, 0xC3, 0xC5, 0xC5}, "Datevalue error"},  // 2508
    {{0x00, 0x03, 0x09, 0xCD, 0x59, 0xC3, 0xC5, 0xC5}, "Invalid Era"},      // 2509
    {{0x00, 0x03, 0x09, 0xD1, 0x59, 0xC3, 0xC5, 0xC5}, "Unsupp. Range"},    // 2513
    {{0x00, 0x03, 0x09, 0xD5, 0x59, 0xC3, 0xC5, 0xC5}, "Invalid month"},    // 2517
    {{0x00, 0x03, 0x09, 0xD6, 0x59, 0xC3, 0xC5, 0xC5}, "Bad Pic String"},   // 2518
    {{0x00, 0x03, 0x09, 0xD8, 0x59, 0xC3, 0xC5, 0xC5}, "Nonnumeric data"},  // 2520
    {{0x00, 0x03, 0x09, 0xD9, 0x59, 0xC3, 0xC5, 0xC5}, "YearInEra is 0"},   // 2521
};
constexpr std::string_view kOtherFeedbackText = "Date is invalid";

// The texts as RM-TEXT holds them, padded with spaces; the last is the
// text for any other feedback code.
struct RmText {
  char text[15];
};
constexpr auto kRmTexts = [] {
  std::array<RmText, std::size(kFeedbackTexts) + 1> t{};
  for (std::size_t k = 0; k < std::size(kFeedbackTexts); ++k) {
    MovePadded(t[k].text, kFeedbackTexts[k].text);
  }
  MovePadded(t.back().text, kOtherFeedbackText);
  return t;
}();

// CEEDAYS(DATE-VSTR, MASK-VSTR, DAY-NUMBER, DV-FEEDBACK).
using CeedaysService = void (*)(const unsigned char*, const unsigned char*, std::int32_t*,
                                FeedbackCode*);

void CallCeedays(const unsigned char* date_vstr, const unsigned char* mask_vstr,
                 std::int32_t* day_number, FeedbackCode* dv_feedback) {
  quorvane::dates::CEEDAYS(date_vstr, mask_vstr, day_number, dv_feedback);
}

constexpr ResultMessage kInitialResultMessage = InitialResultMessage();

// "00" to "99".
struct TwoDigitTable {
  char pairs[100][2];
};
constexpr TwoDigitTable kTwoDigits = [] {
  TwoDigitTable t{};
  for (int i = 0; i < 100; ++i) {
    t.pairs[i][0] = static_cast<char>('0' + i / 10);
    t.pairs[i][1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

struct WorkingStorage {
  VString10 date_vstr;
  VString10 mask_vstr;
  std::int32_t day_number;
  FeedbackCode dv_feedback;
  ResultMessage result_message;
  int return_code;
};

// One call of the service: its parameters and its working storage.
class DateValidation {
 public:
  DateValidation(CeedaysService ceedays, const char* dv_date, const char* dv_mask, char* dv_result)
      : ceedays_(ceedays), dv_date_(dv_date), dv_mask_(dv_mask), dv_result_(dv_result) {
    ws_.result_message = kInitialResultMessage;
  }

  int Run() {
    initialize_result_message();
    a000_main();
    std::memcpy(dv_result_, &ws_.result_message, sizeof ws_.result_message);
    return ws_.return_code;
  }

 private:
  void initialize_result_message() {
    ResultMessage& rm = ws_.result_message;
    FillSpaces(rm.rm_severity);
    FillSpaces(rm.rm_msg_no);
    FillSpaces(rm.rm_text);
    FillSpaces(rm.rm_date);
    FillSpaces(rm.rm_mask);
  }

  void a000_main() {
    ResultMessage& rm = ws_.result_message;
    quorvane::common::PutHalfword(ws_.date_vstr.vstr_length, 10);
    std::memcpy(ws_.date_vstr.vstr_text, dv_date_, 10);
    std::memcpy(rm.rm_date, dv_date_, 10);
    quorvane::common::PutHalfword(ws_.mask_vstr.vstr_length, 10);
    std::memcpy(ws_.mask_vstr.vstr_text, dv_mask_, 10);
    std::memcpy(rm.rm_mask, dv_mask_, 10);

    ws_.day_number = 0;
    ceedays_(reinterpret_cast<const unsigned char*>(&ws_.date_vstr),
             reinterpret_cast<const unsigned char*>(&ws_.mask_vstr), &ws_.day_number,
             &ws_.dv_feedback);

    const int severity = FourDigits(rm.rm_severity, GetHalfword(ws_.dv_feedback.severity));
    FourDigits(rm.rm_msg_no, GetHalfword(ws_.dv_feedback.msg_no));
    std::memcpy(rm.rm_text, kRmTexts[FeedbackTextOf(ws_.dv_feedback)].text, sizeof rm.rm_text);
    ws_.return_code = severity;
  }

  // Moves |value| mod 10000 into the field as 4 digits and returns it.
  static int FourDigits(char (&field)[4], std::int16_t value) {
    const int v = std::abs(static_cast<int>(value)) % 10000;
    std::memcpy(field, kTwoDigits.pairs[v / 100], 2);
    std::memcpy(field + 2, kTwoDigits.pairs[v % 100], 2);
    return v;
  }

  // The index in kRmTexts of the text for bytes 0-7 of `fc`.
  static std::size_t FeedbackTextOf(const FeedbackCode& fc) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&fc);
    std::size_t k = 0;
    while (k < std::size(kFeedbackTexts) &&
           std::memcmp(bytes, kFeedbackTexts[k].token, sizeof kFeedbackTexts[k].token) != 0) {
      ++k;
    }
    return k;
  }

  CeedaysService ceedays_;
  const char* dv_date_;
  const char* dv_mask_;
  char* dv_result_;
  WorkingStorage ws_{};
};

}  // namespace

extern "C" QUORVANE_API int KUCALV0R(const char* dv_date, const char* dv_mask, char* dv_result) {
  return DateValidation(&CallCeedays, dv_date, dv_mask, dv_result).Run();
}
