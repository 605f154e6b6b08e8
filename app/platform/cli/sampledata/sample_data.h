// The sample data a region starts with: its two users and a small, made-up,
// consistent set of customers, accounts, cards and card transactions.
//
// Everything but the users is fixed: every run writes the same records.
// Five customers hold six accounts (one closed) through eight cards (one
// replaced, one on the closed account); each card has a cross-reference to
// its holder and account; 25 transactions were made on the cards. Each
// account's cycle debits and credits are the sums of its cards'
// transactions, and its balance an opening balance plus debits less credits.
//
// Field forms:
//   amounts   zoned decimal text, 2 implied decimals, the sign in the zone of
//             the last digit: '0'..'9' for zero or positive, 'p'..'y'
//             (0x70 | digit) for negative. TXN-AMOUNT has 11 digits, the
//             account's amounts 12. -12.34 in TXN-AMOUNT is "0000000123t".
//   dates     YYYY-MM-DD
//   times     YYYY-MM-DD HH:MM:SS.ffffff (26 characters)
//   ids       digits: account 11, customer 9, card 16 (the Luhn check digit
//             last, all under the made-up prefix 990001), transaction 16
// What the transaction record's detail fields hold here:
//   detail 1 (2)   type: "01" purchase, "02" payment, "03" refund, "04" cash
//   detail 2 (4)   merchant category, "0000" for payments
//   detail 3 (10)  source: "POS TERM", "ONLINE", "ATM", "AUTOPAY"
//   detail 4 (100) description
//   detail 5 (9)   merchant id
//   detail 6 (50)  merchant name
//   detail 7 (50)  merchant city
//   detail 8 (10)  merchant postal code
//   ts 1, ts 2     when the transaction was made, when it was posted
// Purchases and cash are positive amounts; payments and refunds negative.
// The card, cross-reference and customer layouts are in card_record.h,
// xref_record.h and customer_record.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/xref_record.h"
#include "app/platform/filestore/keyed_file.h"
#include "app/platform/filestore/path_attributes.h"

namespace quorvane::sampledata {

struct SampleUser {
  std::string id, password, first_name, last_name;
  char type = 'U';  // stored as given: 'A' administrator, 'U' regular user
};

// The data sets CreateSampleData writes, each as <dir>/<NAME>.db.
inline constexpr const char* kDataSets[] = {"USRSEC",   "TRANSACT", "ACCTFILE",
                                            "CARDFILE", "XREFFILE", "CUSTFILE"};

// An alternate index path a region declares over one of kDataSets: a
// second key of its base, bytes [key_offset, key_offset + key_length) of
// each base record; `unique` when each of those keys is on one record only.
struct PathDeclaration {
  const char* name;
  const char* base;
  std::size_t key_offset, key_length;
  bool unique;
};

// The paths a region declares. XREFACCT reads the card cross-references by
// the account a card draws on: the cards of an account, in card order.
inline constexpr PathDeclaration kPaths[] = {
    {"XREFACCT", "XREFFILE", offsetof(common::XrefRecord, xref_acct_id),
     sizeof(common::XrefRecord::xref_acct_id), false},
};

// kPaths as the stores take them; PathsOver, only those whose base is
// `base`.
std::vector<filestore::PathAttributes> DeclaredPaths();
std::vector<filestore::PathAttributes> PathsOver(std::string_view base);

// Creates `dir` (mode 0700, parents as needed, also 0700) holding the six
// keyed files of kDataSets, owner-only, with the paths of kPaths built. USRSEC holds `admin` and
// `user`, ids and passwords upper-cased and space padded, names cut to 20. Fails with kBadLength if
// an id or password is not 1 to 8 characters, kDuplicate if both ids are the same, kExists if any
// of the files (or a -wal or -shm file of one) is already there; on any failure it removes what it
// created and changes nothing else.
Status CreateSampleData(const std::string& dir, const SampleUser& admin, const SampleUser& user);

// Makes each missing folder of `dir`, owner-only (mode 0700 whatever the
// umask), appending those it made to *made, outermost first.
Status MakeFolders(const std::string& dir, std::vector<std::string>* made);

// A fresh random 8-character password from /dev/urandom, of upper-case
// letters and digits only (the sign-on upper-cases what is typed before it
// compares), leaving out those that read alike on a screen: 0 and O, 1, I
// and L. Empty if no random bytes could be read.
std::string GeneratePassword();

// The symbols GeneratePassword draws from.
inline constexpr char kPasswordSymbols[] = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

}  // namespace quorvane::sampledata
