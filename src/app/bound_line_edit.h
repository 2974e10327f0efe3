#pragma once

#include <QLineEdit>

#include "data/bindings.h"

namespace dz::app {

/// A single-line edit field bound to one field of a table (through a FieldBinding).
///
/// It shows the field of the current row and follows every change of it. Text the user types goes
/// to the binding, which puts the table into edit mode and holds the text until the table posts it
/// (Post, Insert, a move of the cursor). While the table is closed the field is read only. An error
/// of the table while the user types is shown in the error box and the field shows the field's
/// text again. Typed characters that the code page cannot hold are named in a warning
/// (lost_characters.h). `binding` must outlive the control.
class BoundLineEdit : public QLineEdit {
  Q_OBJECT

 public:
  BoundLineEdit(data::FieldBinding& binding, QWidget* parent);
  ~BoundLineEdit() override;

  data::FieldBinding& binding() const { return binding_; }

 private:
  void showField();
  void userEdited(const QString& text);

  data::FieldBinding& binding_;
  bool applying_ = false;
};

}  // namespace dz::app
