/*
 * Both ends of the operator command exchange over a Unix stream socket. On the region's side Open
 * takes the optional lock, lets Bind claim the path and only then starts the thread, where Serve
 * takes connections one by one, checks who is calling, splits the line at tabs and sends back what
 * the handler returns. Ask is the calling side: it joins the words with tabs, sends the line and
 * reads until the connection closes. Bind uses the same Connect as Ask to learn whether a path is
 * still answered on. Close joins the thread before any descriptor is closed.
 */
#include "app/platform/control/control_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/platform/control/accept_loop.h"

namespace quorvane::control {
namespace {

// The longest request line: a command's words are short.
constexpr std::size_t kMaxRequest = std::size_t{64} * 1024;
// How long one side waits for the other's bytes.
constexpr int kRequestSeconds = 5;
// Longer than the request limit because Ask's wait also covers the handler's run and the requests
// served before its own.
constexpr int kAnswerSeconds = 120;

// A socket address for `path`. A path too long for sun_path is reached
// through its directory's descriptor (kept in *dir_fd for as long as the
// address is used).
bool Address(const std::string& path, sockaddr_un* a, int* dir_fd) {
  // The zeroing also supplies the NUL after the path, which the memcpy below does not copy.
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  std::string use = path;
  // `>=` keeps room for that NUL: with Linux's 108-byte sun_path, 107 characters fit and 108 take
  // the detour.
  if (use.size() >= sizeof a->sun_path) {
    const std::filesystem::path p(path);
    *dir_fd = ::open(p.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*dir_fd < 0) return false;
    // The kernel resolves this name to the open directory, so only the file name's length still
    // counts, and the descriptor must stay open until connect or bind is done.
    use = "/proc/self/fd/" + std::to_string(*dir_fd) + "/" + p.filename().string();
    if (use.size() >= sizeof a->sun_path) return false;
  }
  std::memcpy(a->sun_path, use.data(), use.size());
  return true;
}

// A recv or send that waits this long fails with EAGAIN, which the loops below treat like any
// other error, so a peer that falls silent does not hold its reader for good.
void SetTimeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL makes a closed peer an
    // error here instead of a SIGPIPE, which by default ends the process.
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Connects to `path`; -1 with errno set when nothing answers there.
int Connect(const std::string& path) {
  sockaddr_un a;
  int dir_fd = -1;
  if (!Address(path, &a, &dir_fd)) {
    if (dir_fd >= 0) ::close(dir_fd);
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // close may overwrite errno, and Ask puts the reason for the failed connect in its message.
    const int e = errno;
    ::close(fd);
    fd = -1;
    errno = e;
  }
  if (dir_fd >= 0) {
    const int e = errno;
    ::close(dir_fd);
    errno = e;
  }
  return fd;
}

}  // namespace

ControlSocket::~ControlSocket() { Close(); }

Status ControlSocket::Open(const std::string& path, Handler handler, bool lock) {
  if (fd_ >= 0) return Status(Code::kInvalid, "control socket open already");
  if (lock) {
    const std::string lock_path = path + ".lock";
    const int lfd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lfd < 0) return ErrnoStatus(Code::kNoAccess, {"cannot open ", lock_path});
    // The lock goes with the descriptor, so a region that dies leaves the lock file behind but not
    // the lock, and the next start gets through.
    if (::flock(lfd, LOCK_EX | LOCK_NB) != 0) {
      ::close(lfd);
      return Status(Code::kBusy, "a region answers on " + path + " already");
    }
    lock_fd_ = lfd;
  }
  Status opened = Bind(path);
  if (!opened.ok()) {
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
    return opened;
  }
  // Serve reads handler_, fd_ and wake_ without a mutex, so all of them are set before the thread
  // exists.
  handler_ = std::move(handler);
  thread_ = std::thread([this] { Serve(); });
  return Status::Ok();
}

