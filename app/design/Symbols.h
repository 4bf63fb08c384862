#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QPainter;
class QRectF;

namespace kelvor::app {

// Symbol names, as the views name them ("gearshape", "sidebar.left", …), map to
// small monochrome SVG icons of ours in the application's resources; they are
// drawn tinted with the caller's colour. An unknown name draws nothing.
// Main thread only (painting).
bool hasKelvorSymbol(const QString& name);
void paintKelvorSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color);

// The product mark in colour (window and about screens).
QIcon kelvorMarkIcon();
// The product mark drawn in one colour, as a template image is (the tray).
QIcon kelvorMarkMonochromeIcon(const QColor& color);

} // namespace kelvor::app
