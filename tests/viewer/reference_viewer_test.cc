/*
 * Tests the reference picture viewer in two setups: opened from the thumbnails of the main window
 * over a small candidate table, and built alone around a 2000 x 1000 picture. The main-window
 * tests click picture controls and check that the viewer shows the clicked field, keeps it when
 * the candidate changes, and keeps its picture and zoom when Close hides it. The standalone tests
 * read the zoom through percent() and drive it by method calls, buttons, keys and the Ctrl wheel.
 * drainEvents() runs after clicks and moves so that queued updates reach the viewer before it is
 * checked.
 */
#include "viewer/reference_viewer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QLabel>
#include <cmath>

#include "app/app_test_support.h"
#include "app/picture_control.h"
#include "app/program.h"
#include "data/field_lists.h"
#include "support/solid_bmp.h"

namespace dz::viewer {
namespace {

// The mask drops the alpha byte of the QRgb, so a solid red picture compares as 0xFF0000.
QRgb colourShown(const ReferenceViewer& viewer) { return viewer.picture().pixel(0, 0) & 0xFFFFFF; }

class ViewerFromMainWindow : public app::testing::WindowTest {
 protected:
  ViewerFromMainWindow() {
    // Candidate A has a red Ref1 and a blue Ref3, with Ref2 left empty; B has only a green Ref1.
    // Each picture is 3 x 4 pixels, smaller than the viewer's room, so it opens at 100 %.
    app::testing::appendRows(paths_.candidateTable(), data::candidateFields(),
                             {{{"Lastname", "A"},
                               {"Ref1", dz::testing::solidBmp(3, 4, 255, 0, 0)},
                               {"Ref3", dz::testing::solidBmp(3, 4, 0, 0, 255)}},
                              {{"Lastname", "B"}, {"Ref1", dz::testing::solidBmp(3, 4, 0, 255, 0)}}});
    program_ = std::make_unique<app::Program>(paths_);
    program_->showMainWindow();
    app::testing::drainEvents();
    // The cast gives null if the program's viewer is not a ReferenceViewer, which the first test
    // asserts against.
    viewer_ = qobject_cast<ReferenceViewer*>(&program_->viewer());
  }

  // A click on the thumbnail of `Ref<reference>`.
  void clickReference(int reference) {
    // The control's number is one above the reference: Ref1 is shown by DBImage2 and Ref3 by
    // DBImage4.
    const std::string name = "DBImage" + std::to_string(reference + 1);
    auto* thumbnail = program_->mainWindow().control<app::PictureControl>(name.c_str());
    QTest::mouseClick(thumbnail, Qt::LeftButton);
    app::testing::drainEvents();
  }
  QAbstractButton* button(const char* name) const { return viewer_->findChild<QAbstractButton*>(name); }

