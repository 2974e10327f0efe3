/*
 * Shows the program's message boxes by kind or, while a ScriptedBoxes object is alive, records
 * each box and returns scripted answers without showing anything. showBox takes the icon, caption
 * and buttons from the kind: Unsaved gets Save, Discard and Cancel; Warning and Confirmation get
 * Ja and Nein; the others get OK. Only one ScriptedBoxes can be active at a time, and its
 * destructor clears the shared pointer so that real boxes show again.
 */
#include "app/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <stdexcept>

namespace dz::app {

namespace {

// The script that showBox consults first; the ScriptedBoxes constructor sets it and the destructor
// clears it.
ScriptedBoxes* activeScript = nullptr;

bool isQuestion(BoxKind kind) { return kind == BoxKind::Warning || kind == BoxKind::Confirmation; }

QMessageBox::Icon boxIcon(BoxKind kind) {
  switch (kind) {
    case BoxKind::Warning:
    case BoxKind::Unsaved:
      return QMessageBox::Warning;
    case BoxKind::Confirmation:
      return QMessageBox::Question;
    case BoxKind::Message:
      return QMessageBox::NoIcon;
    case BoxKind::Refusal:
    case BoxKind::Error:
      return QMessageBox::Critical;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

QString boxCaption(BoxKind kind) {
  switch (kind) {
    case BoxKind::Warning:
      return QStringLiteral("Warnung");
    case BoxKind::Confirmation:
      return QStringLiteral("Bestätigung");
    case BoxKind::Refusal:
      return QStringLiteral("Fehler");
    case BoxKind::Message:
    case BoxKind::Error:
    case BoxKind::Unsaved:
      return QString::fromLatin1(kApplicationTitle);
  }
  return {};
}

BoxAnswer showBox(BoxKind kind, const QString& text) {
  if (activeScript != nullptr) return activeScript->answer(kind, text);

  // Texts break lines with CR LF or a lone CR, as the memo fields do.
  QString shown = text;
  // CR LF must be replaced first, or the lone-CR pass would turn each CR LF into two line breaks.
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QMessageBox box(boxIcon(kind), boxCaption(kind), shown, QMessageBox::NoButton,
                  QApplication::activeWindow());
  // Plain text keeps characters like '<' in a message from being read as rich-text markup.
  box.setTextFormat(Qt::PlainText);
  if (kind == BoxKind::Unsaved) {
    QPushButton* save = box.addButton(QStringLiteral("&Save"), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QStringLiteral("&Discard"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == save) return BoxAnswer::Yes;
    // Escape clicks Cancel, so anything but Save or Discard answers Cancel.
    return box.clickedButton() == discard ? BoxAnswer::No : BoxAnswer::Cancel;
  }
  if (isQuestion(kind)) {
    QPushButton* yes = box.addButton(QStringLiteral("&Ja"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&Nein"), QMessageBox::NoRole);
    // A destructive question must not be answered by an Enter meant for something else.
    box.setDefaultButton(kind == BoxKind::Warning ? no : yes);
    box.setEscapeButton(no);
    box.exec();
    // Escape clicks Nein, so anything but Ja answers No.
    return box.clickedButton() == yes ? BoxAnswer::Yes : BoxAnswer::No;
  }
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
  return BoxAnswer::Ok;
}

ScriptedBoxes::ScriptedBoxes(std::vector<BoxAnswer> answers) : answers_(std::move(answers)) {
  // A second script would take over the same global pointer, so it throws instead.
  if (activeScript != nullptr) throw std::logic_error("ScriptedBoxes: one is already active");
  activeScript = this;
}

ScriptedBoxes::~ScriptedBoxes() { activeScript = nullptr; }

void ScriptedBoxes::setNextAnswers(std::vector<BoxAnswer> answers) {
  answers_ = std::move(answers);
  // Restarts from the first answer of the new list.
  next_ = 0;
}

BoxAnswer ScriptedBoxes::answer(BoxKind kind, const QString& text) {
  shown_.push_back({kind, boxCaption(kind), text});
  // After the answers run out, each box gets its escape answer: with {Yes}, a first Warning gets
  // Yes and a second gets No.
  if (next_ < answers_.size()) return answers_[next_++];
  if (kind == BoxKind::Unsaved) return BoxAnswer::Cancel;
  return isQuestion(kind) ? BoxAnswer::No : BoxAnswer::Ok;
}

}  // namespace dz::app
