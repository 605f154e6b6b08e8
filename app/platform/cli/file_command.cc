// `quorvane file`: creates, loads, unloads and describes keyed files.
//
//   create PATH --lrecl N --keylen K
//   load   PATH --from FLAT [--lrecl N --keylen K] [--lines]
//   unload PATH [--to FILE] [--lines]
//   info   PATH
//
// Every subcommand either does all of its work or, on any bad input, writes
// one line to standard error, exits with status 1 and leaves the files as
// they were: a load is one transaction, a keyed file the load created is
// removed again, and an unload to a file replaces it only once complete.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/cli/commands.h"
#include "app/platform/cli/file_command_flat_reader.h"
#include "app/platform/cli/file_command_io.h"
#include "app/platform/cli/file_command_output.h"
#include "app/platform/filestore/keyed_file.h"

namespace quorvane::cli {
namespace {

using filestore::FileAttributes;
using filestore::KeyedFile;

// Progress goes to a terminal only, every this many records.
constexpr std::uint64_t kProgressEvery = 1 << 16;

std::string Records(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " record" : " records");
}

// A key as it can be shown on one line: printable ASCII as it is, other
// bytes as \xNN, trailing spaces kept visible inside the quotes.
std::string ShowKey(std::string_view key) {
  std::string out = "\"";
  for (unsigned char c : key) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out + "\"";
}

// Opens an existing keyed file, turning the common refusals into one
// message that names the path.
Status OpenKeyed(const std::string& path, KeyedFile::Mode mode, std::unique_ptr<KeyedFile>* out) {
  Status s = KeyedFile::Open(path, mode, out);
  switch (s.code()) {
    case Code::kOk:
      return s;
    case Code::kMissing:
      return Status(Code::kMissing, path + ": no such file");
    case Code::kNotKeyed:
      return Status(Code::kNotKeyed, path + ": not a keyed file");
    default:
      return s;
  }
}

// Shows "\rloading: N records" on standard error when it is a terminal.
class Progress {
 public:
  explicit Progress(const char* verb) : verb_(verb), tty_(::isatty(STDERR_FILENO) == 1) {}
  ~Progress() {
    if (shown_) std::fprintf(stderr, "\r%*s\r", 60, "");
  }
  void Tick(std::uint64_t n) {
    if (!tty_ || n % kProgressEvery != 0) return;
    std::fprintf(stderr, "\r%s: %s", verb_, Records(n).c_str());
    shown_ = true;
  }