  std::unique_ptr<app::Program> program_;
  ReferenceViewer* viewer_ = nullptr;
};

TEST_F(ViewerFromMainWindow, ThumbnailsOpenACopyOfTheirPictureFittedAndNeverEnlarged) {
  ASSERT_NE(viewer_, nullptr);
  EXPECT_EQ(viewer_->objectName(), "Form3");
  EXPECT_FALSE(viewer_->isVisible());

  clickReference(1);
  EXPECT_TRUE(viewer_->isVisible());
  EXPECT_FALSE(viewer_->isModal());
  EXPECT_EQ(colourShown(*viewer_), 0xFF0000u);
  EXPECT_EQ(viewer_->pictureSize(), QSize(3, 4)) << "a small picture at 100 %, not stretched";

  // Three steps of 25 % from 100 % give 175 %: 3 x 4 becomes 5.25 x 7, shown as 5 x 7.
  for (int i = 0; i < 3; ++i) button("Button1")->click();
  EXPECT_EQ(viewer_->pictureSize(), QSize(5, 7)) << "175 %";
  clickReference(3);
  EXPECT_EQ(colourShown(*viewer_), 0x0000FFu) << "the second thumbnail replaces the picture";
  EXPECT_EQ(viewer_->pictureSize(), QSize(3, 4)) << "and undoes the zoom";

  // Another candidate: the thumbnails change, the viewer's picture does not.
  program_->mainWindow().workspace().candidates.moveTo(
      program_->mainWindow().workspace().candidates.rowIds()[1]);
  app::testing::drainEvents();
  EXPECT_EQ(colourShown(*viewer_), 0x0000FFu);

  // One step from 100 % gives 125 %, so 3.75 x 5 is shown as 4 x 5 after Close hides the viewer.
  button("Button1")->click();
  button("Button3")->click();
  EXPECT_FALSE(viewer_->isVisible()) << "Close hides";
  EXPECT_EQ(viewer_->pictureSize(), QSize(4, 5)) << "keeping the picture and its zoom";
  EXPECT_EQ(colourShown(*viewer_), 0x0000FFu);

  clickReference(2);  // an empty field
  EXPECT_TRUE(viewer_->isVisible());
  // Ref2 is empty, so the viewer shows a null picture of size 0 x 0, and boxes_ records no
  // message.
  EXPECT_TRUE(viewer_->picture().isNull());
  EXPECT_EQ(viewer_->pictureSize(), QSize(0, 0));
  EXPECT_TRUE(boxes_.shown().empty());
}
TEST_F(ViewerFromMainWindow, WindowAndControlsAsLaidOut) {
  clickReference(1);
  const QPoint screenCentre = viewer_->screen()->availableGeometry().center();
  // Rounding may move the frame's centre, so up to 2 pixels of Manhattan distance are allowed.
  EXPECT_LE((viewer_->frameGeometry().center() - screenCentre).manhattanLength(), 2)
      << "centred the first time";
  EXPECT_EQ(viewer_->windowTitle(), "Velmo - reference");
  EXPECT_EQ(viewer_->size(), QSize(751, 480));
  const struct {
    const char* name;
    const char* caption;
    int left;
  } buttons[] = {{"Button1", "Zoom in", 24}, {"Button2", "Zoom out", 112}, {"Button3", "Close", 288}};
  for (const auto& b : buttons) {
    ASSERT_NE(button(b.name), nullptr) << b.name;
    EXPECT_EQ(button(b.name)->text(), b.caption);
    EXPECT_EQ(button(b.name)->geometry(), QRect(b.left, 8, 75, 25)) << b.name;
  }
  // Shown again where the user left it.
  viewer_->move(viewer_->pos() + QPoint(7, 5));
  const QPoint moved = viewer_->pos();
  viewer_->hide();
  // The position moved before hiding must survive, so centring happens only the first time the
  // viewer is shown.
  clickReference(3);
  EXPECT_EQ(viewer_->pos(), moved);
}

// A picture larger than the room under the button bar (751 x 440): 2000 x 1000 fits at 37.55 %.
class Viewer : public ::testing::Test {
 protected:
  Viewer() {
    // The room is 751 x 440. Since 751 / 2000 = 0.3755 is below 440 / 1000 = 0.44, the width
    // decides: 37.55 %, with a height of 375.5 shown as 376.
    QImage large(2000, 1000, QImage::Format_RGB32);
    large.fill(Qt::green);
    viewer_.openReference(large);
  }
  // zoom() is a fraction, so 0.3755 gives 3755; lround keeps a value such as 3754.9999 from
  // truncating.
  int percent() const { return static_cast<int>(std::lround(viewer_.zoom() * 10000)); }  // in 1/100 %
  ReferenceViewer viewer_;
};

TEST_F(Viewer, OpensFittedAndZoomsThroughQuarterSteps) {
  EXPECT_EQ(percent(), 3755);
  EXPECT_EQ(viewer_.pictureSize(), QSize(751, 376)) << "the picture's proportions kept";
  EXPECT_EQ(viewer_.findChild<QLabel*>("ZoomLabel")->text(), "38 %");
  // in, in, out, out, out, out (stays at the smallest), in
  const struct {
    void (ReferenceViewer::*step)();
    int percent;
  } steps[] = {{&ReferenceViewer::zoomIn, 5000},  {&ReferenceViewer::zoomIn, 7500},
               {&ReferenceViewer::zoomOut, 5000}, {&ReferenceViewer::zoomOut, 3755},
               {&ReferenceViewer::zoomOut, 2500}, {&ReferenceViewer::zoomOut, 2500},
               {&ReferenceViewer::zoomIn, 3755}};
  // The fitted value is passed on the way: in from 37.55 % goes to 50 %, and out from 50 % returns
  // to 37.55 % before reaching 25 %, the smallest step.
  for (const auto& s : steps) {
    (viewer_.*s.step)();
    EXPECT_EQ(percent(), s.percent);
  }
  // Forty steps are more than the steps up to 800 %, where zooming in stops: 2000 x 1000 becomes
  // 16000 x 8000.
  for (int i = 0; i < 40; ++i) viewer_.zoomIn();
  EXPECT_EQ(percent(), 80000) << "the largest step";
  EXPECT_EQ(viewer_.pictureSize(), QSize(16000, 8000));
  viewer_.fitToWindow();
  EXPECT_EQ(percent(), 3755);
}

TEST_F(Viewer, KeysAndTheWheelZoomByTheButtonsSteps) {
  auto* button = viewer_.findChild<QAbstractButton*>("Button1");
  button->setFocus();
  QTest::keyClick(button, Qt::Key_Plus);  // reaches the window through the focused button
  EXPECT_EQ(percent(), 5000);
  QTest::keyClick(button, Qt::Key_Minus);
  QTest::keyClick(button, Qt::Key_Minus);
  EXPECT_EQ(percent(), 2500);
  QTest::keyClick(button, Qt::Key_0);
  EXPECT_EQ(percent(), 3755) << "0 fits";

  QWidget* viewport = viewer_.findChild<QScrollArea*>()->viewport();
  // The event goes to the scroll area's viewport, where the viewer has to catch it; 120 units of
  // angle delta make one notch.
  const auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
    QWheelEvent event(QPointF(50, 50), viewport->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, delta),
                      Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
  };
  // From the fitted 37.55 %, 240 units are two notches: 50 %, then 75 %.
  wheel(240, Qt::ControlModifier);
  EXPECT_EQ(percent(), 7500) << "two notches in";
  // 60 and then -180 add up to -120, one notch out, which takes 75 % back to 50 %.
  wheel(60, Qt::ControlModifier);
  wheel(-180, Qt::ControlModifier);
  EXPECT_EQ(percent(), 5000) << "half notches add up";
  wheel(-120, Qt::NoModifier);
  EXPECT_EQ(percent(), 5000) << "a plain wheel scrolls";

  QTest::keyClick(button, Qt::Key_Escape);
  EXPECT_FALSE(viewer_.isVisible());
}

// The buttons sit above the scrolled picture: scrolling to the far corner leaves them in place.
TEST_F(Viewer, ButtonsStayWhileThePictureScrolls) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer_));
  // Two steps from 37.55 % give 75 %, or 1500 x 750, which exceeds 751 x 440 both ways, so both
  // scroll bars get a range.
  viewer_.zoomIn();
  viewer_.zoomIn();
  app::testing::drainEvents();
  auto* scroll = viewer_.findChild<QScrollArea*>();
  auto* close = viewer_.findChild<QAbstractButton*>("Button3");
  const QPoint before = close->mapTo(&viewer_, QPoint(0, 0));
  ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
  ASSERT_GT(scroll->horizontalScrollBar()->maximum(), 0);
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
  app::testing::drainEvents();
  EXPECT_EQ(close->mapTo(&viewer_, QPoint(0, 0)), before);
  EXPECT_TRUE(close->isVisible());
  // Because the buttons are not inside the scroll area, its scrolling cannot move them.
  EXPECT_FALSE(scroll->isAncestorOf(close));
}

}  // namespace
}  // namespace dz::viewer
