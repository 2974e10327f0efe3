#pragma once

#include <QFrame>
#include <QImage>

#include "data/bindings.h"

namespace dz::app {

/// A picture control bound to a picture field (through a PictureBinding).
///
/// On every change of the current row it drops its picture and decodes the field: the binding
/// checks the field's layout, QImage decodes the bitmap file. A field that fails ("Stream-Lesefehler",
/// "Bitmap ist ungültig") leaves the control empty and its message goes to the error box from the
/// event loop, so the move that caused it stands and a long pass goes on. The failures of every
/// picture control found before the event loop runs again (the damaged pictures of one row) are
/// shown in one box, one line each, the latest failure of each control only. The picture is drawn stretched
/// to the whole control, proportions not kept. A click emits `clicked()`; so do Space and Enter while the
/// control has the focus (a control that may take it shows a focus frame). `binding` must outlive the
/// control.
class PictureControl : public QFrame {
  Q_OBJECT

 public:
  PictureControl(data::PictureBinding& binding, QWidget* parent);
  ~PictureControl() override;

  data::PictureBinding& binding() const { return binding_; }
  /// The decoded picture; null when the field is empty or failed to decode.
  const QImage& picture() const { return picture_; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void showField();
  void reportLater(const QString& message);

  data::PictureBinding& binding_;
  QImage picture_;
};

}  // namespace dz::app
