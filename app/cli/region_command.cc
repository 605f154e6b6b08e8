// `quorvane region`: runs a region on the data sets of a directory until
// SIGINT or SIGTERM; SIGHUP reopens the console file. Every setting has a
// flag, an environment variable and a default.
#include <fcntl.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX sigset_t, pthread_sigmask, sigwait
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/commands.h"
#include "app/cli/first_start.h"
#include "app/cli/first_start_pg.h"
#include "app/cli/region_operations.h"
#include "app/cli/sampledata/sample_data.h"
#include "app/cli/transactions.h"
#include "app/platform/base/listen_address.h"
#include "app/platform/base/status.h"
#include "app/platform/filestore/pg_store.h"
#include "app/platform/filestore/region_lock.h"
#include "app/platform/filestore/sqlite_store.h"
#include "app/platform/monitor/console.h"
#include "app/platform/monitor/region.h"
#include "app/platform/net/front_end.h"
#include "app/platform/terminal/server.h"
#include "app/platform/web/server.h"

namespace quorvane::cli {
namespace {

// Where the build and the install put the program modules, relative to the
// executable: <build>/bin/quorvane with <build>/programs, or
// <prefix>/bin/quorvane with <prefix>/<libdir>/quorvane/programs.
std::string DefaultProgramDir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "programs";
  std::filesystem::path base = exe.parent_path().parent_path();
  for (const char* rel : {"programs", QUORVANE_INSTALL_LIBDIR "/quorvane/programs",
                          "lib/quorvane/programs", "lib64/quorvane/programs"}) {
    if (std::filesystem::is_directory(base / rel, ec)) return (base / rel).string();
  }
  return (base / "programs").string();
}

// Each terminal is a descriptor: let the region use as many as the hard
// limit allows (the soft limit is often 1024).
void RaiseDescriptorLimit() {
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// One region per data directory: record holds live in the region's store,
// so a second one on the same files could undo the first one's updates. The
// lock is an flock on .region.lock, which goes with the process however it
// ends: the file a dead region leaves behind blocks nothing. The file holds
// the process id of the region that has it, for the refusal to name.
bool LockDataDirectory(const std::string& dir, const std::string& listen, int* fd_out,
                       std::string* why) {
  std::string path = dir + "/" + filestore::kRegionLockName;
  // Never through a symbolic link: the lock's writes would truncate its
  // target.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *why = errno == ELOOP ? path + " is a symbolic link; remove it"
                          : ErrnoStatus(Code::kNoAccess, {"cannot open ", path}).message();
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      const filestore::RegionHolder holder = filestore::ReadRegionHolder(fd);
      *why = "another region is running on " + dir +
             (holder.pid > 0 ? " (process " + std::to_string(holder.pid) + ")" : std::string());
    } else {
      *why = ErrnoStatus(Code::kIoError, {"cannot lock ", path}).message();
    }
    ::close(fd);
    return false;
  }
  // Tools refusing to write beside the region name it from the lock file.
  if (Status st = filestore::RecordRegionHolder(fd, static_cast<long>(::getpid()), listen);
      !st.ok()) {
    *why = st.message();
    ::close(fd);
    return false;
  }
  *fd_out = fd;
  return true;
}

// The command that connects the console emulator to the listener on
// `listen`, on standard output once the listener is open.
void PrintConnectCommand(const std::string& listen, const std::string& tls_cert, int port) {
  const std::optional<ListenAddress> a = ParseListenAddress(listen);
  if (!a) return;
  const std::string p = ":" + std::to_string(port);
  if (tls_cert.empty()) {
    // A wildcard address is reached on loopback; an IPv6 one in brackets.
    std::string host = a->host == "0.0.0.0" ? "127.0.0.1" : a->host == "::" ? "::1" : a->host;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    std::printf("Connect with: c3270 -codepage cp037 %s\n", (host + p).c_str());
  } else {
    // The emulator checks the certificate against the name it connects to,
    // and a name only: loopback is "localhost".
    const bool loopback = a->host == "0.0.0.0" || a->host.starts_with("127.");
    std::string host = loopback ? "localhost" : a->host == "::" ? "::1" : a->host;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    std::error_code ec;
    const std::string cert = std::filesystem::absolute(tls_cert, ec).string();
    std::printf(
        "Connect with: c3270 -codepage cp037 -cafile %s L:%s\n"
        "  (a certificate from a known authority needs no -cafile; L:Y: instead of L: skips "
        "the check)\n",
        cert.c_str(), (host + p).c_str());
  }
  std::fflush(stdout);
}

