// The Prometheus text exposition format, written plainly: for each family
//   # HELP name text        (backslash and newline escaped)
//   # TYPE name counter|gauge|histogram
//   name{label="value",...} number
// label values escaped (backslash, double quote, newline); a histogram's
// series are name_bucket{...,le="bound"} (cumulative, ending with le="+Inf"),
// name_sum and name_count.
#include "app/platform/base/metrics.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace quorvane {
namespace {

// `quote` is true for label values, which stand between double quotes, and false for HELP text,
// where a double quote is plain text.
std::string Escaped(std::string_view text, bool quote) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// {a="x",b="y"} with `extra` (le="...") last; empty when there are none.
std::string LabelText(const Labels& labels, const std::string& extra = {}) {
  // Without labels the series line must be the name alone, so not even empty braces are written.
  if (labels.empty() && extra.empty()) return {};
  std::string out = "{";
  for (const auto& [name, value] : labels) {
    if (out.size() > 1) out += ",";
    out += name + "=\"" + Escaped(value, true) + "\"";
  }
  if (!extra.empty()) out += (out.size() > 1 ? "," : "") + extra;
  return out + "}";
}

// Nine significant digits print the bound 0.0025 as "0.0025", not as its long binary expansion; a
// sum of 1234.567891234 comes out as 1234.56789.
std::string Number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

}  // namespace

std::size_t Stripe() { return ThreadIndex() % kStripes; }

std::uint64_t Counter::value() const {
  std::uint64_t total = 0;
  for (const Cell& c : cells_) total += c.v.load(std::memory_order_relaxed);
  return total;
}

// A single cell means nothing by itself and may be negative: one thread adds 1 in its cell,
// another takes 1 away in a different cell, and only the total, 0, is the gauge's value.
std::int64_t Gauge::value() const {
  std::int64_t total = 0;
  for (const Cell& c : cells_) total += c.v.load(std::memory_order_relaxed);
  return total;
}

// The stride is the buckets, +Inf and the sum, rounded up to whole lines of eight cells: 13 bounds
// need 15 cells, so 16 per stripe and 16 * 8 + 8 = 136 in all. The last 8 are room for moving the
// start. Each initializer reads the member before it, so the members' declaration order matters.
Histogram::Histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)),
      stride_((bounds_.size() + 2 + 7) / 8 * 8),
      cells_(std::make_unique<std::atomic<std::uint64_t>[]>(stride_ * kStripes + 8)) {
  // Eight cells are a cache line: start the first stripe on one.
  const auto at = reinterpret_cast<std::uintptr_t>(cells_.get());
  // An address 16 bytes into a line moves on by 48 bytes, 6 cells; the outer % 64 keeps an aligned
  // address where it is instead of moving it a whole line.
  base_ = cells_.get() + ((64 - at % 64) % 64) / sizeof(std::atomic<std::uint64_t>);
}

void Histogram::Observe(double seconds) {
  // Bounds are inclusive, as `le` demands: with the default bounds exactly 0.005 stops at index 2,
  // and 12 passes them all and lands in +Inf, index 13.
  std::size_t i = 0;
  while (i < bounds_.size() && seconds > bounds_[i]) ++i;
  const std::size_t stripe = Stripe();
  at(stripe, i).fetch_add(1, std::memory_order_relaxed);
  // A negative value has no defined conversion to unsigned; it still counts in a bucket but adds
  // no time.
  if (seconds > 0) {
    // Whole nanoseconds let the sum be a plain integer addition: 0.5 s adds 500000000, and a
    // fraction of a nanosecond is dropped.
    at(stripe, bounds_.size() + 1)
        .fetch_add(static_cast<std::uint64_t>(seconds * 1e9), std::memory_order_relaxed);
  }
}

std::uint64_t Histogram::bucket(std::size_t i) const {
  std::uint64_t total = 0;
  for (std::size_t s = 0; s < kStripes; ++s) total += at(s, i).load(std::memory_order_relaxed);
  return total;
}

std::uint64_t Histogram::count() const {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i <= bounds_.size(); ++i) total += bucket(i);
  return total;
}

