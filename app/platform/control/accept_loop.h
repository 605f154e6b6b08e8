// The accepting thread shared by the control socket and the metrics
// endpoint: a listening socket served one connection at a time until a byte
// on a wake pipe stops it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace quorvane::control {

// The next connection on `listen_fd`, waiting for it; -1 once `wake_fd` is
// readable (or poll fails): the serving thread then returns.
inline int NextConnection(int listen_fd, int wake_fd) {
  for (;;) {
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (p[1].revents != 0) return -1;
    const int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) return c;
  }
}

// Wakes the serving `thread`, waits for it, then closes `listen_fd` and the
// wake pipe.
inline void StopServing(std::thread& thread, int listen_fd, const int (&wake)[2]) {
  const char stop = 0;
  ssize_t ignored = ::write(wake[1], &stop, 1);
  static_cast<void>(ignored);
  if (thread.joinable()) thread.join();
  ::close(listen_fd);
  ::close(wake[0]);
  ::close(wake[1]);
}

}  // namespace quorvane::control
