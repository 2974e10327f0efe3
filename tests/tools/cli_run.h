#pragma once

#include <filesystem>
#include <string>

#include "support/run_shell.h"

namespace dz::testing {

/// The tool's command line with the base directory `home`, started through `wrapper` (e.g. a tracer)
/// when one is given.
inline std::string cliCommand(const std::filesystem::path& home, const std::string& wrapper = "") {
  return "DIREZAVUZEDIDOZ_HOME='" + home.string() + "' " + wrapper + " '" DZ_CLI_PATH "'";
}

/// Runs the tool with the base directory `home`; stdout and stderr together.
inline CliRun runCli(const std::filesystem::path& home, const std::string& args) {
  return runShell(cliCommand(home) + " " + args);
}

}  // namespace dz::testing
