// `quorvane file`: creates, loads, unloads and describes keyed files.
//
//   create PATH --lrecl N --keylen K
//   load   PATH --from FLAT [--lrecl N --keylen K] [--lines]
//   unload PATH [--to FILE] [--lines]
//   info   PATH
//   check  PATH
//
// PATH may also be a PostgreSQL data set: the store's URI with dataset=NAME.
// A data set of the region's (sampledata::kDataSets) named as the region
// names it (<dir>/XREFFILE.db, dataset=XREFFILE) has the region's paths over
// it: load builds them, info shows them and check requires them.
// Either way the subcommands see it only as a StoredDataSet
// (stored_data_set.h).
//
// Every subcommand either does all of its work or, on any bad input, writes
// one line to standard error, exits with status 1 and leaves the files as
// they were: a load is one transaction (a new data set appears only when it
// commits, see keyed_data_set.h), and an unload to a file replaces it only
// once complete. The readers (unload, info, check) leave no trace: see
// keyed_file_guard.cc.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/cli/commands.h"
#include "app/cli/file_command_flat_reader.h"
#include "app/cli/file_command_io.h"
#include "app/cli/file_command_output.h"
#include "app/cli/sampledata/sample_data.h"
#include "app/platform/filestore/stored_data_set.h"

namespace quorvane::cli {
namespace {

using filestore::FileAttributes;
using filestore::ShowKey;

// Progress goes to a terminal only, every this many records.
constexpr std::uint64_t kProgressEvery = 1 << 16;

std::string Records(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " record" : " records");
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

// Adds one record to the load's transaction; kDuplicate for a key there.
using Insert = std::function<Status(std::string_view record)>;
// Where a duplicate key of a failed load came from.
using Origin = std::function<std::string(std::string_view key)>;

Status LoadRecords(const FileAttributes& a, FlatReader* in, bool lines, const Insert& insert,
                   const Origin& origin, std::uint64_t* loaded) {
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
    Status s = insert(rec);
    if (s.code() == Code::kDuplicate) {
      std::string_view key = rec.substr(0, a.key_length);
      return Status(Code::kDuplicate, in->name() + ": " + (lines ? "line " : "record ") +
                                          std::to_string(n) + ": duplicate key " + ShowKey(key) +
                                          " (" + origin(key) + ")");
    }
    if (!s.ok()) return s;
    progress.Tick(n);
  }
  *loaded = n;
  return Status::Ok();
}

// A data set opened to read, its refusal said as the tools say it.
Status OpenReader(filestore::StoredDataSet& ds, std::unique_ptr<filestore::DataSetReader>* out) {
  return ds.Briefly(ds.OpenReader(out));
}

Status CreateDataSet(filestore::StoredDataSet& ds, const Shape& shape) {
  return ds.Create(
      {static_cast<std::uint32_t>(*shape.lrecl), static_cast<std::uint32_t>(*shape.keylen)});
}

// One transaction: a data set the load creates is there only once the load
// has committed.
Status LoadDataSet(filestore::StoredDataSet& ds, const std::string& from, const Shape& shape,
                   bool lines, bool beside_region, std::uint64_t* loaded) {
  if (!beside_region) {
    if (Status s = ds.CheckNoRegion(); !s.ok()) {
      return Status(s.code(), s.message() + "; stop it first, or give --beside-running-region");
    }
  }
  std::unique_ptr<FlatReader> in;
  if (Status s = FlatReader::Open(from, &in); !s.ok()) return s;
  std::optional<FileAttributes> create;
  if (shape.lrecl && shape.keylen) {
    create = FileAttributes{static_cast<std::uint32_t>(*shape.lrecl),
                            static_cast<std::uint32_t>(*shape.keylen)};
  }
  std::unique_ptr<filestore::DataSetWriter> out;
  Status s = ds.OpenWriter(create, &out);
  if (s.code() == Code::kMissing && !create) {
    return Failure(s.message() + "; --lrecl and --keylen are needed to create it");
  }
  if (!s.ok()) return s;
  const FileAttributes& a = out->attributes();
  if (!out->created() && shape.lrecl && *shape.lrecl != a.record_length) {
    return Failure(ds.shown() + ": the record length is " + std::to_string(a.record_length) +
                   ", not " + std::to_string(*shape.lrecl));
  }
  if (!out->created() && shape.keylen && *shape.keylen != a.key_length) {
    return Failure(ds.shown() + ": the key length is " + std::to_string(a.key_length) + ", not " +
                   std::to_string(*shape.keylen));
  }
  if (!lines && in->size() && *in->size() % a.record_length != 0) {
    return Failure(in->name() + ": " + std::to_string(*in->size()) +
                   " bytes is not a whole number of records of " + std::to_string(a.record_length) +
                   " bytes");
  }
  auto origin = [&](std::string_view key) -> std::string {
    bool held = false;
    if (out->HeldBefore(key, &held).ok() && held) return "already in the file";
    return "same key as an earlier record";
  };
  s = LoadRecords(
      a, in.get(), lines, [&](std::string_view r) { return out->Insert(r); }, origin, loaded);
  // Built over what was loaded (or kept in step, when built before).
  for (const filestore::PathAttributes& p : sampledata::PathsOver(ds.name())) {
    if (s.ok()) s = out->BuildPath(p);
  }
  if (s.ok()) s = out->Commit();
  return s;
}

// "path XREFACCT: alternate key at offset 25, length 11, not unique"
std::string DescribePath(const filestore::PathAttributes& p) {
  return "path " + p.name + ": alternate key at offset " + std::to_string(p.key_offset) +
         ", length " + std::to_string(p.key_length) + (p.unique ? ", unique" : ", not unique");
}

Status CheckDataSet(filestore::StoredDataSet& ds) {
  filestore::DataSetCheck r;
  if (Status s = ds.Check(&r); !s.ok()) return s;
  // The check has found every path the file holds sound; those the region
  // declares must be among them.
  std::string paths;
  for (const filestore::PathAttributes& p : sampledata::PathsOver(ds.name())) {
    bool built = false;
    if (Status s = ds.HasPath(p, &built); !s.ok()) return s;
    if (!built) {
      return Status(Code::kNotKeyed,
                    ds.shown() + ": " + DescribePath(p) +
                        ": not built (a region builds it when it opens the file, and so does "
                        "`quorvane file load`)");
    }
    paths += ", path " + p.name;
  }
  std::printf("%s: ok, %s of %u bytes, keys of %u%s\n", ds.shown().c_str(),
              Records(r.records).c_str(), r.attributes.record_length, r.attributes.key_length,
              paths.c_str());
  if (!r.pending.empty()) std::printf("%s: %s\n", ds.shown().c_str(), r.pending.c_str());
  return Status::Ok();
}

// One pass over a data set in key order, and a way to start one.
using Pass = std::function<Status(std::string_view* record, bool* got)>;
using OpenPass = std::function<Status(Pass* pass)>;

Status UnloadRecords(const std::string& path, std::uint32_t key_length, const OpenPass& open,
                     const std::string& to, bool lines, std::uint64_t* unloaded);

Status UnloadDataSet(filestore::StoredDataSet& ds, const std::string& to, bool lines,
                     std::uint64_t* unloaded) {
  std::unique_ptr<filestore::DataSetReader> reader;
  if (Status s = OpenReader(ds, &reader); !s.ok()) return s;
  if (!to.empty() && ds.StoredIn(to)) return Failure(to + ": is the keyed file being unloaded");
  OpenPass open = [&](Pass* pass) {
    std::unique_ptr<filestore::RecordCursor> cursor;
    Status s = reader->Scan(&cursor);
    std::shared_ptr<filestore::RecordCursor> scan = std::move(cursor);
    *pass = [scan](std::string_view* r, bool* got) { return scan->Next(r, got); };
    return s;
  };
  return UnloadRecords(ds.shown(), reader->attributes().key_length, open, to, lines, unloaded);
}

Status UnloadRecords(const std::string& path, std::uint32_t key_length, const OpenPass& open,
                     const std::string& to, bool lines, std::uint64_t* unloaded) {
  std::unique_ptr<Output> out;
  if (Status s = Output::Open(to, &out); !s.ok()) return s;

  // Reports the first record that cannot stand on a line of its own.
  auto check_line = [&](std::string_view rec, std::uint64_t n) -> Status {
    if (rec.find('\n') == std::string_view::npos) return Status::Ok();
    return Failure(path + ": record " + std::to_string(n) + " (key " +
                   ShowKey(rec.substr(0, key_length)) +
                   ") holds a newline byte; unload it without --lines");
  };
  // Output that the reader sees at once is checked in a first pass, so that
  // a refused unload writes nothing.
  if (lines && out->direct()) {
    Pass scan;
    if (Status s = open(&scan); !s.ok()) return s;
    std::string_view rec;
    bool got = false;
    for (std::uint64_t n = 1;; ++n) {
      if (Status s = scan(&rec, &got); !s.ok()) return s;
      if (!got) break;
      if (Status s = check_line(rec, n); !s.ok()) return s;
    }
  }

  Pass scan;
  if (Status s = open(&scan); !s.ok()) return s;
  Progress progress("unloading");
  std::uint64_t n = 0;
  for (;;) {
    std::string_view rec;
    bool got = false;
    if (Status s = scan(&rec, &got); !s.ok()) return s;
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

Status InfoDataSet(filestore::StoredDataSet& ds) {
  std::unique_ptr<filestore::DataSetReader> reader;
  if (Status s = OpenReader(ds, &reader); !s.ok()) return s;
  std::uint64_t count = 0;
  if (Status s = reader->Count(&count); !s.ok()) return s;
  std::printf("record length: %u\nkey length: %u\nrecords: %llu\n",
              reader->attributes().record_length, reader->attributes().key_length,
              static_cast<unsigned long long>(count));
  for (const filestore::PathAttributes& p : sampledata::PathsOver(ds.name())) {
    bool built = false;
    if (Status s = ds.HasPath(p, &built); !s.ok()) return s;
    std::printf("%s%s\n", DescribePath(p).c_str(), built ? "" : " (not built)");
  }
  return Status::Ok();
}

// Runs subcommand `sub` on the data set at `path`. Ends with its one error
// line, or nothing, and the exit status.
void OnDataSet(const char* sub, const std::string& path,
               const std::function<Status(filestore::StoredDataSet& ds)>& run, int* exit_status) {
  std::unique_ptr<filestore::StoredDataSet> ds;
  Status s = filestore::LocateDataSet(path, &ds);
  if (s.ok()) s = run(*ds);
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
  bool beside_region = false;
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
  CLI::App* file =
      app.add_subcommand("file", "create, load, unload, describe and check keyed files");
  file->require_subcommand(1);
  file->footer(
      "\nExample:\n  quorvane file info quorvane-data/ACCTFILE.db\nEvery command has --help.");

  CLI::App* create = file->add_subcommand("create", "create an empty keyed file (owner-only)");
  create
      ->add_option("PATH", args->path,
                   "the keyed file to create, or a postgresql:// URI with dataset=NAME")
      ->required();
  AddShapeOptions(create, args.get(), true);
  create->footer("\nExample:\n  quorvane file create my-accounts.db --lrecl 300 --keylen 11");
  create->callback([args, exit_status] {
    OnDataSet(
        "create", args->path,
        [&](filestore::StoredDataSet& ds) { return CreateDataSet(ds, args->shape); }, exit_status);
  });

  CLI::App* load = file->add_subcommand(
      "load",
      "add the records of a flat file to a keyed file in one transaction, creating it if needed; "
      "a duplicate key loads nothing; prints the number of records loaded");
  load->add_option("PATH", args->path, "the keyed file, or a postgresql:// URI with dataset=NAME")
      ->required();
  load->add_option("--from", args->from, "the flat file to read (- for standard input)")
      ->required();
  AddShapeOptions(load, args.get(), false);
  load->footer(
      "\nExamples:\n"
      "  quorvane file load my-accounts.db --from accounts.dat --lrecl 300 --keylen 11\n"
      "  quorvane file load my-users.db --from users.txt --lines --lrecl 80 --keylen 8\n"
      "  quorvane file load 'postgresql://db.example/cards?dataset=ACCTFILE' --from accounts.dat "
      "--lrecl 300 --keylen 11");
  load->add_flag("--lines", args->lines,
                 "one record per line, shorter lines padded with spaces (default: records back "
                 "to back with no separator)");
  load->add_flag("--beside-running-region", args->beside_region,
                 "load even while a region holds the data directory (refused otherwise): the "
                 "region's tasks do not see the load, and a record a task holds for update can "
                 "be replaced under it");
  load->callback([args, exit_status] {
    OnDataSet(
        "load", args->path,
        [&](filestore::StoredDataSet& ds) {
          std::uint64_t n = 0;
          Status s = LoadDataSet(ds, args->from, args->shape, args->lines, args->beside_region, &n);
          if (s.ok()) std::printf("loaded %s into %s\n", Records(n).c_str(), ds.shown().c_str());
          return s;
        },
        exit_status);
  });

  CLI::App* unload = file->add_subcommand(
      "unload", "write every record in key order to standard output or a file");
  unload->add_option("PATH", args->path, "the keyed file, or a postgresql:// URI with dataset=NAME")
      ->required();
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
    OnDataSet(
        "unload", args->path,
        [&](filestore::StoredDataSet& ds) {
          std::uint64_t n = 0;
          Status s = UnloadDataSet(ds, args->to, args->lines, &n);
          if (s.ok() && !args->to.empty()) {
            std::printf("unloaded %s to %s\n", Records(n).c_str(), args->to.c_str());
          }
          return s;
        },
        exit_status);
  });

  CLI::App* info = file->add_subcommand(
      "info",
      "describe a keyed file on three lines: \"record length: N\", \"key length: K\", "
      "\"records: COUNT\"; then, for a data set the region has paths over, a line per path: "
      "\"path NAME: alternate key at offset O, length L, [not ]unique\"");
  info->add_option("PATH", args->path, "the keyed file, or a postgresql:// URI with dataset=NAME")
      ->required();
  info->footer("\nExample:\n  quorvane file info quorvane-data/ACCTFILE.db");
  info->callback([args, exit_status] { OnDataSet("info", args->path, InfoDataSet, exit_status); });

  CLI::App* check = file->add_subcommand(
      "check",
      "check a keyed file in full: every page (SQLite's integrity check) and every record (of "
      "the record length, its key its first bytes, keys in order) and its paths (each index "
      "as its catalogue says, and built for each path the region declares over it); prints "
      "one line \"PATH: ok, N records ...\" and exits 0, or names the first problem and "
      "exits 1");
  check->add_option("PATH", args->path, "the keyed file")->required();
  check->footer(
      "\nExample:\n  quorvane file check quorvane-data/ACCTFILE.db\n  "
      "quorvane-data/ACCTFILE.db: ok, 6 records of 300 bytes, keys of 11");
  check->callback(
      [args, exit_status] { OnDataSet("check", args->path, CheckDataSet, exit_status); });
}

}  // namespace quorvane::cli
