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

#include "app/platform/base/listen_address.h"
#include "app/platform/base/status.h"
#include "app/platform/cli/commands.h"
#include "app/platform/cli/first_start.h"
#include "app/platform/cli/first_start_pg.h"
#include "app/platform/cli/transactions.h"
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
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = ErrnoStatus(Code::kNoAccess, {"cannot open ", path}).message();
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

// The console file, appended to; one the region creates is its owner's only,
// like the data sets. Null with errno set when it cannot be opened.
std::FILE* OpenConsoleFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "a");
  if (!f) {
    const int e = errno;
    ::close(fd);
    errno = e;
  }
  return f;
}

// SIGHUP: the console file is opened again by its name, so that a log
// rotation that moved it away gets a new one. When that fails the lines go
// on to the file open until now.
void ReopenConsole(monitor::Console& console, const std::string& path, std::FILE** log) {
  if (!*log) {
    console.Line("region", "SIGHUP: no console file to reopen (the console is standard error)");
    return;
  }
  std::FILE* fresh = OpenConsoleFile(path);
  if (!fresh) {
    console.Line(
        "region",
        "SIGHUP: " + ErrnoStatus(Code::kNoAccess, {"cannot reopen console file ", path}).message() +
            "; the console stays on the file open before");
    return;
  }
  std::fclose(console.SwapOutput(fresh));
  *log = fresh;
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
  std::string store;  // a PostgreSQL URI; empty: the data directory
  double hold_wait_seconds = 10;
  // The listeners: TN3270 on `listen`, the web page on `web` (empty: none),
  // both on one front end with its TLS files and its one budget
  // (max_connections 0: what the descriptor limit leaves room for).
  std::string listen = "127.0.0.1:3270";
  std::string web;
  net::FrontEndOptions front;
  double idle_seconds = 300;
  double conversation_idle_seconds = 1800;
};

