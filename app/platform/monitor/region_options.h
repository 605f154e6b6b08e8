// Settings of a region, one documented default per field. Built in main
// (flags, then environment variables, then these defaults) and passed down;
// nothing deeper reads the environment.
#pragma once

#include <chrono>
#include <string>

namespace quorvane::monitor {

struct RegionOptions {
  // Directory of the data sets, one <DATASET>.db per data set.
  std::string data_dir = "quorvane-data";
  // Directory of the program modules (<PROGRAM>.so). Empty: next to the
  // executable, where the build and the install put them.
  std::string program_dir;
  // ASSIGN APPLID and ASSIGN SYSID answers, at most 8 characters each.
  std::string applid = "QUORVANE";
  std::string sysid = "QRV1";
  // How long a task waits for a record another task holds before it ends
  // abnormally (AKCS).
  std::chrono::milliseconds hold_wait{10000};
  // Worker threads that run tasks (0: 4). A task waiting for a record hold or
  // for its commit gets a spare thread meanwhile.
  int workers = 0;
  // Console log: empty for standard error, else a file appended to.
  std::string console_file;

  // Terminal server.
  std::string listen = "127.0.0.1:3270";  // HOST:PORT; empty: no listener
  std::string tls_cert;                   // PEM files; both set: TLS on the listener
  std::string tls_key;
};

}  // namespace quorvane::monitor