 private:
  const char* verb_;
  bool tty_;
  bool shown_ = false;
};

// -------------------------------------------------------------------------
// The subcommands.

struct Shape {
  std::optional<std::int64_t> lrecl, keylen;
};

Status CreateFile(const std::string& path, const Shape& shape) {
  std::unique_ptr<KeyedFile> file;
  FileAttributes attrs{static_cast<std::uint32_t>(*shape.lrecl),
                       static_cast<std::uint32_t>(*shape.keylen)};
  Status s = KeyedFile::Create(path, attrs, &file);
  if (s.code() == Code::kExists) return Status(Code::kExists, path + ": already exists");
  if (s.code() == Code::kBadLength) return Status(Code::kBadLength, path + ": " + s.message());
  return s;
}

// Says whether the duplicate key of a failed load was in the file before
// the load (looked up on a second connection, which sees the file as it was
// before the load's transaction).
std::string DuplicateOrigin(const std::string& path, std::string_view key) {
  std::unique_ptr<KeyedFile> before;
  std::string rec;
  bool found = false;
  if (KeyedFile::Open(path, KeyedFile::Mode::kReadOnly, &before).ok() &&
      before->Get(key, &rec, &found).ok() && found) {
    return "already in the file";
  }
  return "same key as an earlier record";
}

Status LoadRecords(KeyedFile* file, FlatReader* in, bool lines, std::uint64_t* loaded) {
  const FileAttributes& a = file->attributes();
  const std::string& path = file->path();
  std::string padded(a.record_length, ' ');
  Progress progress("loading");
  std::uint64_t n = 0;
  for (;;) {
    std::string_view rec;
    bool got = false;
    if (lines) {
      bool too_long = false;
      if (Status s = in->NextLine(a.record_length, &rec, &got, &too_long); !s.ok()) return s;
      if (!got) break;
      if (too_long) {
        return Failure(in->name() + ": line " + std::to_string(n + 1) +
                       " is longer than the record length " + std::to_string(a.record_length));
      }
      if (rec.size() < a.record_length) {
        padded.replace(0, rec.size(), rec);
        padded.replace(rec.size(), std::string::npos, a.record_length - rec.size(), ' ');
        rec = padded;
      }
    } else {
      if (Status s = in->NextRecord(a.record_length, &rec, &got); !s.ok()) return s;
      if (!got) break;
    }
    ++n;
    Status s = file->Insert(rec);
    if (s.code() == Code::kDuplicate) {
      std::string_view key = rec.substr(0, a.key_length);
      return Status(Code::kDuplicate, in->name() + ": " + (lines ? "line " : "record ") +
                                          std::to_string(n) + ": duplicate key " + ShowKey(key) +
                                          " (" + DuplicateOrigin(path, key) + ")");
    }
    if (!s.ok()) return s;
    progress.Tick(n);
  }
  *loaded = n;
  return Status::Ok();
}

Status LoadFile(const std::string& path, const std::string& from, const Shape& shape, bool lines,
                std::uint64_t* loaded) {
  std::unique_ptr<FlatReader> in;
  if (Status s = FlatReader::Open(from, &in); !s.ok()) return s;

  std::unique_ptr<KeyedFile> file;
  Status s = OpenKeyed(path, KeyedFile::Mode::kReadWrite, &file);
  bool create = s.code() == Code::kMissing;
  if (create) {
    if (!shape.lrecl || !shape.keylen) {
      return Failure(path + ": no such file; --lrecl and --keylen are needed to create it");
    }
  } else if (!s.ok()) {
    return s;
  } else {
    const FileAttributes& a = file->attributes();
    if (shape.lrecl && *shape.lrecl != a.record_length) {
      return Failure(path + ": the record length is " + std::to_string(a.record_length) + ", not " +
                     std::to_string(*shape.lrecl));
    }
    if (shape.keylen && *shape.keylen != a.key_length) {
      return Failure(path + ": the key length is " + std::to_string(a.key_length) + ", not " +
                     std::to_string(*shape.keylen));
    }
  }
  std::uint64_t lrecl =
      create ? static_cast<std::uint64_t>(*shape.lrecl) : file->attributes().record_length;
  if (!lines && in->size() && *in->size() % lrecl != 0) {
    return Failure(in->name() + ": " + std::to_string(*in->size()) +
                   " bytes is not a whole number of records of " + std::to_string(lrecl) +
                   " bytes");
  }

  if (create) {
    if (Status c = CreateFile(path, shape); !c.ok()) return c;
    if (Status o = OpenKeyed(path, KeyedFile::Mode::kReadWrite, &file); !o.ok()) {
      filestore::RemoveKeyedFile(path);
      return o;
    }
  }
  s = file->Begin();
  if (s.ok()) s = LoadRecords(file.get(), in.get(), lines, loaded);
  if (s.ok()) s = file->Commit();
  if (!s.ok()) {
    file->Rollback();
    file.reset();
    if (create) filestore::RemoveKeyedFile(path);
  }
  return s;
}

Status UnloadFile(const std::string& path, const std::string& to, bool lines,
                  std::uint64_t* unloaded) {
  std::unique_ptr<KeyedFile> file;
  if (Status s = OpenKeyed(path, KeyedFile::Mode::kReadOnly, &file); !s.ok()) return s;
  struct stat from_st, to_st;
  if (!to.empty() && ::stat(path.c_str(), &from_st) == 0 && ::stat(to.c_str(), &to_st) == 0 &&
      from_st.st_dev == to_st.st_dev && from_st.st_ino == to_st.st_ino) {
    return Failure(to + ": is the keyed file being unloaded");
  }
  std::unique_ptr<Output> out;
  if (Status s = Output::Open(to, &out); !s.ok()) return s;

  // Reports the first record that cannot stand on a line of its own.
  auto check_line = [&](std::string_view rec, std::uint64_t n) -> Status {
    if (rec.find('\n') == std::string_view::npos) return Status::Ok();
    return Failure(path + ": record " + std::to_string(n) + " (key " +
                   ShowKey(rec.substr(0, file->attributes().key_length)) +
                   ") holds a newline byte; unload it without --lines");
  };
  // Output that the reader sees at once is checked in a first pass, so that
  // a refused unload writes nothing.
  if (lines && out->direct()) {
    std::unique_ptr<KeyedFile::Scanner> scan;
    if (Status s = file->Scan(&scan); !s.ok()) return s;
    std::string_view rec;
    bool got = false;
    for (std::uint64_t n = 1;; ++n) {
      if (Status s = scan->Next(&rec, &got); !s.ok()) return s;
      if (!got) break;
      if (Status s = check_line(rec, n); !s.ok()) return s;
    }
  }

  std::unique_ptr<KeyedFile::Scanner> scan;
  if (Status s = file->Scan(&scan); !s.ok()) return s;
  Progress progress("unloading");
  std::uint64_t n = 0;
  for (;;) {
    std::string_view rec;
    bool got = false;
    if (Status s = scan->Next(&rec, &got); !s.ok()) return s;
    if (!got) break;
    ++n;
    if (lines) {
      if (Status s = check_line(rec, n); !s.ok()) return s;
    }
    if (Status s = out->Write(rec); !s.ok()) return s;
    if (lines) {
      if (Status s = out->Write("\n"); !s.ok()) return s;
    }
    progress.Tick(n);
  }
  *unloaded = n;
  return out->Finish();
}

Status InfoFile(const std::string& path) {
  std::unique_ptr<KeyedFile> file;
  if (Status s = OpenKeyed(path, KeyedFile::Mode::kReadOnly, &file); !s.ok()) return s;
  Status s;
  std::uint64_t count = file->Count(&s);
  if (!s.ok()) return s;
  std::printf("record length: %u\nkey length: %u\nrecords: %llu\n",
              file->attributes().record_length, file->attributes().key_length,
              static_cast<unsigned long long>(count));
  return Status::Ok();
}

// Ends a subcommand: its one error line, or nothing, and the exit status.
void Finish(const char* sub, const Status& s, int* exit_status) {
  if (s.ok()) {
    *exit_status = 0;
    return;
  }
  std::fprintf(stderr, "quorvane file %s: %s\n", sub, s.message().c_str());
  *exit_status = 1;
}

struct FileArgs {
  std::string path, from, to;
  Shape shape;
  bool lines = false;
};

void AddShapeOptions(CLI::App* sub, FileArgs* args, bool required) {
  auto* l = sub->add_option("--lrecl", args->shape.lrecl, "record length in bytes (1 to 32767)")
                ->check(CLI::Range(1, 32767));
  auto* k = sub->add_option("--keylen", args->shape.keylen,
                            "key length in bytes (1 to 255, at most the record length); the key "
                            "is the first K bytes of each record")
                ->check(CLI::Range(1, 255));
  if (required) {
    l->required();
    k->required();
  }
}

}  // namespace

