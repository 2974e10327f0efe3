/*
 * Shows the dialog interface's questions and messages as message boxes, where a Yes answer gives
 * true, and counts nested busy cursors.
 */
#include "app/qt_dialogs.h"

#include <QApplication>

#include "app/message_box.h"
#include "app/text_conversion.h"

namespace dz::app {

// Pops each wait cursor still pushed, so an unmatched beginBusy leaves none behind.
QtDialogs::~QtDialogs() {
  while (busy_ > 0) endBusy();
}

bool QtDialogs::confirmWarning(std::string_view text) {
  return showBox(BoxKind::Warning, fromCore(text)) == BoxAnswer::Yes;
}

bool QtDialogs::confirm(std::string_view text) {
  return showBox(BoxKind::Confirmation, fromCore(text)) == BoxAnswer::Yes;
}

void QtDialogs::showMessage(std::string_view text) { showBox(BoxKind::Message, fromCore(text)); }

void QtDialogs::showError(std::string_view text) { showBox(BoxKind::Refusal, fromCore(text)); }

void QtDialogs::beginBusy() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ++busy_;
}

void QtDialogs::endBusy() {
  // An unmatched endBusy is ignored instead of popping another cursor.
  if (busy_ == 0) return;
  --busy_;
  QApplication::restoreOverrideCursor();
}

}  // namespace dz::app
