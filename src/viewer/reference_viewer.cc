#include "viewer/reference_viewer.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace dz::viewer {

namespace {

constexpr QPoint kAreaPosition{16, 40};
constexpr int kWheelNotch = 120;  // angle delta of one notch of a mouse wheel

// `Image1`: draws the viewer's picture stretched to its whole size.
class PictureArea : public QWidget {
 public:
  PictureArea(const QImage& picture, QWidget* parent) : QWidget(parent), picture_(picture) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), picture_);
  }

 private:
  const QImage& picture_;
};

}  // namespace

ReferenceViewer::ReferenceViewer(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("Form3"));
  setWindowTitle(QStringLiteral("Velmo - reference"));
  resize(751, 480);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  layout->addWidget(scroll_);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(false);
  contents_ = new QWidget;
  scroll_->setWidget(contents_);
  scroll_->viewport()->installEventFilter(this);

  const auto addButton = [&](const char* name, const char* caption, int left,
                             void (ReferenceViewer::*handler)()) {
    auto* button = new QPushButton(QString::fromLatin1(caption), contents_);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, 8, 75, 25);
    connect(button, &QPushButton::clicked, this, handler);
  };
  addButton("Button1", "Zoom in", 24, &ReferenceViewer::zoomIn);
  addButton("Button2", "Zoom out", 112, &ReferenceViewer::zoomOut);
  addButton("Button3", "Close", 288, &ReferenceViewer::hide);

  area_ = new PictureArea(picture_, contents_);
  area_->setObjectName(QStringLiteral("Image1"));
  resizeArea(kStartSize);
}

void ReferenceViewer::openReference(const QImage& picture) {
  picture_ = picture.copy();  // a copy of its own: later changes of the candidate do not reach it
  resizeArea(kStartSize);
  area_->update();
  show();
  raise();
  activateWindow();
}

QSize ReferenceViewer::pictureSize() const { return area_->size(); }

void ReferenceViewer::zoomIn() { resizeArea(area_->size() + QSize(kWidthStep, kHeightStep)); }

void ReferenceViewer::zoomOut() {
  const QSize smaller = area_->size() - QSize(kWidthStep, kHeightStep);
  if (smaller.width() < 1 || smaller.height() < 1) return;
  resizeArea(smaller);
}

void ReferenceViewer::resizeArea(QSize size) {
  area_->setGeometry(QRect(kAreaPosition, size));
  // The scroll range reaches the picture area's right and bottom edges (or the buttons' row).
  contents_->resize(std::max(kAreaPosition.x() + size.width(), 363), kAreaPosition.y() + size.height());
}

void ReferenceViewer::showEvent(QShowEvent* event) {
  if (!shownBefore_) {
    shownBefore_ = true;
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
      zoomIn();
      return;
    case Qt::Key_Minus:
      zoomOut();
      return;
    case Qt::Key_Escape:
      hide();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

bool ReferenceViewer::eventFilter(QObject* watched, QEvent* event) {
  if (watched != scroll_->viewport() || event->type() != QEvent::Wheel)
    return QWidget::eventFilter(watched, event);
  auto* wheel = static_cast<QWheelEvent*>(event);
  if (!(wheel->modifiers() & Qt::ControlModifier)) return false;  // plain wheel: scroll
  wheelAngle_ += wheel->angleDelta().y();
  for (; wheelAngle_ >= kWheelNotch; wheelAngle_ -= kWheelNotch) zoomIn();
  for (; wheelAngle_ <= -kWheelNotch; wheelAngle_ += kWheelNotch) zoomOut();
  wheel->accept();
  return true;
}

}  // namespace dz::viewer
