#pragma once

#include <QComboBox>
#include <QStringList>

#include "data/bindings.h"

namespace dz::app {

/// A choice field: a drop-down list that also takes free text, bound to one field of a table.
///
/// It shows the field of the current row and follows every change of it. A picked entry or typed
/// text goes to the binding exactly as shown (trailing blanks included), which puts the table into
/// edit mode and holds the text until the table posts it. Picking never adds entries to the list.
/// While the table is closed the text cannot be typed. Typed characters that the code page cannot
/// hold are named in a warning (lost_characters.h). `binding` must outlive the control.
class BoundComboBox : public QComboBox {
  Q_OBJECT

 public:
  BoundComboBox(data::FieldBinding& binding, QWidget* parent);
  ~BoundComboBox() override;

  data::FieldBinding& binding() const { return binding_; }

  /// Replaces the entries offered, in the given order; the shown text stays the field's. The
  /// drop-down list becomes wide enough for the longest entry.
  void setChoices(const QStringList& choices);

 private:
  void showField();
  void userChose(const QString& text);

  data::FieldBinding& binding_;
  bool applying_ = false;
};

}  // namespace dz::app
