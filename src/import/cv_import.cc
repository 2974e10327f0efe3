/*
 * Imports CV tables found in the data directory into the candidate table and deletes the files it
 * took in. importCvFiles lists the directory and opens each ".db" table with its blob file through
 * openTable, which hashes both. It skips content known to ImportedContent or to the older
 * imported_tables side table. Otherwise readCv reads the mapped fields, and one atomic step posts
 * the candidate, its content record and its arrival note. Later passes delete orphaned blob files
 * and, after a directory flush, old records; ImportResult gathers each file's outcome and the
 * error report importCvs throws.
 */
#include "import/cv_import.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "data/candidate_search.h"
#include "data/codepage.h"
#include "import/content_record.h"
#include "privacy/history.h"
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

// The names match on both sides except for one pair: the incoming "Computing" field fills the
// candidate's "Computer".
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


// Only picture fields count as binary; their bytes skip code page conversion.
bool isBlobKind(data::FieldKind kind) { return kind == data::FieldKind::Picture; }

// Reads the copied fields of one table, texts converted to the system code page; a guessed code
// page is said in `note`. Throws ParadoxError (or a subclass) on any fault.
std::vector<std::string> readCv(const ParadoxTable& table, data::Table& candidates, std::string& note) {
  // Every field is checked before any is read, so a table missing one fails whole with
  // ParadoxFieldNotFound.
  for (const auto& m : kMapping) {
    if (!table.hasField(m.from)) {
      throw ParadoxFieldNotFound(table.name() + ": field '" + std::string(m.from) + "' not found");
    }
  }
  std::vector<std::string> values;
  values.reserve(kMapping.size());
  const data::CodePage system = data::systemCodePage();
  const bool guessed = !data::isKnownCodePage(table.codePage());
  bool guessUsed = false;
  for (const auto& m : kMapping) {
    std::string value = table.text(m.from);
    // The candidate field's kind, found by its target name, decides whether the value is
    // converted.
    const auto kind = candidates.fields()[candidates.fieldPosition(m.to)].kind;
    if (!isBlobKind(kind)) {
      // The note is set only when the code page is unknown and at least one converted text has a
      // byte past its ASCII prefix.
      guessUsed = guessUsed || (guessed && data::asciiPrefix(value) != value.size());
      value = data::convertLossy(value, table.codePage(), system);
    }
    values.push_back(std::move(value));
  }
  if (guessUsed) {
    note = "code page " + std::to_string(table.codePage()) + " unknown, read as " +
           std::to_string(data::fallbackCodePage(system));
  }
  return values;
}

void addCandidate(data::Table& candidates, const std::vector<std::string>& values) {
  // A failure while setting fields or posting cancels the pending insert before the exception goes
  // on, so the table does not stay in insert mode.
  candidates.insert();
  try {
    // values is indexed in kMapping order, the order in which readCv filled it.
    for (std::size_t i = 0; i < kMapping.size(); ++i) candidates.fieldByName(kMapping[i].to).setAsString(values[i]);
    candidates.post();
  } catch (...) {
    candidates.cancel();
    throw;
  }
}

std::optional<std::string> removeFile(const std::filesystem::path& p) {
  std::error_code ec;
  // A file already gone is no error: remove returns false with no error code, and the result is
  // nullopt.
  if (!std::filesystem::remove(p, ec) && ec) return ec.message();
  return std::nullopt;
}

bool endsWithNoCase(std::string_view name, std::string_view ext) {
  // ext is compared with the lowered end of name, so it must be passed in lower case.
  return name.size() >= ext.size() && lower(name.substr(name.size() - ext.size())) == ext;
}

// The table's name less its extension, in lower case: what a table and its blob file share.
std::string lowerStem(std::string_view name) { return lower(name.substr(0, name.size() - 3)); }

// Makes the removal of directory entries durable before the records of what was removed go.
void syncDirectory(const std::filesystem::path& dir) {
  // A directory that cannot be opened is left unsynced without report.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// SHA-256 of all bytes of a source, read in pieces.
std::string sha256(const ByteSource& source) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // EVP_MD_CTX_free accepts a null pointer, so the context is freed on either failure.
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    throw ParadoxError(source.name() + ": cannot compute a digest");
  }
  std::string chunk(1 << 16, '\0');
  // Reads at most 64 KiB at a time: a 100 000-byte source is read as 65 536, then 34 464 bytes.
  for (std::uint64_t offset = 0; offset < source.size();) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), source.size() - offset));
    try {
      source.readAt(offset, std::span<char>(chunk.data(), n));
    } catch (...) {
      EVP_MD_CTX_free(ctx);
      throw;
    }
    EVP_DigestUpdate(ctx, chunk.data(), n);
    offset += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  // Returns the 32 raw digest bytes, not hex; hexOf turns them into text where needed.
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// The side table of an earlier version that recorded tables by name and content until their files
// were gone. Its entries are still honoured (and dropped once their tables are gone); new imports
// are recorded by content alone (ImportedContent).
constexpr std::string_view kImportedTables = "imported_tables";

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

