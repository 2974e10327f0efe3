#pragma once

#include "data/dialogs.h"

namespace dz::app {

/// The operations' questions and messages as modal message boxes (message_box.h), and the busy
/// cursor as the application's override cursor. Texts are core texts (system code page).
/// GUI thread only.
class QtDialogs : public data::Dialogs {
 public:
  ~QtDialogs() override;

  bool confirmWarning(std::string_view text) override;
  bool confirm(std::string_view text) override;
  void showMessage(std::string_view text) override;
  void showError(std::string_view text) override;
  /// Shows the wait cursor over the whole application until the matching `endBusy`.
  void beginBusy() override;
  void endBusy() override;

 private:
  int busy_ = 0;
};

}  // namespace dz::app
