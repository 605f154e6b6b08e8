// The record file facility for batch programs: a keyed file with fixed-length
// records, opened for input, read in ascending key order and closed. Every
// operation answers with a two-character file status and nothing else; the
// facility never ends the run by itself.
//
// Thread-safety: a RecordFile belongs to one job step and one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quorvane::filestore {
class DataSetReader;
class RecordCursor;
}  // namespace quorvane::filestore

namespace quorvane::batchfile {

class JobStep;

// Two characters, set by every operation. Programs compare them literally:
// never change a value.
//   "00" success                  "39" record or key length differs from the
//   "10" read: end of file             program's description
//   "30" failure underneath       "41" open: the file is already open
//        (damaged or foreign      "42" close: the file is not open
//        file, I/O error)         "46" read: after the end or a failed read
//   "35" open: no such file       "47" read: the file is not open
//   "37" open: not readable
// A status whose first character is "0" on a read means a whole record was
// delivered; a first character "9" would carry any byte as its second.
struct FileStatus {
  char code[2];

  constexpr bool Is(std::string_view s) const {
    return s.size() == 2 && code[0] == s[0] && code[1] == s[1];
  }
};
static_assert(sizeof(FileStatus) == 2);

inline constexpr FileStatus kStatusOk{{'0', '0'}};
inline constexpr FileStatus kStatusEndOfFile{{'1', '0'}};
inline constexpr FileStatus kStatusPermanentError{{'3', '0'}};
inline constexpr FileStatus kStatusNoFile{{'3', '5'}};
inline constexpr FileStatus kStatusNoAccess{{'3', '7'}};
inline constexpr FileStatus kStatusAttributeConflict{{'3', '9'}};
inline constexpr FileStatus kStatusAlreadyOpen{{'4', '1'}};
inline constexpr FileStatus kStatusNotOpen{{'4', '2'}};
inline constexpr FileStatus kStatusNoNextRecord{{'4', '6'}};
inline constexpr FileStatus kStatusReadNotOpen{{'4', '7'}};

// What a program declares about its file: indexed, sequential access, fixed
// records, one unique prime key at offset 0.
struct FileDescription {
  std::string_view assignment_name;  // up to 8 characters, e.g. "ACCTFILE"
  std::uint32_t record_length;
  std::uint32_t key_length;
};

// The operations a batch program performs on its file. One interface with the
// real keyed-file implementation below and a fault-injecting one for tests.
class RecordFile {
 public:
  virtual ~RecordFile() = default;
  // Opens the file for input, positioned before its first record. "00", or
  // "35", "37", "39", "30", "41"; on failure the file stays closed.
  virtual FileStatus OpenInput() = 0;
  // Delivers the next record in ascending key order into `record_area`
  // (record_length bytes) with "00", or answers "10" once the last record has
  // been read, "30" if the read fails underneath, "46" after "10" or a failed
  // read, "47" if the file is not open. `record_area` is written only when
  // the status starts with "0".
  virtual FileStatus ReadNext(void* record_area) = 0;
  // "00", or "42" if the file is not open.
  virtual FileStatus Close() = 0;
};

// A RecordFile over the data set bound to the description's assignment name
// in the job step's environment: a keyed file's path, or a PostgreSQL
// store's URI with dataset=NAME (stored_data_set.h). When an operation fails it writes one
// line saying why on the job step's diagnostic stream; the status is the
// program's to act on.
class KeyedRecordFile final : public RecordFile {
 public:
  // REQUIRES: 1 <= key_length <= record_length. `step` outlives the file.
  KeyedRecordFile(JobStep& step, const FileDescription& description);
  ~KeyedRecordFile() override;
  KeyedRecordFile(const KeyedRecordFile&) = delete;
  KeyedRecordFile& operator=(const KeyedRecordFile&) = delete;

  FileStatus OpenInput() override;
  FileStatus ReadNext(void* record_area) override;
  FileStatus Close() override;

 private:
  FileStatus Fail(FileStatus status, std::string_view operation, std::string_view why);

  JobStep& step_;
  FileDescription description_;
  std::unique_ptr<filestore::DataSetReader> file_;
  std::unique_ptr<filestore::RecordCursor> scan_;
  bool readable_ = false;  // open, and neither at the end nor after a failed read
};

}  // namespace quorvane::batchfile
