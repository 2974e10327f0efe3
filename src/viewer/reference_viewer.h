#pragma once

#include <QImage>
#include <QWidget>
#include <vector>

class QAbstractButton;
class QLabel;
class QScrollArea;

namespace dz::viewer {

/// The reference viewer `Form3`, caption "Velmo - reference", 751 x 480: one reference picture large.
///
/// A bar at the top that never scrolls holds `Button1` "Zoom in", `Button2` "Zoom out", `Button3`
/// "Close" (left edges 24, 112, 288, top 8, 75 x 25) and the zoom shown in per cent. Under it the
/// picture area `Image1` shows the picture with its proportions kept, at the zoom's size, centred
/// while it is smaller than the room and scrolled (scroll bars as needed) while it is larger.
///
/// Opening a picture fits it into the room under the bar, never enlarged past 100 %. The zoom steps
/// go through the multiples of 25 % (25 %, 50 %, ... up to 800 %) and the fitting zoom: zoom in takes
/// the next larger one, zoom out the next smaller; at either end nothing changes. "+" (or "="),
/// "-" and Ctrl + mouse wheel (one step per notch) zoom by the same steps, "0" fits the picture
/// again, Escape closes; a plain wheel scrolls. "Close" and the window frame hide the window; it
/// keeps its picture and zoom. Centred on the screen the first time it is shown, later shown where
/// it last was. Not modal. GUI thread only.
class ReferenceViewer : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kStepPercent = 25;
  static constexpr int kMaxPercent = 800;

  explicit ReferenceViewer(QWidget* parent = nullptr);

  /// Shows a copy of `picture` (null: an empty picture area) fitted to the room, then shows the
  /// window, or brings it to the front when it is shown already.
  void openReference(const QImage& picture);

  void zoomIn();   ///< "Zoom in"
  void zoomOut();  ///< "Zoom out"
  /// Back to the fitting zoom ("0").
  void fitToWindow();

  /// The picture shown; null when empty.
  const QImage& picture() const { return picture_; }
  /// The size the picture area `Image1` shows the picture at (0 x 0 when empty).
  QSize pictureSize() const;
  /// The zoom: 1.0 shows the picture's pixels one to one.
  double zoom() const { return zoom_; }
  /// The zoom that fits the picture into the room under the bar, at most 1.0.
  double fittingZoom() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  /// The zooms the steps go through, ascending.
  std::vector<double> zoomSteps() const;
  void setZoom(double zoom);

  QImage picture_;
  QScrollArea* scroll_ = nullptr;
  QWidget* area_ = nullptr;  // Image1
  QLabel* zoomText_ = nullptr;
  double zoom_ = 1.0;
  bool shownBefore_ = false;
  int wheelAngle_ = 0;  // the part of a notch not yet turned into a step
};

}  // namespace dz::viewer
