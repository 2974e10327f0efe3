#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace dz::app {

/// Names `control` for assistive tools (screen readers reach it through AT-SPI). An editable
/// drop-down's own text field and its list of choices get the same name, since a screen reader
/// meets each on its own.
void nameControl(QWidget& control, const QString& name);

/// Makes `caption` the buddy label of `field` (tools then see the field as labelled by it) and
/// names the field by the caption's text.
void nameByCaption(QLabel& caption, QWidget& field);

}  // namespace dz::app
