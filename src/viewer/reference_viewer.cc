/*
 * Shows one reference picture in a top-level window whose fixed button bar sits above a scroll
 * area holding `PictureArea`. `setZoom` is the single place that sizes the picture area and
 * updates the percentage label. The buttons, keys and Ctrl + wheel all move through `zoomSteps`,
 * which the zoom handlers recompute on every call, so its fitting entry follows the window's
 * current size. `openReference` copies the picture into `picture_`, which `PictureArea` reads by
 * reference, then fits it to the window.
 */
#include "viewer/reference_viewer.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace dz::viewer {

namespace {

// Tall enough for the buttons, which sit 8 px down and are 25 px high; `fittingZoom` also
// subtracts it from the window height.
constexpr int kBarHeight = 40;
constexpr int kWheelNotch = 120;  // angle delta of one notch of a mouse wheel
// Zooms closer than this are the same step (the fitting zoom may lie on a multiple of 25 %).
constexpr double kSameZoom = 1e-6;

// `Image1`: draws the viewer's picture over its whole size, which keeps the picture's proportions.
class PictureArea : public QWidget {
 public:
  PictureArea(const QImage& picture, QWidget* parent) : QWidget(parent), picture_(picture) {}

 protected:
  // The scaled size comes from `setZoom`, which rounds both sides with the same factor, so
  // stretching to `rect()` keeps the picture's proportions.
  void paintEvent(QPaintEvent*) override {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), picture_);
  }

 private:
  // Refers to the viewer's `picture_`, so a picture replaced by `openReference` is drawn without
  // rebuilding the widget.
  const QImage& picture_;
};

}  // namespace

ReferenceViewer::ReferenceViewer(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("Form3"));
  setWindowTitle(QStringLiteral("Velmo - reference"));
  resize(751, 480);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The buttons sit in a bar of their own above the scrolled picture, so they never scroll away.
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("ButtonBar"));
  bar->setFixedHeight(kBarHeight);
  layout->addWidget(bar);
  scroll_ = new QScrollArea(this);
  layout->addWidget(scroll_);
  scroll_->setFrameShape(QFrame::NoFrame);
  // Without resizing, the scroll area keeps the picture area at its zoomed size instead of
  // stretching it to the viewport.
  scroll_->setWidgetResizable(false);
  scroll_->setAlignment(Qt::AlignCenter);
  // The filter sees wheel events before the scroll area does, so Ctrl + wheel can zoom instead of
  // scroll.
  scroll_->viewport()->installEventFilter(this);
  // What a screen reader calls the scrolled picture.
  scroll_->setAccessibleName(QStringLiteral("Reference picture"));

  const auto addButton = [&](const char* name, const char* caption, int left, void (ReferenceViewer::*handler)()) {
    auto* button = new QPushButton(QString::fromLatin1(caption), bar);
    button->setObjectName(QString::fromLatin1(name));
    // The buttons are placed at fixed positions in the bar, which has no layout.
    button->setGeometry(left, 8, 75, 25);
    button->setAutoDefault(true);  // Enter presses the focused button
    connect(button, &QPushButton::clicked, this, handler);
  };
  addButton("Button1", "Zoom in", 24, &ReferenceViewer::zoomIn);
  addButton("Button2", "Zoom out", 112, &ReferenceViewer::zoomOut);
  // Close only hides, which keeps the picture and zoom for the next showing.
  addButton("Button3", "Close", 288, &ReferenceViewer::hide);
  zoomText_ = new QLabel(bar);
  zoomText_->setObjectName(QStringLiteral("ZoomLabel"));
  zoomText_->setGeometry(380, 8, 120, 25);

  area_ = new PictureArea(picture_, nullptr);
  area_->setObjectName(QStringLiteral("Image1"));
  area_->setAccessibleName(QStringLiteral("Reference"));
  // The scroll area takes ownership of the parentless picture area.
  scroll_->setWidget(area_);
  // There is no picture yet, so this sizes the area to 0 x 0 and clears the label.
  setZoom(1.0);
}

void ReferenceViewer::openReference(const QImage& picture) {
  picture_ = picture.copy();  // a copy of its own: later changes of the candidate do not reach it
  // Fits before `show()`, using whatever size the window has at that moment.
  fitToWindow();
  area_->update();
  show();
  raise();
  activateWindow();
}

QSize ReferenceViewer::pictureSize() const { return area_->size(); }

