#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "data/bindings.h"
#include "data/dialogs.h"
#include "import/cv_import.h"

namespace dz::app {

/// The operations' questions as the window asks them: each warning gets a second line that names
/// what would go ("5 candidates", "Müller, row 3"), so that the user sees it before answering.
/// Every other question and message passes through unchanged. `inner` must outlive this object.
class DetailedWarnings : public data::Dialogs {
 public:
  /// `detail` is a core text (system code page); empty adds nothing.
  DetailedWarnings(data::Dialogs& inner, std::string detail) : inner_(inner), detail_(std::move(detail)) {}

  bool confirmWarning(std::string_view text) override;
  bool confirm(std::string_view text) override { return inner_.confirm(text); }
  void showMessage(std::string_view text) override { inner_.showMessage(text); }
  void showError(std::string_view text) override { inner_.showError(text); }
  void beginBusy() override { inner_.beginBusy(); }
  void endBusy() override { inner_.endBusy(); }

 private:
  data::Dialogs& inner_;
  std::string detail_;
};

/// "1 <singular>" or "<n> <plural>", e.g. "5 candidates".
QString countOf(long long n, const char* singular, const char* plural);

/// The current row of `list` as a core text: the stored values of `fields` of the current row that
/// are not blank, then the row number in the list: "Müller, row 3", "P1 Clerk, row 2", "row 4".
/// Empty when the table has no current row.
std::string currentRowName(const data::RowList& list, std::initializer_list<const char*> fields);

/// The status-bar text for an import: "3 CV tables imported, 1 could not be read",
/// "No CV tables in <dataDir>", "1 CV table already imported before".
QString importSummary(const import::ImportResult& result, const QString& dataDir);

}  // namespace dz::app
