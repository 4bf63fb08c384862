#pragma once

#include <QObject>
#include <QPointer>

class QAbstractScrollArea;

namespace kelvor::app {

// Keeps a transcript scrolled to its end while the user has not scrolled
// away from it. A "live scroll" is one the user makes (wheel or touchpad,
// scroll bar drag or click, keys); only live scrolls change whether the view
// is pinned: when one ends, the view is pinned again if its end is at most
// `pinnedDistance` below the visible bottom (a text shorter than the view
// counts as pinned). Programmatic scrolls and growing content never change
// it. Holds the area weakly; when it is gone everything does nothing and the
// pinned test says pinned. Main thread only; a child of the area.
class TranscriptScrollFollower final : public QObject {
    Q_OBJECT

public:
    static constexpr int pinnedDistance = 32;

    explicit TranscriptScrollFollower(QAbstractScrollArea& area);

    [[nodiscard]] bool pinnedToBottom() const { return pinnedToBottom_; }
    [[nodiscard]] bool userScrolling() const { return userScrolling_; }

    // How far the end of the content lies below the visible bottom ≤ 32.
    [[nodiscard]] bool isWithinPinnedDistance() const;

    // The notification handlers (live scrolls are detected by the follower
    // itself; these are public for hosts that learn of scrolls otherwise).
    void willStartLiveScroll();
    void didEndLiveScroll();
    void boundsChanged();

    // Scrolls to the end when pinned and the user is not scrolling.
    void scrollToEndIfPinned();
    // Scrolls to the end now and once more on the next turn of the event
    // loop, after the text has been laid out (each time only when pinned).
    void followEnd();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A scroll made in one step (a click, a key, a wheel notch): it ends on
    // the next turn of the event loop.
    void discreteScroll();
    // Ends the live scroll on the next turn of the event loop, after the
    // event that made it has moved the view.
    void queueEnd();

    QPointer<QAbstractScrollArea> area_;
    bool pinnedToBottom_ = true;
    bool userScrolling_ = false;
    bool endQueued_ = false;
    bool phasedWheel_ = false;
};

} // namespace kelvor::app