std::chrono::milliseconds Millis(double seconds) {
  return std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

int RunRegion(RegionFlags& flags) {
  monitor::RegionOptions& o = flags.options;
  net::FrontEndOptions& fo = flags.front;
  RaiseDescriptorLimit();
  if (o.program_dir.empty()) o.program_dir = DefaultProgramDir();
  if (o.applid.empty() || o.applid.size() > 8 || o.sysid.empty() || o.sysid.size() > 8) {
    std::fprintf(stderr, "quorvane region: --applid and --sysid take 1 to 8 characters\n");
    return 1;
  }
  // A hold is waited for, never refused at once: a zero wait would end every
  // task that meets a record another task holds, if only for its commit.
  if (!(flags.hold_wait_seconds >= 1) || flags.hold_wait_seconds > 3600) {
    std::fprintf(stderr, "quorvane region: --hold-wait takes 1 to 3600 seconds\n");
    return 1;
  }
  o.hold_wait = Millis(flags.hold_wait_seconds);
  for (double idle : {flags.idle_seconds, flags.conversation_idle_seconds}) {
    if (!(idle >= 1) || idle > 7 * 24 * 3600) {
      std::fprintf(stderr,
                   "quorvane region: --idle-timeout and --conversation-idle-timeout take 1 to "
                   "604800 seconds\n");
      return 1;
    }
  }
  if (!flags.listen.empty() && !ParseListenAddress(flags.listen)) {
    std::fprintf(stderr, "quorvane region: --listen takes HOST:PORT, not '%s'\n",
                 flags.listen.c_str());
    return 1;
  }
  if (fo.tls_cert.empty() != fo.tls_key.empty()) {
    std::fprintf(stderr, "quorvane region: --tls-cert and --tls-key go together\n");
    return 1;
  }
  for (const std::string* f : {&fo.tls_cert, &fo.tls_key}) {
    if (!f->empty() && ::access(f->c_str(), R_OK) != 0) {
      std::fprintf(stderr, "quorvane region: %s\n",
                   ErrnoStatus(Code::kNoAccess, {"cannot read ", *f}).message().c_str());
      return 1;
    }
  }
  if (!flags.web.empty() && !ParseListenAddress(flags.web)) {
    std::fprintf(stderr, "quorvane region: --web takes HOST:PORT, not '%s'\n", flags.web.c_str());
    return 1;
  }
  if (flags.listen.empty() && flags.web.empty() && !fo.tls_cert.empty()) {
    std::fprintf(stderr, "quorvane region: --tls-cert needs a listener (--listen or --web)\n");
    return 1;
  }

  std::FILE* log = nullptr;
  if (!o.console_file.empty()) {
    log = OpenConsoleFile(o.console_file);
    if (!log) {
      std::fprintf(stderr, "quorvane region: %s\n",
                   ErrnoStatus(Code::kNoAccess, {"cannot open console file ", o.console_file})
                       .message()
                       .c_str());
      return 1;
    }
  }
  monitor::Console console(log);

  // A first start makes the data directory here and its data only once the
  // listener is open: a start that cannot listen leaves nothing behind.
  std::string why;
  int lock_fd = -1;
  // On PostgreSQL, regions share the store: its holds are the database's.
  filestore::PgLocation pg;
  const bool on_pg = !flags.store.empty();
  FirstStart first(on_pg ? std::string() : o.data_dir);
  if (on_pg) {
    Status st = filestore::ParsePgUri(flags.store, &pg);
    if (st.ok() && !pg.dataset.empty()) {
      st = Status(Code::kInvalid, pg.shown + ": a region's store names no data set");
    }
    if (!st.ok()) {
      std::fprintf(stderr, "quorvane region: %s\n", st.message().c_str());
      if (log) std::fclose(log);
      return 1;
    }
  } else if (!first.Begin(&why) || !LockDataDirectory(o.data_dir, flags.listen, &lock_fd, &why)) {
    std::fprintf(stderr, "quorvane region: %s\n", why.c_str());
    if (log) std::fclose(log);
    return 1;
  }
  std::vector<std::string> data_sets;
  if (!on_pg) {
    // A damaged data set is refused here, not met by every task that uses it.
    if (Status s = filestore::CheckDataDirectory(o.data_dir, filestore::kStartFullCheckBytes,
                                                 std::chrono::seconds(10), &data_sets);
        !s.ok()) {
      std::fprintf(stderr, "quorvane region: %s\n", s.message().c_str());
      if (log) std::fclose(log);
      ::close(lock_fd);
      return 1;
    }
  }
  // What would make every sign-on fail is said at start, not at the first key.
  std::error_code ec;
  if (!std::filesystem::exists(o.program_dir + "/KOLGN00R.so", ec)) {
    console.Line("region", "warning: no sign-on program KOLGN00R.so in " + o.program_dir);
  }

  // Signals are taken synchronously below, so block them before any thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::unique_ptr<filestore::FileStore> store;
  filestore::SqliteFileStore* sqlite_store = nullptr;
  if (flags.store.empty()) {
    auto sqlite = std::make_unique<filestore::SqliteFileStore>(o.data_dir);
    sqlite_store = sqlite.get();
    // Units of work an earlier run left unfinished are made whole before
    // anything is served (or even listened for).
    filestore::Recovery recovery;
    if (Status s = sqlite->Open(&recovery); !s.ok()) {
      std::fprintf(stderr, "quorvane region: %s\n", s.message().c_str());
      if (log) std::fclose(log);
      ::close(lock_fd);
      return 1;
    }
    if (recovery.units > 0) {
      console.Line("region", "unit-of-work log: " + std::to_string(recovery.units) +
                                 " unit(s) of work of the last run written again, " +
                                 std::to_string(recovery.unfinished) + " of them unfinished");
    }
    OpenEveryDataSet(*sqlite, data_sets);
    store = std::move(sqlite);
  } else {
    // A connection per task that can run at once: the workers and as many
    // spares again for tasks that wait.
    filestore::PgStoreOptions po;
    po.connections = 2 * o.task_threads();
    po.application_name = "quorvane " + o.applid;
    store = std::make_unique<filestore::PgFileStore>(pg, po);
  }
  const std::string data = flags.store.empty() ? o.data_dir : pg.shown;
  int status = 0;
  {
    monitor::Region region(o, *store, console);
    InstallTransactions(region);
    // Both listeners run on one front end: one budget, and its lanes run
    // their terminals' tasks, as many threads as the region's workers.
    fo.io_threads = region.task_threads();
    net::FrontEnd front(fo, console);
    std::unique_ptr<terminal::Server> server;
    std::unique_ptr<web::WebServer> web_server;
    // Connections wait in the listeners' queues until the first start's
    // data is made: a start that cannot listen leaves nothing behind.
    if (!flags.listen.empty()) {
      terminal::ServerOptions so;
      so.listen = flags.listen;
      so.idle_timeout = Millis(flags.idle_seconds);
      so.conversation_idle_timeout = Millis(flags.conversation_idle_seconds);
      server = std::make_unique<terminal::Server>(so, region, front);
      const Status st = server->Listen();
      if (st.ok() && lock_fd >= 0) {
        // The port actually listened on (port 0 picks one).
        filestore::RecordRegionHolder(
            lock_fd, static_cast<long>(::getpid()),
            flags.listen.substr(0, flags.listen.rfind(':') + 1) + std::to_string(server->port()));
      }
      if (!st.ok()) {
        std::fprintf(stderr, "quorvane region: %s\n", st.message().c_str());
        server.reset();
        status = 1;
      } else if (log && server->cleartext_off_loopback()) {
        // The console line went to the file; say it where the operator looks too.
        std::fprintf(stderr,
                     "quorvane region: warning: listening on %s without TLS: sign-on passwords "
                     "cross the network in the clear\n",
                     flags.listen.c_str());
      }
    }
    if (status == 0 && !flags.web.empty()) {
      web::WebOptions wo;
      wo.listen = flags.web;
      wo.idle_timeout = Millis(flags.idle_seconds);
      wo.conversation_idle_timeout = Millis(flags.conversation_idle_seconds);
      web_server = std::make_unique<web::WebServer>(wo, region, front);
      const Status st = web_server->Listen();
      if (!st.ok()) {
        std::fprintf(stderr, "quorvane region: %s\n", st.message().c_str());
        web_server.reset();
        status = 1;
      } else if (log && web_server->cleartext_off_loopback()) {
        std::fprintf(stderr,
                     "quorvane region: warning: the web page on %s is served without TLS: "
                     "sign-on passwords cross the network in the clear\n",
                     flags.web.c_str());
      }
    }
    if (status == 0 && !(on_pg ? PrepareStore(pg, &why) : first.Finish(&why))) {
      std::fprintf(stderr, "quorvane region: %s\n", why.c_str());
      status = 1;
    }
    if (status == 0 && sqlite_store && first.first_start() &&
        filestore::CheckDataDirectory(o.data_dir, filestore::kStartFullCheckBytes,
                                      std::chrono::seconds(0), &data_sets)
            .ok()) {
      OpenEveryDataSet(*sqlite_store, data_sets);  // the sample data just made
    }
    if (status == 0) {
      if (web_server) {
        std::printf("Terminal page: %s\n", web_server->url().c_str());
        std::fflush(stdout);
      }
      // Terminals that connected meanwhile waited in the listeners' queues.
      front.Serve();
      if (!on_pg && !std::filesystem::exists(o.data_dir + "/USRSEC.db", ec)) {
        console.Line("region", "warning: no user security file USRSEC.db in " + o.data_dir +
                                   ": nobody can sign on");
      }
      if (server) PrintConnectCommand(flags.listen, fo.tls_cert, server->port());
      console.Line("region", o.applid + " started: data " + data + ", programs " + o.program_dir);
      int sig = 0;
      while (sigwait(&signals, &sig) == 0 && sig == SIGHUP) {
        ReopenConsole(console, o.console_file, &log);
      }
      console.Line("region", std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
    }
    // Terminals go first (each disconnected); running tasks still complete.
    front.Stop();
  }
  if (status == 0) console.Line("region", o.applid + " stopped");
  if (log) std::fclose(log);
  if (lock_fd >= 0) ::close(lock_fd);
  return status;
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
  cmd->add_option("--programs", o.program_dir,
                  "Directory of the program modules (default: where the build or the install "
                  "put them)")
      ->envname("QUORVANE_PROGRAMS");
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
  cmd->add_option("--idle-timeout", flags->idle_seconds,
                  "Seconds a terminal outside a conversation (at the sign-on) may go without a "
                  "key before it is dropped")
      ->envname("QUORVANE_IDLE_TIMEOUT")
      ->capture_default_str();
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
      "Stops on SIGINT (Ctrl-C) or SIGTERM.");
  cmd->callback([flags, exit_status] { *exit_status = RunRegion(*flags); });
}

}  // namespace quorvane::cli
