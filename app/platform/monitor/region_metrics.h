// The figures a region keeps in its metrics registry (base/metrics.h), each
// named here once: tasks by transaction and by how they ended with their
// time, interactions and connected terminals by listener, sign-ons, hold
// waits, commits with their time, full disks and lost store connections.
//
// Thread-safety: the series are updated from any thread; the For* lookups
// take the registry's lock and are called where a transaction is installed
// or a terminal connects, not per interaction.
#pragma once

#include <array>
#include <string_view>

#include "app/platform/base/metrics.h"
#include "app/platform/monitor/abend_codes.h"

namespace quorvane::monitor {

// Series of one transaction.
struct TransactionMetrics {
  Histogram* seconds = nullptr;
  Counter* normal = nullptr;
  std::array<Counter*, std::size(abend::kAll)> abends{};  // in the order of abend::kAll
  Counter* other = nullptr;                               // a code not in the table
  // The counter of a task that ended with `abend_code` (empty: normally).
  Counter& Ended(std::string_view abend_code) const;
};

// Series of one listener ("tn3270", "web", ...).
struct ListenerMetrics {
  Counter* interactions = nullptr;
  Gauge* connected = nullptr;
};

class RegionMetrics {
 public:
  explicit RegionMetrics(MetricsRegistry& registry);

  MetricsRegistry& registry() { return registry_; }
  TransactionMetrics ForTransaction(std::string_view transid);
  ListenerMetrics ForListener(std::string_view listener);

  Counter& signons_succeeded;
  Counter& signons_failed;
  Counter& hold_waits;          // a task began to wait for a record another task holds
  Counter& hold_wait_timeouts;  // ... and the wait ran out (AKCS)
  Counter& commits;
  Histogram& commit_seconds;
  Counter& disk_full;     // a change that found the disk full
  Counter& store_errors;  // a task that lost its store connection
  Counter& task_reruns;   // a task run again after its store session was lost

 private:
  MetricsRegistry& registry_;
};

}  // namespace quorvane::monitor
