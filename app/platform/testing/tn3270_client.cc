// The scripted terminal over a blocking loopback socket with poll-bounded
// reads. It understands what a host writes to a 24 x 80 screen: Write and
// Erase/Write, the WCC's reset of the modified tags, SBA, SF, SFE (the basic
// attribute of its pairs), IC and RA; other orders are not used by the hosts
// it talks to.
#include "app/platform/testing/tn3270_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/platform/api/aid.h"
#include "app/platform/datastream/buffer_address.h"
#include "app/platform/datastream/codepage.h"
#include "app/platform/datastream/codes.h"
#include "app/platform/datastream/inbound.h"

namespace quorvane::testing {
namespace {

// Plays the terminal's side of a telnet 3270 conversation on one socket. Connect and Press both
// end in AwaitRecord, which feeds the received bytes to the decoder, answers option negotiation
// through Handle and returns once Apply has counted a new record. Apply turns the host's orders
// into cells_ and cursor_, Type edits those cells as an operator would, and Press reads them back
// into an inbound record. Connect therefore has to succeed before a key can be sent, and a Type
// must come before the Press that is to carry it.
constexpr unsigned char kEraseWriteAlternate = 0x7E;
constexpr unsigned char kRepeatToAddress = 0x3C;
constexpr unsigned char kGraphicEscape = 0x08;

// The byte a terminal sends for the key whose EIBAID code is `code`; 0 for
// none.
unsigned char RawAid(unsigned char code) {
  // Searches by running each raw byte through KeyCode, so the mapping has no reverse table that
  // must be kept in step.
  for (unsigned char raw :
       {datastream::codes::kAidEnter, datastream::codes::kAidClear, datastream::codes::kAidPa1,
        datastream::codes::kAidPa2, datastream::codes::kAidPa3}) {
    if (datastream::KeyCode(raw) == code) return raw;
  }
  for (unsigned char raw : datastream::codes::kAidPf) {
    if (datastream::KeyCode(raw) == code) return raw;
  }
  return 0;
}

}  // namespace

// cells_ holds kSize = 1920 entries, and Apply reassigns it at the same size, so an address
// reduced to 0..1919 can index it.
Tn3270Client::Tn3270Client() : decoder_(1 << 16), cells_(kSize) {}

Tn3270Client::~Tn3270Client() { Close(); }

void Tn3270Client::Close() {
  if (fd_ >= 0) ::close(fd_);
  // The -1 makes a second Close do nothing and lets Send and AwaitRecord report a missing
  // connection.
  fd_ = -1;
}

bool Tn3270Client::Fail(std::string why) {
  error_ = std::move(why);
  return false;
}

bool Tn3270Client::Connect(int port, std::chrono::milliseconds timeout, const std::string& type) {
  error_.clear();
  Close();
  type_ = type;
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return Fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // Close() may overwrite errno, so the reason is kept first.
    const int e = errno;
    Close();
    return Fail(std::string("connect: ") + std::strerror(e));
  }
  // Without this, Nagle's algorithm could hold back a small record while earlier data is
  // unacknowledged. A refusal of the option is ignored.
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Negotiation has no step of its own: AwaitRecord answers the host's options while it waits for
  // the first record, all under one deadline.
  return AwaitRecord(std::chrono::steady_clock::now() + timeout);
}

bool Tn3270Client::Send(const std::string& bytes) {
  if (fd_ < 0) return Fail("not connected");
  std::size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection closed
    // by the host into an error return instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(std::string("send: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool Tn3270Client::AwaitRecord(std::chrono::steady_clock::time_point deadline) {
  // The wait ends when Apply raises records_, even if the record changed nothing on the screen.
  // Several records in one read are all applied before the count is looked at again.
  const int before = records_;
  while (records_ == before) {
    if (fd_ < 0) return Fail("not connected");
    // Worked out anew on each pass, so negotiation traffic or a signal uses up the time instead of
    // restarting it. The cast drops fractions: 0.9 ms left counts as 0 and ends the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Fail("no answer in time");
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno != EINTR) return Fail(std::string("poll: ") + std::strerror(errno));
    // A poll time-out or a signal goes back to the deadline check, which decides whether to give
    // up.
    if (r <= 0) continue;
    char buf[8192];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0) return Fail("the host closed the connection");
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("recv: ") + std::strerror(errno));
    }
    std::vector<terminal::telnet::Event> events;
    if (decoder_.Feed(std::string_view(buf, static_cast<std::size_t>(n)), &events) !=
        terminal::telnet::DecodeError::kNone) {
      return Fail("malformed telnet data from the host");
    }
    std::string reply;
    for (const terminal::telnet::Event& e : events) Handle(e, &reply);
    // The answers to all events of one read go out together, also when a record in that read has
    // already ended the wait.
    if (!reply.empty() && !Send(reply)) return false;
  }
  return true;
}

