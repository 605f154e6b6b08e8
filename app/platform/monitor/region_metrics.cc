/*
 * Binds a region's figures to series in its metrics registry, so that counting later goes through
 * a reference or pointer instead of a lookup by name. Region-wide series are fetched once at
 * construction, those of a transaction or listener on request; Ended then picks among a
 * transaction's counters by abend code.
 */
#include "app/platform/monitor/region_metrics.h"

#include <string>

namespace quorvane::monitor {

Counter& TransactionMetrics::Ended(std::string_view abend_code) const {
  if (abend_code.empty()) return *normal;
  // Relies on ForTransaction having filled the slots in the order of kAll: a match at index 2
  // returns abends[2].
  for (std::size_t i = 0; i < abends.size(); ++i) {
    if (abend_code == abend::kAll[i]) return *abends[i];
  }
  // Codes outside the table share one series, so unexpected codes cannot multiply the label
  // values.
  return *other;
}

// The initialisers read the parameter r because registry_ is declared last and is still unbound
// while they run.
RegionMetrics::RegionMetrics(MetricsRegistry& r)
    : signons_succeeded(
          r.GetCounter("quorvane_signons_total", "Sign-ons, by result", {{"result", "succeeded"}})),
      signons_failed(
          r.GetCounter("quorvane_signons_total", "Sign-ons, by result", {{"result", "failed"}})),
      hold_waits(r.GetCounter("quorvane_hold_waits_total",
                              "Waits of a task for a record another task held")),
      hold_wait_timeouts(r.GetCounter("quorvane_hold_wait_timeouts_total",
                                      "Hold waits that ran out (abend AKCS)")),
      commits(r.GetCounter("quorvane_commits_total", "Units of work committed or tried")),
      commit_seconds(r.GetHistogram("quorvane_commit_seconds", "Time of a unit of work's commit")),
      disk_full(
          r.GetCounter("quorvane_disk_full_events_total", "File changes that found the disk full")),
      store_errors(r.GetCounter("quorvane_store_connection_errors_total",
                                "Tasks that lost their connection to the store")),
      task_reruns(r.GetCounter("quorvane_task_reruns_total",
                               "Tasks run again, unseen, after their store session was lost "
                               "before the commit")),
      registry_(r) {}

TransactionMetrics RegionMetrics::ForTransaction(std::string_view transid) {
  constexpr char kTasks[] = "quorvane_tasks_total";
  constexpr char kTasksHelp[] = "Tasks by transaction and by end: normal or the abend code";
  const std::string id(transid);
  TransactionMetrics m;
  m.seconds = &registry_.GetHistogram("quorvane_task_seconds", "Time of a task, by transaction",
                                      {{"transaction", id}});
  // All ends share one metric name and differ in the end label, so their sum is the transaction's
  // task count.
  m.normal = &registry_.GetCounter(kTasks, kTasksHelp, {{"transaction", id}, {"end", "normal"}});
  for (std::size_t i = 0; i < m.abends.size(); ++i) {
    m.abends[i] =
        &registry_.GetCounter(kTasks, kTasksHelp, {{"transaction", id}, {"end", abend::kAll[i]}});
  }
  m.other = &registry_.GetCounter(kTasks, kTasksHelp, {{"transaction", id}, {"end", "other"}});
  return m;
}

ListenerMetrics RegionMetrics::ForListener(std::string_view listener) {
  const std::string name(listener);
  // Filled by position, so the order must stay that of ListenerMetrics' fields.
  return {&registry_.GetCounter("quorvane_interactions_total",
                                "Attention keys from terminals, by listener", {{"listener", name}}),
          &registry_.GetGauge("quorvane_terminals_connected", "Terminals connected, by listener",
                              {{"listener", name}})};
}

}  // namespace quorvane::monitor
