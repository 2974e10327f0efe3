#pragma once

#include <QFont>
#include <QPainter>
#include <stdexcept>
#include <string>

#include "print/cv_layout.h"

class QPagedPaintDevice;

namespace dz::print {

/// A failure of the printing system: the job cannot start, a page cannot be added, or the job
/// fails when it ends. Carries the text shown in the error box.
class PrintError : public std::runtime_error {
 public:
  explicit PrintError(const std::string& message) : std::runtime_error(message) {}
};

/// The texts of PrintError.
inline constexpr char kJobNotStarted[] = "Der Druckauftrag konnte nicht gestartet werden";
inline constexpr char kPageNotAdded[] = "Die nächste Seite konnte nicht begonnen werden";
inline constexpr char kJobFailed[] = "Der Druckauftrag ist fehlgeschlagen";

/// One print job on a printer or PDF writer, as a layout surface: constructing begins the document
/// (the first page), `finish` ends it. Page units (0.1 mm, y upward) map to the device's pixels
/// with the origin at the top-left corner of its printable area. Text is drawn in a sans-serif font
/// (DejaVu Sans, or what the font system gives for a sans-serif face); pictures are decoded by
/// QImage one call at a time and not kept. A job destroyed without `finish` is ended as well (its
/// failure is then not reported); the owner of a printer aborts the job first when a failed job
/// must not print. The device must outlive the surface. GUI thread only (a QGuiApplication must
/// exist).
class PainterSurface : public Surface {
 public:
  /// Begins the document on `device`. Throws PrintError(kJobNotStarted) when the device refuses.
  explicit PainterSurface(QPagedPaintDevice& device);
  ~PainterSurface() override;
  PainterSurface(const PainterSurface&) = delete;
  PainterSurface& operator=(const PainterSurface&) = delete;

  /// Ends the document. Throws PrintError(kJobFailed) when the device reports a failure.
  void finish();

  int verticalDpi() const override;
  void setFontHeight(int height) override;
  void drawText(Point topLeft, std::string_view text) override;
  void drawPicture(Rect rect, std::string_view bmp) override;
  void newPage() override;

 private:
  QPointF toDevice(Point point) const;

  QPagedPaintDevice& device_;
  QPainter painter_;
  QFont font_;
  double unitsX_;  // device pixels per page unit
  double unitsY_;
};

/// Prints `content` to the PDF file `path` (A4, no margins, 1200 dpi) as one job, with the
/// reference pages when `withReferences`. Throws PrintError when the file cannot be written, and
/// what the layout throws.
void printCvToPdf(const CvContent& content, const std::string& path, bool withReferences);

}  // namespace dz::print
