// needs: dz_data dz_import
#include <cstdio>

#include "cli_text.h"
#include "command.h"
#include "data/paths.h"
#include "data/workspace.h"
#include "import/cv_import.h"

namespace dz::cli {
namespace {

// Takes no arguments. Any argument prints the usage and returns 2, as the other commands do for
// misuse.
int runImport(std::span<const std::string> args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: direzavuzedidoz-cli import\n");
    return 2;
  }
  data::Workspace workspace(data::AppPaths::fromEnvironment());
  // The base directory has to exist before the tables are opened, so a first run of import on a
  // new machine does not fail.
  workspace.paths.createOnFirstStart();
  workspace.openTables();
  // Imports every CV table found in the data directory into the candidate table, and reports per
  // file.
  const import::ImportResult result = import::importCvFiles(workspace.candidates, workspace.paths.dataDir());
  // Names and messages come from outside: control characters are printed escaped, so that a name
  // cannot forge a line of this report.
  const auto safe = [](const std::string& text) { return import::escapeControlCharacters(text); };
  for (const auto& file : result.files) {
    const std::string name = safe(file.file);
    // A file counts as imported or already imported even when its error is set; the error then
    // only tells that deleting the file failed.
    if (file.imported && file.error.empty())
      std::printf("imported %s\n", name.c_str());
    else if (file.imported)
      std::printf("imported %s, but could not delete it: %s\n", name.c_str(), safe(file.error).c_str());
    else if (file.alreadyImported && file.error.empty())
      std::printf("already imported: %s\n", name.c_str());
    else if (file.alreadyImported)
      std::printf("already imported: %s, but could not delete it: %s\n", name.c_str(),
                  safe(file.error).c_str());
    else
      std::printf("failed   %s\n", safe(file.error).c_str());
    if (!file.note.empty()) std::printf("note     %s: %s\n", name.c_str(), file.note.c_str());
  }
  // Duplicate notes come in a second pass, after every file's own line. They are converted to
  // UTF-8 after escaping, because they are text of the core.
  for (const auto& file : result.files) {
    if (!file.duplicateNote.empty())
      std::printf("%s: %s\n", safe(file.file).c_str(),
                  shownText(safe(file.duplicateNote)).c_str());
  }
  for (const auto& mb : result.deletedBlobFiles) std::printf("deleted  %s\n", safe(mb).c_str());
  for (const auto& mb : result.keptBlobFiles) std::printf("kept     %s\n", safe(mb.error).c_str());
  const int failed = result.failedCount();
  std::printf("%d CV table(s) imported, %d failed, from %s\n", result.importedCount(), failed,
              safe(workspace.paths.dataDir().string()).c_str());
  // Exit status 1 when the result has errors, whatever the number of files imported; otherwise 0.
  return result.hasErrors() ? 1 : 0;
}

// Registers the command under "import"; the help text is padded so that its description lines up
// with the other commands.
const Registration kImport{{"import", "import                 import every CV table of the data directory", runImport}};

}  // namespace
}  // namespace dz::cli