struct OpenedTable {
  std::unique_ptr<ByteSource> db;
  // Shared, so the reader's callback keeps the blob slot alive however this struct is moved
  // afterwards.
  std::shared_ptr<std::unique_ptr<ByteSource>> blob;  // handed to the reader when a blob is read
  std::string blobProblem;                            // why the blob file cannot serve, if so
  std::string key;                                    // the earlier version's record of it
  PairContent content;
};

// The blob file is opened and hashed before the table. A ParadoxError there is kept in blobProblem
// instead of thrown, while errors on the table itself propagate. The old-style key joins name,
// table size, raw table digest and raw blob digest or "-" with NUL separators, so the same bytes
// under another name give another key.
OpenedTable openTable(const std::filesystem::path& dir, const std::string& dbName,
                      const std::string& blobName) {
  OpenedTable t;
  t.db = openFileSource(dir / dbName);
  t.blob = std::make_shared<std::unique_ptr<ByteSource>>();
  std::string blobDigest = "-";
  if (!blobName.empty()) {
    try {
      *t.blob = openFileSource(dir / blobName);
      blobDigest = sha256(**t.blob);
      t.content.blob = ContentDigest{(*t.blob)->size(), hexOf(blobDigest)};
    } catch (const ParadoxError& e) {
      // Only a table that reads a blob needs its blob file; the error is raised then.
      t.blob->reset();
      t.blobProblem = e.what();
    }
  }
  const std::string tableDigest = sha256(*t.db);
  t.content.table = ContentDigest{t.db->size(), hexOf(tableDigest)};
  t.key = dbName + '\0' + std::to_string(t.db->size()) + '\0' + tableDigest + '\0' + blobDigest;
  return t;
}

ParadoxTable readerOf(OpenedTable& t) {
  auto blob = t.blob;
  std::string problem = t.blobProblem;
  // On first use the callback throws the kept blob problem, or moves the blob source out of the
  // shared slot; a later call gets an empty pointer.
  return ParadoxTable::open(*t.db, [blob, problem]() -> std::unique_ptr<ByteSource> {
    if (!problem.empty()) throw ParadoxError(problem);
    return std::move(*blob);
  });
}

}  // namespace

// Backslash is doubled so escapes stay unambiguous: the byte 0x01 becomes "\x01", while a literal
// "\x" in the text becomes "\\x".
std::string escapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        // Other control bytes below 0x20 and DEL become \x with two lower-case hex digits; bytes
        // from 0x80 up pass unchanged.
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

int ImportResult::importedCount() const {
  return static_cast<int>(std::count_if(files.begin(), files.end(), [](const auto& f) { return f.imported; }));
}

// Files found already imported count neither as imported nor as failed.
int ImportResult::failedCount() const {
  return static_cast<int>(
      std::count_if(files.begin(), files.end(), [](const auto& f) { return !f.imported && !f.alreadyImported; }));
}

bool ImportResult::hasErrors() const {
  // Blob files kept for their file type count as errors even when every table was imported.
  return std::any_of(files.begin(), files.end(), [](const auto& f) { return !f.error.empty(); }) ||
         !keptBlobFiles.empty();
}

std::string ImportResult::errorReport() const {
  std::string report = "Not every CV could be imported:";
  // Each entry is escaped and starts on its own CRLF line, so a name with a line break cannot
  // split a report line.
  const auto line = [&report](const std::string& text) { report += "\r\n" + escapeControlCharacters(text); };
  for (const auto& f : files) {
    if (f.error.empty()) continue;
    // For imported and already imported files the error text is reported as a failed deletion; any
    // other error text stands alone.
    if (f.imported)
      line(f.file + ": imported, but the file could not be deleted (" + f.error + ")");
    else if (f.alreadyImported)
      line("already imported: " + f.file + ", but the file could not be deleted (" + f.error + ")");
    else
      line(f.error);
  }
  for (const auto& b : keptBlobFiles) line(b.error);
  return report;
}

// The report becomes the exception message, and the whole result is kept with it.
ImportError::ImportError(ImportResult result) : std::runtime_error(result.errorReport()), result_(std::move(result)) {}