void Tn3270Client::Handle(const terminal::telnet::Event& e, std::string* reply) {
  using namespace terminal::telnet;
  switch (e.kind) {
    case Event::Kind::kOption: {
      const bool wanted =
          e.option == kOptTerminalType || e.option == kOptEor || e.option == kOptBinary;
      // DO asks this side to use an option: terminal type, end of record and binary get WILL,
      // others WONT.
      if (e.command == kDo) AppendOption(wanted ? kWill : kWont, e.option, reply);
      if (e.command == kWill) {
        // WILL offers the host's own use of an option. Terminal type is declined because only this
        // side names a type. WONT and DONT get no answer.
        AppendOption(wanted && e.option != kOptTerminalType ? kDo : kDont, e.option, reply);
      }
      break;
    }
    case Event::Kind::kSubnegotiation:
      if (e.option == kOptTerminalType && !e.data.empty() && e.data[0] == kTtSend) {
        AppendSubnegotiation(kOptTerminalType, std::string(1, static_cast<char>(kTtIs)) + type_,
                             reply);
      }
      break;
    case Event::Kind::kRecord:
      Apply(e.data);
      break;
    case Event::Kind::kCommand:
      break;
  }
}

void Tn3270Client::Apply(std::string_view r) {
  // Counted before the checks below, so a record that is too short or has another command still
  // ends AwaitRecord's wait.
  ++records_;
  if (r.size() < 2) return;
  const auto cmd = static_cast<unsigned char>(r[0]);
  if (cmd != datastream::codes::kWrite && cmd != datastream::codes::kEraseWrite &&
      cmd != kEraseWriteAlternate)
    return;
  // Both erasing commands start from a blank buffer; a plain Write keeps the cells and the cursor
  // and changes only what its orders touch.
  if (cmd != datastream::codes::kWrite) {
    cells_.assign(kSize, Cell{});
    cursor_ = 0;
  }
  // Done before the orders run, so an attribute that this same record writes with the modified tag
  // set keeps it.
  if (static_cast<unsigned char>(r[1]) & datastream::codes::kWccResetMdt) {
    for (Cell& c : cells_) c.attr &= static_cast<unsigned char>(~datastream::codes::kAttrModified);
  }
  int addr = 0;
  auto put_attribute = [&](unsigned char bits) {
    // Keeps the six low bits: 0x60 becomes 0x20. The attribute takes up a screen position, so the
    // field's data starts one further on.
    cells_[addr] = Cell{0, true, static_cast<unsigned char>(bits & 0x3F)};
    addr = (addr + 1) % kSize;
  };
  std::size_t i = 2;
  while (i < r.size()) {
    const auto b = static_cast<unsigned char>(r[i]);
    // The size checks in these branches keep the reads of an order's operands inside the record.
    if (b == datastream::codes::kSetBufferAddress && i + 2 < r.size()) {
      addr = datastream::DecodeAddress(static_cast<unsigned char>(r[i + 1]),
                                       static_cast<unsigned char>(r[i + 2])) %
             kSize;
      i += 3;
    } else if (b == datastream::codes::kStartField && i + 1 < r.size()) {
      put_attribute(static_cast<unsigned char>(r[i + 1]));
      i += 2;
    } else if (b == datastream::codes::kStartFieldExtended && i + 1 < r.size()) {
      const std::size_t pairs = static_cast<unsigned char>(r[i + 1]);
      unsigned char bits = 0;
      // Pair p has its type at i + 2 + 2p and its value one byte later. In 29 02 C0 60 42 F6 the
      // first pair gives bits 0x60, the colour pair is passed over, and i moves on by 2 + 2 * 2 =
      // 6.
      for (std::size_t p = 0; p < pairs && i + 3 + 2 * p < r.size(); ++p) {
        if (static_cast<unsigned char>(r[i + 2 + 2 * p]) == datastream::codes::kXaBasic) {
          bits = static_cast<unsigned char>(r[i + 3 + 2 * p]);
        }
      }
      put_attribute(bits);
      i += 2 + 2 * pairs;
    } else if (b == datastream::codes::kInsertCursor) {
      cursor_ = addr;
      ++i;
    } else if (b == kRepeatToAddress && i + 3 < r.size()) {
      const int to = datastream::DecodeAddress(static_cast<unsigned char>(r[i + 1]),
                                               static_cast<unsigned char>(r[i + 2])) %
                     kSize;
      std::size_t at = i + 3;
      if (static_cast<unsigned char>(r[at]) == kGraphicEscape && at + 1 < r.size()) ++at;
      const unsigned char ch = datastream::cp037::ToLatin1(static_cast<unsigned char>(r[at]));
      // The stop address itself is not filled. Testing after the first store means that a stop
      // address equal to the current one fills all 1920 positions instead of none.
      do {
        cells_[addr] = Cell{ch, false, 0};
        addr = (addr + 1) % kSize;
      } while (addr != to);
      i = at + 1;
    } else {
      // A null stays 0 rather than becoming a space, because Press leaves nulls out of what it
      // sends.
      cells_[addr] =
          Cell{b == 0 ? static_cast<unsigned char>(0) : datastream::cp037::ToLatin1(b), false, 0};
      addr = (addr + 1) % kSize;
      ++i;
    }
  }
}

