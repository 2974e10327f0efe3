#pragma once

#include <string_view>

namespace dz::data {

/// What an operation asks or tells the user. The desktop program answers with modal message boxes;
/// tests answer with scripted replies. Texts are bytes in the system code page.
class Dialogs {
 public:
  virtual ~Dialogs() = default;

  /// Warning box: caption "Warnung", warning icon, buttons "&Ja" and "&Nein" (the default, Enter,
  /// Escape and closing the box). True for "&Ja".
  virtual bool confirmWarning(std::string_view text) = 0;

  /// Confirmation box: caption "Bestätigung", buttons "&Ja" and "&Nein". True for "&Ja".
  virtual bool confirm(std::string_view text) = 0;

  /// Plain message box: caption the application title "direzavuzedidoz", one "OK" button.
  virtual void showMessage(std::string_view text) = 0;

  /// Error box for a refused operation: caption "Fehler", one "OK" button.
  virtual void showError(std::string_view text) = 0;

  /// Shows the busy cursor until `endBusy` (calls nest).
  virtual void beginBusy() {}
  virtual void endBusy() {}
};

/// Shows the busy cursor for one scope and restores the previous one at its end, also on errors.
class BusyScope {
 public:
  explicit BusyScope(Dialogs& dialogs) : dialogs_(dialogs) { dialogs_.beginBusy(); }
  ~BusyScope() { dialogs_.endBusy(); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  Dialogs& dialogs_;
};

}  // namespace dz::data
