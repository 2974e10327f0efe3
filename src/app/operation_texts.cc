/*
 * Builds the texts the operation handlers show. DetailedWarnings wraps another Dialogs and
 * forwards every call to it, adding a detail line to warnings only. countOf, currentRowName and
 * importSummary produce the counts, row names and import summaries that go into those warnings and
 * into the status bar.
 */
#include "app/operation_texts.h"

#include <QStringList>

#include "app/text_conversion.h"

namespace dz::app {

bool DetailedWarnings::confirmWarning(std::string_view text) {
  if (detail_.empty()) return inner_.confirmWarning(text);
  std::string asked(text);
  // The detail follows a carriage return as the question's second line.
  asked += '\r';
  asked += detail_;
  return inner_.confirmWarning(asked);
}

QString countOf(long long n, const char* singular, const char* plural) {
  // Only exactly 1 takes the singular, so 0 gives "0 candidates".
  return QStringLiteral("%1 %2").arg(n).arg(QString::fromLatin1(n == 1 ? singular : plural));
}

std::string currentRowName(const data::RowList& list, std::initializer_list<const char*> fields) {
  const int row = list.currentRow();
  // No current row gives an empty name, which the delete handlers test before naming anything in
  // the status line.
  if (row < 0) return {};
  // A row being edited is named as it was stored, a new one by what was typed.
  data::Table& table = list.table();
  const std::optional<std::int64_t> id = table.currentRowId();
  std::string name;
  for (const char* field : fields) {
    const int position[] = {table.fieldPosition(field)};
    const std::string value = id ? table.storedValues(*id, position)[0] : table.fieldByName(field).asString();
    // Fields that are empty or all spaces are skipped, so a row with no name gives just "row 4".
    if (value.find_first_not_of(' ') == std::string::npos) continue;
    if (!name.empty()) name += ' ';
    name += value;
  }
  if (!name.empty()) name += ", ";
  // The list row is 0-based, so current row 2 with lastname Müller gives "Müller, row 3".
  return name + "row " + std::to_string(row + 1);
}

QString importSummary(const import::ImportResult& result, const QString& dataDir) {
  if (result.files.empty()) return QStringLiteral("No CV tables in %1").arg(dataDir);
  const int imported = result.importedCount();
  const int failed = result.failedCount();
  // Files neither imported nor failed were imported before; e.g. 5 files, 3 imported and 1 failed
  // leave 1.
  const int before = static_cast<int>(result.files.size()) - imported - failed;
  QStringList parts;
  if (imported > 0 || (failed == 0 && before == 0))
    parts << countOf(imported, "CV table", "CV tables") + QStringLiteral(" imported");
  // Only the first part carries the noun, later ones a bare number: "3 CV tables imported, 1 could
  // not be read".
  if (before > 0)
    parts << (parts.isEmpty() ? countOf(before, "CV table", "CV tables") : QString::number(before)) +
                 QStringLiteral(" already imported before");
  if (failed > 0)
    parts << (parts.isEmpty() ? countOf(failed, "CV table", "CV tables") : QString::number(failed)) +
                 QStringLiteral(" could not be read");
  // Each file's note follows the counts, with control characters in the file name escaped.
  for (const auto& file : result.files)
    if (!file.note.empty())
      parts << QString::fromStdString(import::escapeControlCharacters(file.file) + ": " + file.note);
  return parts.join(QStringLiteral(", "));
}

}  // namespace dz::app
