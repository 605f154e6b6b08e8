// A RecordFile for tests that answers one chosen call with a chosen status,
// passing every other call to the file it wraps.
#pragma once

#include "app/platform/batchfile/record_file.h"

namespace quorvane::batchfile {

class FaultyRecordFile final : public RecordFile {
 public:
  enum class Operation { kOpen, kRead, kClose };

  // The `nth` call (from 1) of `operation` answers `status` instead of
  // reaching `inner`. A faulted read whose status starts with "0" first
  // delivers the record `inner` gives, as a run time does when it reports a
  // record it delivered with a warning.
  FaultyRecordFile(RecordFile& inner, Operation operation, int nth, FileStatus status)
      : inner_(inner), operation_(operation), nth_(nth), status_(status) {}

  FileStatus OpenInput() override {
    if (Faulted(Operation::kOpen)) return status_;
    return inner_.OpenInput();
  }
  FileStatus ReadNext(void* record_area) override {
    if (!Faulted(Operation::kRead)) return inner_.ReadNext(record_area);
    if (status_.code[0] == '0') {
      FileStatus s = inner_.ReadNext(record_area);
      if (!s.Is("00")) return s;
    }
    return status_;
  }
  FileStatus Close() override {
    if (Faulted(Operation::kClose)) return status_;
    return inner_.Close();
  }

 private:
  bool Faulted(Operation op) { return op == operation_ && ++calls_ == nth_; }

  RecordFile& inner_;
  Operation operation_;
  int nth_;
  FileStatus status_;
  int calls_ = 0;
};

}  // namespace quorvane::batchfile
