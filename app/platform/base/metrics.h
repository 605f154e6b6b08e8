// A region's figures for a metrics scraper: counters, gauges and histograms
// that tasks and connections update without a lock, gathered in a registry
// that writes them in the Prometheus text exposition format (version 0.0.4).
//
// A metric is registered once (under the registry's lock) and kept by
// reference; its updates are relaxed atomic additions, so that counting
// costs an interaction next to nothing. Registered metrics live as long as
// the registry.
//
// Thread-safety: all methods may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/platform/base/mutex.h"

namespace quorvane {

class Counter {
 public:
  void Add(std::uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

class Gauge {
 public:
  void Add(std::int64_t n) { value_.fetch_add(n, std::memory_order_relaxed); }
  void Set(std::int64_t v) { value_.store(v, std::memory_order_relaxed); }
  std::int64_t value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> value_{0};
};

// Observations of a duration, in seconds, counted into buckets with fixed
// upper bounds.
class Histogram {
 public:
  // `bounds` in seconds, ascending; a last bucket (+Inf) takes the rest.
  explicit Histogram(std::vector<double> bounds);
  void Observe(double seconds);

  const std::vector<double>& bounds() const { return bounds_; }
  // The observations in bucket i (not cumulative; i == bounds().size() is
  // +Inf), their number and their sum in seconds.
  std::uint64_t bucket(std::size_t i) const { return buckets_[i].load(std::memory_order_relaxed); }
  std::uint64_t count() const { return count_.load(std::memory_order_relaxed); }
  double sum() const { return static_cast<double>(sum_ns_.load(std::memory_order_relaxed)) / 1e9; }

 private:
  std::vector<double> bounds_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> buckets_;
  std::atomic<std::uint64_t> count_{0};
  std::atomic<std::uint64_t> sum_ns_{0};
};

// The bounds a task's or a commit's time is counted into: 1 ms to 10 s.
std::vector<double> DurationBuckets();

// Label names and values of one series: {{"transaction", "KL00"}}.
using Labels = std::vector<std::pair<std::string, std::string>>;

class MetricsRegistry {
 public:
  // The series of family `name` with `labels`, made at the first call
  // (later calls with the same name and labels answer the same one). All
  // series of a family are of one kind; `help` is the family's line.
  Counter& GetCounter(std::string_view name, std::string_view help, const Labels& labels = {});
  Gauge& GetGauge(std::string_view name, std::string_view help, const Labels& labels = {});
  Histogram& GetHistogram(std::string_view name, std::string_view help, const Labels& labels = {},
                          std::vector<double> bounds = DurationBuckets());

  // Every family in the order first registered, as the text format has it:
  // # HELP and # TYPE lines, then one line per series (histograms: their
  // cumulative _bucket lines with le, _sum and _count).
  std::string Text() const;

 private:
  enum class Kind { kCounter, kGauge, kHistogram };
  struct Series {
    Labels labels;
    std::unique_ptr<Counter> counter;
    std::unique_ptr<Gauge> gauge;
    std::unique_ptr<Histogram> histogram;
  };
  struct Family {
    std::string name, help;
    Kind kind;
    std::deque<Series> series;
  };
  Series& Find(std::string_view name, std::string_view help, Kind kind, const Labels& labels)
      REQUIRES(mu_);

  mutable Mutex mu_;
  std::deque<Family> families_ GUARDED_BY(mu_);
};

}  // namespace quorvane
