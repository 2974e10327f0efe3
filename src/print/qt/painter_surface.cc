/*
 * Implements the layout Surface on a Qt paged device through one QPainter. The constructor begins
 * the job, finish ends it, and the destructor ends it silently when finish was not called. Page
 * units (0.1 mm, y upward) are scaled by the device's dpi and flipped to Qt's downward y. Text is
 * converted from the system code page to UTF-8 before drawing. printCvToPdf wires a 1200 dpi A4
 * PDF writer to this surface and runs printCv on it.
 */
#include "print/qt/painter_surface.h"

#include <QFile>
#include <QImage>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPdfWriter>
#include <cmath>

#include "data/codepage.h"

namespace dz::print {

namespace {

// 254 tenths of a millimetre make one inch.
constexpr double kUnitsPerInch = 254.0;  // 0.1 mm

QString fromCodePage(std::string_view text) {
  auto utf8 = data::toUtf8(text, data::systemCodePage());
  // If the system code page rejects the bytes, Windows-1252 is tried next; if that fails too, an
  // empty string is drawn.
  if (!utf8) utf8 = data::toUtf8(text, data::CodePage::Windows1252);  // show every byte rather than none
  return QString::fromStdString(utf8.value_or(std::string()));
}

}  // namespace

// Pixels per unit is dpi / 254; at 1200 dpi about 4.724.
PainterSurface::PainterSurface(QPagedPaintDevice& device)
    : device_(device),
      unitsX_(device.logicalDpiX() / kUnitsPerInch),
      unitsY_(device.logicalDpiY() / kUnitsPerInch) {
  if (!painter_.begin(&device_)) throw PrintError(kJobNotStarted);
  painter_.setRenderHint(QPainter::SmoothPixmapTransform);
  font_ = QFont(QStringLiteral("DejaVu Sans"));
  font_.setStyleHint(QFont::SansSerif);
}

PainterSurface::~PainterSurface() {
  // The result of end() is ignored here; only finish reports a failure.
  if (painter_.isActive()) painter_.end();
}

void PainterSurface::finish() {
  if (!painter_.end()) throw PrintError(kJobFailed);
}

int PainterSurface::verticalDpi() const { return device_.logicalDpiY(); }

void PainterSurface::setFontHeight(int height) {
  // The result is rounded and never below 1 pixel: 33 units at 1200 dpi give 33 x 4.724 ≈ 156 px.
  font_.setPixelSize(std::max(1, static_cast<int>(std::lround(height * unitsY_))));
  painter_.setFont(font_);
}

// The y value is negated because page y grows upward and Qt's y grows downward: (200, -400) maps
// to about (945, 1890) at 1200 dpi.
QPointF PainterSurface::toDevice(Point point) const { return {point.x * unitsX_, -point.y * unitsY_}; }

void PainterSurface::drawText(Point topLeft, std::string_view text) {
  if (text.empty()) return;
  const QPointF at = toDevice(topLeft);
  // QPainter::drawText places its point on the baseline, so adding the ascent puts the text's top
  // at `topLeft`.
  painter_.drawText(QPointF(at.x(), at.y() + painter_.fontMetrics().ascent()), fromCodePage(text));
}

void PainterSurface::drawPicture(Rect rect, std::string_view bmp) {
  QImage image;
  // fromRawData does not copy, so the bytes are only used during this call.
  const auto bytes = QByteArray::fromRawData(bmp.data(), static_cast<qsizetype>(bmp.size()));
  if (!image.loadFromData(bytes, "BMP")) return;
  painter_.drawImage(QRectF(toDevice(rect.topLeft), toDevice(rect.bottomRight)), image);
}

void PainterSurface::newPage() {
  if (!device_.newPage()) throw PrintError(kPageNotAdded);
}

void printCvToPdf(const CvContent& content, const std::string& path, bool withReferences) {
  QPdfWriter writer(QFile::decodeName(path.c_str()));
  // With 1200 dpi, fontHeight yields 33 units.
  writer.setResolution(1200);
  writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
  writer.setCreator(QStringLiteral("direzavuzedidoz"));
  // If printCv throws, the surface's destructor still ends the painter before the error leaves
  // this function.
  PainterSurface surface(writer);
  printCv(content, surface, withReferences);
  surface.finish();
}

}  // namespace dz::print