// The console's file, closed when the region is done with it.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using ConsoleFile = std::unique_ptr<std::FILE, FileCloser>;

// A descriptor the holder closes when it goes.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The console file, appended to; one the region creates is its owner's only,
// like the data sets. It is never opened through a symbolic link, and a file
// that others may write is refused (they could forge its lines). Null and
// `why` set when it cannot be opened.
ConsoleFile OpenConsoleFile(const std::string& path, std::string* why) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) {
    *why = errno == ELOOP
               ? "console file " + path + " is a symbolic link: give the file itself"
               : ErrnoStatus(Code::kNoAccess, {"cannot open console file ", path}).message();
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & S_IWOTH) != 0) {
    ::close(fd);
    *why = "console file " + path + " can be written by others: chmod o-w it, or give another";
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "a");
  if (!f) {
    *why = ErrnoStatus(Code::kNoAccess, {"cannot open console file ", path}).message();
    ::close(fd);
  }
  return ConsoleFile(f);
}

// SIGHUP: the console file is opened again by its name, so that a log
// rotation that moved it away gets a new one. When that fails the lines go
// on to the file open until now.
void ReopenConsole(monitor::Console& console, const std::string& path, ConsoleFile& log) {
  if (!log) {
    console.Line("region", "SIGHUP: no console file to reopen (the console is standard error)");
    return;
  }
  std::string why;
  ConsoleFile fresh = OpenConsoleFile(path, &why);
  if (!fresh) {
    console.Line("region", "SIGHUP: " + why + "; the console stays on the file open before");
    return;
  }
  // The console writes to the fresh file from here; the old one closes.
  console.SwapOutput(fresh.get());
  log = std::move(fresh);
  console.Line("region", "console reopened on SIGHUP: " + path);
}

// Each data set stays open from now on, so that readers beside the region
// share its WAL files rather than creating their own, and so that its reads
// need no new -shm file on a full disk.
void OpenEveryDataSet(filestore::SqliteFileStore& store, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    filestore::DataSet* ds = nullptr;
    store.data_sets().Find(name, &ds);
  }
}

struct RegionFlags {
  monitor::RegionOptions options;
  std::string store;          // a PostgreSQL URI; empty: the data directory
  int store_connections = 0;  // the pool on `store`; 0: two per worker thread
  double hold_wait_seconds = 10;
  double store_wait_seconds = 30;
  // The listeners: TN3270 on `listen`, the web page on `web` (empty: none),
  // both on one front end with its TLS files and its one budget
  // (max_connections 0: what the descriptor limit leaves room for).
  std::string listen = "127.0.0.1:3270";
  std::string web;
  // Further names the page is reached by, comma-separated; empty: none.
  std::string web_hosts;
  std::vector<web::SiteHost> site_hosts;  // web_hosts parsed
  net::FrontEndOptions front;
  // Proxies trusted to name their clients in a PROXY header: addresses and
  // CIDR blocks, comma-separated; empty: none.
  std::string proxy_from;
  double idle_seconds = 300;
  double conversation_idle_seconds = 1800;
  std::string metrics;  // HOST:PORT of the metrics endpoint; empty: none
  std::string run_dir;  // of a region on PostgreSQL: where its control socket is
};

