#include "meetings/panels/LiveNotesController.h"

#include "meetings/panels/FloatingPanel.h"
#include "meetings/panels/LiveNotesWidgetView.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QSizeGrip>
#include <QVBoxLayout>
#include <algorithm>

namespace kelvor::app {

// ---- Geometry ----

QRect LiveNotesGeometry::clamped(const QRect& frame, const QRect& area) {
    if (area.isEmpty()) {
        return frame;
    }
    const int right = area.x() + area.width();
    const int bottom = area.y() + area.height();
    const int x = std::min(right - frame.width(), std::max(area.x(), frame.x()));
    const int y = std::max(area.y(), std::min(bottom - frame.height(), frame.y()));
    return {QPoint(x, y), frame.size()};
}

QRect LiveNotesGeometry::keepingTopRight(const QRect& current, QSize size) {
    const int right = current.x() + current.width();
    return {QPoint(right - size.width(), current.y()), size};
}

QPoint LiveNotesGeometry::initialTopLeft(const QRect& area, QSize size) {
    return {area.x() + area.width() - size.width() - inset, area.y() + inset};
}

bool LiveNotesGeometry::isClick(QPoint windowStart, QPoint windowEnd) {
    const QPoint moved = windowEnd - windowStart;
    return moved.x() * moved.x() + moved.y() * moved.y() < 9;
}

void LiveNotesModel::setExpanded(bool expanded) {
    if (isExpanded_ != expanded) {
        isExpanded_ = expanded;
        emit expandedChanged();
    }
}

// ---- Drag handle ----

DragHandleView::DragHandleView(std::function<void()> onClick, QWidget* parent)
    : QWidget(parent), onClick_(std::move(onClick)) {
    setAttribute(Qt::WA_NoSystemBackground);
}

void DragHandleView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressGlobal_ = event->globalPosition().toPoint();
    windowStart_ = window()->pos();
    // The widget takes the focus on a click, though the press lands here.
    window()->activateWindow();
    event->accept();
}

void DragHandleView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressGlobal_) {
        return;
    }
    window()->move(windowStart_ + (event->globalPosition().toPoint() - *pressGlobal_));
}

void DragHandleView::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressGlobal_ || event->button() != Qt::LeftButton) {
        return;
    }
    pressGlobal_.reset();
    if (LiveNotesGeometry::isClick(windowStart_, window()->pos()) && onClick_) {
        onClick_();
    }
}

// ---- Controller ----

LiveNotesController::LiveNotesController() = default;
LiveNotesController::~LiveNotesController() = default;

void LiveNotesController::show(BackendCoordinator& coordinator) {
    if (!window_) {
        window_ = std::make_unique<QWidget>();
        FloatingPanel::configure(*window_, true);
        window_->setWindowTitle(QStringLiteral("Kelvor live notes"));
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        sizeGrip_ = new QSizeGrip(window_.get());
        sizeGrip_->resize(14, 14);
        window_->installEventFilter(this);
    }
    if (widget_) {
        widget_->hide();
        widget_->deleteLater();
    }
    const QPointer<LiveNotesController> self(this);
    widget_ = new LiveNotesWidgetView(
        coordinator, model_,
        [self] {
            if (self) {
                self->toggleExpanded();
            }
        },
        window_.get());
    window_->layout()->addWidget(widget_);
    if (!hasPositioned_) {
        applyExpansion(false);
        const QRect area = FloatingPanel::availableArea();
        if (!area.isEmpty()) {
            window_->move(LiveNotesGeometry::initialTopLeft(area, window_->size()));
        }
        hasPositioned_ = true;
    }
    FloatingPanel::present(*window_);
}

bool LiveNotesController::isPanelVisible() const {
    return window_ && window_->isVisible();
}

void LiveNotesController::collapse() {
    model_.setExpanded(false);
    applyExpansion(false);
}

void LiveNotesController::orderOut() {
    if (window_) {
        window_->hide();
    }
}

void LiveNotesController::toggleExpanded() {
    model_.setExpanded(!model_.isExpanded());
    applyExpansion(true);
}

void LiveNotesController::applyExpansion(bool animated) {
    if (!window_) {
        return;
    }
    const bool expanded = model_.isExpanded();
    const QSize target = expanded ? expandedSize_ : LiveNotesGeometry::collapsedSize;
    const QRect frame = LiveNotesGeometry::clamped(
        LiveNotesGeometry::keepingTopRight(window_->geometry(), target), FloatingPanel::availableArea());
    window_->setMinimumSize(1, 1);
    window_->setMaximumSize(10000, 10000);
    sizeGrip_->setVisible(expanded);
    const auto limit = [this, expanded] {
        window_->setMinimumSize(expanded ? LiveNotesGeometry::minExpanded : LiveNotesGeometry::collapsedSize);
        window_->setMaximumSize(expanded ? LiveNotesGeometry::maxExpanded : LiveNotesGeometry::collapsedSize);
    };
    if (animated && window_->isVisible()) {
        auto* move = new QPropertyAnimation(window_.get(), "geometry", window_.get());
        move->setDuration(200);
        move->setEasingCurve(QEasingCurve::InOutQuad);
        move->setEndValue(frame);
        connect(move, &QPropertyAnimation::finished, this, limit);
        move->start(QAbstractAnimation::DeleteWhenStopped);
        return;
    }
    window_->setGeometry(frame);
    limit();
}

bool LiveNotesController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.get() && event->type() == QEvent::Resize) {
        sizeGrip_->move(window_->width() - sizeGrip_->width(), window_->height() - sizeGrip_->height());
        sizeGrip_->raise();
        windowDidResize();
    }
    return QObject::eventFilter(watched, event);
}

void LiveNotesController::windowDidResize() {
    // Only a size the user gives the card is remembered for the next expansion.
    const QSize size = window_->size();
    if (!model_.isExpanded() || size == LiveNotesGeometry::collapsedSize) {
        return;
    }
    if (window_->findChild<QPropertyAnimation*>() != nullptr) {
        return; // the expansion itself is moving the frame
    }
    expandedSize_ = size;
}

} // namespace kelvor::app
