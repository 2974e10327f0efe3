#include "app/bound_line_edit.h"

#include "app/error_box.h"
#include "app/lost_characters.h"
#include "app/text_conversion.h"

namespace dz::app {

BoundLineEdit::BoundLineEdit(data::FieldBinding& binding, QWidget* parent)
    : QLineEdit(parent), binding_(binding) {
  binding_.setOnChange([this] { showField(); });
  connect(this, &QLineEdit::textEdited, this, &BoundLineEdit::userEdited);
  // Leaving the field hands the typed text to the row being edited.
  connect(this, &QLineEdit::editingFinished, this, [this] { runHandler([this] { binding_.updateField(); }); });
  showField();
}

BoundLineEdit::~BoundLineEdit() { binding_.setOnChange(nullptr); }

void BoundLineEdit::showField() {
  // While the user's own text is handed over, the table may start a new row and show it; the typed
  // text stays.
  if (applying_) return;
  setReadOnly(!binding_.table().active());
  const QString shown = fromCore(binding_.text());
  if (text() != shown) {
    setText(shown);
    warnAboutLostCharacters(this, {});
  }
}

void BoundLineEdit::userEdited(const QString& typed) {
  warnAboutLostCharacters(this, typed);
  bool taken = false;
  applying_ = true;
  runHandler([&] {
    binding_.setText(toCore(typed));
    taken = true;
  });
  applying_ = false;
  if (!taken) showField();
}

}  // namespace dz::app
