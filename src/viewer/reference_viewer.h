#pragma once

#include <QImage>
#include <QWidget>

class QAbstractButton;
class QScrollArea;

namespace dz::viewer {

/// The reference viewer `Form3`, caption "Velmo - reference", 751 x 480: one reference picture large.
///
/// A row of buttons at the top, `Button1` "Zoom in", `Button2` "Zoom out", `Button3` "Close" (left
/// edges 24, 112, 288, top 8, 75 x 25), and under them the picture area `Image1` at 16, 40, 1050 x
/// 1400 at start, which stretches its picture to its whole size (proportions not kept). The window
/// scrolls its contents when they are larger than it, with scroll bars as needed, and its scroll
/// range follows the picture area's size.
///
/// Zoom in: the area's height grows by 20, then its width by 10; zoom out: the reverse. A zoom-out
/// step that would leave either side below 1 pixel is refused (nothing changes); zoom in has no
/// limit. Ctrl + mouse wheel (one step per notch) and the keys "+" and "-" zoom by the same steps;
/// Escape closes. "Close" and the window frame hide the window; it keeps its picture and size.
/// Centred on the screen the first time it is shown, later shown where it last was. Not modal.
/// GUI thread only.
class ReferenceViewer : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize kStartSize{1050, 1400};
  static constexpr int kHeightStep = 20;
  static constexpr int kWidthStep = 10;

  explicit ReferenceViewer(QWidget* parent = nullptr);

  /// Shows a copy of `picture` (null: an empty picture area), resets the area to its start size,
  /// then shows the window, or brings it to the front when it is shown already.
  void openReference(const QImage& picture);

  void zoomIn();   ///< "Zoom in"
  void zoomOut();  ///< "Zoom out"

  /// The picture shown; null when empty.
  const QImage& picture() const { return picture_; }
  /// The size of the picture area `Image1`.
  QSize pictureSize() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void resizeArea(QSize size);

  QImage picture_;
  QScrollArea* scroll_ = nullptr;
  QWidget* contents_ = nullptr;
  QWidget* area_ = nullptr;  // Image1
  bool shownBefore_ = false;
  int wheelAngle_ = 0;  // the part of a notch not yet turned into a step
};

}  // namespace dz::viewer
