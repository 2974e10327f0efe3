// needs: dz_data dz_import
#include <cstdio>

#include "command.h"
#include "data/paths.h"
#include "data/workspace.h"
#include "import/cv_import.h"

namespace dz::cli {
namespace {

int runImport(std::span<const std::string> args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: direzavuzedidoz-cli import\n");
    return 2;
  }
  data::Workspace workspace(data::AppPaths::fromEnvironment());
  workspace.paths.createOnFirstStart();
  workspace.openTables();
  const import::ImportResult result = import::importCvFiles(workspace.candidates, workspace.paths.dataDir());
  for (const auto& file : result.files) {
    if (file.imported && file.error.empty()) std::printf("imported %s\n", file.file.c_str());
    else if (file.imported) std::printf("imported %s, but could not delete it: %s\n", file.file.c_str(), file.error.c_str());
    else std::printf("failed   %s\n", file.error.c_str());
  }
  for (const auto& mb : result.deletedBlobFiles) std::printf("deleted  %s\n", mb.c_str());
  const int failed = static_cast<int>(result.files.size()) - result.importedCount();
  std::printf("%d CV table(s) imported, %d failed, from %s\n", result.importedCount(), failed,
              workspace.paths.dataDir().c_str());
  return result.hasErrors() ? 1 : 0;
}

const Registration kImport{{"import", "import                 import every CV table of the data directory", runImport}};

}  // namespace
}  // namespace dz::cli
