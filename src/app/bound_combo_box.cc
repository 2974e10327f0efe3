#include "app/bound_combo_box.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStyle>
#include <algorithm>

#include "app/error_box.h"
#include "app/lost_characters.h"
#include "app/text_conversion.h"

namespace dz::app {

BoundComboBox::BoundComboBox(data::FieldBinding& binding, QWidget* parent)
    : QComboBox(parent), binding_(binding) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  // No inline completion: it would show more text than the user typed and the field receives.
  setCompleter(nullptr);
  setMaxVisibleItems(8);
  binding_.setOnChange([this] { showField(); });
  connect(lineEdit(), &QLineEdit::textEdited, this, &BoundComboBox::userChose);
  connect(this, &QComboBox::activated, this, [this](int index) { userChose(itemText(index)); });
  // Leaving the field hands the chosen text to the row being edited.
  connect(lineEdit(), &QLineEdit::editingFinished, this, [this] { runHandler([this] { binding_.updateField(); }); });
  showField();
}

BoundComboBox::~BoundComboBox() { binding_.setOnChange(nullptr); }

void BoundComboBox::setChoices(const QStringList& choices) {
  const QSignalBlocker block(this);
  const QString shown = currentText();
  clear();
  addItems(choices);
  setCurrentIndex(-1);
  setEditText(shown);
  // The drop-down list is as wide as its longest entry, and never narrower than the field.
  const QFontMetrics metrics(view()->font());
  int widest = 0;
  for (const QString& choice : choices) widest = std::max(widest, metrics.horizontalAdvance(choice));
  const int chrome = 2 * view()->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                     2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12;
  view()->setMinimumWidth(widest + chrome);
}

void BoundComboBox::showField() {
  if (applying_) return;
  lineEdit()->setReadOnly(!binding_.table().active());
  const QString shown = fromCore(binding_.text());
  if (currentText() != shown) {
    const QSignalBlocker block(this);
    setCurrentIndex(-1);
    setEditText(shown);
    warnAboutLostCharacters(this, {});
  }
}

void BoundComboBox::userChose(const QString& text) {
  warnAboutLostCharacters(this, text);
  bool taken = false;
  applying_ = true;
  runHandler([&] {
    binding_.setText(toCore(text));
    taken = true;
  });
  applying_ = false;
  if (!taken) showField();
}

}  // namespace dz::app