Status ControlSocket::Bind(const std::string& path) {
  // A socket file a region answers on is that region's; one nobody answers
  // on was left by a region that ended without removing it.
  if (const int live = Connect(path); live >= 0) {
    ::close(live);
    return Status(Code::kBusy, "a region answers on " + path + " already");
  }
  struct stat st;
  // lstat looks at a symbolic link itself, so a link counts as "not a socket" and is left alone.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      return Status(Code::kExists, path + ": exists and is not a socket");
    }
    ::unlink(path.c_str());
  }
  sockaddr_un a;
  int dir_fd = -1;
  if (!Address(path, &a, &dir_fd)) {
    if (dir_fd >= 0) ::close(dir_fd);
    return Status(Code::kInvalid, path + ": a path too long for a socket");
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Status result;
  // Set once bind has created the file, so the cleanup below removes only a file made by this
  // call, not one that another region bound first.
  bool bound = false;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    bound = true;
  } else if (errno == EADDRINUSE) {
    // Another region bound it between the look above and now.
    result = Status(Code::kBusy, "a region answers on " + path + " already");
  }
  // chmod comes before listen: until listen, connects are refused, so nobody gets in under the
  // mode the umask left.
  if (result.ok() && (!bound || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0 ||
                      ::pipe2(wake_, O_CLOEXEC) != 0)) {
    result = ErrnoStatus(Code::kIoError, {"cannot open the control socket ", path});
  }
  if (dir_fd >= 0) ::close(dir_fd);
  if (!result.ok()) {
    if (fd >= 0) ::close(fd);
    if (bound) ::unlink(path.c_str());
    return result;
  }
  path_ = path;
  fd_ = fd;
  return Status::Ok();
}

// Not to be called from the handler: it joins the thread the handler runs on.
void ControlSocket::Close() {
  if (fd_ < 0) return;
  StopServing(thread_, fd_, wake_);
  fd_ = -1;
  ::unlink(path_.c_str());
  // Released last, so that a region waiting to start cannot bind a new socket file before the old
  // one is unlinked.
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

void ControlSocket::Serve() {
  for (int c; (c = NextConnection(fd_, wake_[0])) >= 0;) {
    // The socket file is its owner's only; the peer's credentials say so
    // again, whatever the file's mode became.
    ucred who{};
    socklen_t len = sizeof who;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &who, &len) != 0 ||
        (who.uid != ::getuid() && who.uid != 0)) {
      WriteAll(c, "error the control socket is its owner's only\n");
      ::close(c);
      continue;
    }
    SetTimeouts(c, kRequestSeconds);
    std::string line;
    char buf[4096];
    bool whole = false;
    // The size is tested before each recv, so the line can pass the limit by less than one buffer.
    // Reaching it without a newline, an early end or a timeout leaves `whole` false.
    while (line.size() < kMaxRequest) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
      if (line.find('\n') != std::string::npos) {
        whole = true;
        break;
      }
    }
    Reply reply;
    if (!whole) {
      reply = Reply{false, "no whole request line"};
    } else {
      line.resize(line.find('\n'));
      std::vector<std::string> words;
      // Empty words are kept: "a\t\tb" gives "a", "" and "b", and an empty line gives one empty
      // word, so the handler gets at least one.
      for (std::size_t at = 0;;) {
        const std::size_t tab = line.find('\t', at);
        words.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
      }
      // An exception leaving the thread's function would end the process, so it becomes an error
      // reply.
      try {
        reply = handler_(words);
      } catch (const std::exception& e) {
        reply = Reply{false, std::string("the region failed: ") + e.what()};
      }
    }
    SetTimeouts(c, kAnswerSeconds);
    WriteAll(c, reply.ok ? "ok\n" + reply.text : "error " + reply.text + "\n");
    ::close(c);
  }
}

Status Ask(const std::string& path, const std::vector<std::string>& words, std::string* answer) {
  answer->clear();
  std::string line;
  for (const std::string& w : words) {
    // The length 3 is needed: without it the string would end before the NUL.
    if (w.find_first_of(std::string("\t\n\0", 3)) != std::string::npos) {
      return Status(Code::kInvalid, "a word holds a tab, a newline or a NUL");
    }
    line += (line.empty() ? "" : "\t") + w;
  }
  const int fd = Connect(path);
  if (fd < 0) {
    return Status(Code::kMissing, "no region runs there: nothing answers on " + path + " (" +
                                      std::strerror(errno) + ")");
  }
  SetTimeouts(fd, kAnswerSeconds);
  if (!WriteAll(fd, line + "\n")) {
    Status s = ErrnoStatus(Code::kIoError, {"cannot send to ", path});
    ::close(fd);
    return s;
  }
  ::shutdown(fd, SHUT_WR);
  std::string got;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Status s = ErrnoStatus(Code::kIoError, {"no answer from ", path});
      ::close(fd);
      return s;
    }
    // The answer carries no length; the region's close marks its end.
    if (n == 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::size_t nl = got.find('\n');
  const std::string first = got.substr(0, nl);
  if (first == "ok") {
    *answer = nl == std::string::npos ? std::string() : got.substr(nl + 1);
    return Status::Ok();
  }
  if (first.starts_with("error ")) return Status(Code::kInvalid, first.substr(6));
  return Status(Code::kIoError, "the region on " + path + " gave no answer");
}

}  // namespace quorvane::control