ImportResult importCvFiles(data::Table& candidates, const std::filesystem::path& dataDir,
                           const std::set<std::string>& fromMail) {
  if (!candidates.active()) throw data::TableError("Die Tabelle ist nicht geöffnet.");
  // One desk at a time takes in applications, so that two never check the same content at once.
  const data::ScopedTableLock intake(candidates, data::kIntakeLock, "receiving or importing applications");
  // The old records are read once, before the loop, which adds none.
  const std::vector<std::string> recorded = candidates.sideKeys(kImportedTables);
  ImportedContent imported = ImportedContent::load(candidates);
  ImportResult result;

  std::vector<std::string> names;
  std::error_code ec;
  // A directory that cannot be listed ends the listing without report and leaves nothing to
  // import; sorting fixes the import order by name.
  for (const auto& entry : std::filesystem::directory_iterator(dataDir, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());

  std::vector<std::string> keysOfKeptTables;  // records that must stay: their tables are still here
  for (const auto& name : names) {
    if (!endsWithNoCase(name, ".db")) continue;
    const std::filesystem::path dbFile = dataDir / name;
    ImportedFile file{name, false, {}};
    std::string key;
    try {
      // blobFileName picks this table's blob file from the same listing, and openTable hashes both
      // files before any check.
      OpenedTable opened = openTable(dataDir, name, blobFileName(name, names));
      key = opened.key;
      // Either record suffices: the content snapshot, which ignores names, or an old record, which
      // needs the same name and bytes.
      if (imported.contains(opened.content) || std::find(recorded.begin(), recorded.end(), key) != recorded.end()) {
        file.alreadyImported = true;
      } else {
        std::string note;
        // Fields are read and converted before the transaction, so a table that cannot be read
        // adds nothing.
        const std::vector<std::string> values = readCv(readerOf(opened), candidates, note);
        // The candidate row, its content record and its arrival note are written together, so a
        // failure inside leaves none of them.
        candidates.runAtomically([&] {
          addCandidate(candidates, values);
          const std::optional<std::int64_t> row = candidates.currentRowId();
          if (!row) throw data::TableError("the new candidate has no row id");
          imported.record(candidates, opened.content, *row);
          privacy::recordArrival(candidates, *row, fromMail.contains(name) ? "mail" : "data folder", name,
                                 opened.content.key());
        });
        file.imported = true;
        file.note = std::move(note);
        // The duplicate note is made for the new row after the transaction has committed.
        file.duplicateNote = data::duplicateNote(candidates, *candidates.currentRowId());
      }
    } catch (const ParadoxError& e) {
      // Paradox errors keep their own text, while other exceptions get the file name in front.
      file.error = e.what();
    } catch (const ParadoxFieldNotFound& e) {
      file.error = e.what();
    } catch (const std::exception& e) {
      file.error = name + ": " + e.what();
    }
    // Only tables imported or found already imported are deleted; a table that failed stays in the
    // directory.
    if (file.imported || file.alreadyImported) {
      if (auto failed = removeFile(dbFile)) {
        file.error = *failed;
        // Its old key is kept, so the old record of a table still present is not dropped below.
        keysOfKeptTables.push_back(key);
      }
    }
    result.files.push_back(std::move(file));
  }

  // A blob file goes when no table of its name is left; one that is not a regular file stays.
  names.clear();
  // The directory is listed anew because the loop above deleted tables.
  for (const auto& entry : std::filesystem::directory_iterator(dataDir, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> tablesLeft;
  for (const auto& name : names) {
    // Stems are lowered, so "A.DB" keeps both "a.mb" and "A.MB".
    if (endsWithNoCase(name, ".db")) tablesLeft.push_back(lowerStem(name));
  }
  for (const auto& name : names) {
    if (!endsWithNoCase(name, ".mb")) continue;
    if (std::find(tablesLeft.begin(), tablesLeft.end(), lowerStem(name)) != tablesLeft.end()) continue;
    struct stat st {};
    // lstat does not follow links, so a symbolic link goes straight to removal, and so does a name
    // lstat fails on.
    if (::lstat((dataDir / name).c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      // A non-empty problem text keeps the file and reports it instead of deleting it.
      if (auto problem = fileTypeProblem(st.st_mode); !problem.empty()) {
        result.keptBlobFiles.push_back({name, false, name + ": " + problem});
        continue;
      }
    }
    // A blob file removed, or already gone, is listed as deleted.
    if (!removeFile(dataDir / name)) result.deletedBlobFiles.push_back(name);
  }

  // Records of tables that are gone are dropped, once their removal is durable.
  std::vector<std::string> stale;
  // Every old record is dropped except those of tables whose deletion failed in this run.
  for (const auto& key : candidates.sideKeys(kImportedTables)) {
    if (std::find(keysOfKeptTables.begin(), keysOfKeptTables.end(), key) == keysOfKeptTables.end())
      stale.push_back(key);
  }
  if (!stale.empty()) {
    // The directory is flushed first, so the records are dropped only after the deletions are on
    // disk.
    syncDirectory(dataDir);
    candidates.runAtomically([&] {
      for (const auto& key : stale) candidates.removeSideKey(kImportedTables, key);
    });
  }
  return result;
}

ImportResult importCvs(data::Workspace& workspace) {
  // Uses the workspace's candidate table and data directory; a result with any error is thrown as
  // ImportError, and candidates already posted stay in the table.
  ImportResult result = importCvFiles(workspace.candidates, workspace.paths.dataDir());
  if (result.hasErrors()) throw ImportError(std::move(result));
  return result;
}

}  // namespace dz::import
