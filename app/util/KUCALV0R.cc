// KUCALV0R: the date validation service. Checks a 10-character date text
// under a 10-character picture mask through CEEDAYS and answers with the
// 80-character result message and a return code equal to its severity.
//
// Called by name with three parameters by reference (DV-DATE 10 in,
// DV-MASK 10 in, DV-RESULT 80 out). Keeps nothing between calls: every
// call works in its own working storage, so any number of threads may call
// it at once.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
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

// Moves |value| mod 10000 into the field as 4 digits and returns it.
constexpr int FourDigits(char (&field)[4], std::int16_t value) {
  const int v = (value < 0 ? -static_cast<int>(value) : static_cast<int>(value)) % 10000;
  const char* high = kTwoDigits.pairs[v / 100];
  const char* low = kTwoDigits.pairs[v % 100];
  field[0] = high[0], field[1] = high[1], field[2] = low[0], field[3] = low[1];
  return v;
}

// Bytes 0-7 of a token as one word, the same at build time and at a call.
constexpr std::uint64_t TokenWord(const unsigned char (&token)[8]) {
  return std::bit_cast<std::uint64_t>(token);
}
std::uint64_t TokenWord(const FeedbackCode& fc) {
  unsigned char token[8];
  std::memcpy(token, &fc, sizeof token);
  return TokenWord(token);
}

// What set_severity_and_msg_no and set_result_text put in the message for
// each token of kFeedbackTexts, worked out when the service is built. A call
// whose feedback code is one of them copies these fields; every other code
// is formatted at the call. Copying keeps the way from CEEDAYS's answer to
// the message short: the fields then depend on a well-predicted comparison,
// not on arithmetic with the code.
struct KnownFeedback {
  std::uint64_t token;
  char rm_severity[4];
  char rm_msg_no[4];
  char rm_text[15];
  int severity;  // the value of rm_severity
};
static_assert(sizeof KnownFeedback::rm_text == sizeof ResultMessage::rm_text);

constexpr std::int16_t Halfword(unsigned char high, unsigned char low) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(high << 8 | low));
}

constexpr auto kKnownFeedback = [] {
  std::array<KnownFeedback, std::size(kFeedbackTexts)> t{};
  for (std::size_t k = 0; k < t.size(); ++k) {
    const unsigned char(&token)[8] = kFeedbackTexts[k].token;
    t[k].token = TokenWord(token);
    t[k].severity = FourDigits(t[k].rm_severity, Halfword(token[0], token[1]));
    FourDigits(t[k].rm_msg_no, Halfword(token[2], token[3]));
    MovePadded(t[k].rm_text, kFeedbackTexts[k].text);
  }
  return t;
}();

constexpr auto kOtherText = [] {
  struct {
    char rm_text[15];
  } t{};
  MovePadded(t.rm_text, kOtherFeedbackText);
  return t;
}();

// The first entry of kKnownFeedback whose token equals bytes 0-7 of `fc`,
// or null.
const KnownFeedback* KnownFeedbackOf(const FeedbackCode& fc) {
  const std::uint64_t word = TokenWord(fc);
  for (const KnownFeedback& known : kKnownFeedback) {
    if (known.token == word) return &known;
  }
  return nullptr;
}

// What CEEDAYS is handed. It lives apart from the result message, whose
// address never leaves the call, so that the compiler may keep the message
// in registers and write it to DV-RESULT directly: built in memory, its
// fields written piece by piece and then read back whole would make the
// final copy wait for each of those writes.
struct WorkingStorage {
  VString10 date_vstr;
  VString10 mask_vstr;
  std::int32_t day_number;
  FeedbackCode dv_feedback;
};

// Copies the 10 bytes of a date or mask as two overlapping 8-byte moves,
// [0, 8) and [2, 10): CEEDAYS reads the texts in words of exactly these
// places, and a load that matches one earlier store is served from it
// without waiting for the store to reach the cache.
void Move10(char* to, const char* from) {
  char head[8], tail[8];
  std::memcpy(head, from, 8);
  std::memcpy(tail, from + 2, 8);
  std::memcpy(to, head, 8);
  std::memcpy(to + 2, tail, 8);
}

