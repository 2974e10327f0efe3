#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace dz::cli {

/// One subcommand of `direzavuzedidoz-cli`: `run` gets the arguments after the command's name and
/// returns the exit code; an exception it lets through is printed and gives exit code 1.
struct Command {
  std::string_view name;
  std::string_view usage;  ///< one line for the help text, e.g. "import"
  std::function<int(std::span<const std::string>)> run;
};

/// Adds a command to the tool; each command file registers itself with a static `Registration`.
struct Registration {
  explicit Registration(Command command);
};

}  // namespace dz::cli
