// The platform's one outcome type: a code to branch on and a message that
// says what failed, in words, for a console line or standard error.
#pragma once

#include <cerrno>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quorvane {

enum class Code {
  kOk,
  kMissing,    // no such file or data set
  kNoAccess,   // it exists but may not be used as asked
  kNotKeyed,   // it exists but is not a keyed file of ours (foreign or damaged)
  kExists,     // create: the path is already there
  kDuplicate,  // add: the key is already present
  kNoRecord,   // no record with that key
  kBadLength,  // a record or key of the wrong length
  kBusy,       // another writer held the file past the busy timeout
  kTimedOut,   // a wait for a record another unit of work holds ran out
  kHeld,       // another unit of work holds the record, and the request was not to wait
  kInvalid,    // a setting or argument that cannot be used
  kNoSpace,    // the disk is full (a write failed; reads still work)
  kIoError,    // anything else underneath
  // The database went away (lost connection, restart) and did not come back
  // within the wait; of a commit: its outcome is unknown.
  kUnavailable,
  // The database session was lost, and the unit of work's changes with it:
  // nothing of the unit was committed, and its COMMIT never went out.
  kLost,
  // A commit whose answer was lost was looked up and had not taken: nothing
  // of the unit was committed.
  kBackedOut,
};

class Status {
 public:
  Status() = default;
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}
  static Status Ok() { return {}; }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  Code code_ = Code::kOk;
  std::string message_;
};

// The pieces of `context` joined, then ": " and the text of `error` (errno
// by default): "cannot open /x/USRSEC.db: Permission denied". The pieces are
// views, so nothing runs between the failing call and the read of errno.
Status ErrnoStatus(Code code, std::initializer_list<std::string_view> context, int error = errno);

}  // namespace quorvane
