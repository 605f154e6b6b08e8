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

constexpr std::int16_t Halfword(unsigned char high, unsigned char low) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(high << 8 | low));
}

// The first 45 places of the message (RM-SEVERITY to "TstDate: ") as they
// stand for a given feedback code, and the return code that goes with it.
struct MessageHead {
  char bytes[offsetof(ResultMessage, rm_date)];
  int return_code;
};

// The head for bytes 0-7 of a feedback code, its text being `text`.
constexpr MessageHead HeadFor(const unsigned char (&token)[8], std::string_view text) {
  ResultMessage m = kInitialResultMessage;
  MessageHead h{};
  h.return_code = FourDigits(m.rm_severity, Halfword(token[0], token[1]));
  FourDigits(m.rm_msg_no, Halfword(token[2], token[3]));
  MovePadded(m.rm_text, text);
  const auto put = [&h](std::size_t at, const auto& field) {
    for (std::size_t i = 0; i < sizeof field; ++i) h.bytes[at + i] = field[i];
  };
  put(offsetof(ResultMessage, rm_severity), m.rm_severity);
  put(offsetof(ResultMessage, rm_mesg_code), m.rm_mesg_code);
  put(offsetof(ResultMessage, rm_msg_no), m.rm_msg_no);
  put(offsetof(ResultMessage, rm_filler_1), m.rm_filler_1);
  put(offsetof(ResultMessage, rm_text), m.rm_text);
  put(offsetof(ResultMessage, rm_filler_2), m.rm_filler_2);
  put(offsetof(ResultMessage, rm_tst_date), m.rm_tst_date);
  return h;
}

// The heads of the tokens of kFeedbackTexts, in its order.
constexpr auto kKnownHeads = [] {
  std::array<MessageHead, std::size(kFeedbackTexts)> t{};
  for (std::size_t k = 0; k < t.size(); ++k) {
    t[k] = HeadFor(kFeedbackTexts[k].token, kFeedbackTexts[k].text);
  }
  return t;
}();

// Every token of the table but the first (all zero) shares bytes 0-1 and
// 4-7 and differs in the message number (bytes 2-3), which then picks the
// entry: kTokenByNumber[n - kFirstNumber] is its index, or 0 for none.
constexpr unsigned NumberOf(const unsigned char (&token)[8]) {
  return static_cast<unsigned>(token[2] << 8 | token[3]);
}
constexpr unsigned kFirstNumber = NumberOf(kFeedbackTexts[1].token);
constexpr unsigned kNumberSpan =
    NumberOf(kFeedbackTexts[std::size(kFeedbackTexts) - 1].token) - kFirstNumber + 1;
constexpr auto kTokenByNumber = [] {
  std::array<std::uint8_t, kNumberSpan> t{};
  for (std::size_t k = 1; k < std::size(kFeedbackTexts); ++k) {
    const unsigned n = NumberOf(kFeedbackTexts[k].token);
    if (n < kFirstNumber || n - kFirstNumber >= kNumberSpan) throw "table not in number order";
    t[n - kFirstNumber] = static_cast<std::uint8_t>(k);
  }
  return t;
}();
static_assert(
    [] {
      for (std::size_t k = 0; k < 8; ++k) {
        if (kFeedbackTexts[0].token[k] != 0) return false;
      }
      for (std::size_t t = 1; t < std::size(kFeedbackTexts); ++t) {
        for (int k : {0, 1, 4, 5, 6, 7}) {
          if (kFeedbackTexts[t].token[k] != kFeedbackTexts[1].token[k]) return false;
        }
      }
      return true;
    }(),
    "the first token is all zero; the others differ only in the message number");

// Bytes 0-1 and 4-7 that the non-zero tokens share, as a little-endian word
// and the mask that keeps them.
static_assert(std::endian::native == std::endian::little);
constexpr std::uint64_t kSharedMask = 0xFFFFFFFF0000FFFFu;
constexpr std::uint64_t kSharedBytes = [] {
  std::uint64_t w = 0;
  for (int k : {0, 1, 4, 5, 6, 7}) w |= std::uint64_t{kFeedbackTexts[1].token[k]} << (8 * k);
  return w;
}();

