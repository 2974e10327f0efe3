/*
 * Shows the bitmap of a bound picture field in a frame and gathers decode failures into one
 * deferred error box. The binding's change callback runs showField, which clears the image, takes
 * the binding's error or decodes its bitmap as BMP, and repaints. Failures go through reportLater
 * into a list shared by all controls, which a single zero-delay timer empties into one box.
 * Painting stretches the image over the contents rect, and a left click released inside, Space or
 * Enter emit clicked.
 */
#include "app/picture_control.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTimer>
#include <algorithm>
#include <utility>
#include <vector>

#include "app/error_box.h"
#include "app/error_text.h"
#include "app/text_conversion.h"
#include "data/picture.h"

namespace dz::app {

PictureControl::PictureControl(data::PictureBinding& binding, QWidget* parent)
    : QFrame(parent), binding_(binding) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
  // Every change of the field reloads the picture; the destructor removes the callback so the
  // binding never calls a destroyed control.
  binding_.setOnChange([this] { showField(); });
  showField();
}

PictureControl::~PictureControl() { binding_.setOnChange(nullptr); }

void PictureControl::showField() {
  // Cleared first, so an empty or failed field never leaves the previous row's picture on show.
  picture_ = QImage();
  if (!binding_.error().empty()) {
    reportLater(fromMessage(binding_.error()));
  } else if (const std::string& bmp = binding_.bitmap(); !bmp.empty()) {
    // fromRawData does not copy, so the binding's bitmap string must stay unchanged until
    // loadFromData returns.
    const auto bytes = QByteArray::fromRawData(bmp.data(), static_cast<qsizetype>(bmp.size()));
    if (!picture_.loadFromData(bytes, "BMP")) {
      // Reset so that picture() stays null after a failed decode.
      picture_ = QImage();
      reportLater(fromMessage(data::picture::kInvalidBitmap));
    }
  }
  update();
}

namespace {

// The picture errors found since the event loop last ran, one per control, in the order the
// controls reported them; shown together in one box.
struct PendingErrors {
  // QPointer becomes null when a control is destroyed before the timer fires, and its line is then
  // skipped.
  std::vector<std::pair<QPointer<PictureControl>, QString>> errors;
  bool queued = false;
};

PendingErrors& pendingErrors() {
  static PendingErrors pending;
  return pending;
}

void showPendingErrors() {
  PendingErrors& pending = pendingErrors();
  // Reset and cleared before the box opens, so a failure reported while the box is open starts a
  // new batch and a new timer.
  pending.queued = false;
  QStringList lines;
  for (const auto& [control, message] : pending.errors) {
    if (control) lines << QString::fromStdString(withFinalPeriod(message.toStdString()));
  }
  pending.errors.clear();
  // One line per control, each ending in a period, joined with CR LF.
  if (!lines.isEmpty()) showErrorBox(lines.join(QStringLiteral("\r\n")).toStdString());
}

}  // namespace

void PictureControl::reportLater(const QString& message) {
  PendingErrors& pending = pendingErrors();
  const auto same = std::find_if(pending.errors.begin(), pending.errors.end(),
                                 [this](const auto& entry) { return entry.first == this; });
  // A control already waiting has its message replaced, so only its latest failure is shown.
  if (same != pending.errors.end()) {
    same->second = message;
  } else {
    pending.errors.emplace_back(this, message);
  }
  // Only the first report of a batch starts the zero-delay timer; later reports join the same
  // list.
  if (pending.queued) return;
  pending.queued = true;
  QTimer::singleShot(0, QCoreApplication::instance(), showPendingErrors);
}

void PictureControl::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  if (!picture_.isNull()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(contentsRect(), picture_);
  }
  if (hasFocus()) {
    // The keyboard user sees which picture Space or Enter opens.
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    // The focus frame is inset 2 pixels inside the contents so it shows over the picture.
    focus.rect = contentsRect().adjusted(2, 2, -2, -2);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
  }
}

void PictureControl::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // The keypad modifier is allowed so that Enter on the numeric keypad also clicks.
  if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
      event->accept();
      emit clicked();
      return;
    }
  }
  // Other keys and modified keys go to QFrame unchanged.
  QFrame::keyPressEvent(event);
}

void PictureControl::mouseReleaseEvent(QMouseEvent* event) {
  QFrame::mouseReleaseEvent(event);
  // A press dragged outside and released there does not click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

}  // namespace dz::app
