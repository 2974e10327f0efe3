#pragma once

#include <filesystem>
#include <string>

#include "support/run_shell.h"

namespace dz::testing {

/// Runs the tool with the base directory `home`; stdout and stderr together.
inline CliRun runCli(const std::filesystem::path& home, const std::string& args) {
  return runShell("DIREZAVUZEDIDOZ_HOME='" + home.string() + "' '" DZ_CLI_PATH "' " + args);
}

}  // namespace dz::testing
