// The connection budget and the refusal reports.
#include "app/platform/net/budget.h"

#include <algorithm>

#include "app/platform/base/listen_address.h"

namespace quorvane::net {

std::optional<Refusal> Budget::Take(const std::string& address) {
  if (in_use_ >= static_cast<std::size_t>(max_total_)) return Refusal::kTotal;
  int& from_address = per_address_[address];
  if (max_per_address_ > 0 && from_address >= max_per_address_) return Refusal::kAddress;
  ++from_address;
  ++in_use_;
  trim_peak_ = std::max(trim_peak_, in_use_);
  return std::nullopt;
}

bool Budget::Give(const std::string& address) {
  auto it = per_address_.find(address);
  if (it != per_address_.end() && --it->second <= 0) per_address_.erase(it);
  if (in_use_ > 0) --in_use_;
  if (trim_peak_ >= kTrimAfter && in_use_ * 2 <= trim_peak_) {
    trim_peak_ = in_use_;
    return true;
  }
  return false;
}

void RefusalTally::Count(Refusal why, const std::string& address) {
  ++refused_[static_cast<std::size_t>(why)];
  auto it = refused_from_.find(address);
  if (it != refused_from_.end()) {
    ++it->second;
  } else if (refused_from_.size() < kAddressesKept) {
    refused_from_.emplace(address, 1);
  }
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
  const std::string* most = nullptr;
  std::uint64_t most_count = 0;
  for (const auto& [address, count] : refused_from_) {
    if (count > most_count) {
      most = &address;
      most_count = count;
    }
  }
  if (most) {
    line += "; most from " + *most + " (" + std::to_string(most_count) + ")";
    if (refused_from_.size() > 1) {
      line += " of " + std::to_string(refused_from_.size()) +
              (refused_from_.size() >= kAddressesKept ? " or more" : "") + " addresses";
    }
  }
  refused_ = {};
  refused_from_.clear();
  return line;
}

}  // namespace quorvane::net
