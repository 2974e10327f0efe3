#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/table.h"
#include "data/workspace.h"

namespace dz::import {

/// What happened to one incoming CV table of the data directory.
struct ImportedFile {
  std::string file;   ///< the table file's name, e.g. "MEIER.DB"
  bool imported;      ///< a candidate row was committed for it
  std::string error;  ///< why it was not imported, or why it could not be deleted afterwards
};

/// The outcome of one import run.
struct ImportResult {
  std::vector<ImportedFile> files;          ///< every `*.db` found, in the order they were read
  std::vector<std::string> deletedBlobFiles;  ///< `*.mb` files removed (also those without a table)

  int importedCount() const;
  bool hasErrors() const;
  /// One text naming every file with an error and why, e.g. for an error box.
  std::string errorReport() const;
};

/// The import ended with files that could not be imported (or not deleted after importing).
/// `what()` names every such file and the reason; `result()` has the details.
class ImportError : public std::runtime_error {
 public:
  explicit ImportError(ImportResult result);
  const ImportResult& result() const { return result_; }

 private:
  ImportResult result_;
};

/// Turns every incoming CV table (`*.db` with its `*.mb`, names matched without regard to case) in
/// `dataDir` into one new candidate row of `candidates`, filled from the table's first row, and
/// removes the files it imported.
///
/// Each file is imported on its own: its candidate row is posted (committed) before its `.db` and
/// `.mb` are deleted, so a failure never loses a CV and never imports one twice. A file that cannot
/// be read (not a table, damaged, lacking one of the copied fields, a value that does not convert)
/// is kept, no row is left for it, and the import goes on with the next file. Afterwards every
/// `.mb` file without a `.db` file is deleted; a failed table keeps its `.mb`. Other files are
/// left alone. Files are read in name order.
///
/// Throws data::TableError when `candidates` is not open (nothing is touched then). Per-file
/// failures are not thrown; they are in the result.
ImportResult importCvFiles(data::Table& candidates, const std::filesystem::path& dataDir);

/// The "Import CVs (manual)" operation: `importCvFiles` on the workspace's candidate table and data
/// directory; throws ImportError at its end when any file failed.
ImportResult importCvs(data::Workspace& workspace);

}  // namespace dz::import