// The index in kFeedbackTexts of the token equal to bytes 0-7 of `fc`, or
// its size when none is. Equal to comparing the tokens in turn, since no two
// tokens of the table are equal.
std::size_t FeedbackTextOf(const FeedbackCode& fc) {
  std::uint64_t w;  // bytes 0-7, byte 0 lowest
  std::memcpy(&w, &fc, sizeof w);
  if (w == 0) return 0;
  const unsigned n = (static_cast<unsigned>(w >> 16 & 0xFF) << 8 | (w >> 24 & 0xFF)) - kFirstNumber;
  if ((w & kSharedMask) != kSharedBytes || n >= kNumberSpan || kTokenByNumber[n] == 0) {
    return std::size(kFeedbackTexts);
  }
  return kTokenByNumber[n];
}

// The space after RM-DATE and "Mask used:", as they stand in the message.
constexpr auto kMaskUsed = [] {
  struct {
    char bytes[offsetof(ResultMessage, rm_mask) - offsetof(ResultMessage, rm_filler_3)];
  } t{};
  const ResultMessage& m = kInitialResultMessage;
  t.bytes[0] = m.rm_filler_3[0];
  for (std::size_t i = 0; i < sizeof m.rm_mask_used; ++i) t.bytes[1 + i] = m.rm_mask_used[i];
  return t;
}();
static_assert(std::string_view(kMaskUsed.bytes, sizeof kMaskUsed.bytes) == " Mask used:");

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

// One call of the service: its parameters and its working storage. The
// message is assembled in DV-RESULT from precomputed pieces: its fixed
// texts and, for each feedback code of the table, the head with severity,
// message number and text; only a code outside the table is formatted at
// the call. DV-DATE and DV-MASK are read only before DV-RESULT is written,
// so the answer is the same even when the caller's fields overlap.
class DateValidation {
 public:
  DateValidation(CeedaysService ceedays, const char* dv_date, const char* dv_mask, char* dv_result)
      : ceedays_(ceedays), dv_date_(dv_date), dv_mask_(dv_mask), dv_result_(dv_result) {}

  int Run() { return a000_main(); }

 private:
  // Returns the return code, the value of RM-SEVERITY.
  int a000_main() {
    quorvane::common::PutHalfword(ws_.date_vstr.vstr_length, 10);
    Move10(ws_.date_vstr.vstr_text, dv_date_);
    quorvane::common::PutHalfword(ws_.mask_vstr.vstr_length, 10);
    Move10(ws_.mask_vstr.vstr_text, dv_mask_);

    ws_.day_number = 0;
    ceedays_(reinterpret_cast<const unsigned char*>(&ws_.date_vstr),
             reinterpret_cast<const unsigned char*>(&ws_.mask_vstr), &ws_.day_number,
             &ws_.dv_feedback);

    // RM-SEVERITY to "TstDate: ", then RM-DATE, " Mask used:", RM-MASK and
    // the closing spaces.
    const std::size_t k = FeedbackTextOf(ws_.dv_feedback);
    const int return_code = k < kKnownHeads.size() ? PutHead(kKnownHeads[k]) : PutOtherHead();
    Put(offsetof(ResultMessage, rm_date), ws_.date_vstr.vstr_text);
    Put(offsetof(ResultMessage, rm_filler_3), kMaskUsed.bytes);
    Put(offsetof(ResultMessage, rm_mask), ws_.mask_vstr.vstr_text);
    Put(offsetof(ResultMessage, rm_filler_4), kInitialResultMessage.rm_filler_4);
    return return_code;
  }

  int PutHead(const MessageHead& head) {
    Put(0, head.bytes);
    return head.return_code;
  }

  // The head for a feedback code outside the table: "Date is invalid" with
  // the severity and message number as received.
  [[gnu::noinline]] int PutOtherHead() {
    unsigned char token[8];
    std::memcpy(token, &ws_.dv_feedback, sizeof token);
    return PutHead(HeadFor(token, kOtherFeedbackText));
  }

  // Moves a whole field into DV-RESULT at `offset`.
  template <std::size_t N>
  void Put(std::size_t offset, const char (&field)[N]) {
    std::memcpy(dv_result_ + offset, field, N);
  }

  CeedaysService ceedays_;
  const char* dv_date_;
  const char* dv_mask_;
  char* dv_result_;
  WorkingStorage ws_;
};

}  // namespace

extern "C" QUORVANE_API int KUCALV0R(const char* dv_date, const char* dv_mask, char* dv_result) {
  return DateValidation(&CallCeedays, dv_date, dv_mask, dv_result).Run();
}
