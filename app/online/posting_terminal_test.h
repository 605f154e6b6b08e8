// A regular user at a TN3270 terminal of a real region: the steps through
// the sign-on, the main menu, transaction add and bill payment, with the
// fields found in the screens' own definitions. Shared by the crash tests
// and the posting benchmark, which run many of them at once. Each step says
// whether an answer came (no assertions, so that a step on a region that is
// gone just ends a loop).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/online/map_terminal_test.h"
#include "app/online/menu/KONAV01.h"
#include "app/online/payment/KOPAY00.h"
#include "app/online/transaction/KOPST02.h"
#include "app/platform/api/aid.h"
#include "app/platform/api/bms.h"

namespace quorvane::posting_testing {

// The answers of the two programs that post.
inline constexpr std::string_view kAddPrompt = "Check the values and type Y to confirm...";
inline constexpr std::string_view kPayPrompt = "Type Y and press ENTER to pay the balance...";
inline constexpr std::string_view kNothingToPay =
    "Nothing to pay: the balance is not above zero...";
inline constexpr std::string_view kOverLimit = "Amount exceeds the available credit...";
inline constexpr std::string_view kChanged =
    "Record changed by another user. Review the values shown and save again...";

// An amount in cents as transaction add takes it: "12.34", "-7.05".
inline std::string TypedAmount(std::int64_t cents) {
  const std::int64_t size = cents < 0 ? -cents : cents;
  std::string cents_part = std::to_string(size % 100);
  if (cents_part.size() < 2) cents_part.insert(0, "0");
  return (cents < 0 ? "-" : "") + std::to_string(size / 100) + "." + cents_part;
}

// The id in "Transaction 0000000000000026 added...".
inline std::optional<std::string> AddedId(std::string_view message) {
  constexpr std::string_view head = "Transaction ", tail = " added...";
  if (message.size() != head.size() + 16 + tail.size() || !message.starts_with(head) ||
      !message.ends_with(tail)) {
    return std::nullopt;
  }
  return std::string(message.substr(head.size(), 16));
}

// The amount paid (in cents) and the id in "Payment of +0000001234.56 posted
// as transaction 0000000000000026...".
struct Paid {
  std::int64_t cents = 0;
  std::string id;
};
inline std::optional<Paid> PaidOf(std::string_view message) {
  constexpr std::string_view head = "Payment of ", middle = " posted as transaction ", tail = "...";
  if (message.size() != head.size() + 14 + middle.size() + 16 + tail.size() ||
      !message.starts_with(head) || message.substr(head.size() + 14, middle.size()) != middle ||
      !message.ends_with(tail)) {
    return std::nullopt;
  }
  const std::string amount(message.substr(head.size(), 14));  // +0000001234.56
  const std::int64_t cents = std::strtoll(amount.substr(1, 10).c_str(), nullptr, 10) * 100 +
                             std::strtoll(amount.substr(12, 2).c_str(), nullptr, 10);
  return Paid{amount[0] == '-' ? -cents : cents,
              std::string(message.substr(head.size() + 14 + middle.size(), 16))};
}

class PostingTerminal : public online_testing::MapTerminal {
 public:
  PostingTerminal() : MapTerminal(online::payment::kKopay0a) {}

  // Signs on; true when the main menu is shown.
  bool SignOn(std::string_view id, std::string_view password) {
    return SignOnTo(id, password, "KONAV01R");
  }
  // On the main menu: the option chosen; true when `program` shows.
  bool Choose(std::string_view option, std::string_view program) {
    return ChooseOn(online::menu::kKonav1a, option, program);
  }
  // PF3 back to the main menu.
  bool BackToMenu() { return Press(api::aid::kPf3) && Showing("KONAV01R"); }

  // On transaction add: a transaction of `cents` for `account` with every
  // field typed and confirmed, ENTER (one task: checked, added, posted).
  bool Add(std::string_view account, std::int64_t cents, std::string_view description) {
    const api::MapDef& m = online::transaction::kKopst2a;
    const std::pair<const char*, std::string_view> fields[] = {
        {"TA-ACCT-ID", account},
        {"TA-CARD-NUM", ""},
        {"TA-TYPE-CD", "01"},
        {"TA-CATEGORY", "5411"},
        {"TA-SOURCE", "POS TERM"},
        {"TA-DESC", description},
        {"TA-ORIG-DATE", "2024-03-28"},
        {"TA-PROC-DATE", "2024-03-29"},
        {"TA-MERCHANT-ID", "100200301"},
        {"TA-MERCHANT-NAME", "Larkspur Market"},
        {"TA-MERCHANT-CITY", "Ferncastle"},
        {"TA-MERCHANT-ZIP", "97999"},
        {"TA-CONFIRM", "Y"},
    };
    for (const auto& [name, text] : fields) {
      if (!Type(m, name, text)) return false;
    }
    return Type(m, "TA-AMOUNT", TypedAmount(cents)) && Press(api::aid::kEnter);
  }
  // On bill payment: `account` typed, ENTER; the balance is offered, or not.
  bool Offer(std::string_view account) {
    const api::MapDef& m = online::payment::kKopay0a;
    return Type(m, "BP-ACCT-ID", account) && Type(m, "BP-CONFIRM", "") && Press(api::aid::kEnter);
  }
  // On bill payment, after the offer: Y and ENTER.
  bool Confirm() {
    return Type(online::payment::kKopay0a, "BP-CONFIRM", "Y") && Press(api::aid::kEnter);
  }
};

}  // namespace quorvane::posting_testing
