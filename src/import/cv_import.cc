#include "import/cv_import.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "data/codepage.h"
#include "data/errors.h"
#include "import/paradox_error.h"
#include "import/paradox_table.h"

namespace dz::import {
namespace {

// Incoming field, candidate field, in the order of copying.
struct Mapping {
  std::string_view from;
  std::string_view to;
};

constexpr std::array<Mapping, 25> kMapping{{
    {"Code", "Code"},           {"Position", "Position"},       {"Lastname", "Lastname"},
    {"Summary", "Summary"},     {"Ref1", "Ref1"},               {"Ref2", "Ref2"},
    {"Ref3", "Ref3"},           {"Ref4", "Ref4"},               {"Ref5", "Ref5"},
    {"Ref6", "Ref6"},           {"Ref7", "Ref7"},               {"Ref8", "Ref8"},
    {"Ref9", "Ref9"},           {"Ref10", "Ref10"},             {"Gender", "Gender"},
    {"Datebirth", "Datebirth"}, {"Photo", "Photo"},             {"Family", "Family"},
    {"Nationality", "Nationality"}, {"Education", "Education"}, {"Employment", "Employment"},
    {"Computing", "Computer"},  {"Languages", "Languages"},     {"Stayabroad", "Stayabroad"},
    {"Email", "Email"},
}};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

bool hasExtension(const std::filesystem::path& p, std::string_view ext) { return lower(p.extension().string()) == ext; }

bool isBlobKind(data::FieldKind kind) { return kind == data::FieldKind::Picture; }

// Reads the copied fields of one table; throws ParadoxError (or a subclass) on any fault.
std::vector<std::string> readCv(const std::filesystem::path& dbFile, data::Table& candidates) {
  const ParadoxTable table = ParadoxTable::open(dbFile);
  for (const auto& m : kMapping) {
    if (!table.hasField(m.from)) {
      throw ParadoxFieldNotFound(table.name() + ": field '" + std::string(m.from) + "' not found");
    }
  }
  std::vector<std::string> values;
  values.reserve(kMapping.size());
  for (const auto& m : kMapping) {
    std::string value = table.text(m.from);
    const auto kind = candidates.fields()[candidates.fieldPosition(m.to)].kind;
    if (!isBlobKind(kind)) value = data::convertLossy(value, table.codePage(), data::systemCodePage());
    values.push_back(std::move(value));
  }
  return values;
}

void addCandidate(data::Table& candidates, const std::vector<std::string>& values) {
  candidates.insert();
  try {
    for (std::size_t i = 0; i < kMapping.size(); ++i) candidates.fieldByName(kMapping[i].to).setAsString(values[i]);
    candidates.post();
  } catch (...) {
    candidates.cancel();
    throw;
  }
}

std::optional<std::string> removeFile(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::remove(p, ec) && ec) return ec.message();
  return std::nullopt;
}

}  // namespace

int ImportResult::importedCount() const {
  return static_cast<int>(std::count_if(files.begin(), files.end(), [](const auto& f) { return f.imported; }));
}

bool ImportResult::hasErrors() const {
  return std::any_of(files.begin(), files.end(), [](const auto& f) { return !f.error.empty(); });
}

std::string ImportResult::errorReport() const {
  std::string report = "Not every CV could be imported:";
  for (const auto& f : files) {
    if (f.error.empty()) continue;
    report += "\r\n";
    report += f.imported ? f.file + ": imported, but the file could not be deleted (" + f.error + ")" : f.error;
  }
  return report;
}

ImportError::ImportError(ImportResult result) : std::runtime_error(result.errorReport()), result_(std::move(result)) {}

ImportResult importCvFiles(data::Table& candidates, const std::filesystem::path& dataDir) {
  if (!candidates.active()) throw data::TableError("Die Tabelle ist nicht geöffnet.");
  ImportResult result;

  std::vector<std::filesystem::path> tables;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dataDir, ec)) {
    if (!entry.is_directory(ec) && hasExtension(entry.path(), ".db")) tables.push_back(entry.path());
  }
  std::sort(tables.begin(), tables.end());

  std::vector<std::string> keptStems;  // tables still in the directory: their .mb files stay
  for (const auto& dbFile : tables) {
    ImportedFile file{dbFile.filename().string(), false, {}};
    try {
      addCandidate(candidates, readCv(dbFile, candidates));
      file.imported = true;
    } catch (const ParadoxError& e) {
      file.error = e.what();
    } catch (const ParadoxFieldNotFound& e) {
      file.error = e.what();
    } catch (const std::exception& e) {
      file.error = file.file + ": " + e.what();
    }
    if (file.imported) {
      if (auto failed = removeFile(dbFile)) {
        file.error = *failed;
        keptStems.push_back(lower(dbFile.stem().string()));
      }
    } else {
      keptStems.push_back(lower(dbFile.stem().string()));
    }
    result.files.push_back(std::move(file));
  }

  std::vector<std::filesystem::path> blobFiles;
  for (const auto& entry : std::filesystem::directory_iterator(dataDir, ec)) {
    if (!entry.is_directory(ec) && hasExtension(entry.path(), ".mb")) blobFiles.push_back(entry.path());
  }
  std::sort(blobFiles.begin(), blobFiles.end());
  for (const auto& mb : blobFiles) {
    if (std::find(keptStems.begin(), keptStems.end(), lower(mb.stem().string())) != keptStems.end()) continue;
    if (!removeFile(mb)) result.deletedBlobFiles.push_back(mb.filename().string());
  }
  return result;
}

ImportResult importCvs(data::Workspace& workspace) {
  ImportResult result = importCvFiles(workspace.candidates, workspace.paths.dataDir());
  if (result.hasErrors()) throw ImportError(std::move(result));
  return result;
}

}  // namespace dz::import
