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

// Updates from many threads at once go to cells of their own (a thread
// keeps to one of kStripes, each on its own cache line), so that counting
// never makes the threads of a busy region wait for one cache line; a read
// sums the cells.
inline constexpr std::size_t kStripes = 8;
// The calling thread's cell.
std::size_t Stripe();

class Counter {
 public:
  void Add(std::uint64_t n = 1) { cells_[Stripe()].v.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t value() const;

 private:
  struct alignas(64) Cell {
    std::atomic<std::uint64_t> v{0};
  };
  Cell cells_[kStripes];
};

class Gauge {
 public:
  void Add(std::int64_t n) { cells_[Stripe()].v.fetch_add(n, std::memory_order_relaxed); }
  std::int64_t value() const;

 private:
  struct alignas(64) Cell {
    std::atomic<std::int64_t> v{0};
  };
  Cell cells_[kStripes];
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
  std::uint64_t bucket(std::size_t i) const;
  std::uint64_t count() const;
  double sum() const;

 private:
  // One stripe: its buckets, then the sum in nanoseconds; the count is the
  // buckets' total.
  std::size_t width() const { return bounds_.size() + 2; }
  std::atomic<std::uint64_t>& at(std::size_t stripe, std::size_t i) const {
    return base_[stripe * stride_ + i];
  }

  std::vector<double> bounds_;
  std::size_t stride_;  // cells per stripe, whole cache lines
  std::unique_ptr<std::atomic<std::uint64_t>[]> cells_;
  std::atomic<std::uint64_t>* base_;  // in cells_, on a cache line's start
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
