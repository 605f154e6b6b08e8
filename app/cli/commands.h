// The subcommands of `quorvane`. Each registers itself on the application
// and runs from its callback; a failing command sets the exit status it
// leaves in *exit_status.
#pragma once

#include <CLI/CLI.hpp>

namespace quorvane::cli {

void AddRegionCommand(CLI::App& app, int* exit_status);
void AddFileCommand(CLI::App& app, int* exit_status);
void AddDatecheckCommand(CLI::App& app, int* exit_status);
// inquire, set, region drain, user; after AddRegionCommand.
void AddOperatorCommands(CLI::App& app, int* exit_status);

}  // namespace quorvane::cli
