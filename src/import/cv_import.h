#pragma once

#include <set>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "data/table.h"
#include "data/workspace.h"

namespace dz::import {

/// What happened to one incoming CV table of the data directory.
struct ImportedFile {
  std::string file;   ///< the file's name, e.g. "MEIER.DB"
  bool imported;      ///< a candidate row was committed for it
  std::string error;  ///< why it was not imported, or why it could not be deleted afterwards
  /// An earlier run committed its candidate row but did not get to delete it: this run deleted it
  /// (or failed to, see `error`) and added no row.
  bool alreadyImported = false;
  /// Said about a table that was imported with a guess, e.g. "code page 0 unknown, read as 1252":
  /// the table names no code page, or one the system does not know, and holds texts that are not
  /// ASCII. Empty otherwise.
  std::string note{};
  /// For an imported table whose candidate looks like one already there: "possible duplicate of
  /// row 1 (Müller, 1978-11-23)" (data::duplicateNote); empty otherwise. Nothing is merged.
  std::string duplicateNote = {};
};

/// The outcome of one import run.
struct ImportResult {
  std::vector<ImportedFile> files;          ///< every `*.db` found, in the order they were read
  std::vector<std::string> deletedBlobFiles;  ///< `*.mb` files removed (also those without a table)
  std::vector<ImportedFile> keptBlobFiles;    ///< `*.mb` entries kept because they are no regular file

  int importedCount() const;
  /// Tables neither imported now nor found imported by an earlier run.
  int failedCount() const;
  bool hasErrors() const;
  /// One text naming every file with an error and why, e.g. for an error box; one line (CR LF) per
  /// file, control characters of names escaped.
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

/// Turns every incoming CV table (a name ending in ".db" with its blob file, the name ending in
/// ".mb", letter case aside in the whole name) in `dataDir` into one new candidate row of
/// `candidates`, filled from the table's first row, and removes the files it imported.
///
/// Every table is imported exactly once, whatever instant the process dies at and however often
/// the same tables arrive: its candidate row is committed together with a record of the pair's
/// content (size and SHA-256 of the table and of its blob file, see ImportedContent), and only
/// then are the files deleted. A table whose content was imported before, under any name, is
/// deleted without a new row ("already imported") while that candidate is still in the table.
///
/// A file that cannot be read (not a table, damaged, lacking one of the copied fields, a value that
/// does not convert, a directory, FIFO, socket or device, which are never opened) is kept, no row
/// is left for it, and the import goes on with the next file. A blob file is deleted once no table
/// of its name is left; one that is no regular file is kept. Other files are left alone. Files are
/// read in name order. Texts convert from the table's code page to the system's (data::convertLossy);
/// a guessed code page is said in the file's `note`.
///
/// Throws data::TableError when `candidates` is not open or its records cannot be read (nothing is
/// touched then). Per-file failures are not thrown; they are in the result.
///
/// Each new candidate's history gets its `arrived` entry (privacy/history.h) in the same
/// transaction, naming the table file and whether it came by mail (its name is in `fromMail`) or
/// was put into the data folder.
ImportResult importCvFiles(data::Table& candidates, const std::filesystem::path& dataDir,
                           const std::set<std::string>& fromMail = {});

/// `text` with control characters shown as escapes ("\n", "\r", "\t", "\x1b"; a backslash as
/// "\\"), so that a file name cannot forge lines of a report.
std::string escapeControlCharacters(std::string_view text);

/// The "Import CVs (manual)" operation: `importCvFiles` on the workspace's candidate table and data
/// directory; throws ImportError at its end when any file failed.
ImportResult importCvs(data::Workspace& workspace);

}  // namespace dz::import
