// `quorvane`: runs a region, manages keyed files, checks dates.
#include <CLI/CLI.hpp>

#include "app/platform/cli/commands.h"

int main(int argc, char** argv) {
  CLI::App app{"Quorvane: a transaction monitor for 3270 terminals, its keyed files and tools"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "quorvane 0.1");
  int exit_status = 0;
  quorvane::cli::AddRegionCommand(app, &exit_status);
  quorvane::cli::AddFileCommand(app, &exit_status);
  quorvane::cli::AddDatecheckCommand(app, &exit_status);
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
