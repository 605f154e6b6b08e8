// What a running region offers its operators besides its terminals: the
// control socket (operator.h answers it), the drain, and the metrics and
// health endpoint with its readiness (the store answers, the listeners are
// open and the region is neither starting nor draining).
//
//   RegionOperations ops;
//   ops.OpenMetrics(address, &why);   // early: /readyz says "starting"
//   ... the region, its store and listeners ...
//   ops.Attach(region, front, store, place, data sets);
//   ops.OpenControl(&why);
//   ops.Serving();                    // ready from now on
//   ... ops.DrainOver(&why) in the signal loop ...
//
// Thread-safety: the endpoint and the socket call in on their own threads;
// the rest is called from the region command's thread.
#pragma once

#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX sigset_t

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "app/cli/control_place.h"
#include "app/platform/base/mutex.h"
#include "app/platform/base/status.h"
#include "app/platform/control/control_socket.h"
#include "app/platform/control/metrics_endpoint.h"

namespace quorvane::monitor {
class Region;
}  // namespace quorvane::monitor
namespace quorvane::net {
class FrontEnd;
}  // namespace quorvane::net
namespace quorvane::filestore {
class FileStore;
class PgFileStore;
}  // namespace quorvane::filestore

namespace quorvane::cli {

// The signal a finished drain raises for the region command's signal loop.
inline constexpr int kDrainedSignal = SIGUSR1;

class RegionOperations {
 public:
  RegionOperations() = default;
  ~RegionOperations();  // closes the socket and the endpoint
  RegionOperations(const RegionOperations&) = delete;
  RegionOperations& operator=(const RegionOperations&) = delete;

  // Serves /metrics, /healthz and /readyz on `address`. False, with *why.
  bool OpenMetrics(const std::string& address, std::string* why);
  int metrics_port() const { return metrics_.port(); }

  // REQUIRES: `store` is a PgFileStore when place.store names one.
  void Attach(monitor::Region* region, net::FrontEnd* front, filestore::FileStore* store,
              RegionPlace place, std::vector<std::string> open_data_sets);
  // The control socket at ControlSocketPath(place). kBusy when another
  // region answers there already (on a shared store, one with the same
  // application id and run directory).
  Status OpenControl();
  // The listeners accept: ready unless draining or the store is down.
  void Serving() { serving_ = true; }
  // Before the region goes: nothing more is asked of it.
  void Close();

  // Whether a drain with a timeout ran out of time; *why for the console.
  bool DrainOver(std::string* why);
  // How long the signal loop may wait before it looks at DrainOver again.
  std::chrono::milliseconds NextLook() const;

 private:
  std::string Drain(long timeout_seconds);
  control::HttpAnswer Http(const std::string& path);
  // Empty when ready, else why not.
  std::string NotReady();
  // The PostgreSQL store's own series for /metrics; empty on a data directory.
  std::string StoreFigures() const;

  control::MetricsEndpoint metrics_;
  control::ControlSocket control_;
  std::atomic<monitor::Region*> region_{nullptr};
  net::FrontEnd* front_ = nullptr;
  filestore::FileStore* store_ = nullptr;
  // The store, when it is PostgreSQL: its figures of waits and lost commits.
  std::atomic<const filestore::PgFileStore*> pg_store_{nullptr};
  RegionPlace place_;
  std::vector<std::string> open_data_sets_;
  std::atomic<bool> serving_{false};
  std::atomic<bool> draining_{false};
  // Milliseconds since the steady clock's epoch when a drain's time runs
  // out; 0: no such limit.
  std::atomic<long long> drain_deadline_{0};
};

}  // namespace quorvane::cli
