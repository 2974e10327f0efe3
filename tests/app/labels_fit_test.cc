// No label of a window is cut off: each label's text fits its width (or, wrapped, its height) at
// the window's font. The test also runs under QT_SCALE_FACTOR 1.25 and 1.5 (tests/app/CMakeLists.txt).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "app/mail_window.h"
#include "app/main_window.h"
#include "app/text_fit.h"
#include "app_test_support.h"
#include "viewer/reference_viewer.h"

namespace dz::app {
namespace {

// Every shown label and button of `window` whose text does not fit, with what it needs.
std::vector<std::string> cutOff(QWidget& window) {
  std::vector<std::string> cut;
  for (QLabel* label : window.findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    const QRect room = label->contentsRect();
    const QFontMetrics metrics = label->fontMetrics();
    const int needed = label->wordWrap() ? label->heightForWidth(label->width())
                                         : metrics.horizontalAdvance(label->text());
    const int has = label->wordWrap() ? label->height() : room.width();
    if (needed > has || (!label->wordWrap() && metrics.height() > room.height()))
      cut.push_back(label->text().toStdString() + ": needs " + std::to_string(needed) + ", has " +
                    std::to_string(has) + " (height " + std::to_string(metrics.height()) + " in " +
                    std::to_string(room.height()) + ")");
  }
  for (QPushButton* button : window.findChildren<QPushButton*>()) {
    if (!button->isVisible()) continue;
    const int needed = button->fontMetrics().horizontalAdvance(button->text()) + 8;
    if (needed > button->width())
      cut.push_back(button->text().toStdString() + ": needs " + std::to_string(needed) + ", has " +
                    std::to_string(button->width()));
  }
  return cut;
}

class LabelsFitTest : public testing::WindowTest {};

// A caption that fits keeps its font; one that does not is narrowed first and made smaller only
// when narrowing is not enough, never below 8 pixels.
TEST(TextFitTest, NarrowsThenShrinksOnlyAsFarAsNeeded) {
  QFont designed;
  designed.setPixelSize(11);
  const QString text = QStringLiteral("Serverportnumber for POP3");
  QFont condensed = designed;
  condensed.setStretch(QFont::Condensed);
  const int wide = QFontMetrics(designed).horizontalAdvance(text);
  const int narrow = QFontMetrics(condensed).horizontalAdvance(text);
  ASSERT_LT(narrow, wide) << "the font can be narrowed";
  const struct {
    int width;
    bool sameFont;
    int pixels;
  } cases[] = {{wide, true, 11}, {narrow, false, 11}, {10, false, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    QLabel label(text);
    label.setFont(designed);
    label.setGeometry(0, 0, c.width, 16);
    fitTextToWidth(label);
    EXPECT_EQ(label.font() == designed, c.sameFont);
    EXPECT_EQ(label.font().pixelSize(), c.pixels);
    if (c.pixels > 8) {
      EXPECT_LE(label.fontMetrics().horizontalAdvance(text), c.width);
    }
  }
}

TEST_F(LabelsFitTest, EveryLabelOfTheMainWindowAndTheMailWindowFits) {
  SCOPED_TRACE("QT_SCALE_FACTOR=" + qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toStdString());
  auto window = openWindow();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  auto* pages = window->control<QTabWidget>("PageControl1");
  for (int i = 0; i < pages->count(); ++i) {
    pages->setCurrentIndex(i);
    SCOPED_TRACE(pages->widget(i)->objectName().toStdString());
    EXPECT_EQ(cutOff(*window), std::vector<std::string>{});
  }

  MailWindow mail(*window);
  mail.showInMode(MailWindow::Mode::Settings);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&mail));
  EXPECT_EQ(cutOff(mail), std::vector<std::string>{});
  // The labels of the port fields say what the port gives; the longest text must fit as well.
  mail.control<QLineEdit>("Edit5")->setText(QStringLiteral("995"));
  mail.control<QLineEdit>("Edit6")->setText(QStringLiteral("587"));
  EXPECT_EQ(cutOff(mail), std::vector<std::string>{});
  mail.control<QLineEdit>("Edit6")->setText(QStringLiteral("2525"));
  EXPECT_EQ(cutOff(mail), std::vector<std::string>{});

  viewer::ReferenceViewer viewer;
  QImage picture(3, 4, QImage::Format_RGB32);
  picture.fill(Qt::white);
  viewer.openReference(picture);
  for (int i = 0; i < 40; ++i) viewer.zoomIn();  // the widest zoom text
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
  EXPECT_EQ(cutOff(viewer), std::vector<std::string>{});
}

}  // namespace
}  // namespace dz::app
