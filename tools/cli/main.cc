// direzavuzedidoz-cli: the program's main operations without a window, on the base directory
// ($DIREZAVUZEDIDOZ_HOME, else ~/direzavuzedidoz), which every command makes on the first start.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "command.h"
#include "data/paths.h"
#include "dz_version.h"

namespace dz::cli {
namespace {
std::vector<Command>& commands() {
  static std::vector<Command> all;
  return all;
}

void printUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: direzavuzedidoz-cli COMMAND [ARGS]\n"
               "       direzavuzedidoz-cli COMMAND --help\n"
               "       direzavuzedidoz-cli --version\ncommands:\n");
  for (const auto& c : commands()) std::fprintf(out, "  %.*s\n", static_cast<int>(c.usage.size()), c.usage.data());
}

bool asksForHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }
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
  if (dz::cli::asksForHelp(name) || name == "help") {
    dz::cli::printUsage(stdout);
    return 0;
  }
  if (name == "--version" || name == "-V") {
    std::printf("direzavuzedidoz-cli %s\n", dz::kVersion);
    return 0;
  }
  for (const auto& command : commands()) {
    if (command.name != name) continue;
    const std::vector<std::string> args(argv + 2, argv + argc);
    // "COMMAND --help" prints the command's line of the usage and touches nothing.
    if (!args.empty() && dz::cli::asksForHelp(args.front())) {
      std::printf("usage: direzavuzedidoz-cli %.*s\n", static_cast<int>(command.usage.size()),
                  command.usage.data());
      return 0;
    }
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
