#pragma once

#include <QPlainTextEdit>

#include "data/bindings.h"

namespace dz::app {

/// A multi-line text field bound to a memo field (through a MemoBinding, the text list that the
/// operations use). Lines are not wrapped, so the control's lines are exactly the field's lines;
/// both scroll bars are shown.
///
/// It shows the binding's text for the current row (pending changes included) and follows every
/// change; while hidden it only remembers that the text is stale and fills itself when shown, so a
/// pass over many rows costs nothing here. What the user types goes to the binding (lines joined
/// with CR LF), which puts the table into edit mode until the table posts it. Read only when made
/// so, and while the table is closed. Typed characters that the code page cannot hold are named in
/// a warning (lost_characters.h). `binding` must outlive the control.
class BoundMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  BoundMemo(data::MemoBinding& binding, QWidget* parent);
  ~BoundMemo() override;

  data::MemoBinding& binding() const { return binding_; }

  /// Makes the control read only for good (true) or only while the table is closed (false).
  void setAlwaysReadOnly(bool readOnly);

  /// Shows the binding's text now, also while hidden.
  void showField();

 protected:
  void showEvent(QShowEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void fieldChanged();
  void userEdited();

  data::MemoBinding& binding_;
  bool alwaysReadOnly_ = false;
  bool applying_ = false;
  bool loading_ = false;
  bool stale_ = true;
};

}  // namespace dz::app
