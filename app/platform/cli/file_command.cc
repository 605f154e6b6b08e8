// `quorvane file` (placeholder until it is built).
#include "app/platform/cli/commands.h"

namespace quorvane::cli {

void AddFileCommand(CLI::App& app, int* exit_status) {
  app.add_subcommand("file", "not built yet")->callback([exit_status] { *exit_status = 1; });
}

}  // namespace quorvane::cli
