/*
 * Sets accessible names on controls, reaching into a combo box's own line edit and its popup list.
 */
#include "app/accessible_names.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace dz::app {

void nameControl(QWidget& control, const QString& name) {
  control.setAccessibleName(name);
  if (auto* box = qobject_cast<QComboBox*>(&control)) {
    // A non-editable box has no line edit, so only its list is named.
    if (box->lineEdit()) box->lineEdit()->setAccessibleName(name);
    box->view()->setAccessibleName(name);
  }
}

void nameByCaption(QLabel& caption, QWidget& field) {
  caption.setBuddy(&field);
  nameControl(field, caption.text());
}

}  // namespace dz::app