std::chrono::milliseconds Millis(double seconds) {
  return std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

void Refuse(const std::string& why) { std::fprintf(stderr, "quorvane region: %s\n", why.c_str()); }

// A password on the command line shows in ps and /proc/PID/cmdline to every
// local user: said at start, with what to use instead.
void WarnOfACommandLinePassword(const RegionFlags& flags, monitor::Console& console) {
  if (flags.store.empty()) return;
  std::vector<std::string> secrets;
  filestore::HidePassword(flags.store, &secrets);
  if (secrets.empty()) return;
  std::FILE* f = std::fopen("/proc/self/cmdline", "rb");
  if (!f) return;
  std::string cmdline;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) cmdline.append(buf, n);
  std::fclose(f);
  const bool shown = std::any_of(secrets.begin(), secrets.end(), [&](const std::string& secret) {
    return cmdline.find(secret) != std::string::npos;
  });
  if (!shown) return;
  console.Line("region",
               "warning: the command line carries the store's password, which every local user "
               "can read (ps, /proc); set QUORVANE_STORE instead, or keep the password in a "
               "libpq password file (~/.pgpass) or service file");
}

// Step 1: the settings, checked together before anything is opened; fills
// in what follows from them. False once a refusal has been said.
bool CheckSettings(RegionFlags& flags) {
  monitor::RegionOptions& o = flags.options;
  const net::FrontEndOptions& fo = flags.front;
  if (o.program_dir.empty()) o.program_dir = DefaultProgramDir();
  if (o.applid.empty() || o.applid.size() > 8 || o.sysid.empty() || o.sysid.size() > 8) {
    Refuse("--applid and --sysid take 1 to 8 characters");
    return false;
  }
  // A hold is waited for, never refused at once: a zero wait would end every
  // task that meets a record another task holds, if only for its commit.
  if (!(flags.hold_wait_seconds >= 1) || flags.hold_wait_seconds > 3600) {
    Refuse("--hold-wait takes 1 to 3600 seconds");
    return false;
  }
  o.hold_wait = Millis(flags.hold_wait_seconds);
  if (!(flags.store_wait_seconds >= 0) || flags.store_wait_seconds > 3600) {
    Refuse("--store-wait takes 0 to 3600 seconds");
    return false;
  }
  o.store_wait = Millis(flags.store_wait_seconds);
  for (double idle : {flags.idle_seconds, flags.conversation_idle_seconds}) {
    if (!(idle >= 1) || idle > 7 * 24 * 3600) {
      Refuse("--idle-timeout and --conversation-idle-timeout take 1 to 604800 seconds");
      return false;
    }
  }
  if (!flags.listen.empty() && !ParseListenAddress(flags.listen)) {
    Refuse("--listen takes HOST:PORT, not '" + flags.listen + "'");
    return false;
  }
  if (fo.tls_cert.empty() != fo.tls_key.empty()) {
    Refuse("--tls-cert and --tls-key go together");
    return false;
  }
  for (const std::string* f : {&fo.tls_cert, &fo.tls_key}) {
    if (!f->empty() && ::access(f->c_str(), R_OK) != 0) {
      Refuse(ErrnoStatus(Code::kNoAccess, {"cannot read ", *f}).message());
      return false;
    }
  }
  if (!flags.web.empty() && !ParseListenAddress(flags.web)) {
    Refuse("--web takes HOST:PORT, not '" + flags.web + "'");
    return false;
  }
  std::string hosts_error;
  std::optional<std::vector<web::SiteHost>> hosts =
      web::ParseSiteHosts(flags.web_hosts, &hosts_error);
  if (!hosts) {
    Refuse("--web-hosts takes HOST[:PORT] names, comma-separated: " + hosts_error);
    return false;
  }
  flags.site_hosts = std::move(*hosts);
  std::string proxy_error;
  std::optional<net::ProxySources> proxies =
      net::ProxySources::Parse(flags.proxy_from, &proxy_error);
  if (!proxies) {
    Refuse("--proxy-from takes addresses and CIDR blocks, comma-separated: " + proxy_error);
    return false;
  }
  flags.front.proxy_from = std::move(*proxies);
  if (flags.listen.empty() && flags.web.empty()) {
    Refuse("no terminal could reach this region: --listen is empty and --web is not set");
    return false;
  }
  return true;
}

