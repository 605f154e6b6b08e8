// The telnet layer under TN3270: command bytes, an incremental decoder that
// splits the inbound byte stream into records (ended by IAC EOR), option
// commands and subnegotiations, and the framing of outbound bytes.
//
// The decoder keeps its state between calls, so a record, a command or a
// subnegotiation may arrive split over any number of reads, and one read may
// hold several of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::terminal::telnet {

// Commands (RFC 854, 885).
inline constexpr unsigned char kIac = 0xFF;
inline constexpr unsigned char kDont = 0xFE;
inline constexpr unsigned char kDo = 0xFD;
inline constexpr unsigned char kWont = 0xFC;
inline constexpr unsigned char kWill = 0xFB;
inline constexpr unsigned char kSb = 0xFA;
inline constexpr unsigned char kGa = 0xF9;
inline constexpr unsigned char kEl = 0xF8;
inline constexpr unsigned char kEc = 0xF7;
inline constexpr unsigned char kAyt = 0xF6;
inline constexpr unsigned char kAo = 0xF5;
inline constexpr unsigned char kIp = 0xF4;
inline constexpr unsigned char kBrk = 0xF3;  // ATTN on a 3270 in plain TN3270
inline constexpr unsigned char kDm = 0xF2;
inline constexpr unsigned char kNop = 0xF1;
inline constexpr unsigned char kSe = 0xF0;
inline constexpr unsigned char kEor = 0xEF;

// Options.
inline constexpr unsigned char kOptBinary = 0x00;        // RFC 856
inline constexpr unsigned char kOptTerminalType = 0x18;  // RFC 1091
inline constexpr unsigned char kOptEor = 0x19;           // RFC 885
inline constexpr unsigned char kOptTn3270e = 0x28;       // RFC 2355, refused here

// TERMINAL-TYPE subnegotiation codes.
inline constexpr unsigned char kTtIs = 0x00;
inline constexpr unsigned char kTtSend = 0x01;

struct Event {
  enum class Kind {
    kRecord,          // `data` is one record, IAC IAC already undone
    kOption,          // `command` is WILL/WONT/DO/DONT, `option` its option
    kSubnegotiation,  // `option` and the payload in `data`
    kCommand,         // any other two-byte command (NOP, BRK, AYT, ...) in `command`
  };
  Kind kind = Kind::kRecord;
  unsigned char command = 0;
  unsigned char option = 0;
  std::string data;
};

enum class DecodeError {
  kNone,
  kBadCommand,         // IAC followed by a byte that is no telnet command
  kRecordTooLong,      // more than max_record bytes before IAC EOR
  kBadSubnegotiation,  // IAC inside a subnegotiation not followed by IAC or SE
  kSubnegotiationTooLong,
};

const char* DecodeErrorText(DecodeError e);

class Decoder {
 public:
  // Records longer than `max_record` bytes (after undoubling) are an error.
  explicit Decoder(std::size_t max_record) : max_record_(max_record) {}

  // Appends the events completed by `bytes` to *events. After an error the
  // decoder is unusable; the connection is to be dropped.
  DecodeError Feed(std::string_view bytes, std::vector<Event>* events);

  // True while a record, command or subnegotiation has begun and not ended.
  bool partial() const { return state_ != State::kData || !record_.empty(); }
  // True when data bytes of an unfinished record are buffered.
  bool has_data() const { return !record_.empty(); }

 private:
  enum class State { kData, kIac, kOption, kSub, kSubIac };
  static constexpr std::size_t kMaxSubnegotiation = 512;

  std::size_t max_record_;
  State state_ = State::kData;
  unsigned char command_ = 0;
  std::string record_;
  std::string sub_;
};

// Outbound framing. Every data byte 0xFF goes out doubled.
void AppendOption(unsigned char command, unsigned char option, std::string* out);
void AppendSubnegotiation(unsigned char option, std::string_view payload, std::string* out);
// One record followed by IAC EOR.
void AppendRecord(std::string_view record, std::string* out);
// The same in place: `record` becomes its own framing. A record without a
// byte 0xFF (as good as every screen) is not copied.
void FrameRecord(std::string* record);

}  // namespace quorvane::terminal::telnet
