#include "app/picture_control.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "app/error_box.h"
#include "app/text_conversion.h"
#include "data/picture.h"

namespace dz::app {

PictureControl::PictureControl(data::PictureBinding& binding, QWidget* parent)
    : QFrame(parent), binding_(binding) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
  binding_.setOnChange([this] { showField(); });
  showField();
}

PictureControl::~PictureControl() { binding_.setOnChange(nullptr); }

void PictureControl::showField() {
  picture_ = QImage();
  if (!binding_.error().empty()) {
    reportLater(fromMessage(binding_.error()));
  } else if (const std::string& bmp = binding_.bitmap(); !bmp.empty()) {
    const auto bytes = QByteArray::fromRawData(bmp.data(), static_cast<qsizetype>(bmp.size()));
    if (!picture_.loadFromData(bytes, "BMP")) {
      picture_ = QImage();
      reportLater(fromMessage(data::picture::kInvalidBitmap));
    }
  }
  update();
}

void PictureControl::reportLater(const QString& message) {
  queuedError_ = message;
  if (errorQueued_) return;
  errorQueued_ = true;
  QTimer::singleShot(0, this, [self = QPointer<PictureControl>(this)] {
    if (!self) return;
    self->errorQueued_ = false;
    showErrorBox(self->queuedError_.toStdString());
  });
}

void PictureControl::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (picture_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(contentsRect(), picture_);
}

void PictureControl::mouseReleaseEvent(QMouseEvent* event) {
  QFrame::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

}  // namespace dz::app