// What the region runs on: the data directory, locked and checked, or a
// PostgreSQL store; then the store itself. Members go in reverse order: the
// store closes, then the lock, then a first start that did not finish
// removes the directory it made.
struct RegionData {
  explicit RegionData(const std::string& dir) : first(dir) {}
  FirstStart first;
  OwnedFd lock;
  bool on_pg = false;
  filestore::PgLocation pg;
  std::vector<std::string> data_sets;  // the data directory's, once checked
  std::unique_ptr<filestore::FileStore> store;
  filestore::SqliteFileStore* sqlite = nullptr;  // the store, on a data directory
  std::string shown;                             // what the console calls it
};

// A data directory that others may write is refused: they could replace a
// data set, or the lock, under the region.
bool OwnersDirectory(const std::string& dir, std::string* why) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IWOTH) == 0) return true;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  *why = "data directory " + dir + " can be written by others (mode " + mode +
         "): chmod o-w it, or give another";
  return false;
}

// Step 2a: the data directory made when missing, locked and checked (a
// damaged data set is refused here, not met by every task that uses it); on
// PostgreSQL the store's address. A first start makes the data directory
// here and its data only once the listeners are open.
bool LocateData(const RegionFlags& flags, RegionData& d, std::string* why) {
  const monitor::RegionOptions& o = flags.options;
  if (d.on_pg) {
    Status st = filestore::ParsePgUri(flags.store, &d.pg);
    if (st.ok() && !d.pg.dataset.empty()) {
      st = Status(Code::kInvalid, d.pg.shown + ": a region's store names no data set");
    }
    *why = st.message();
    d.shown = d.pg.shown;
    return st.ok();
  }
  int fd = -1;
  if (!d.first.Begin(why) || !OwnersDirectory(o.data_dir, why) ||
      !LockDataDirectory(o.data_dir, flags.listen, &fd, why)) {
    return false;
  }
  d.lock.Reset(fd);
  d.shown = o.data_dir;
  Status s = filestore::CheckDataDirectory(o.data_dir, filestore::kStartFullCheckBytes,
                                           std::chrono::seconds(10), &d.data_sets);
  *why = s.message();
  return s.ok();
}

// Step 2b: the store opened on what LocateData found. On a data directory,
// units of work an earlier run left unfinished are made whole before
// anything is served (or even listened for).
bool OpenStore(const RegionFlags& flags, RegionData& d, monitor::Console& console,
               std::string* why) {
  const monitor::RegionOptions& o = flags.options;
  if (!d.on_pg) {
    auto sqlite =
        std::make_unique<filestore::SqliteFileStore>(o.data_dir, sampledata::DeclaredPaths());
    filestore::Recovery recovery;
    if (Status s = sqlite->Open(&recovery); !s.ok()) {
      *why = s.message();
      return false;
    }
    if (recovery.units > 0) {
      console.Line("region", "unit-of-work log: " + std::to_string(recovery.units) +
                                 " unit(s) of work of the last run written again, " +
                                 std::to_string(recovery.unfinished) + " of them unfinished");
    }
    d.sqlite = sqlite.get();
    OpenEveryDataSet(*sqlite, d.data_sets);
    d.store = std::move(sqlite);
    return true;
  }
  // By default a connection per task that can run at once: the workers and
  // as many spares again for tasks that wait.
  filestore::PgStoreOptions po;
  po.connections = flags.store_connections > 0 ? flags.store_connections : 2 * o.task_threads();
  po.application_name = "quorvane " + o.applid;
  po.paths = sampledata::DeclaredPaths();
  po.say = [&console](const std::string& line) { console.Line("region", line); };
  d.store = std::make_unique<filestore::PgFileStore>(d.pg, po);
  return true;
}

