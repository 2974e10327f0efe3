/*
 * Opens real message boxes through showBox and answers each with a key press from a polling timer,
 * checking its title, text, buttons, default and escape buttons, icon and the answer returned. It
 * also checks that QtDialogs sends each operation through the ScriptedBoxes installed in the test,
 * which records every box's kind, caption and text and hands out the queued answers in order.
 */
#include "app/message_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/qt_dialogs.h"

namespace dz::app {
namespace {

// Runs `inspect` on the real box as soon as it is open, then presses `key` on it. A box that
// was never opened leaves nothing to wait for.
BoxAnswer answerRealBox(BoxKind kind, const std::function<void(QMessageBox&)>& inspect, Qt::Key key) {
  // showBox blocks in the box's modal loop, so the timer fires inside that loop and polls every 5
  // ms until the box has appeared.
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The box is not up yet, so the timer keeps polling.
    if (box == nullptr) return;
    // The timer stops before the key press so that each call answers exactly one box and never
    // reaches a box opened later.
    timer.stop();
    inspect(*box);
    QTest::keyClick(box, key);
  });
  timer.start();
  // The text is passed with "\r", and the tests expect the box to show "\n" in its place.
  return showBox(kind, QStringLiteral("CAUTION !!!\rDelete all?"));
}

// Enter on a destructive question answers "&Nein": a slip of the key deletes nothing. The internet
// question keeps "&Ja" as its default; the question about unsaved text saves on Enter.
TEST(MessageBoxTest, QuestionBoxesAnswerEnterWithTheirSafeDefaultAndEscapeWithNoOrCancel) {
  const struct {
    BoxKind kind;
    QMessageBox::Icon icon;
    QStringList buttons;
    const char* defaultButton;
    const char* escapeButton;
    BoxAnswer onEnter, onEscape;
  } cases[] = {
      {BoxKind::Warning, QMessageBox::Warning, {"&Ja", "&Nein"}, "&Nein", "&Nein", BoxAnswer::No, BoxAnswer::No},
      {BoxKind::Confirmation, QMessageBox::Question, {"&Ja", "&Nein"}, "&Ja", "&Nein", BoxAnswer::Yes,
       BoxAnswer::No},
      {BoxKind::Unsaved, QMessageBox::Warning, {"&Save", "&Discard", "Cancel"}, "&Save", "Cancel",
       BoxAnswer::Yes, BoxAnswer::Cancel},
  };
  // Each kind is opened twice, once answered with Return and once with Escape, and both runs go
  // through the same inspection.
  for (const auto& c : cases) {
    SCOPED_TRACE(boxCaption(c.kind).toStdString());
    const auto inspect = [&](QMessageBox& box) {
      EXPECT_EQ(box.windowTitle(), boxCaption(c.kind));
      EXPECT_EQ(box.text(), "CAUTION !!!\nDelete all?");
      QStringList texts;
      // Both lists are sorted, so only the set of button texts is compared and not their order.
      for (QAbstractButton* button : box.buttons()) texts << button->text();
      texts.sort();
      QStringList expected = c.buttons;
      expected.sort();
      EXPECT_EQ(texts, expected);
      EXPECT_EQ(box.defaultButton()->text(), c.defaultButton);
      EXPECT_EQ(box.escapeButton()->text(), c.escapeButton);
      EXPECT_EQ(box.icon(), c.icon);
    };
    EXPECT_EQ(answerRealBox(c.kind, inspect, Qt::Key_Return), c.onEnter);
    EXPECT_EQ(answerRealBox(c.kind, inspect, Qt::Key_Escape), c.onEscape);
  }
}

TEST(MessageBoxTest, OneButtonBoxesHaveTheirCaptionsAndIcons) {
  const struct {
    BoxKind kind;
    const char* caption;
    QMessageBox::Icon icon;
  } cases[] = {{BoxKind::Message, "direzavuzedidoz", QMessageBox::NoIcon},
               {BoxKind::Refusal, "Fehler", QMessageBox::Critical},
               {BoxKind::Error, "direzavuzedidoz", QMessageBox::Critical}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    const auto inspect = [&](QMessageBox& box) {
      EXPECT_EQ(box.windowTitle(), c.caption);
      EXPECT_EQ(box.icon(), c.icon);
      ASSERT_EQ(box.buttons().size(), 1);
      EXPECT_EQ(box.buttons()[0]->text(), "OK");
    };
    // Even Escape yields Ok on a box whose only button is OK.
    EXPECT_EQ(answerRealBox(c.kind, inspect, Qt::Key_Escape), BoxAnswer::Ok);
  }
}

TEST(QtDialogsTest, OperationsBoxesHaveTheirCaptionsAndScriptedAnswers) {
  // The answers are used in call order: Yes for confirmWarning gives true, No for confirm gives
  // false, the two Ok answers go to showMessage and showError, and the last Yes goes to
  // confirm("again").
  ScriptedBoxes boxes({BoxAnswer::Yes, BoxAnswer::No, BoxAnswer::Ok, BoxAnswer::Ok, BoxAnswer::Yes});
  QtDialogs dialogs;
  EXPECT_TRUE(dialogs.confirmWarning("CAUTION !!!\rDelete?"));
  EXPECT_FALSE(dialogs.confirm("Are you connected to the internet?\rIf not: Please connect first."));
  dialogs.showMessage("Please select an Evaluation");
  dialogs.showError("Code of candidate does not match code of evaluation");
  EXPECT_TRUE(dialogs.confirm("again"));
  // With no scripted answer left, confirmWarning returns false.
  EXPECT_FALSE(dialogs.confirmWarning("no answers left: Escape"));
  // showError is recorded as a Refusal with the caption "Fehler", not as an Error box.
  const std::pair<BoxKind, const char*> expected[] = {
      {BoxKind::Warning, "Warnung"},          {BoxKind::Confirmation, "Bestätigung"},
      {BoxKind::Message, "direzavuzedidoz"},  {BoxKind::Refusal, "Fehler"},
      {BoxKind::Confirmation, "Bestätigung"}, {BoxKind::Warning, "Warnung"}};
  ASSERT_EQ(boxes.shown().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(boxes.shown()[i].kind, expected[i].first);
    EXPECT_EQ(boxes.shown()[i].caption, QString::fromUtf8(expected[i].second));
  }
  // The scripted box keeps the caller's "\r" unchanged, unlike the real box.
  EXPECT_EQ(boxes.shown()[0].text, "CAUTION !!!\rDelete?");
  EXPECT_EQ(boxes.shown()[3].text, "Code of candidate does not match code of evaluation");
}

}  // namespace
}  // namespace dz::app
