/*
 * Answers operator requests, given as a list of words, with a `Reply` that holds a success flag
 * and the text to show. `HandleOperatorRequest` picks the handler by the number of words and the
 * fixed words among them; the inquiries build rows from the region or its data sets and lay them
 * out with `Table`. Changes to terminals and programs go to the region, changes to users to the
 * store in the context. A request that fails, or that matches no form, gives a false flag and a
 * reason.
 */
#include "app/cli/operator.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/cli/users.h"
#include "app/platform/filestore/file_store.h"
#include "app/platform/filestore/pg_connection.h"
#include "app/platform/filestore/stored_data_set.h"
#include "app/platform/monitor/region.h"

namespace quorvane::cli {
namespace {

using control::Reply;

// Rows of text in columns as wide as their widest cell, two blanks apart.
std::string Table(const std::vector<std::vector<std::string>>& rows) {
  // The first pass finds each column's width over all rows, headings included, so rows may differ
  // in length. Widths count bytes.
  std::vector<std::size_t> width;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (width.size() <= i) width.push_back(0);
      width[i] = std::max(width[i], row[i].size());
    }
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // In a column 8 wide, a cell of 4 gets 8 - 4 + 2 = 6 blanks. The last cell of a row gets
      // none, so lines do not end in padding.
      if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

std::string Or(const std::string& s, const char* none) { return s.empty() ? none : s; }

// Gives seconds with one decimal, whatever the clock's own unit: 2500 milliseconds become "2.5 s".
std::string Millis(std::chrono::steady_clock::duration d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", std::chrono::duration<double>(d).count());
  return buf;
}

Reply Terminals(monitor::Region& region) {
  std::vector<std::vector<std::string>> rows{
      {"TERMINAL", "LISTENER", "CLIENT", "USER", "TRANSACTION", "IDLE"}};
  for (const monitor::Region::TerminalView& t : region.Terminals()) {
    // Empty cells are shown as "-" so that the columns can still be told apart. A transaction is
    // marked as running only when there is one to name.
    rows.push_back({t.id, t.listener, Or(t.client_address, "-"), Or(t.user, "-"),
                    t.transaction.empty() ? "-" : t.transaction + (t.running ? " (running)" : ""),
                    std::to_string(t.idle.count()) + " s"});
  }
  return {true, Table(rows)};
}

Reply Tasks(monitor::Region& region) {
  using Wait = monitor::TaskStatus::Wait;
  std::vector<std::vector<std::string>> rows{
      {"TERMINAL", "TRANSACTION", "PROGRAM", "RUNNING FOR", "STATE"}};
  // Taken once, so that all rows measure their time up to the same moment.
  const auto now = std::chrono::steady_clock::now();
  for (const monitor::Region::TaskView& t : region.Tasks()) {
    const monitor::TaskStatus::View& v = t.status;
    // The waits are tested first, because a waiting task may also have a request set. With no
    // wait, an empty request means the program itself is running.
    std::string state = v.wait == Wait::kHold     ? "waiting for a record another task holds"
                        : v.wait == Wait::kCommit ? "waiting for its commit"
                        : v.request.empty()       ? "running"
                                                  : "in the store";
    // Adds the request to whichever state was chosen; plain "running" never gets one, since it is
    // chosen only when the request is empty.
    if (!v.request.empty()) state += ": " + v.request;
    rows.push_back({t.terminal, v.transid, v.program, Millis(now - v.since), state});
  }
  return {true, Table(rows)};
}

Reply Programs(monitor::Region& region) {
  std::vector<std::vector<std::string>> rows{{"PROGRAM", "VERSION", "TASKS", "ABENDS", "MODULE"}};
  for (const monitor::ProgramLibrary::Info& p : region.programs().List()) {
    rows.push_back({p.name, Or(p.version, "(not loaded)"), std::to_string(p.runs),
                    std::to_string(p.abends), Or(p.file, "-")});
  }
  return {true, Table(rows)};
}

// The URI of data set `name` of the store at `uri`.
std::string DataSetUri(const std::string& uri, const std::string& name) {
  // Joins with "?" for the first parameter and "&" after that: "U" gives "U?dataset=N", and
  // "U?a=b" gives "U?a=b&dataset=N". The name goes in unescaped, so it must hold no character with
  // a meaning in a URI.
  return uri + (uri.find('?') == std::string::npos ? "?" : "&") + "dataset=" + name;
}

// First gathers names and places from the data directory or, when a store is set, from its
// catalogue; then opens each data set in turn to count its records.
Reply Files(const RegionOperatorContext& c) {
  std::vector<std::vector<std::string>> rows{{"DATA SET", "STORE", "RECORDS", "STATE"}};
  std::vector<std::pair<std::string, std::string>> sets;  // name, where
  bool on_pg = !c.place.store.empty();
  if (!on_pg) {
    std::error_code ec;
    std::vector<std::string> names;
    // With `ec` given, a directory that cannot be opened yields no entries instead of throwing,
    // and the table then has headings only.
    for (const auto& e : std::filesystem::directory_iterator(c.place.data_dir, ec)) {
      const std::string stem = e.path().stem().string();
      if (e.path().extension() == ".db" && filestore::IsValidName(stem, 8)) names.push_back(stem);
    }
    // Directory entries come in no fixed order; the catalogue query sorts for itself.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) sets.emplace_back(n, c.place.data_dir + "/" + n + ".db");
  } else {
    filestore::PgLocation where;
    std::unique_ptr<filestore::PgConnection> conn;
    filestore::PgResult r;
    Status s = filestore::ParsePgUri(c.place.store, &where);
    // Each step runs only if the one before succeeded, so `s` holds the first failure. Without the
    // catalogue there is nothing to list, and the whole request fails.
    if (s.ok()) s = filestore::PgConnection::Open(where, "quorvane inquire", &conn);
    if (s.ok()) {
      s = conn->Run("catalogue",
                    "SELECT name FROM " + filestore::CatalogueTable(where) + " ORDER BY name", {},
                    &r);
    }
    if (!s.ok()) return {false, s.message()};
    for (int i = 0; i < r.rows(); ++i) {
      const std::string name(r.value(i, 0));
      sets.emplace_back(name, DataSetUri(c.place.store, name));
    }
  }
  for (const auto& [name, where] : sets) {
    std::unique_ptr<filestore::StoredDataSet> ds;
    std::unique_ptr<filestore::DataSetReader> reader;
    std::uint64_t n = 0;
    // A failure here concerns one data set only: its row shows "?" and the reason, and the rest
    // are still listed.
    Status s = filestore::LocateDataSet(where, &ds);
    if (s.ok()) s = ds->OpenReader(&reader);
    if (s.ok()) s = reader->Count(&n);
    // In a PostgreSQL store every readable data set counts as open; in a directory, only those
    // named in `open_data_sets`.
    const bool open = on_pg || std::find(c.open_data_sets.begin(), c.open_data_sets.end(), name) !=
                                   c.open_data_sets.end();
    rows.push_back({name, on_pg ? "postgresql" : "sqlite", s.ok() ? std::to_string(n) : "?",
                    s.ok() ? (open ? "open" : "closed") : "unreadable: " + s.message()});
  }
  return {true, Table(rows)};
}

Reply UserRequest(const RegionOperatorContext& c, const std::vector<std::string>& w) {
  if (w.size() == 2 && w[1] == "list") {
    std::string text;
    // Listing opens USRSEC by its place, while the two changes below go through the context's
    // store.
    const std::string where = c.place.store.empty() ? c.place.data_dir + "/USRSEC.db"
                                                    : DataSetUri(c.place.store, "USRSEC");
    const Status s = ListUsers(where, &text);
    return s.ok() ? Reply{true, text} : Reply{false, s.message()};
  }
  if (w.size() == 7 && w[1] == "add") {
    // Only the first character of the sixth word is used as the type, and an empty word means 'U'.
    NewUser u{w[2], w[3], w[4], w[5].empty() ? 'U' : w[5][0]};
    // `CheckNewUser` gets a pointer and so can alter `u`; the reply below names `u.id` and not the
    // word that was typed.
    Status s = CheckNewUser(&u);
    if (s.ok()) s = AddUser(*c.store, u, w[6]);
    return s.ok() ? Reply{true, "added user " + u.id + "\n"} : Reply{false, s.message()};
  }
  if (w.size() == 4 && w[1] == "reset-password") {
    const Status s = ResetPassword(*c.store, w[2], w[3]);
    return s.ok() ? Reply{true, "new password set for " + w[2] + "\n"} : Reply{false, s.message()};
  }
  return {false, "not a user request"};
}

}  // namespace

Reply HandleOperatorRequest(const RegionOperatorContext& c, const std::vector<std::string>& w) {
  monitor::Region& region = *c.region;
  // An unknown subject falls through the later tests, which all need another first word, to the
  // refusal at the end.
  if (w.size() == 2 && w[0] == "inquire") {
    if (w[1] == "terminals") return Terminals(region);
    if (w[1] == "tasks") return Tasks(region);
    if (w[1] == "programs") return Programs(region);
    if (w[1] == "files") return Files(c);
  }
  if (w.size() == 4 && w[0] == "set" && w[1] == "terminal" && w[3] == "cancel") {
    bool running = false;
    // `running` is filled in by `Cancel` and decides whether the reply mentions a task that has
    // yet to end.
    if (!region.Cancel(w[2], &running)) return {false, "no terminal " + w[2] + " is connected"};
    return {true, w[2] + " cancelled" +
                      (running ? "; its running task ends, backing out its changes" : "") + "\n"};
  }
  if (w.size() == 4 && w[0] == "set" && w[1] == "program" && w[3] == "newcopy") {
    std::string version, why;
    if (!region.programs().NewCopy(w[2], &version, &why)) {
      return {false, w[2] + " not replaced, the copy in use stays: " + why};
    }
    return {true, w[2] + " newcopy: version " + version +
                      "; the next task uses it, tasks running finish on their copy\n"};
  }
  if (w.size() == 2 && w[0] == "drain") {
    char* end = nullptr;
    const long timeout = std::strtol(w[1].c_str(), &end, 10);
    // The whole word must be a number of zero or more: "30" passes, while an empty word, "30s" and
    // "-1" are refused.
    if (end == w[1].c_str() || *end != '\0' || timeout < 0) return {false, "not a timeout"};
    return {true, c.drain(timeout)};
  }
  // The tests above check the size before they index; this one accepts any length, so it must rule
  // out an empty list itself.
  if (!w.empty() && w[0] == "user") return UserRequest(c, w);
  return {false, "not an operator request"};
}

}  // namespace quorvane::cli
