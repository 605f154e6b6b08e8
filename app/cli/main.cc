// `quorvane`: runs a region, manages keyed files, checks dates.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "app/cli/commands.h"

namespace {

// Follows the words of the command line down the commands as the parser
// would. A word where a command is expected that is none, an option that
// is not one there, or no word where a command is needed, gets one line
// saying so; true then.
bool CommandMissing(CLI::App& app, int argc, char** argv) {
  CLI::App* at = &app;
  std::string path = "quorvane";
  for (int i = 1;; ++i) {
    const auto subs = at->get_subcommands([](CLI::App*) { return true; });
    if (subs.empty()) return false;
    std::string names;
    for (const CLI::App* s : subs) names += (names.empty() ? "" : ", ") + s->get_name();
    if (i == argc) {
      if (at->get_require_subcommand_min() == 0) return false;
      std::fprintf(stderr, "%s: a command is needed: %s (see %s --help)\n", path.c_str(),
                   names.c_str(), path.c_str());
      return true;
    }
    const std::string_view word = argv[i];
    if (word.starts_with("-")) {
      // Options of a command that has commands are few (--help, --version).
      const std::string name(word.substr(0, word.find('=')));
      if (at->get_option_no_throw(name) != nullptr) return false;
      std::fprintf(stderr, "%s: '%s' is not an option (see %s --help)\n", path.c_str(),
                   name.c_str(), path.c_str());
      return true;
    }
    CLI::App* next = nullptr;
    for (CLI::App* s : subs) {
      if (s->get_name() == word) next = s;
    }
    if (next == nullptr) {
      std::fprintf(stderr, "%s: '%s' is not a command; the commands are: %s (see %s --help)\n",
                   path.c_str(), argv[i], names.c_str(), path.c_str());
      return true;
    }
    at = next;
    path += " " + next->get_name();
  }
}

int Run(int argc, char** argv) {
  CLI::App app{"Quorvane: a transaction monitor for 3270 terminals, its keyed files and tools"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "quorvane " QUORVANE_VERSION);
  app.footer(
      "\nExample:\n"
      "  quorvane region          # a region on ./quorvane-data (made with sample data on first\n"
      "                           # start), terminals on 127.0.0.1:3270\n"
      "Every command has --help.");
  int exit_status = 0;
  quorvane::cli::AddRegionCommand(app, &exit_status);
  quorvane::cli::AddFileCommand(app, &exit_status);
  quorvane::cli::AddDatecheckCommand(app, &exit_status);
  quorvane::cli::AddOperatorCommands(app, &exit_status);
  if (CommandMissing(app, argc, argv)) return 1;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Usage errors: one line on standard error and status 1 (help: status 0).
    if (e.get_exit_code() == 0) return app.exit(e);
    std::fprintf(stderr, "quorvane: %s (see quorvane --help)\n", e.what());
    return 1;
  }
  return exit_status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    // A failure no command handled (out of memory, no threads left): one
    // line and status 1 rather than an abort.
    std::fprintf(stderr, "quorvane: %s\n", e.what());
    return 1;
  }
}
