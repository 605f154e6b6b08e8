// The connection budget and the refusal reports.
#include "app/platform/net/budget.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/platform/base/listen_address.h"

namespace quorvane::net {

// The total is checked first, so a refusal by it leaves no entry for the address.
std::optional<Refusal> Budget::Take(const std::string& address) {
  if (in_use_ >= static_cast<std::size_t>(max_total_)) return Refusal::kTotal;
  // The lookup adds a zero entry for a new address. A refusal below can't leave one behind, since
  // it needs a count that has reached a limit above zero.
  int& from_address = per_address_[address];
  if (max_per_address_ > 0 && from_address >= max_per_address_) return Refusal::kAddress;
  ++from_address;
  ++in_use_;
  trim_peak_ = std::max(trim_peak_, in_use_);
  return std::nullopt;
}

// The place still counts under the proxy's address, so that Move or Give can take it off there.
std::optional<Refusal> Budget::TakeForProxy(const std::string& address) {
  if (in_use_ >= static_cast<std::size_t>(max_total_)) return Refusal::kTotal;
  ++per_address_[address];
  ++in_use_;
  trim_peak_ = std::max(trim_peak_, in_use_);
  return std::nullopt;
}

std::optional<Refusal> Budget::Move(const std::string& from, const std::string& to) {
  // Without this, an address already at its share would be refused a move to itself.
  if (from == to) return std::nullopt;
  int& to_address = per_address_[to];
  if (max_per_address_ > 0 && to_address >= max_per_address_) return Refusal::kAddress;
  // The new share is taken before the old one is given back, and in_use_ stays as it is: the
  // connection only changes its address.
  ++to_address;
  auto it = per_address_.find(from);
  // Entries go at zero, so the map holds only addresses with places in use.
  if (it != per_address_.end() && --it->second <= 0) per_address_.erase(it);
  return std::nullopt;
}

bool Budget::Give(const std::string& address) {
  auto it = per_address_.find(address);
  if (it != per_address_.end() && --it->second <= 0) per_address_.erase(it);
  // The count is unsigned and would wrap below zero.
  if (in_use_ > 0) --in_use_;
  // After a peak of 200 this fires at 100 and again at 50. The peak is then 50, below kTrimAfter,
  // so it stays quiet until the count climbs to 64 again.
  if (trim_peak_ >= kTrimAfter && in_use_ * 2 <= trim_peak_) {
    trim_peak_ = in_use_;
    return true;
  }
  return false;
}

namespace {

// The address the most came from, as "; most from ADDRESS (N) of M
// addresses"; empty when none was kept.
std::string MostFrom(const std::unordered_map<std::string, std::uint64_t>& from, std::size_t kept) {
  const std::string* most = nullptr;
  std::uint64_t most_count = 0;
  for (const auto& [address, count] : from) {
    if (count > most_count) {
      most = &address;
      most_count = count;
    }
  }
  if (!most) return {};
  std::string text = "; most from " + *most + " (" + std::to_string(most_count) + ")";
  if (from.size() > 1) {
    // A full map takes no new addresses, so its size is then only a lower bound.
    text += " of " + std::to_string(from.size()) + (from.size() >= kept ? " or more" : "") +
            " addresses";
  }
  return text;
}

// Once `kept` keys are in, known ones still count up and new ones are dropped, which bounds the
// memory a flood can use.
void CountIn(std::unordered_map<std::string, std::uint64_t>* counts, const std::string& key,
             std::size_t kept) {
  auto it = counts->find(key);
  if (it != counts->end()) {
    ++it->second;
  } else if (counts->size() < kept) {
    counts->emplace(key, 1);
  }
}

}  // namespace

void RefusalTally::Count(Refusal why, const std::string& address) {
  // Indexed by the enum's order: kTotal is 0, kAddress 1.
  ++refused_[static_cast<std::size_t>(why)];
  CountIn(&refused_from_, address, kAddressesKept);
}

std::string RefusalTally::Report(const ListenerTerms& terms, std::chrono::milliseconds interval,
                                 int max_total, int max_per_address) {
  const std::uint64_t total = refused_[0] + refused_[1];
  if (total == 0) return {};
  std::string line = "refused " + std::to_string(total) + " " +
                     std::string(total == 1 ? terms.one : terms.many) + " in " +
                     SecondsText(interval) + ":";
  const char* sep = " ";
  if (const std::uint64_t n = refused_[static_cast<std::size_t>(Refusal::kAddress)]; n > 0) {
    line += sep + std::to_string(n) + " over the limit of " + std::to_string(max_per_address) +
            " per address";
    sep = ", ";
  }
  if (const std::uint64_t n = refused_[static_cast<std::size_t>(Refusal::kTotal)]; n > 0) {
    line += sep + std::to_string(n) + " over the limit of " + std::to_string(max_total) + " " +
            std::string(terms.many);
  }
  line += MostFrom(refused_from_, kAddressesKept);
  // Cleared only after the line is built, so the next report starts from zero.
  refused_ = {};
  refused_from_.clear();
  return line;
}

bool EndingTally::Count(const std::string& address, std::string_view reason) {
  if (shown_ < kShownPerInterval) {
    ++shown_;
    return true;
  }
  ++counted_;
  // Reasons alike in their first 80 characters share one count.
  CountIn(&by_reason_, std::string(reason.substr(0, kReasonLength)), kReasonsKept);
  CountIn(&from_, address, kAddressesKept);
  return false;
}

std::string EndingTally::Report(const ListenerTerms& terms, std::chrono::milliseconds interval) {
  std::string line;
  if (counted_ > 0) {
    line = "ended " + std::to_string(counted_) + " more " +
           std::string(counted_ == 1 ? terms.one : terms.many) + " before their first key in " +
           SecondsText(interval) + ":";
    // Most frequent reason first.
    std::vector<std::pair<std::uint64_t, const std::string*>> reasons;
    std::uint64_t kept = 0;
    for (const auto& [reason, count] : by_reason_) {
      // Points at the map's own keys, which stay valid until by_reason_ is cleared below.
      reasons.emplace_back(count, &reason);
      kept += count;
    }
    std::sort(reasons.begin(), reasons.end(), [](const auto& a, const auto& b) {
      // Equal counts go by text, so the order doesn't depend on the hash map's.
      return a.first != b.first ? a.first > b.first : *a.second < *b.second;
    });
    const char* sep = " ";
    for (const auto& [count, reason] : reasons) {
      line += sep + std::to_string(count) + " " + *reason;
      sep = ", ";
    }
    // Endings whose reason found no room: with 20 counted and 17 kept, "3 for other reasons".
    if (kept < counted_) line += sep + std::to_string(counted_ - kept) + " for other reasons";
    line += MostFrom(from_, kAddressesKept);
  }
  // Reset even when no line was built, so that the next interval gets its own shown lines again.
  shown_ = 0;
  counted_ = 0;
  by_reason_.clear();
  from_.clear();
  return line;
}

}  // namespace quorvane::net