struct Listeners {
  std::unique_ptr<terminal::Server> terminals;
  std::unique_ptr<web::WebServer> web;
};

// Step 3: the listeners opened on the front end. Connections wait in their
// queues until the region serves. False once a refusal has been said.
bool StartListeners(const RegionFlags& flags, monitor::Region& region, net::FrontEnd& front,
                    const RegionData& d, bool console_to_file, Listeners* out) {
  if (!flags.listen.empty()) {
    terminal::ServerOptions so;
    so.listen = flags.listen;
    so.idle_timeout = Millis(flags.idle_seconds);
    so.conversation_idle_timeout = Millis(flags.conversation_idle_seconds);
    out->terminals = std::make_unique<terminal::Server>(so, region, front);
    if (const Status st = out->terminals->Listen(); !st.ok()) {
      Refuse(st.message());
      out->terminals.reset();
      return false;
    }
    if (d.lock.get() >= 0) {
      // The port actually listened on (port 0 picks one).
      filestore::RecordRegionHolder(d.lock.get(), static_cast<long>(::getpid()),
                                    flags.listen.substr(0, flags.listen.rfind(':') + 1) +
                                        std::to_string(out->terminals->port()));
    }
    if (console_to_file && out->terminals->cleartext_off_loopback()) {
      // The console line went to the file; say it where the operator looks too.
      Refuse("warning: listening on " + flags.listen +
             " without TLS: sign-on passwords cross the network in the clear");
    }
  }
  if (!flags.web.empty()) {
    web::WebOptions wo;
    wo.listen = flags.web;
    wo.hosts = flags.site_hosts;
    wo.idle_timeout = Millis(flags.idle_seconds);
    wo.conversation_idle_timeout = Millis(flags.conversation_idle_seconds);
    out->web = std::make_unique<web::WebServer>(wo, region, front);
    if (const Status st = out->web->Listen(); !st.ok()) {
      Refuse(st.message());
      out->web.reset();
      return false;
    }
    if (console_to_file && out->web->cleartext_off_loopback()) {
      Refuse("warning: the web page on " + flags.web +
             " is served without TLS: sign-on passwords cross the network in the clear");
    }
  }
  return true;
}