double ReferenceViewer::fittingZoom() const {
  if (picture_.isNull()) return 1.0;
  // The room under the bar without scroll bars, as the window is now (also before it was shown).
  const QSize room(width(), height() - kBarHeight);
  // For example, the 751 x 480 window leaves 751 x 440. A 1502 x 880 picture gives min(0.5, 0.5) =
  // 0.5, and a 300 x 200 picture gives 2.2, clamped to 1.0.
  const double fit = std::min(static_cast<double>(room.width()) / picture_.width(),
                              static_cast<double>(room.height()) / picture_.height());
  // The lower bound keeps the zoom positive even when the window is shorter than the bar.
  return std::clamp(fit, 1e-3, 1.0);
}

std::vector<double> ReferenceViewer::zoomSteps() const {
  std::vector<double> steps;
  // 25 % to 800 % gives 32 steps.
  for (int percent = kStepPercent; percent <= kMaxPercent; percent += kStepPercent) steps.push_back(percent / 100.0);
  const double fit = fittingZoom();
  if (std::none_of(steps.begin(), steps.end(), [&](double s) { return std::abs(s - fit) < kSameZoom; })) {
    // The fitting zoom goes in at its sorted place; for example 0.4 lands between 0.25 and 0.5.
    steps.insert(std::lower_bound(steps.begin(), steps.end(), fit), fit);
  }
  return steps;
}

void ReferenceViewer::zoomIn() {
  for (const double step : zoomSteps()) {
    // Takes the first step above the current zoom, so 0.4 goes to 0.5; at 8.0 nothing matches and
    // the zoom stays.
    if (step > zoom_ + kSameZoom) return setZoom(step);
  }
}

void ReferenceViewer::zoomOut() {
  const std::vector<double> steps = zoomSteps();
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    // Walks from the largest step down, so a fitting zoom of 0.1 lets zoom out go below 25 %.
    if (*it < zoom_ - kSameZoom) return setZoom(*it);
  }
}

void ReferenceViewer::fitToWindow() { setZoom(fittingZoom()); }

void ReferenceViewer::setZoom(double zoom) {
  zoom_ = zoom;
  if (picture_.isNull()) {
    area_->resize(0, 0);
    zoomText_->clear();
    return;
  }
  // Each side is rounded and kept at least 1 px, so a tiny zoom still leaves a visible area.
  area_->resize(std::max(1, static_cast<int>(std::lround(picture_.width() * zoom_))),
                std::max(1, static_cast<int>(std::lround(picture_.height() * zoom_))));
  // The label shows the rounded percentage; for example 0.333 reads "33 %".
  zoomText_->setText(QStringLiteral("%1 %").arg(std::lround(zoom_ * 100)));
}

void ReferenceViewer::showEvent(QShowEvent* event) {
  if (!shownBefore_) {
    shownBefore_ = true;
    // Centres only on the first showing; later showings reuse the position the window last had.
    // Falls back to the primary screen when the window has none yet.
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  QWidget::showEvent(event);
}

void ReferenceViewer::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      zoomIn();
      return;
    case Qt::Key_Minus:
      zoomOut();
      return;
    case Qt::Key_0:
      fitToWindow();
      return;
    case Qt::Key_Escape:
      hide();
      return;
    default:
      // Every other key goes to the base class.
      QWidget::keyPressEvent(event);
  }
}

bool ReferenceViewer::eventFilter(QObject* watched, QEvent* event) {
  if (watched != scroll_->viewport() || event->type() != QEvent::Wheel)
    return QWidget::eventFilter(watched, event);
  auto* wheel = static_cast<QWheelEvent*>(event);
  // Returning false lets the scroll area scroll on a plain wheel.
  if (!(wheel->modifiers() & Qt::ControlModifier)) return false;  // plain wheel: scroll
  // Deltas add up across events, so four high-resolution deltas of 30 make one step. The remainder
  // is kept, and turning back cancels it: 60 followed by -120 leaves -60 and no step.
  wheelAngle_ += wheel->angleDelta().y();
  for (; wheelAngle_ >= kWheelNotch; wheelAngle_ -= kWheelNotch) zoomIn();
  for (; wheelAngle_ <= -kWheelNotch; wheelAngle_ += kWheelNotch) zoomOut();
  wheel->accept();
  return true;
}

}  // namespace dz::viewer
