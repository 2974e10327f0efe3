#include "viewer/reference_viewer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "app/app_test_support.h"
#include "app/picture_control.h"
#include "app/program.h"
#include "data/field_lists.h"
#include "support/solid_bmp.h"

namespace dz::viewer {
namespace {

const QSize kStart(1050, 1400);

QRgb colourShown(const ReferenceViewer& viewer) { return viewer.picture().pixel(0, 0) & 0xFFFFFF; }

class ViewerFromMainWindow : public app::testing::WindowTest {
 protected:
  ViewerFromMainWindow() {
    app::testing::appendRows(paths_.candidateTable(), data::candidateFields(),
                             {{{"Lastname", "A"},
                               {"Ref1", dz::testing::solidBmp(3, 4, 255, 0, 0)},
                               {"Ref3", dz::testing::solidBmp(3, 4, 0, 0, 255)}},
                              {{"Lastname", "B"}, {"Ref1", dz::testing::solidBmp(3, 4, 0, 255, 0)}}});
    program_ = std::make_unique<app::Program>(paths_);
    program_->showMainWindow();
    app::testing::drainEvents();
    viewer_ = qobject_cast<ReferenceViewer*>(&program_->viewer());
  }

  // A click on the thumbnail of `Ref<reference>`.
  void clickReference(int reference) {
    const std::string name = "DBImage" + std::to_string(reference + 1);
    auto* thumbnail = program_->mainWindow().control<app::PictureControl>(name.c_str());
    QTest::mouseClick(thumbnail, Qt::LeftButton);
    app::testing::drainEvents();
  }
  QAbstractButton* button(const char* name) const { return viewer_->findChild<QAbstractButton*>(name); }

  std::unique_ptr<app::Program> program_;
  ReferenceViewer* viewer_ = nullptr;
};

TEST_F(ViewerFromMainWindow, ThumbnailsOpenACopyOfTheirPictureAtTheStartSize) {
  ASSERT_NE(viewer_, nullptr);
  EXPECT_EQ(viewer_->objectName(), "Form3");
  EXPECT_FALSE(viewer_->isVisible());

  clickReference(1);
  EXPECT_TRUE(viewer_->isVisible());
  EXPECT_FALSE(viewer_->isModal());
  EXPECT_EQ(colourShown(*viewer_), 0xFF0000u);
  EXPECT_EQ(viewer_->pictureSize(), kStart);
  EXPECT_EQ(viewer_->findChild<QWidget*>("Image1")->pos(), QPoint(16, 40));

  for (int i = 0; i < 3; ++i) button("Button1")->click();
  EXPECT_EQ(viewer_->pictureSize(), QSize(1080, 1460));
  clickReference(3);
  EXPECT_EQ(colourShown(*viewer_), 0x0000FFu) << "the second thumbnail replaces the picture";
  EXPECT_EQ(viewer_->pictureSize(), kStart) << "and undoes the zoom";

  // Another candidate: the thumbnails change, the viewer's picture does not.
  program_->mainWindow().workspace().candidates.moveTo(
      program_->mainWindow().workspace().candidates.rowIds()[1]);
  app::testing::drainEvents();
  EXPECT_EQ(colourShown(*viewer_), 0x0000FFu);

  button("Button2")->click();
  button("Button3")->click();
  EXPECT_FALSE(viewer_->isVisible()) << "Close hides";
  EXPECT_EQ(viewer_->pictureSize(), QSize(1040, 1380)) << "keeping the picture and its size";
  EXPECT_EQ(colourShown(*viewer_), 0x0000FFu);

  clickReference(2);  // an empty field
  EXPECT_TRUE(viewer_->isVisible());
  EXPECT_TRUE(viewer_->picture().isNull());
  EXPECT_EQ(viewer_->pictureSize(), kStart);
  EXPECT_TRUE(boxes_.shown().empty());
}

TEST_F(ViewerFromMainWindow, WindowAndControlsAsLaidOut) {
  clickReference(1);
  const QPoint screenCentre = viewer_->screen()->availableGeometry().center();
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
  // The picture is larger than the window: it scrolls, and the range follows a zoom step.
  auto* scroll = viewer_->findChild<QScrollArea*>();
  const int range = scroll->verticalScrollBar()->maximum();
  EXPECT_GT(range, 0);
  viewer_->zoomIn();
  app::testing::drainEvents();
  EXPECT_EQ(scroll->verticalScrollBar()->maximum(), range + 20);

  // Shown again where the user left it.
  viewer_->move(viewer_->pos() + QPoint(7, 5));
  const QPoint moved = viewer_->pos();
  viewer_->hide();
  clickReference(3);
  EXPECT_EQ(viewer_->pos(), moved);
}

class Viewer : public ::testing::Test {
 protected:
  Viewer() { viewer_.openReference(QImage()); }
  ReferenceViewer viewer_;
};

TEST_F(Viewer, KeysAndTheWheelZoomByTheButtonsSteps) {
  auto* button = viewer_.findChild<QAbstractButton*>("Button1");
  button->setFocus();
  QTest::keyClick(button, Qt::Key_Plus);  // reaches the window through the focused button
  EXPECT_EQ(viewer_.pictureSize(), QSize(1060, 1420));
  QTest::keyClick(button, Qt::Key_Minus);
  QTest::keyClick(button, Qt::Key_Minus);
  EXPECT_EQ(viewer_.pictureSize(), QSize(1040, 1380));

  QWidget* viewport = viewer_.findChild<QScrollArea*>()->viewport();
  const auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
    QWheelEvent event(QPointF(50, 50), viewport->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, delta),
                      Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
  };
  wheel(240, Qt::ControlModifier);
  EXPECT_EQ(viewer_.pictureSize(), QSize(1060, 1420)) << "two notches in";
  wheel(60, Qt::ControlModifier);
  wheel(-180, Qt::ControlModifier);
  EXPECT_EQ(viewer_.pictureSize(), QSize(1050, 1400)) << "half notches add up";
  wheel(-120, Qt::NoModifier);
  EXPECT_EQ(viewer_.pictureSize(), QSize(1050, 1400)) << "a plain wheel scrolls";

  QTest::keyClick(button, Qt::Key_Escape);
  EXPECT_FALSE(viewer_.isVisible());
}

TEST_F(Viewer, ZoomOutStopsBeforeASideBelowOnePixel) {
  for (int i = 0; i < 69; ++i) viewer_.zoomOut();
  EXPECT_EQ(viewer_.pictureSize(), QSize(360, 20));
  viewer_.zoomOut();  // the height would reach 0
  EXPECT_EQ(viewer_.pictureSize(), QSize(360, 20));
  viewer_.zoomIn();
  EXPECT_EQ(viewer_.pictureSize(), QSize(370, 40));
}

}  // namespace
}  // namespace dz::viewer