bool Tn3270Client::formatted() const {
  for (const Cell& c : cells_) {
    if (c.attribute) return true;
  }
  return false;
}

int Tn3270Client::FieldAttributeOf(int address) const {
  for (int n = 0; n < kSize; ++n) {
    // Walks back from the address, which counts itself, and wraps: address 0 with n = 1 gives -1,
    // which the added kSize turns into 1919.
    const int at = ((address - n) % kSize + kSize) % kSize;
    if (cells_[at].attribute) return at;
  }
  return -1;
}

std::string Tn3270Client::Text(int row, int col, int width) const {
  std::string out;
  for (int i = 0; i < width; ++i) {
    const int at = (row * 80 + col + i) % kSize;
    const Cell& c = cells_[at];
    const int fa = FieldAttributeOf(at);
    // Compared with the whole mask, since in a 3270 attribute one of these bits alone still leaves
    // the field visible.
    const bool hidden = fa >= 0 && (cells_[fa].attr & datastream::codes::kAttrNonDisplay) ==
                                       datastream::codes::kAttrNonDisplay;
    out.push_back(c.attribute || c.ch == 0 || hidden ? ' ' : static_cast<char>(c.ch));
  }
  return out;
}

std::string Tn3270Client::Row(int row) const {
  std::string s = Text(row, 0, 80);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool Tn3270Client::Type(int row, int col, std::string_view text) {
  error_.clear();
  const int start = (row * 80 + col) % kSize;
  // The attribute sits just before the field's first position; for position 0 that is 1919.
  const int fa = (start + kSize - 1) % kSize;
  if (!cells_[fa].attribute || (cells_[fa].attr & datastream::codes::kAttrProtected) != 0) {
    return Fail("no input field at row " + std::to_string(row) + " column " + std::to_string(col));
  }
  int at = start;
  std::size_t typed = 0;
  while (!cells_[at].attribute) {
    // Text past the field's end is dropped and unused positions become nulls: "AB" in a field of
    // five leaves A, B and three nulls.
    cells_[at].ch = typed < text.size() ? static_cast<unsigned char>(text[typed++]) : 0;
    at = (at + 1) % kSize;
    if (at == start) break;
  }
  // Press sends only fields with this tag. It is set for empty text too, so an erased field
  // reaches the host as an address without data.
  cells_[fa].attr |= datastream::codes::kAttrModified;
  cursor_ = (start + static_cast<int>(typed)) % kSize;
  return true;
}

bool Tn3270Client::Press(unsigned char aid, std::chrono::milliseconds timeout) {
  error_.clear();
  const unsigned char raw = RawAid(aid);
  if (raw == 0) return Fail("no key with the code " + std::to_string(aid));
  std::string record(1, static_cast<char>(raw));
  if (!api::aid::SendsNoData(aid)) {
    // With the cursor at 6 and "ab" typed at 4, ENTER gives 7D 40 C6 11 40 C4 81 82: key, cursor,
    // then an address order and data for each modified field.
    datastream::AppendAddress(cursor_, &record);
    for (int fa = 0; fa < kSize; ++fa) {
      if (!cells_[fa].attribute || (cells_[fa].attr & datastream::codes::kAttrModified) == 0)
        continue;
      const int start = (fa + 1) % kSize;
      record.push_back(static_cast<char>(datastream::codes::kSetBufferAddress));
      datastream::AppendAddress(start, &record);
      for (int at = start; !cells_[at].attribute; at = (at + 1) % kSize) {
        // Nulls are skipped, so characters on either side of one close up in the record.
        if (cells_[at].ch != 0)
          record.push_back(static_cast<char>(datastream::cp037::FromLatin1(cells_[at].ch)));
        if ((at + 1) % kSize == start) break;
      }
    }
  }
  std::string out;
  terminal::telnet::AppendRecord(record, &out);
  if (!Send(out)) return false;
  // Nothing reads the socket between Send and this wait, so an answer that arrives at once still
  // counts as new.
  return AwaitRecord(std::chrono::steady_clock::now() + timeout);
}

}  // namespace quorvane::testing
