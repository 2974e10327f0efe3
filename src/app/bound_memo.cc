/*
 * Keeps a plain text edit and a memo binding in step with three flags: applying_ stops the
 * binding's change callback from rewriting text the user is handing over, loading_ keeps the
 * control's own setPlainText from counting as typing, and stale_ defers filling until the control
 * is shown.
 */
#include "app/bound_memo.h"

#include "app/error_box.h"
#include "app/lost_characters.h"
#include "app/text_conversion.h"

namespace dz::app {

BoundMemo::BoundMemo(data::MemoBinding& binding, QWidget* parent)
    : QPlainTextEdit(parent), binding_(binding) {
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setWordWrapMode(QTextOption::NoWrap);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setReadOnly(!binding_.table().active());
  binding_.setOnChange([this] { fieldChanged(); });
  connect(this, &QPlainTextEdit::textChanged, this, &BoundMemo::userEdited);
}

BoundMemo::~BoundMemo() { binding_.setOnChange(nullptr); }

void BoundMemo::setAlwaysReadOnly(bool readOnly) {
  alwaysReadOnly_ = readOnly;
  setReadOnly(alwaysReadOnly_ || !binding_.table().active());
}

void BoundMemo::fieldChanged() {
  if (applying_) return;
  setReadOnly(alwaysReadOnly_ || !binding_.table().active());
  stale_ = true;
  if (isVisible()) showField();
}

void BoundMemo::showField() {
  stale_ = false;
  setReadOnly(alwaysReadOnly_ || !binding_.table().active());
  const QString shown = memoForDisplay(binding_.text());
  // Equal text is left alone, since setPlainText would reset the cursor and the undo history.
  if (toPlainText() == shown) return;
  loading_ = true;
  setPlainText(shown);
  loading_ = false;
  warnAboutLostCharacters(this, {});
}

void BoundMemo::focusOutEvent(QFocusEvent* event) {
  // Leaving the memo hands its text to the row being edited.
  runHandler([this] { binding_.updateField(); });
  QPlainTextEdit::focusOutEvent(event);
}

void BoundMemo::showEvent(QShowEvent* event) {
  if (stale_) showField();
  QPlainTextEdit::showEvent(event);
}

void BoundMemo::userEdited() {
  // isReadOnly covers both a closed table and setAlwaysReadOnly, so text changes while read only
  // never reach the binding.
  if (loading_ || isReadOnly()) return;
  const QString typed = toPlainText();
  warnAboutLostCharacters(this, typed);
  bool taken = false;
  applying_ = true;
  runHandler([&] {
    binding_.setText(memoFromDisplay(typed));
    taken = true;
  });
  applying_ = false;
  // When setText threw, taken stays false and the control goes back to the binding's text.
  if (!taken) showField();
}

}  // namespace dz::app