// Step 4: the first start's data made, then terminals served until SIGINT
// or SIGTERM; SIGHUP reopens the console file. False once a refusal has
// been said.
bool Serve(const RegionFlags& flags, RegionData& d, const Listeners& listeners,
           net::FrontEnd& front, const sigset_t& signals, monitor::Console& console,
           ConsoleFile& log, monitor::Region& region, RegionOperations& ops) {
  const monitor::RegionOptions& o = flags.options;
  std::string why;
  if (!(d.on_pg ? PrepareStore(d.pg, &why) : d.first.Finish(&why))) {
    Refuse(why);
    return false;
  }
  if (d.sqlite && d.first.first_start() &&
      filestore::CheckDataDirectory(o.data_dir, filestore::kStartFullCheckBytes,
                                    std::chrono::seconds(0), &d.data_sets)
          .ok()) {
    OpenEveryDataSet(*d.sqlite, d.data_sets);  // the sample data just made
  }
  // The operators' way in, once the data is there to answer about.
  ops.Attach(&region, &front, d.store.get(),
             RegionPlace{o.data_dir, flags.store, flags.run_dir, o.applid}, d.data_sets);
  if (const Status st = ops.OpenControl(); st.code() == Code::kBusy && d.on_pg) {
    // Regions share a store: this one still serves, without operators.
    console.Line("region", "warning: " + st.message() +
                               "; this region has no control socket (give it an --applid or a "
                               "--run-dir of its own)");
  } else if (!st.ok()) {
    Refuse(st.message());
    return false;
  }
  if (listeners.web) {
    std::printf("Terminal page: %s\n", listeners.web->url().c_str());
    std::fflush(stdout);
  }
  // Terminals that connected meanwhile waited in the listeners' queues.
  front.Serve();
  ops.Serving();
  std::error_code ec;
  if (!d.on_pg && !std::filesystem::exists(o.data_dir + "/USRSEC.db", ec)) {
    console.Line("region", "warning: no user security file USRSEC.db in " + o.data_dir +
                               ": nobody can sign on");
  }
  if (listeners.terminals) {
    PrintConnectCommand(flags.listen, flags.front.tls_cert, listeners.terminals->port());
  }
  console.Line("region", o.applid + " started: data " + d.shown + ", programs " + o.program_dir);
  // Until SIGINT or SIGTERM, the end of a drain or its time running out;
  // SIGHUP reopens the console.
  for (;;) {
    const std::chrono::milliseconds look = ops.NextLook();
    const timespec wait{look.count() / 1000, (look.count() % 1000) * 1000000};
    const int sig = sigtimedwait(&signals, nullptr, &wait);
    if (sig == SIGHUP) {
      ReopenConsole(console, o.console_file, log);
    } else if (sig == SIGINT || sig == SIGTERM) {
      console.Line("region", std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
      break;
    } else if (sig == kDrainedSignal) {
      console.Line("region", "stopping: drained, no terminal is left");
      break;
    } else if (std::string over; ops.DrainOver(&over)) {
      console.Line("region", "stopping: " + over);
      break;
    }
  }
  return true;
}

int RunRegion(RegionFlags& flags) {
  monitor::RegionOptions& o = flags.options;
  // A closed pipe on standard output (`quorvane region | tee log`, then
  // Ctrl-C) must not end the region before its clean stop: the write fails
  // and the region goes on.
  ::signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();
  if (!CheckSettings(flags)) return 1;

  ConsoleFile log;
  if (!o.console_file.empty()) {
    std::string why;
    log = OpenConsoleFile(o.console_file, &why);
    if (!log) {
      Refuse(why);
      return 1;
    }
  }
  monitor::Console console(log.get());
  WarnOfACommandLinePassword(flags, console);

  // On PostgreSQL, regions share the store: its holds are the database's.
  RegionData data(flags.store.empty() ? o.data_dir : std::string());
  data.on_pg = !flags.store.empty();
  if (std::string why; !LocateData(flags, data, &why)) {
    Refuse(why);
    return 1;
  }
  // What would make every sign-on fail is said at start, not at the first key.
  std::error_code ec;
  if (!std::filesystem::exists(o.program_dir + "/KOLGN00R.so", ec)) {
    console.Line("region", "warning: no sign-on program KOLGN00R.so in " + o.program_dir);
  }

  // Signals are taken synchronously in Serve, so block them before any
  // thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, kDrainedSignal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Health is answered from the start: not ready while starting.
  RegionOperations ops;
  if (!flags.metrics.empty()) {
    if (std::string why; !ops.OpenMetrics(flags.metrics, &why)) {
      Refuse(why);
      return 1;
    }
    const std::string at =
        flags.metrics.substr(0, flags.metrics.rfind(':') + 1) + std::to_string(ops.metrics_port());
    console.Line("metrics", "serving /metrics, /healthz and /readyz on http://" + at + "/");
  }

  if (std::string why; !OpenStore(flags, data, console, &why)) {
    Refuse(why);
    return 1;
  }
  bool served = false;
  {
    monitor::Region region(o, *data.store, console);
    InstallTransactions(region);
    // Both listeners run on one front end: one budget, and its lanes run
    // their terminals' tasks, as many threads as the region's workers.
    net::FrontEndOptions fo = flags.front;
    fo.io_threads = region.task_threads();
    net::FrontEnd front(fo, console);
    Listeners listeners;
    served = StartListeners(flags, region, front, data, log != nullptr, &listeners) &&
             Serve(flags, data, listeners, front, signals, console, log, region, ops);
    // Nothing more is asked of the region; its terminals go (each
    // disconnected) and running tasks still complete.
    ops.Close();
    front.Stop();
  }
  if (served) console.Line("region", o.applid + " stopped");
  return served ? 0 : 1;
}

}  // namespace