void AddFileCommand(CLI::App& app, int* exit_status) {
  auto args = std::make_shared<FileArgs>();
  CLI::App* file = app.add_subcommand("file", "create, load, unload and describe keyed files");
  file->require_subcommand(1);
  file->footer(
      "\nExample:\n  quorvane file info quorvane-data/ACCTFILE.db\nEvery command has --help.");

  CLI::App* create = file->add_subcommand("create", "create an empty keyed file (owner-only)");
  create->add_option("PATH", args->path, "the keyed file to create")->required();
  AddShapeOptions(create, args.get(), true);
  create->footer("\nExample:\n  quorvane file create my-accounts.db --lrecl 300 --keylen 11");
  create->callback(
      [args, exit_status] { Finish("create", CreateFile(args->path, args->shape), exit_status); });

  CLI::App* load = file->add_subcommand(
      "load",
      "add the records of a flat file to a keyed file in one transaction, creating it if needed; "
      "a duplicate key loads nothing; prints the number of records loaded");
  load->add_option("PATH", args->path, "the keyed file")->required();
  load->add_option("--from", args->from, "the flat file to read (- for standard input)")
      ->required();
  AddShapeOptions(load, args.get(), false);
  load->footer(
      "\nExamples:\n"
      "  quorvane file load my-accounts.db --from accounts.dat --lrecl 300 --keylen 11\n"
      "  quorvane file load my-users.db --from users.txt --lines --lrecl 80 --keylen 8");
  load->add_flag("--lines", args->lines,
                 "one record per line, shorter lines padded with spaces (default: records back "
                 "to back with no separator)");
  load->callback([args, exit_status] {
    std::uint64_t n = 0;
    Status s = LoadFile(args->path, args->from, args->shape, args->lines, &n);
    if (s.ok()) {
      std::printf("loaded %s into %s\n", Records(n).c_str(), args->path.c_str());
    }
    Finish("load", s, exit_status);
  });

  CLI::App* unload = file->add_subcommand(
      "unload", "write every record in key order to standard output or a file");
  unload->add_option("PATH", args->path, "the keyed file")->required();
  unload->add_option("--to", args->to,
                     "write to this file (created owner-only, replaced when complete) instead "
                     "of standard output");
  unload->add_flag("--lines", args->lines,
                   "end each record with a newline (refused if a record holds one)");
  unload->footer(
      "\nExamples:\n"
      "  quorvane file unload quorvane-data/ACCTFILE.db > accounts.dat\n"
      "  quorvane file unload quorvane-data/USRSEC.db --lines --to users.txt");
  unload->callback([args, exit_status] {
    std::uint64_t n = 0;
    Status s = UnloadFile(args->path, args->to, args->lines, &n);
    if (s.ok() && !args->to.empty()) {
      std::printf("unloaded %s to %s\n", Records(n).c_str(), args->to.c_str());
    }
    Finish("unload", s, exit_status);
  });

  CLI::App* info = file->add_subcommand(
      "info",
      "describe a keyed file on three lines: \"record length: N\", \"key length: K\", "
      "\"records: COUNT\"");
  info->add_option("PATH", args->path, "the keyed file")->required();
  info->footer("\nExample:\n  quorvane file info quorvane-data/ACCTFILE.db");
  info->callback([args, exit_status] { Finish("info", InfoFile(args->path), exit_status); });
}

}  // namespace quorvane::cli
