// The arithmetic of the front end's connection budget and of its console
// reports, without any I/O: places taken and given back, in total and per
// client address; when freed memory should go back to the system; the
// console line that sums a listener's refusals over an interval, and the one
// that sums its connections that ended before their first key.
//
// Thread-safety: none; the front end calls a Budget under its lock, a
// RefusalTally on its accept strand and an EndingTally under its listener's
// lock.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvane::net {

// Why a connection was refused: the budget in total, or its address's share.
enum class Refusal { kTotal, kAddress };

// A listener's words, for the console and for its errors.
struct ListenerTerms {
  std::string_view source;        // the console's source of its lines: "tn3270"
  std::string_view address_name;  // what its address is called in errors: "listen address"
  std::string_view one;           // what it serves, one and several: "terminal",
  std::string_view many;          // "terminals"
};

class Budget {
 public:
  // `max_total` at least 1; `max_per_address` 0 for no limit of its own.
  Budget(int max_total, int max_per_address)
      : max_total_(max_total), max_per_address_(max_per_address) {}

  // Takes a place for a connection from `address`, or says which limit
  // refuses it.
  std::optional<Refusal> Take(const std::string& address);
  // Takes a place for a connection from a trusted proxy at `address`,
  // refused only by the total: the share per address applies to the client
  // behind the proxy once its header names it (Move).
  std::optional<Refusal> TakeForProxy(const std::string& address);
  // Moves a place from `from` to `to`, or refuses it for `to`'s share (the
  // place stays with `from` then).
  std::optional<Refusal> Move(const std::string& from, const std::string& to);
  // Gives back a place Take gave. True when the connections in use have
  // halved since a peak of kTrimAfter or more (or since the last time this
  // said true): the moment to return freed memory to the system.
  bool Give(const std::string& address);

  int max_total() const { return max_total_; }
  int max_per_address() const { return max_per_address_; }
  std::size_t in_use() const { return in_use_; }

  // Freed memory goes back once this many connections or more have halved.
  static constexpr std::size_t kTrimAfter = 64;

 private:
  const int max_total_;
  const int max_per_address_;
  std::size_t in_use_ = 0;
  std::unordered_map<std::string, int> per_address_;
  // Connections at the last return of freed memory, or the most since.
  std::size_t trim_peak_ = 0;
};

// The refusals of one listener since its last report.
class RefusalTally {
 public:
  void Count(Refusal why, const std::string& address);
  bool empty() const { return refused_[0] + refused_[1] == 0; }
  // The line for the console, and a fresh start; empty when nothing was
  // refused. "refused 1315 terminals in 10 s: 1315 over the limit of 256
  // per address; most from 10.1.2.3 (1315)".
  std::string Report(const ListenerTerms& terms, std::chrono::milliseconds interval, int max_total,
                     int max_per_address);

  // Addresses kept apart in one report; beyond them refusals are only
  // counted.
  static constexpr std::size_t kAddressesKept = 256;

 private:
  std::array<std::uint64_t, 2> refused_{};                       // by Refusal
  std::unordered_map<std::string, std::uint64_t> refused_from_;  // by address, bounded
};

// The connections of one listener that ended before their first key (junk,
// cut negotiations, a sign-on screen left unanswered) since its last report:
// the first few of an interval get a line each, the rest are only counted,
// so that a connect flood writes a bounded console.
class EndingTally {
 public:
  // One more such ending, from `address`, for `reason` (its line's reason,
  // without the peer). True when it gets a line of its own; false when it
  // is counted for the report instead.
  bool Count(const std::string& address, std::string_view reason);
  // True when nothing has been counted since the last report, shown or not.
  bool empty() const { return shown_ == 0 && counted_ == 0; }
  // The line for the console, and a fresh interval; empty when every ending
  // had its own line. "ended 1315 more terminals before their first key in
  // 10 s: 1300 closed by the terminal, 15 no TN3270 negotiation within
  // 10 s; most from 10.1.2.3 (1315)".
  std::string Report(const ListenerTerms& terms, std::chrono::milliseconds interval);

  // Endings with a line of their own in one interval.
  static constexpr int kShownPerInterval = 8;
  // Reasons and addresses kept apart in one report; beyond them endings are
  // only counted.
  static constexpr std::size_t kReasonsKept = 8;
  static constexpr std::size_t kAddressesKept = 256;
  // A reason is kept apart by at most this many of its first characters.
  static constexpr std::size_t kReasonLength = 80;

 private:
  int shown_ = 0;
  std::uint64_t counted_ = 0;
  std::unordered_map<std::string, std::uint64_t> by_reason_;  // bounded
  std::unordered_map<std::string, std::uint64_t> from_;       // by address, bounded
};

}  // namespace quorvane::net