// One call of the service: its parameters and its working storage, and a
// routine for each step of the call. DV-DATE and DV-MASK are read only
// before DV-RESULT is written, so the answer is the same even when the
// caller's fields overlap.
class DateValidation {
 public:
  // `ws` is the call's own and outlives it.
  DateValidation(CeedaysService ceedays, WorkingStorage& ws, const char* dv_date,
                 const char* dv_mask, char* dv_result)
      : ceedays_(ceedays), ws_(ws), dv_date_(dv_date), dv_mask_(dv_mask), dv_result_(dv_result) {}

  // Answers the return code.
  int Run() {
    clear_result_message();
    a000_main();
    return return_result();
  }

 private:
  // A000-MAIN: the steps from the strings to the result text.
  void a000_main() {
    set_date_vstr();
    set_mask_vstr();
    call_ceedays();
    set_severity_and_msg_no();
    set_result_text();
  }

  // RM-SEVERITY, RM-MSG-NO, RM-TEXT, RM-DATE and RM-MASK become spaces; the
  // fixed texts stay.
  void clear_result_message() { result_message_ = kInitialResultMessage; }

  // DATE-VSTR: length 10 and DV-DATE, which RM-DATE shows too.
  void set_date_vstr() {
    quorvane::common::PutHalfword(ws_.date_vstr.vstr_length, 10);
    Move10(ws_.date_vstr.vstr_text, dv_date_);
    std::memcpy(result_message_.rm_date, dv_date_, 10);
  }

  // MASK-VSTR: length 10 and DV-MASK, which RM-MASK shows too.
  void set_mask_vstr() {
    quorvane::common::PutHalfword(ws_.mask_vstr.vstr_length, 10);
    Move10(ws_.mask_vstr.vstr_text, dv_mask_);
    std::memcpy(result_message_.rm_mask, dv_mask_, 10);
  }

  void call_ceedays() {
    ws_.day_number = 0;
    ceedays_(reinterpret_cast<const unsigned char*>(&ws_.date_vstr),
             reinterpret_cast<const unsigned char*>(&ws_.mask_vstr), &ws_.day_number,
             &ws_.dv_feedback);
  }

  // RM-SEVERITY and RM-MSG-NO: the absolute values of the severity and the
  // message number, reduced modulo 10000, as 4 digits each.
  void set_severity_and_msg_no() {
    known_ = KnownFeedbackOf(ws_.dv_feedback);
    if (known_ != nullptr) {
      std::memcpy(result_message_.rm_severity, known_->rm_severity, 4);
      std::memcpy(result_message_.rm_msg_no, known_->rm_msg_no, 4);
      severity_ = known_->severity;
      return;
    }
    severity_ = FourDigits(result_message_.rm_severity, GetHalfword(ws_.dv_feedback.severity));
    FourDigits(result_message_.rm_msg_no, GetHalfword(ws_.dv_feedback.msg_no));
  }

  // RM-TEXT: the text of the first token of the table equal to bytes 0-7 of
  // the feedback code, else "Date is invalid".
  void set_result_text() {
    std::memcpy(result_message_.rm_text, known_ != nullptr ? known_->rm_text : kOtherText.rm_text,
                sizeof result_message_.rm_text);
  }

  // RESULT-MESSAGE into DV-RESULT; the return code is RM-SEVERITY's value.
  int return_result() {
    std::memcpy(dv_result_, &result_message_, sizeof result_message_);
    return severity_;
  }

  CeedaysService ceedays_;
  WorkingStorage& ws_;
  const char* dv_date_;
  const char* dv_mask_;
  char* dv_result_;
  ResultMessage result_message_;
  int severity_;                // the value RM-SEVERITY shows
  const KnownFeedback* known_;  // the table's entry for the feedback code, or null
};

}  // namespace

extern "C" QUORVANE_API int KUCALV0R(const char* dv_date, const char* dv_mask, char* dv_result) {
  WorkingStorage ws;
  return DateValidation(&CallCeedays, ws, dv_date, dv_mask, dv_result).Run();
}
