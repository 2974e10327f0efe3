// needs: dz_print_qt
// direzavuzedidoz-cli print N --pdf FILE [--references]: "Print CV" (or "Print CV with References")
// for the candidate in row N of the candidate table, into a PDF file instead of onto a printer.
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "command.h"
#include "data/workspace.h"
#include "print/candidate_pictures.h"
#include "print/qt/painter_surface.h"

namespace dz::cli {
namespace {

constexpr char kUsage[] = "usage: direzavuzedidoz-cli print N --pdf FILE [--references]\n";

struct PrintArgs {
  long row = 0;
  std::string pdf;
  bool references = false;
};

bool parse(std::span<const std::string> args, PrintArgs& out) {
  if (args.empty()) return false;
  char* end = nullptr;
  out.row = std::strtol(args[0].c_str(), &end, 10);
  if (args[0].empty() || *end != '\0') return false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--references") {
      out.references = true;
    } else if (args[i] == "--pdf" && i + 1 < args.size() && out.pdf.empty()) {
      out.pdf = args[++i];
    } else {
      return false;
    }
  }
  return !out.pdf.empty();
}

// Qt draws text and writes PDF only with a GUI application object; no display is needed.
std::unique_ptr<QGuiApplication> makeApplication() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "direzavuzedidoz-cli";
  static char* argv[] = {name, nullptr};
  return std::make_unique<QGuiApplication>(argc, argv);
}

int print(std::span<const std::string> args) {
  PrintArgs request;
  if (!parse(args, request)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  data::Workspace workspace(data::AppPaths::fromEnvironment());
  workspace.openTables();
  const auto rows = workspace.candidates.rowIds();
  if (request.row < 1 || static_cast<std::size_t>(request.row) > rows.size()) {
    std::fprintf(
        stderr, "direzavuzedidoz-cli print: there is no candidate in row %ld (the candidate table has %zu)\n",
        request.row, rows.size());
    return 1;
  }
  print::CandidatePictures pictures(workspace.candidates);
  workspace.candidates.moveTo(rows[static_cast<std::size_t>(request.row - 1)]);
  for (const std::string& error : pictures.errors()) {
    std::fprintf(stderr, "direzavuzedidoz-cli print: %s (printed without this picture)\n", error.c_str());
  }
  const auto application = makeApplication();
  print::printCvToPdf(pictures.content(workspace.summary), request.pdf, request.references);
  return 0;
}

const Registration kPrint{
    {"print", "print N --pdf FILE [--references]  print the CV of candidate row N to PDF", print}};

}  // namespace
}  // namespace dz::cli
