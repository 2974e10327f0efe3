// direzavuzedidoz-cli: the program's main operations without a window, on the base directory
// ($DIREZAVUZEDIDOZ_HOME, else ~/direzavuzedidoz), which every command makes on the first start.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "command.h"
#include "data/paths.h"

namespace dz::cli {
namespace {
std::vector<Command>& commands() {
  static std::vector<Command> all;
  return all;
}

void printUsage(std::FILE* out) {
  std::fprintf(out, "usage: direzavuzedidoz-cli COMMAND [ARGS]\ncommands:\n");
  for (const auto& c : commands()) std::fprintf(out, "  %.*s\n", static_cast<int>(c.usage.size()), c.usage.data());
}
}  // namespace

Registration::Registration(Command command) { commands().push_back(std::move(command)); }

}  // namespace dz::cli

int main(int argc, char** argv) {
  using dz::cli::commands;
  if (argc < 2) {
    dz::cli::printUsage(stderr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    dz::cli::printUsage(stdout);
    return 0;
  }
  for (const auto& command : commands()) {
    if (command.name != name) continue;
    const std::vector<std::string> args(argv + 2, argv + argc);
    try {
      // Every command starts the program as the window does: a new base directory gets its data
      // directory and the two empty tables.
      dz::data::AppPaths::fromEnvironment().createOnFirstStart();
      return command.run(args);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "direzavuzedidoz-cli %s: %s\n", name.c_str(), e.what());
      return 1;
    }
  }
  std::fprintf(stderr, "direzavuzedidoz-cli: unknown command '%s'\n", name.c_str());
  dz::cli::printUsage(stderr);
  return 2;
}
