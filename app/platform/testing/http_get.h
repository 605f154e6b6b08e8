// A plain HTTP GET on a loopback port, for tests of the region's figures and
// health endpoint. Header-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

namespace quorvane::testing {

// GET of `path` on 127.0.0.1:`port`: the status and the body; status 0 when
// nothing (or too little to be an answer) came back.
inline std::pair<int, std::string> HttpGet(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      char buf[4096];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, n);
    }
  }
  ::close(fd);
  if (got.size() < 12) return {0, got};
  const std::size_t body = got.find("\r\n\r\n");
  return {std::atoi(got.substr(9, 3).c_str()),
          body == std::string::npos ? std::string() : got.substr(body + 4)};
}

}  // namespace quorvane::testing
