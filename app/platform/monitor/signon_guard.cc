/*
 * Turns runs of failed sign-ons into waits, handed out per source as consecutive slots. Failed()
 * changes a source's record: it makes room, restarts a run that went quiet, counts, then takes a
 * slot, while Delay() works out the next wait on a copy. Both use the string given as the key
 * unchanged, so an IPv6 /64 counts as one source only if the caller passed the address through
 * SourceOf().
 */
#include "app/platform/monitor/signon_guard.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

namespace quorvane::monitor {
namespace {

// Addresses remembered at once; a flood from more of them forgets the
// oldest first.
constexpr std::size_t kMaxSources = 65536;

std::string Duration(std::chrono::milliseconds d) {
  char buf[32];
  if (d.count() % 1000 == 0) {
    std::snprintf(buf, sizeof buf, "%lld s", static_cast<long long>(d.count() / 1000));
  } else {
    std::snprintf(buf, sizeof buf, "%lld ms", static_cast<long long>(d.count()));
  }
  return buf;
}

}  // namespace

std::string SignonGuard::SourceOf(const std::string& address) {
  unsigned char a[16];
  // Text with a colon that does not parse as IPv6, such as "not:an:address", also counts as it
  // stands.
  if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), a) != 1) {
    return address;
  }
  std::fill(a + 8, a + 16, 0);
  char text[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, a, text, sizeof text) == nullptr) return address;
  return std::string(text) + "/64";
}

std::chrono::milliseconds SignonGuard::TakeSlot(Source& s, Clock::time_point now,
                                                std::chrono::milliseconds step) {
  if (step.count() <= 0) return std::chrono::milliseconds(0);
  // Failures at the same moment queue up: steps of 250, 500 and 1000 ms give waits of 250, 750 and
  // 1750 ms.
  const Clock::time_point slot = std::max(now + step, s.last_slot + step);
  s.last_slot = slot;
  // Rounded up, so that a wait in whole milliseconds never ends before its slot.
  return std::chrono::ceil<std::chrono::milliseconds>(slot - now);
}

std::chrono::milliseconds SignonGuard::DelayAfter(const SignonGuardOptions& o, long failures) {
  const long slowed = failures - o.free_failures;
  if (slowed <= 0 || o.first_delay.count() <= 0) return std::chrono::milliseconds(0);
  std::chrono::milliseconds d = o.first_delay;
  // Stopping at the cap keeps a huge count from looping long or overflowing. With 3 free, 250 ms
  // first and a 3000 ms cap, failure 8 doubles to 4000 and is cut to 3000.
  for (long i = 1; i < slowed && d < o.max_delay; ++i) d *= 2;
  return d < o.max_delay ? d : o.max_delay;
}

SignonGuard::Verdict SignonGuard::Failed(const std::string& address, Clock::time_point now) {
  MutexLock lock(mu_);
  // A known source adds no entry, so only a new one needs room.
  if (sources_.size() >= kMaxSources && sources_.find(address) == sources_.end()) Prune(now);
  Source& s = sources_[address];
  if (s.failures > 0 && !Running(s, now)) {
    s.failures = 0;  // a quiet window ends the run, and its slots
    s.last_slot = Clock::time_point();
  }
  ++s.failures;
  s.last = now;
  const Clock::rep until = (now + options_.window).time_since_epoch().count();
  // Only moves forward: a lower value would let Delay() skip the wait of a run still going.
  if (until > runs_until_.load(std::memory_order_relaxed)) {
    runs_until_.store(until, std::memory_order_release);
  }
  Verdict v;
  const std::chrono::milliseconds step = DelayAfter(options_, s.failures);
  v.delay = TakeSlot(s, now, step);
  // The first slowed failure reports even if an earlier run did so within the window.
  if (step.count() > 0 &&
      (s.failures == options_.free_failures + 1 || now - s.last_summary >= options_.window)) {
    s.last_summary = now;
    v.summary = address + ": " + std::to_string(s.failures) +
                " failed sign-ons in a row; its sign-on answers wait " + Duration(step);
  }
  return v;
}

std::chrono::milliseconds SignonGuard::Delay(const std::string& address, Clock::time_point now) {
  // Every sign-on screen asks; while no source has a run going, nobody waits.
  if (now.time_since_epoch().count() > runs_until_.load(std::memory_order_acquire)) {
    return std::chrono::milliseconds(0);
  }
  MutexLock lock(mu_);
  auto it = sources_.find(address);
  if (it == sources_.end() || !Running(it->second, now)) return std::chrono::milliseconds(0);
  // The wait of the next slot, without taking it: only failures take slots,
  // so that connecting over and over pushes no answer further out.
  Source peek = it->second;
  return TakeSlot(peek, now, DelayAfter(options_, it->second.failures));
}

void SignonGuard::Prune(Clock::time_point now) {
  if (last_prune_ == Clock::time_point() || now - last_prune_ >= options_.window) {
    last_prune_ = now;
    for (auto it = sources_.begin(); it != sources_.end();) {
      it = Running(it->second, now) ? std::next(it) : sources_.erase(it);
    }
  }
  // Between sweeps a full table gives up one entry per new source, which keeps it within
  // kMaxSources.
  if (sources_.size() < kMaxSources) return;
  auto oldest = sources_.begin();
  for (auto it = sources_.begin(); it != sources_.end(); ++it) {
    if (it->second.last < oldest->second.last) oldest = it;
  }
  sources_.erase(oldest);
}

}  // namespace quorvane::monitor
