#pragma once

#include <QColor>
#include <QFont>

// The few palette colours and the system font that the notes editor draws
// with, kept in one place until the application's design system provides them.
namespace kelvor::notes {

inline QColor inkColor() {
    return QColor(10, 31, 68);
} // navy: text, outlines
inline QColor accentColor() {
    return QColor(26, 108, 255);
} // blue: caret, selection, checked boxes
inline QColor secondaryColor() {
    return QColor(107, 114, 128);
} // gray: quotes, done to-dos
inline QColor hairlineColor() {
    return QColor(232, 236, 244);
}
inline QColor mistColor() {
    return QColor(247, 248, 251);
} // light panel fill

inline QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// The application's font at `pixelSize` (sizes are the design's points, one
// point per device-independent pixel).
inline QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace kelvor::notes