// The sum's cell follows the +Inf bucket in each stripe, so bucket() can total it as well.
double Histogram::sum() const { return static_cast<double>(bucket(bounds_.size() + 1)) / 1e9; }

std::vector<double> DurationBuckets() {
  return {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
}

// The references handed out stay good as more metrics are registered because both containers are
// deques, which do not move their elements on push_back. Labels are compared in order, so the same
// pairs in another order make a second series. The first call's help text is kept.
MetricsRegistry::Series& MetricsRegistry::Find(std::string_view name, std::string_view help,
                                               Kind kind, const Labels& labels) {
  Family* family = nullptr;
  for (Family& f : families_) {
    if (f.name == name) family = &f;
  }
  if (family == nullptr) {
    families_.push_back(Family{std::string(name), std::string(help), kind, {}});
    family = &families_.back();
  }
  // Each series holds only the object of its family's kind; Text() picks the pointer by that kind
  // and would otherwise follow a null one.
  if (family->kind != kind) {
    throw std::logic_error("metric " + std::string(name) + " registered as another kind");
  }
  for (Series& s : family->series) {
    if (s.labels == labels) return s;
  }
  // The three pointers start null; the calling Get method fills its own before it gives up the
  // lock.
  family->series.push_back(Series{labels, nullptr, nullptr, nullptr});
  return family->series.back();
}

Counter& MetricsRegistry::GetCounter(std::string_view name, std::string_view help,
                                     const Labels& labels) {
  MutexLock lock(mu_);
  Series& s = Find(name, help, Kind::kCounter, labels);
  if (!s.counter) s.counter = std::make_unique<Counter>();
  return *s.counter;
}

Gauge& MetricsRegistry::GetGauge(std::string_view name, std::string_view help,
                                 const Labels& labels) {
  MutexLock lock(mu_);
  Series& s = Find(name, help, Kind::kGauge, labels);
  if (!s.gauge) s.gauge = std::make_unique<Gauge>();
  return *s.gauge;
}

// `bounds` counts only when the series is made; a later call for the same series gets the first
// one's bounds.
Histogram& MetricsRegistry::GetHistogram(std::string_view name, std::string_view help,
                                         const Labels& labels, std::vector<double> bounds) {
  MutexLock lock(mu_);
  Series& s = Find(name, help, Kind::kHistogram, labels);
  if (!s.histogram) s.histogram = std::make_unique<Histogram>(std::move(bounds));
  return *s.histogram;
}

// The lock keeps families and series from being added meanwhile; updates to the metrics take no
// lock and go on.
std::string MetricsRegistry::Text() const {
  MutexLock lock(mu_);
  std::string out;
  for (const Family& f : families_) {
    // Indexed by Kind, so the names must stay in the enumerators' order.
    static constexpr const char* kTypes[] = {"counter", "gauge", "histogram"};
    out += "# HELP " + f.name + " " + Escaped(f.help, false) + "\n";
    out += "# TYPE " + f.name + " " + kTypes[static_cast<int>(f.kind)] + "\n";
    for (const Series& s : f.series) {
      switch (f.kind) {
        case Kind::kCounter:
          out += f.name + LabelText(s.labels) + " " + std::to_string(s.counter->value()) + "\n";
          break;
        case Kind::kGauge:
          out += f.name + LabelText(s.labels) + " " + std::to_string(s.gauge->value()) + "\n";
          break;
        case Kind::kHistogram: {
          const Histogram& h = *s.histogram;
          // Buckets are stored singly but written as running totals: 2, 3 and 1 become 2, 5 and 6.
          std::uint64_t below = 0;
          for (std::size_t i = 0; i <= h.bounds().size(); ++i) {
            below += h.bucket(i);
            const std::string le = i < h.bounds().size() ? Number(h.bounds()[i]) : "+Inf";
            out += f.name + "_bucket" + LabelText(s.labels, "le=\"" + le + "\"") + " " +
                   std::to_string(below) + "\n";
          }
          out += f.name + "_sum" + LabelText(s.labels) + " " + Number(h.sum()) + "\n";
          out += f.name + "_count" + LabelText(s.labels) + " " + std::to_string(h.count()) + "\n";
          break;
        }
      }
    }
  }
  return out;
}

}  // namespace quorvane
