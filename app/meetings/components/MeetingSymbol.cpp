#include "meetings/components/MeetingSymbol.h"

#include "design/Symbols.h"

#include <QPainter>
#include <cmath>

// The meeting views' symbols join the design system's under the same prefix.
static void registerMeetingSymbols() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(meetings);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace kelvor::app {

MeetingSymbol::MeetingSymbol(const QString& name, qreal size, const QColor& color, QWidget* parent)
    : QWidget(parent), name_(name), size_(size), color_(color) {
    registerMeetingSymbols();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
}

void MeetingSymbol::setSymbol(const QString& name, const QColor& color) {
    if (name == name_ && color == color_) {
        return;
    }
    name_ = name;
    color_ = color;
    update();
}

QSize MeetingSymbol::sizeHint() const {
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

void MeetingSymbol::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintKelvorSymbol(painter, name_, QRectF(rect()), color_);
}

} // namespace kelvor::app
