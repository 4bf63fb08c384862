#include "chat/transcript/TranscriptScrollFollower.h"

#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace kelvor::app {

TranscriptScrollFollower::TranscriptScrollFollower(QAbstractScrollArea& area, Rule rule)
    : QObject(&area), area_(&area), rule_(rule) {
    QScrollBar* bar = area.verticalScrollBar();
    connect(bar, &QScrollBar::sliderPressed, this, &TranscriptScrollFollower::willStartLiveScroll);
    connect(bar, &QScrollBar::sliderReleased, this, &TranscriptScrollFollower::didEndLiveScroll);
    connect(bar, &QScrollBar::valueChanged, this, &TranscriptScrollFollower::boundsChanged);
    area.viewport()->installEventFilter(this);
    if (rule_.quietPause) {
        quiet_.setSingleShot(true);
        quiet_.setInterval(*rule_.quietPause);
        connect(&quiet_, &QTimer::timeout, this, &TranscriptScrollFollower::didEndLiveScroll);
        area.installEventFilter(this); // the keys go to the area itself
        return;
    }
    // Clicks on the bar, keys and wheel notches arrive as slider actions; a
    // drag's moves come between its press and release.
    connect(bar, &QScrollBar::actionTriggered, this, [this](int) {
        if (area_ != nullptr && !area_->verticalScrollBar()->isSliderDown()) {
            discreteScroll();
        }
    });
}

bool TranscriptScrollFollower::isWithinPinnedDistance() const {
    if (area_ == nullptr) {
        return true;
    }
    const QScrollBar* bar = area_->verticalScrollBar();
    return bar->maximum() - bar->value() <= rule_.pinnedDistance;
}

void TranscriptScrollFollower::willStartLiveScroll() {
    userScrolling_ = true;
}

void TranscriptScrollFollower::didEndLiveScroll() {
    if (rule_.quietPause &&
        (quiet_.isActive() || (area_ != nullptr && area_->verticalScrollBar()->isSliderDown()))) {
        return; // the other kind of live scroll still goes on
    }
    userScrolling_ = false;
    pinnedToBottom_ = isWithinPinnedDistance();
}

void TranscriptScrollFollower::boundsChanged() {
    if (userScrolling_) {
        pinnedToBottom_ = isWithinPinnedDistance();
    }
}

void TranscriptScrollFollower::scrollToEndIfPinned() {
    if (pinnedToBottom_ && !userScrolling_ && area_ != nullptr) {
        QScrollBar* bar = area_->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
}

void TranscriptScrollFollower::followEnd() {
    scrollToEndIfPinned();
    QMetaObject::invokeMethod(
        this, [this] { scrollToEndIfPinned(); }, Qt::QueuedConnection);
}

void TranscriptScrollFollower::discreteScroll() {
    if (userScrolling_) {
        return;
    }
    willStartLiveScroll();
    queueEnd();
}

void TranscriptScrollFollower::queueEnd() {
    endQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (endQueued_) {
                endQueued_ = false;
                didEndLiveScroll();
            }
        },
        Qt::QueuedConnection);
}

void TranscriptScrollFollower::quietScroll() {
    if (!quiet_.isActive() && !userScrolling_) {
        willStartLiveScroll();
    }
    quiet_.start();
}

namespace {

bool isScrollingKey(const QEvent& event) {
    if (event.type() != QEvent::KeyPress) {
        return false;
    }
    switch (static_cast<const QKeyEvent&>(event).key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

} // namespace

bool TranscriptScrollFollower::eventFilter(QObject* watched, QEvent* event) {
    if (rule_.quietPause) {
        if ((event->type() == QEvent::Wheel || isScrollingKey(*event)) && area_ != nullptr) {
            quietScroll();
        }
        return false;
    }
    if (event->type() == QEvent::Wheel && area_ != nullptr && watched == area_->viewport()) {
        // A touchpad gesture is one live scroll from its first event to its last.
        const auto* wheel = static_cast<QWheelEvent*>(event);
        switch (wheel->phase()) {
        case Qt::ScrollBegin:
            phasedWheel_ = true;
            endQueued_ = false;
            willStartLiveScroll();
            break;
        case Qt::ScrollEnd:
            if (phasedWheel_) {
                phasedWheel_ = false;
                // The gesture's last movement is applied after this filter.
                queueEnd();
            }
            break;
        default:
            if (!phasedWheel_) {
                discreteScroll();
            }
            break;
        }
    }
    return false;
}

} // namespace kelvor::app
