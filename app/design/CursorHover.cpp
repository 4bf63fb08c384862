#include "design/CursorHover.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

namespace kelvor::app {

CursorHover::CursorHover(QWidget& widget, Qt::CursorShape shape) : QObject(&widget), shape_(shape) {
    widget.installEventFilter(this);
    widget.setAttribute(Qt::WA_Hover);
}

CursorHover::~CursorHover() {
    pop();
}

bool CursorHover::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Enter:
        if (static_cast<QWidget*>(watched)->isEnabled()) {
            push();
        }
        break;
    case QEvent::Leave:
    case QEvent::Hide:
    case QEvent::EnabledChange:
        pop();
        break;
    default:
        break;
    }
    return false;
}

void CursorHover::push() {
    if (!pushed_) {
        QGuiApplication::setOverrideCursor(QCursor(shape_));
        pushed_ = true;
    }
}

void CursorHover::pop() {
    if (pushed_) {
        QGuiApplication::restoreOverrideCursor();
        pushed_ = false;
    }
}

CursorHover& pointingHandCursorHover(QWidget& widget) {
    return *new CursorHover(widget, Qt::PointingHandCursor);
}

} // namespace kelvor::app
