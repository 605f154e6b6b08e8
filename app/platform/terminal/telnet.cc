// Telnet decoding and framing.
#include "app/platform/terminal/telnet.h"

#include <cstring>

namespace quorvane::terminal::telnet {
namespace {

// Copies in runs, each ending with the next 0xFF, and then adds a second 0xFF. 41 FF 42 goes out
// as 41 FF, FF, 42.
void AppendDoubled(std::string_view bytes, std::string* out) {
  while (!bytes.empty()) {
    // The loop condition keeps an empty view, whose data() may be null, away from memchr.
    const void* iac = std::memchr(bytes.data(), kIac, bytes.size());
    const std::size_t n =
        iac ? static_cast<std::size_t>(static_cast<const char*>(iac) - bytes.data()) + 1
            : bytes.size();
    out->append(bytes.data(), n);
    if (iac) out->push_back(static_cast<char>(kIac));
    bytes.remove_prefix(n);
  }
}

}  // namespace

const char* DecodeErrorText(DecodeError e) {
  switch (e) {
    case DecodeError::kNone:
      return "no error";
    case DecodeError::kBadCommand:
      return "malformed telnet command";
    case DecodeError::kRecordTooLong:
      return "record too long";
    case DecodeError::kBadSubnegotiation:
      return "malformed telnet subnegotiation";
    case DecodeError::kSubnegotiationTooLong:
      return "telnet subnegotiation too long";
  }
  // Reached for a value outside the enumerators. The switch has no default, so a compiler can warn
  // when a new enumerator lacks a text.
  return "telnet error";
}

// A state machine over single bytes. What a later byte depends on is kept in members, so the end
// of `bytes` needs no special handling. On an error it returns at once: events completed earlier
// in the same call stay in *events, and the state isn't reset.
DecodeError Decoder::Feed(std::string_view bytes, std::vector<Event>* events) {
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::kData:
        if (b == kIac) {
          state_ = State::kIac;
        } else {
          // Tested before the byte is added, so a record of exactly max_record_ bytes passes and
          // the next byte fails.
          if (record_.size() >= max_record_) return DecodeError::kRecordTooLong;
          record_.push_back(ch);
        }
        break;
      case State::kIac:
        // Most commands end with this byte, so data is the default next state; the option and
        // subnegotiation branches override it.
        state_ = State::kData;
        if (b == kIac) {
          if (record_.size() >= max_record_) return DecodeError::kRecordTooLong;
          record_.push_back(ch);
        } else if (b == kEor) {
          Event e;
          e.kind = Event::Kind::kRecord;
          // The swap hands over the bytes without a copy and leaves record_ empty for the next
          // record.
          e.data.swap(record_);
          events->push_back(std::move(e));
        } else if (b >= kWill && b <= kDont) {
          // Kept in a member because the option byte may arrive in a later read.
          command_ = b;
          state_ = State::kOption;
        } else if (b == kSb) {
          sub_.clear();
          state_ = State::kSub;
        } else if (b >= kNop && b <= kGa) {
          // record_ isn't touched, so a command in the middle of a record doesn't break it. Its
          // event comes out ahead of that record's.
          Event e;
          e.kind = Event::Kind::kCommand;
          e.command = b;
          events->push_back(std::move(e));
        } else {
          // SE outside a subnegotiation, or no command at all.
          return DecodeError::kBadCommand;
        }
        break;
      case State::kOption: {
        Event e;
        e.kind = Event::Kind::kOption;
        e.command = command_;
        e.option = b;
        events->push_back(std::move(e));
        state_ = State::kData;
        break;
      }
      case State::kSub:
        if (b == kIac) {
          state_ = State::kSubIac;
        } else {
          // The option byte is stored in sub_ too and counts towards the limit.
          if (sub_.size() >= kMaxSubnegotiation) return DecodeError::kSubnegotiationTooLong;
          sub_.push_back(ch);
        }
        break;
      case State::kSubIac:
        if (b == kIac) {
          if (sub_.size() >= kMaxSubnegotiation) return DecodeError::kSubnegotiationTooLong;
          sub_.push_back(ch);
          state_ = State::kSub;
        } else if (b == kSe) {
          // Must come before sub_[0] is read below.
          if (sub_.empty()) return DecodeError::kBadSubnegotiation;  // no option byte
          Event e;
          e.kind = Event::Kind::kSubnegotiation;
          e.option = static_cast<unsigned char>(sub_[0]);
          e.data = sub_.substr(1);
          events->push_back(std::move(e));
          sub_.clear();
          state_ = State::kData;
        } else {
          return DecodeError::kBadSubnegotiation;
        }
        break;
    }
  }
  return DecodeError::kNone;
}

void AppendOption(unsigned char command, unsigned char option, std::string* out) {
  out->push_back(static_cast<char>(kIac));
  out->push_back(static_cast<char>(command));
  out->push_back(static_cast<char>(option));
}

void AppendSubnegotiation(unsigned char option, std::string_view payload, std::string* out) {
  out->push_back(static_cast<char>(kIac));
  out->push_back(static_cast<char>(kSb));
  // The option goes through the doubling as well, since an option numbered 0xFF would otherwise
  // read as IAC.
  AppendDoubled(std::string_view(reinterpret_cast<const char*>(&option), 1), out);
  AppendDoubled(payload, out);
  out->push_back(static_cast<char>(kIac));
  out->push_back(static_cast<char>(kSe));
}

void AppendRecord(std::string_view record, std::string* out) {
  // An estimate: room for one doubled byte in sixteen, plus IAC EOR. With more of them the string
  // simply grows again.
  out->reserve(out->size() + record.size() + record.size() / 16 + 2);
  AppendDoubled(record, out);
  out->push_back(static_cast<char>(kIac));
  out->push_back(static_cast<char>(kEor));
}

void FrameRecord(std::string* record) {
  // Doubling would shift the bytes behind each 0xFF, so such a record is built in a second string
  // and swapped in.
  if (record->find(static_cast<char>(kIac)) != std::string::npos) {
    std::string framed;
    AppendRecord(*record, &framed);
    record->swap(framed);
    return;
  }
  // This IAC is a command and not data, so it's added after the search and stays single.
  record->push_back(static_cast<char>(kIac));
  record->push_back(static_cast<char>(kEor));
}

}  // namespace quorvane::terminal::telnet
