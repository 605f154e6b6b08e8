// The record file facility over a stored data set: the one place where
// data set outcomes become file status codes.
#include "app/platform/batchfile/record_file.h"

#include <cstring>
#include <string>

#include "app/platform/batchfile/job_step.h"
#include "app/platform/filestore/stored_data_set.h"

namespace quorvane::batchfile {
namespace {

// Status of a failed open. A file that is there but is no keyed file of ours
// (foreign or damaged) is a permanent error, as is anything else underneath.
FileStatus OpenFailureStatus(Code code) {
  switch (code) {
    case Code::kMissing:
      return kStatusNoFile;
    case Code::kNoAccess:
      return kStatusNoAccess;
    case Code::kOk:
    case Code::kNotKeyed:
    case Code::kExists:
    case Code::kDuplicate:
    case Code::kNoRecord:
    case Code::kBadLength:
    case Code::kBusy:
    case Code::kTimedOut:
    case Code::kHeld:
    case Code::kInvalid:
    case Code::kNoSpace:
    case Code::kIoError:
    case Code::kUnavailable:
    case Code::kLost:
    case Code::kBackedOut:
      break;
  }
  return kStatusPermanentError;
}

std::string StatusText(FileStatus s) { return std::string(s.code, 2); }

}  // namespace

KeyedRecordFile::KeyedRecordFile(JobStep& step, const FileDescription& description)
    : step_(step), description_(description) {}

KeyedRecordFile::~KeyedRecordFile() = default;

FileStatus KeyedRecordFile::Fail(FileStatus status, std::string_view operation,
                                 std::string_view why) {
  step_.Diagnostic(
      {description_.assignment_name, ": ", operation, " status ", StatusText(status), ": ", why});
  return status;
}

FileStatus KeyedRecordFile::OpenInput() {
  if (scan_) return Fail(kStatusAlreadyOpen, "open", "the file is already open");
  std::unique_ptr<filestore::StoredDataSet> data_set;
  std::unique_ptr<filestore::DataSetReader> file;
  Status s = filestore::LocateDataSet(step_.Bind(description_.assignment_name), &data_set);
  if (s.ok()) s = data_set->OpenReader(&file);
  if (!s.ok()) return Fail(OpenFailureStatus(s.code()), "open", s.message());
  const filestore::FileAttributes& attrs = file->attributes();
  if (attrs.record_length != description_.record_length ||
      attrs.key_length != description_.key_length) {
    return Fail(kStatusAttributeConflict, "open",
                data_set->shown() + " has records of " + std::to_string(attrs.record_length) +
                    " bytes with keys of " + std::to_string(attrs.key_length) +
                    ", the program expects " + std::to_string(description_.record_length) +
                    " and " + std::to_string(description_.key_length));
  }
  std::unique_ptr<filestore::RecordCursor> scan;
  s = file->Scan(&scan);
  if (!s.ok()) return Fail(kStatusPermanentError, "open", s.message());
  file_ = std::move(file);
  scan_ = std::move(scan);
  readable_ = true;
  return kStatusOk;
}

FileStatus KeyedRecordFile::ReadNext(void* record_area) {
  if (!scan_) return Fail(kStatusReadNotOpen, "read", "the file is not open");
  if (!readable_) {
    return Fail(kStatusNoNextRecord, "read", "read after the end of the file or a failed read");
  }
  std::string_view record;
  bool got = false;
  Status s = scan_->Next(&record, &got);
  if (!s.ok()) {
    readable_ = false;
    return Fail(kStatusPermanentError, "read", s.message());
  }
  if (!got) {
    readable_ = false;
    return kStatusEndOfFile;
  }
  // The cursor has already checked the record's length against the data
  // set's, which is the description's.
  std::memcpy(record_area, record.data(), description_.record_length);
  return kStatusOk;
}

FileStatus KeyedRecordFile::Close() {
  if (!scan_) return Fail(kStatusNotOpen, "close", "the file is not open");
  scan_.reset();  // before the reader it reads through
  file_.reset();
  readable_ = false;
  return kStatusOk;
}

}  // namespace quorvane::batchfile
