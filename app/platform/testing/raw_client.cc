// Raw test client over a blocking loopback socket with poll-bounded reads.
#include "app/platform/testing/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvane::testing {

// Holds one TCP connection and one growing buffer of what the server sent. Reads wait in poll
// against a deadline, append to the buffer and test their condition on all of it, so bytes from an
// earlier call can satisfy a later one. A failed connect, Close and Reset all leave fd_ at -1, the
// sole sign of having no connection; Send then fails and WaitClosed reports true.
RawClient::RawClient(int port, const std::string& source) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (!source.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // Binding before connecting fixes the client address the server sees; the port stays 0, so the
    // system picks one.
    if (inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      Close();
      return;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Close();
}

RawClient::~RawClient() { Close(); }

void RawClient::Close() {
  if (fd_ >= 0) close(fd_);
  // Makes a second Close, such as the destructor's, harmless: the number may by then belong to
  // another descriptor.
  fd_ = -1;
}

void RawClient::Reset() {
  if (fd_ >= 0) {
    // Lingering switched on with zero seconds makes close send a reset instead of the orderly end.
    const linger now{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }
  Close();
}

bool RawClient::Send(const std::string& bytes) {
  if (fd_ < 0) return false;
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would end the test. A partial send counts as failure.
  return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool RawClient::ReadUntil(const std::string& needle, std::chrono::milliseconds timeout) {
  return ReadWhile([&] { return received_.find(needle) == std::string::npos; }, timeout);
}

bool RawClient::ReadAtLeast(std::size_t n, std::chrono::milliseconds timeout) {
  return ReadWhile([&] { return received_.size() < n; }, timeout);
}

bool RawClient::ReadWhile(const std::function<bool()>& more, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the time and the socket, so data already received succeeds even
  // with no time left or after Close.
  while (more()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (fd_ < 0 || left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the deadline check above decides.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    received_.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

bool RawClient::WaitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (fd_ < 0) return true;
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    // An error such as a reset counts as closed, just like the orderly end that recv reports as 0.
    if (n <= 0) return true;
    received_.append(buf, static_cast<std::size_t>(n));
  }
}

bool RawClient::Negotiate(const std::string& type) {
  using namespace std::string_literals;
  if (!ReadUntil("\xFF\xFD\x18"s)) return false;
  Send("\xFF\xFB\x18"s);
  if (!ReadUntil("\xFF\xFA\x18\x01\xFF\xF0"s)) return false;
  // The s suffix keeps the zero byte: as a plain C string this prefix would end after three bytes
  // instead of four.
  Send("\xFF\xFA\x18\x00"s + type + "\xFF\xF0"s);
  if (!ReadUntil("\xFF\xFB\x00"s)) return false;
  Send("\xFF\xFB\x19\xFF\xFD\x19\xFF\xFB\x00\xFF\xFD\x00"s);
  if (!ReadUntil("\xFF\xEF"s)) return false;  // the first screen
  return true;
}

}  // namespace quorvane::testing
