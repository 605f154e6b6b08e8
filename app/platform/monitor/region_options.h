// Settings of a region, one documented default per field. Built in main
// (flags, then environment variables, then these defaults) and passed down;
// nothing deeper reads the environment.
#pragma once

#include <chrono>
#include <string>

namespace quorvane::monitor {

// How failed sign-ons slow the answers to their client address.
struct SignonGuardOptions {
  // Failures in a row from one address that are answered at once.
  long free_failures = 5;
  // A run of failures ends when the next one comes later than this.
  std::chrono::milliseconds window{std::chrono::minutes(1)};
  // The wait after the first failure beyond the free ones; it doubles with
  // each further one, up to max_delay. Zero: nothing waits.
  std::chrono::milliseconds first_delay{250};
  std::chrono::milliseconds max_delay{8000};
};

// Worker threads of a region whose options leave them unset. Few threads keep
// waking them cheap; a task that waits for a record hold or for its commit
// gets a spare thread, so waiting never stalls other terminals.
inline constexpr int kDefaultWorkers = 4;

struct RegionOptions {
  // Directory of the data sets, one <DATASET>.db per data set.
  std::string data_dir = "quorvane-data";
  // Directory of the program modules (<PROGRAM>.so). Empty: next to the
  // executable, where the build and the install put them.
  std::string program_dir;
  // Directory of the called subprograms a program loads by name
  // (lib<NAME>.so). Empty: ../lib beside the executable, then the system's
  // library search path (subprogram_library.h).
  std::string library_dir;
  // ASSIGN APPLID and ASSIGN SYSID answers, at most 8 characters each.
  std::string applid = "QUORVANE";
  std::string sysid = "QRV1";
  // How long a task waits for a record another task holds before it ends
  // abnormally (AKCS).
  std::chrono::milliseconds hold_wait{10000};
  // How long a task waits for a store that does not answer (a database
  // restart, a failover with no primary yet), and for the outcome of a
  // commit whose answer was lost, before it ends abnormally (AFCU, AFCR).
  std::chrono::milliseconds store_wait{30000};
  // Worker threads that run tasks (0: kDefaultWorkers). A task waiting for a
  // record hold or for its commit gets a spare thread meanwhile.
  int workers = 0;
  int task_threads() const { return workers > 0 ? workers : kDefaultWorkers; }
  // Console log: empty for standard error, else a file appended to.
  std::string console_file;
  SignonGuardOptions signon_guard;
};

}  // namespace quorvane::monitor