void AddRegionCommand(CLI::App& app, int* exit_status) {
  auto flags = std::make_shared<RegionFlags>();
  monitor::RegionOptions& o = flags->options;
  CLI::App* cmd = app.add_subcommand("region", "Run a region: terminals, transactions, data sets");
  cmd->add_option("--data", o.data_dir,
                  "Directory of the data sets (<NAME>.db); created with sample data on first "
                  "start")
      ->envname("QUORVANE_DATA")
      ->capture_default_str();
  cmd->add_option("--store", flags->store,
                  "PostgreSQL URI of a store that several regions share (postgresql://...; "
                  "schema=NAME picks the schema, default quorvane); created with sample data on "
                  "first start; replaces --data")
      ->envname("QUORVANE_STORE");
  cmd->add_option("--store-connections", flags->store_connections,
                  "On --store: connections to PostgreSQL the region keeps at most; a unit of "
                  "work beyond that waits for one (0: two per worker thread, see --workers)")
      ->envname("QUORVANE_STORE_CONNECTIONS")
      ->check(CLI::Range(0, 1024))
      ->capture_default_str();
  cmd->add_option("--programs", o.program_dir,
                  "Directory of the program modules (default: where the build or the install "
                  "put them)")
      ->envname("QUORVANE_PROGRAMS");
  cmd->add_option("--library-dir", o.library_dir,
                  "Directory of the called subprograms programs load by name (lib<NAME>.so, the "
                  "date service libKUCALV0R.so); default: ../lib beside the executable, then the "
                  "system's library search path")
      ->envname("QUORVANE_LIB_DIR");
  cmd->add_option("--applid", o.applid, "Application id of the region (ASSIGN APPLID)")
      ->envname("QUORVANE_APPLID")
      ->capture_default_str();
  cmd->add_option("--sysid", o.sysid, "System id of the region (ASSIGN SYSID)")
      ->envname("QUORVANE_SYSID")
      ->capture_default_str();
  cmd->add_option("--hold-wait", flags->hold_wait_seconds,
                  "Seconds a task waits for a record another task holds before it ends "
                  "abnormally (AKCS)")
      ->envname("QUORVANE_HOLD_WAIT")
      ->capture_default_str();
  cmd->add_option("--store-wait", flags->store_wait_seconds,
                  "On --store: seconds a task waits for the database to answer again (a "
                  "restart, a failover) before it ends abnormally (AFCU), 0 to 3600")
      ->envname("QUORVANE_STORE_WAIT")
      ->capture_default_str();
  cmd->add_option(
         "--workers", o.workers,
         "Threads running tasks at once (0: " + std::to_string(monitor::kDefaultWorkers) +
             "): the listeners' threads, as many, run their terminals' tasks, TN3270 and web "
             "alike; a task waiting for a record or its commit gets a spare")
      ->envname("QUORVANE_WORKERS")
      ->check(CLI::Range(0, 1024))
      ->capture_default_str();
  cmd->add_option("--console", o.console_file,
                  "Append the console log to this file (default: standard error)")
      ->envname("QUORVANE_CONSOLE");
  cmd->add_option("--listen", flags->listen, "TN3270 listener address HOST:PORT (empty: none)")
      ->envname("QUORVANE_LISTEN")
      ->capture_default_str();
  cmd->add_option("--web", flags->web,
                  "Web terminal page and its WebSocket on HOST:PORT, e.g. 127.0.0.1:8080 "
                  "(empty: none)")
      ->envname("QUORVANE_WEB");
  cmd->add_option("--web-hosts", flags->web_hosts,
                  "Further names the page is reached by, HOST[:PORT] comma-separated (a proxy "
                  "in front of the region: terminals.example.com,10.0.0.5:8080; empty: none)")
      ->envname("QUORVANE_WEB_HOSTS");
  cmd->add_option("--tls-cert", flags->front.tls_cert,
                  "PEM certificate: serve TLS on the listener and HTTPS on --web")
      ->envname("QUORVANE_TLS_CERT");
  cmd->add_option("--tls-key", flags->front.tls_key, "PEM private key for --tls-cert")
      ->envname("QUORVANE_TLS_KEY");
  cmd->add_option("--max-terminals", flags->front.max_connections,
                  "Terminals served at once, TN3270 and web together (0: what the descriptor "
                  "limit leaves room for)")
      ->envname("QUORVANE_MAX_TERMINALS")
      ->check(CLI::Range(0, 1 << 20))
      ->capture_default_str();
  cmd->add_option("--max-per-address", flags->front.max_per_address,
                  "Terminals served at once from one client address, TN3270 and web together "
                  "(0: no limit of its own)")
      ->envname("QUORVANE_MAX_PER_ADDRESS")
      ->check(CLI::Range(0, 1 << 20))
      ->capture_default_str();
  cmd->add_option("--proxy-from", flags->proxy_from,
                  "Proxies (addresses, CIDR blocks; comma-separated) whose connections open "
                  "with a PROXY header, v1 or v2, naming the terminal's own address (empty: "
                  "none; a header from anywhere else is not read)")
      ->envname("QUORVANE_PROXY_FROM");
  cmd->add_option("--idle-timeout", flags->idle_seconds,
                  "Seconds a terminal outside a conversation (at the sign-on) may go without a "
                  "key before it is dropped")
      ->envname("QUORVANE_IDLE_TIMEOUT")
      ->capture_default_str();
  cmd->add_option("--metrics", flags->metrics,
                  "Serve figures (/metrics, Prometheus text format) and health (/healthz, "
                  "/readyz) on HOST:PORT, e.g. 127.0.0.1:9464 (empty: none)")
      ->envname("QUORVANE_METRICS");
  cmd->add_option("--run-dir", flags->run_dir,
                  "On --store: the directory of the control socket, <APPLID>.sock (default "
                  "$XDG_RUNTIME_DIR/quorvane, else /tmp/quorvane-UID)")
      ->envname("QUORVANE_RUN_DIR");
  cmd->add_option("--conversation-idle-timeout", flags->conversation_idle_seconds,
                  "Seconds a terminal in a conversation (signed on) may go without a key before "
                  "it is dropped")
      ->envname("QUORVANE_CONVERSATION_IDLE_TIMEOUT")
      ->capture_default_str();
  cmd->footer(
      "\nExamples:\n"
      "  quorvane region\n"
      "      ./quorvane-data (made with sample data on first start), terminals on 127.0.0.1:3270\n"
      "  quorvane region --data /srv/quorvane --listen 0.0.0.0:3270 --tls-cert cert.pem "
      "--tls-key key.pem\n"
      "      terminals from other machines, over TLS\n"
      "  quorvane region --store postgresql://quorvane@db.example/cards\n"
      "      data sets in PostgreSQL, shared with the other regions on that store\n"
      "Stops on SIGINT (Ctrl-C) or SIGTERM, or once drained (quorvane region drain).");
  cmd->callback([cmd, flags, exit_status] {
    // `quorvane region drain` runs its own callback.
    for (const CLI::App* sub : cmd->get_subcommands()) {
      if (sub->parsed()) return;
    }
    *exit_status = RunRegion(*flags);
  });
}

}  // namespace quorvane::cli
