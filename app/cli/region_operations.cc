/*
 * Serves a running region's operators over a control socket and an HTTP endpoint, and carries a
 * drain from request to deadline. Attach hands over the region, its store and its place, and
 * publishes region_ last because the readiness check tests that pointer first. A drain request
 * sets draining_ and perhaps a deadline, which the signal loop polls through NextLook and
 * DrainOver while readiness answers "draining". The flags, the deadline and the region and
 * PostgreSQL store pointers are atomic because several threads use them.
 */
#include "app/cli/region_operations.h"

#include <unistd.h>

#include <memory>

#include "app/cli/operator.h"
#include "app/platform/base/metrics.h"
#include "app/platform/filestore/pg_connection.h"
#include "app/platform/filestore/pg_store.h"
#include "app/platform/monitor/region.h"
#include "app/platform/net/front_end.h"

namespace quorvane::cli {
namespace {

// A steady clock keeps a drain deadline in place when the wall clock is changed.
long long SteadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

RegionOperations::~RegionOperations() { Close(); }

// The socket closes before region_ is cleared because Drain dereferences that pointer without a
// null check. The region is only borrowed, so it is not deleted here.
void RegionOperations::Close() {
  control_.Close();
  metrics_.Close();
  region_ = nullptr;
}

bool RegionOperations::OpenMetrics(const std::string& address, std::string* why) {
  // The callback holds this object's address. It may run before Attach, so Http copes with a null
  // region_.
  const Status s = metrics_.Open(address, [this](const std::string& path) { return Http(path); });
  *why = s.message();
  return s.ok();
}

void RegionOperations::Attach(monitor::Region* region, net::FrontEnd* front,
                              filestore::FileStore* store, RegionPlace place,
                              std::vector<std::string> open_data_sets) {
  front_ = front;
  store_ = store;
  // The cast is unchecked and relies on a non-empty place.store. It must come before the move
  // below empties place.
  if (!place.store.empty()) pg_store_ = static_cast<const filestore::PgFileStore*>(store);
  place_ = std::move(place);
  open_data_sets_ = std::move(open_data_sets);
  // Set last, so a thread that sees the region here also sees the finished place_.
  region_ = region;
}

Status RegionOperations::OpenControl() {
  if (!place_.store.empty()) {
    const std::string dir = place_.run_dir.empty() ? DefaultRunDir() : place_.run_dir;
    if (std::string why; !PrepareRunDir(dir, &why)) return Status(Code::kNoAccess, why);
  }
  RegionOperatorContext context;
  context.region = region_;
  context.store = store_;
  context.place = place_;
  context.open_data_sets = open_data_sets_;
  context.drain = [this](long timeout) { return Drain(timeout); };
  // A data directory's lock keeps it to one region already.
  return control_.Open(
      ControlSocketPath(place_),
      [context](const std::vector<std::string>& words) {
        // The context is captured by value, so requests keep using the place and data sets as they
        // stood when the socket opened.
        return HandleOperatorRequest(context, words);
      },
      !place_.store.empty());
}

std::string RegionOperations::Drain(long timeout_seconds) {
  monitor::Region* region = region_;
  // The exchange gives false to one caller only, so simultaneous requests still start a single
  // drain.
  const bool again = draining_.exchange(true);
  // A repeated request with a positive timeout replaces the deadline; zero or less keeps the
  // earlier one. At 5000 ms, a timeout of 30 gives 35000.
  if (timeout_seconds > 0) drain_deadline_ = SteadyMillis() + timeout_seconds * 1000;
  const std::size_t terminals = region->Terminals().size();
  if (!again) {
    front_->Drain();
    // The signal loop stops the region once the last terminal has gone.
    region->Drain([] { ::kill(::getpid(), kDrainedSignal); });
  }
  return std::string(again ? "draining already: " : "draining: ") + std::to_string(terminals) +
         " terminals connected; no new terminals or sign-ons; the region stops once they have "
         "left" +
         (timeout_seconds > 0 ? " or in " + std::to_string(timeout_seconds) + " s" : "") + "\n";
}

bool RegionOperations::DrainOver(std::string* why) {
  // Read once, since Drain may change it on another thread between the two tests.
  const long long deadline = drain_deadline_;
  if (deadline == 0 || SteadyMillis() < deadline) return false;
  *why = "the drain's time ran out";
  return true;
}

std::chrono::milliseconds RegionOperations::NextLook() const {
  const long long deadline = drain_deadline_;
  // Even without a deadline the loop wakes each second, so it notices one set meanwhile.
  if (deadline == 0) return std::chrono::seconds(1);
  // Clamped to 1 to 1000 ms: 250 ms left gives 250, 5000 gives 1000, and a passed deadline gives
  // 1.
  return std::chrono::milliseconds(std::max(1LL, std::min(1000LL, deadline - SteadyMillis())));
}

std::string RegionOperations::NotReady() {
  if (region_ == nullptr || !serving_) return "starting";
  if (draining_) return "draining";
  if (place_.store.empty()) {
    if (::access(place_.data_dir.c_str(), R_OK | W_OK | X_OK) != 0) {
      return "the data directory " + place_.data_dir + " cannot be used";
    }
    return {};
  }
  filestore::PgLocation where;
  std::unique_ptr<filestore::PgConnection> conn;
  Status s = filestore::ParsePgUri(place_.store, &where);
  // Each step runs only if the one before succeeded, so s keeps the first failure for the message.
  if (s.ok()) s = filestore::PgConnection::Open(where, "quorvane readiness", &conn);
  if (s.ok()) s = conn->Simple("readiness", "SELECT 1");
  if (s.ok()) return {};
  std::string why = "the store does not answer: " + s.message();
  if (const filestore::PgFileStore* pg = pg_store_; pg != nullptr) {
    const filestore::PgFileStore::Figures f = pg->figures();
    if (f.waiting > 0) why += "; " + std::to_string(f.waiting) + " tasks wait for it";
  }
  return why;
}

std::string RegionOperations::StoreFigures() const {
  const filestore::PgFileStore* pg = pg_store_;
  if (pg == nullptr) return {};
  const filestore::PgFileStore::Figures f = pg->figures();
  // Written as the region's own figures are.
  MetricsRegistry m;
  // The registry lives for this call alone, so Add yields the current figure instead of summing
  // over scrapes.
  m.GetGauge("quorvane_store_available",
             "Whether the store answered the region's last connect (1) or tasks wait for it (0)")
      .Add(f.available ? 1 : 0);
  m.GetGauge("quorvane_store_waiting", "Tasks waiting for the store to answer now").Add(f.waiting);
  m.GetCounter("quorvane_store_outages_total", "Times the store could not be reached")
      .Add(static_cast<std::uint64_t>(f.outages));
  const struct {
    const char* outcome;
    long n;
  } lost[] = {{"committed", f.found_committed},
              {"backed-out", f.found_backed_out},
              {"unknown", f.undecided}};
  for (const auto& l : lost) {
    m.GetCounter("quorvane_store_lost_commits_total",
                 "Commits whose answer was lost (or came with a warning), by what the lookup "
                 "after reconnecting found",
                 {{"outcome", l.outcome}})
        .Add(static_cast<std::uint64_t>(l.n));
  }
  return m.Text();
}

control::HttpAnswer RegionOperations::Http(const std::string& path) {
  if (path == "/healthz") return {200, "text/plain; charset=utf-8", "ok\n"};
  if (path == "/readyz") {
    const std::string why = NotReady();
    if (why.empty()) return {200, "text/plain; charset=utf-8", "ready\n"};
    return {503, "text/plain; charset=utf-8", "not ready: " + why + "\n"};
  }
  if (path == "/metrics") {
    // One load, so the null test and the use see the same pointer even if Close clears region_.
    monitor::Region* region = region_;
    std::string text;
    if (region != nullptr) text = region->metrics().Text();
    text += StoreFigures();
    text +=
        "# HELP quorvane_ready Whether the region takes terminals (1) or not (0)\n"
        "# TYPE quorvane_ready gauge\nquorvane_ready " +
        std::string(NotReady().empty() ? "1" : "0") + "\n";
    return {200, "text/plain; version=0.0.4; charset=utf-8", text};
  }
  return {404, "text/plain; charset=utf-8", "not found: /metrics, /healthz, /readyz\n"};
}

}  // namespace quorvane::cli
