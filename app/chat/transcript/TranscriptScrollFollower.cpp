#include "chat/transcript/TranscriptScrollFollower.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace kelvor::app {

TranscriptScrollFollower::TranscriptScrollFollower(QAbstractScrollArea& area) : QObject(&area), area_(&area) {
    QScrollBar* bar = area.verticalScrollBar();
    connect(bar, &QScrollBar::sliderPressed, this, &TranscriptScrollFollower::willStartLiveScroll);
    connect(bar, &QScrollBar::sliderReleased, this, &TranscriptScrollFollower::didEndLiveScroll);
    // Clicks on the bar, keys and wheel notches arrive as slider actions; a
    // drag's moves come between its press and release.
    connect(bar, &QScrollBar::actionTriggered, this, [this](int) {
        if (area_ != nullptr && !area_->verticalScrollBar()->isSliderDown()) {
            discreteScroll();
        }
    });
    connect(bar, &QScrollBar::valueChanged, this, &TranscriptScrollFollower::boundsChanged);
    area.viewport()->installEventFilter(this);
}

bool TranscriptScrollFollower::isWithinPinnedDistance() const {
    if (area_ == nullptr) {
        return true;
    }
    const QScrollBar* bar = area_->verticalScrollBar();
    return bar->maximum() - bar->value() <= pinnedDistance;
}

void TranscriptScrollFollower::willStartLiveScroll() {
    userScrolling_ = true;
}

void TranscriptScrollFollower::didEndLiveScroll() {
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

bool TranscriptScrollFollower::eventFilter(QObject* watched, QEvent* event) {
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
