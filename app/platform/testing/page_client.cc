// The test page over a raw socket: RFC 6455 framing, as much as the server
// sends (unmasked, unfragmented messages) and the page sends (masked).
#include "app/platform/testing/page_client.h"

namespace quorvane::testing {
namespace {

// Cuts WebSocket messages out of a connection whose received bytes only pile up. Open does the
// HTTP upgrade and sets next_ just past the answer's headers; from there NextMessage takes one
// frame at a time and moves next_ behind it. NextScreen sits on top, skipping what is not a screen
// and answering a close frame. Open has to come first, because next_ starts at 0, where the HTTP
// answer stands.
constexpr int kText = 0x1;
constexpr int kBinary = 0x2;
constexpr int kClose = 0x8;

}  // namespace

PageClient::PageClient(int port, const std::string& source, std::string preamble)
    : raw_(port, source), port_(port), preamble_(std::move(preamble)) {}

bool PageClient::Open(std::chrono::milliseconds timeout) {
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  if (!raw_.Send(preamble_ + "GET /ws HTTP/1.1\r\nHost: " + host +
                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                 "Origin: http://" +
                 host + "\r\n\r\n") ||
      !raw_.ReadUntil("\r\n\r\n", timeout) || raw_.received().rfind("HTTP/1.1 101 ", 0) != 0) {
    return false;
  }
  // Frames may arrive together with the HTTP answer, so the first one is looked for right after
  // the blank line, not at the end of what has been received.
  next_ = raw_.received().find("\r\n\r\n") + 4;
  int opcode = 0;
  std::string greeting;
  // Each wait gets the full timeout anew, so Open as a whole can take several times as long.
  return NextMessage(&opcode, &greeting, timeout) && opcode == kText &&
         NextScreen(nullptr, timeout);
}

bool PageClient::Send(const std::string& record) { return SendFrame(kBinary, record); }

bool PageClient::SendFrame(int opcode, const std::string& record) {
  // FIN and the opcode; masked, as a client must, with a fixed key.
  std::string frame = {static_cast<char>(0x80 | opcode)};
  const std::size_t n = record.size();
  if (n < 126) {
    frame.push_back(static_cast<char>(0x80 | n));
  } else {
    // A length of 126 or more goes into two further bytes, high byte first: 300 bytes give FE 01
    // 2C. Two bytes reach up to 65535.
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n & 0xFF));
  }
  const char key[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(key, 4);
  for (std::size_t i = 0; i < n; ++i) frame.push_back(static_cast<char>(record[i] ^ key[i % 4]));
  return raw_.Send(frame);
}

bool PageClient::NextScreen(std::string* screen, std::chrono::milliseconds timeout) {
  // One deadline for the whole call, so a stream of text messages cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int opcode = 0;
    std::string payload;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!NextMessage(&opcode, &payload, left)) return false;
    if (opcode == kClose) {
      // The code is two bytes, high byte first: 03 E8 gives 1000. A close frame without a code
      // gives 0, which stays distinct from the -1 of no close frame.
      close_code_ = payload.size() >= 2 ? (static_cast<unsigned char>(payload[0]) << 8) |
                                              static_cast<unsigned char>(payload[1])
                                        : 0;
      SendFrame(kClose, payload.substr(0, 2));  // as a browser answers
      return false;
    }
    if (opcode == kBinary) {
      if (screen) *screen = std::move(payload);
      return true;
    }
  }
}

bool PageClient::NextMessage(int* opcode, std::string* payload, std::chrono::milliseconds timeout) {
  if (!raw_.ReadAtLeast(next_ + 2, timeout)) return false;
  const std::string& r = raw_.received();
  *opcode = static_cast<unsigned char>(r[next_]) & 0x0F;
  std::size_t length = static_cast<unsigned char>(r[next_ + 1]) & 0x7F;
  std::size_t header = 2;
  if (length >= 126) {
    // The values 126 and 127 are not lengths but say that the length follows in 2 or 8 bytes.
    const std::size_t bytes = length == 126 ? 2 : 8;
    if (!raw_.ReadAtLeast(next_ + 2 + bytes, timeout)) return false;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      length = (length << 8) | static_cast<unsigned char>(raw_.received()[next_ + 2 + i]);
    }
    header += bytes;
  }
  if (!raw_.ReadAtLeast(next_ + header + length, timeout)) return false;
  *payload = raw_.received().substr(next_ + header, length);
  // Moved only once the whole frame is here, so after a timeout halfway the next call starts again
  // at the same frame.
  next_ += header + length;
  return true;
}

}  // namespace quorvane::testing
