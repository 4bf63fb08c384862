#include "meetings/panels/LiveNotesController.h"

#include "coordinator/BackendCoordinator.h"
#include "design/Palette.h"
#include "design/SoftShadow.h"
#include "meetings/panels/FloatingPanel.h"
#include "meetings/panels/LiveNotesWidgetView.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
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

namespace {

constexpr int shadowMargin = LiveNotesGeometry::shadowMargin;

// The widget's window: the widget inside a clear margin, on the soft shadow
// that a floating panel casts (the pill's capsule or the card's rounded
// rectangle), since a frameless window gets none from the window manager.
class LiveNotesWindow final : public QWidget {
public:
    explicit LiveNotesWindow(const LiveNotesModel& model) : model_(model) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF panel =
            QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
        const qreal radius = model_.isExpanded() ? 14 : panel.height() / 2;
        paintSoftShadow(painter, panel, radius, withOpacity(kelvorNavy(), 0.16), 12, QPointF(0, 4));
    }

private:
    const LiveNotesModel& model_;
};

QRect withShadow(const QRect& panel) {
    return panel.adjusted(-shadowMargin, -shadowMargin, shadowMargin, shadowMargin);
}

QSize withShadow(QSize panel) {
    return panel + QSize(2 * shadowMargin, 2 * shadowMargin);
}

} // namespace

LiveNotesController::LiveNotesController() = default;
LiveNotesController::~LiveNotesController() = default;

QRect LiveNotesController::panelFrame() const {
    return window_ ? window_->geometry().adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin)
                   : QRect();
}

void LiveNotesController::show(BackendCoordinator& coordinator) {
    if (!window_) {
        window_ = std::make_unique<LiveNotesWindow>(model_);
        FloatingPanel::configure(*window_, true);
        window_->setWindowTitle(QStringLiteral("Kelvor live notes"));
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(shadowMargin, shadowMargin, shadowMargin, shadowMargin);
        sizeGrip_ = new QSizeGrip(window_.get());
        sizeGrip_->resize(14, 14);
        window_->installEventFilter(this);
    }
    // One widget per meeting. The coordinator shows the panel again on every
    // change of the application's activity, and a click into the panel is one
    // such change: a widget built anew would take that click away from what
    // was clicked, and the notes would lose their cursor.
    const std::optional<std::string> meeting = coordinator.meetingSessionID();
    if (!widget_ || widgetCoordinator_ != &coordinator || widgetMeeting_ != meeting) {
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
        widgetCoordinator_ = &coordinator;
        widgetMeeting_ = meeting;
        ++widgetsBuilt_;
    }
    if (!hasPositioned_) {
        applyExpansion(false);
        const QRect area = FloatingPanel::availableArea();
        if (!area.isEmpty()) {
            window_->move(LiveNotesGeometry::initialTopLeft(area, panelFrame().size()) -
                          QPoint(shadowMargin, shadowMargin));
        }
        hasPositioned_ = true;
    }
    if (!window_->isVisible()) {
        FloatingPanel::present(*window_);
    }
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
    // The rules place the panel; its shadow's margin lies around it.
    const QRect frame = withShadow(LiveNotesGeometry::clamped(
        LiveNotesGeometry::keepingTopRight(panelFrame(), target), FloatingPanel::availableArea()));
    window_->setMinimumSize(1, 1);
    window_->setMaximumSize(10000, 10000);
    sizeGrip_->setVisible(expanded);
    const auto limit = [this, expanded] {
        window_->setMinimumSize(
            withShadow(expanded ? LiveNotesGeometry::minExpanded : LiveNotesGeometry::collapsedSize));
        window_->setMaximumSize(
            withShadow(expanded ? LiveNotesGeometry::maxExpanded : LiveNotesGeometry::collapsedSize));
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
        sizeGrip_->move(window_->width() - shadowMargin - sizeGrip_->width(),
                        window_->height() - shadowMargin - sizeGrip_->height());
        window_->update(); // the shadow follows the shape
        sizeGrip_->raise();
        windowDidResize();
    }
    return QObject::eventFilter(watched, event);
}

void LiveNotesController::windowDidResize() {
    // Only a size the user gives the card is remembered for the next expansion.
    const QSize size = panelFrame().size();
    if (!model_.isExpanded() || size == LiveNotesGeometry::collapsedSize) {
        return;
    }
    if (window_->findChild<QPropertyAnimation*>() != nullptr) {
        return; // the expansion itself is moving the frame
    }
    expandedSize_ = size;
}

} // namespace kelvor::app
