/*
 * A small HTTP server on one thread that answers GET through a handler. Open resolves the address,
 * listens, learns the actual port and starts the thread. Serve hands each connection to Answer,
 * which reads the request's head, cuts the path out of its first line and passes the handler's
 * result to Send; Serve then closes the connection. The members the thread reads are set before it
 * starts, and the wake pipe made in Open is how Close ends it.
 */
#include "app/platform/control/metrics_endpoint.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "app/platform/base/listen_address.h"
#include "app/platform/control/accept_loop.h"

namespace quorvane::control {
namespace {

constexpr std::size_t kMaxHead = 8192;
constexpr int kRequestMillis = 5000;

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 400:
      return "Bad Request";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

// A failed send is dropped, as the connection is closed next either way. Content-Length counts the
// body's bytes, not characters.
void Send(int fd, const HttpAnswer& a) {
  std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + Reason(a.status) +
                    "\r\nServer: quorvane\r\nContent-Type: " + a.content_type +
                    "\r\nContent-Length: " + std::to_string(a.body.size()) +
                    "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + a.body;
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

MetricsEndpoint::~MetricsEndpoint() { Close(); }

Status MetricsEndpoint::Open(const std::string& address, HttpHandler handler) {
  const std::optional<ListenAddress> a = ParseListenAddress(address);
  if (!a) return Status(Code::kInvalid, "--metrics takes HOST:PORT, not '" + address + "'");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc =
          ::getaddrinfo(a->host.c_str(), std::to_string(a->port).c_str(), &hints, &found);
      rc != 0) {
    return Status(Code::kInvalid,
                  "cannot resolve metrics address '" + address + "': " + ::gai_strerror(rc));
  }
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  Status result;
  // SO_REUSEADDR lets a restarted region bind while connections of the previous run linger in
  // TIME_WAIT.
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 16) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    // Built before freeaddrinfo and close, which could change errno.
    result = ErrnoStatus(Code::kIoError, {"cannot listen on ", address, " for metrics"});
  }
  ::freeaddrinfo(found);
  if (!result.ok()) {
    if (fd >= 0) ::close(fd);
    return result;
  }
  // With port 0 the kernel picks the port, so it is asked back from the socket; the family decides
  // which struct holds it, in network byte order.
  sockaddr_storage at{};
  socklen_t len = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
  port_ = at.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&at)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&at)->sin_port);
  handler_ = std::move(handler);
  fd_ = fd;
  thread_ = std::thread([this] { Serve(); });
  return Status::Ok();
}

void MetricsEndpoint::Close() {
  if (fd_ < 0) return;
  StopServing(thread_, fd_, wake_);
  fd_ = -1;
}

void MetricsEndpoint::Serve() {
  for (int c; (c = NextConnection(fd_, wake_[0])) >= 0;) {
    Answer(c);
    ::close(c);
  }
}

// Reads the request's head (within kRequestMillis), answers GET.
void MetricsEndpoint::Answer(int fd) {
  std::string head;
  // One deadline for the whole head: after 1200 ms the next poll gets at most 3800, so a client
  // sending byte by byte gains no time.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestMillis);
  char buf[2048];
  while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Returning without an answer makes Serve close the connection. The size is tested before each
    // recv, so the head can pass the limit by up to one buffer.
    if (left.count() <= 0 || head.size() > kMaxHead) return;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  const std::string line = head.substr(0, head.find_first_of("\r\n"));
  const std::size_t sp1 = line.find(' ');
  // When there is no first space, sp1 + 1 wraps to 0 and the search is merely useless; the test
  // below catches it.
  const std::size_t sp2 = line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) {
    Send(fd, HttpAnswer{400, "text/plain; charset=utf-8", "bad request\n"});
    return;
  }
  if (line.substr(0, sp1) != "GET") {
    Send(fd, HttpAnswer{405, "text/plain; charset=utf-8", "only GET\n"});
    return;
  }
  // "GET /metrics?x=1 HTTP/1.1" has its spaces at 3 and 16, giving "/metrics?x=1" and then
  // "/metrics". Without a '?', find gives npos and the path stays whole.
  std::string path = line.substr(sp1 + 1, sp2 - sp1 - 1);
  path = path.substr(0, path.find('?'));
  HttpAnswer answer;
  // An exception escaping the thread would end the process, so a failing handler is answered with
  // 503.
  try {
    answer = handler_(path);
  } catch (const std::exception& e) {
    answer =
        HttpAnswer{503, "text/plain; charset=utf-8", std::string("failed: ") + e.what() + "\n"};
  }
  Send(fd, answer);
}

}  // namespace quorvane::control
