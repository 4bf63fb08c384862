#pragma once

#include <QString>

class QImage;
class QWidget;

namespace kelvor::testing {

// Paints `widget` (after pending events are processed) into
// <build>/screenshots/<name>.png for a person to look at. Returns the path;
// fails the current test when the file cannot be written.
QString saveScreenshot(QWidget& widget, const QString& name);
// The same for an image already taken (e.g. a part of the screen).
QString saveScreenshot(const QImage& image, const QString& name);

// Waits (processing events) until the widget is exposed on the display.
void showAndWait(QWidget& widget);

} // namespace kelvor::testing
