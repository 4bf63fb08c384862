#pragma once

#include <QString>

class QWidget;

namespace kelvor::testing {

// Paints `widget` (after pending events are processed) into
// <build>/screenshots/<name>.png for a person to look at. Returns the path;
// fails the current test when the file cannot be written.
QString saveScreenshot(QWidget& widget, const QString& name);

// Waits (processing events) until the widget is exposed on the display.
void showAndWait(QWidget& widget);

} // namespace kelvor::testing
