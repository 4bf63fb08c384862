#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <optional>

class QAbstractScrollArea;

namespace kelvor::app {

// Keeps a scrolled text at its end while the user has not scrolled away
// from it. A "live scroll" is one the user makes (wheel or touchpad, scroll
// bar drag, keys, and by default clicks on the bar); only live scrolls change
// whether the view is pinned: while one goes on and when it ends, the view is
// pinned if its end is at most the rule's distance below the visible bottom
// (a text shorter than the view counts as pinned). Programmatic scrolls and
// growing content never change it. Holds the area weakly; when it is gone
// everything does nothing and the pinned test says pinned. Main thread only;
// a child of the area.
class TranscriptScrollFollower final : public QObject {
    Q_OBJECT

public:
    static constexpr int pinnedDistance = 32;

    struct Rule {
        // How far below the visible bottom the end may lie for the view to count as pinned.
        int pinnedDistance = TranscriptScrollFollower::pinnedDistance;
        // None: a wheel notch, a key or a click on the bar is a live scroll
        // ending on the next turn of the event loop, and a touchpad gesture
        // one from its first event to its last. Set: a wheel turn or a
        // scrolling key is a live scroll until this long passes without one,
        // and a bar drag one until its release; an end while the other kind
        // goes on is ignored.
        std::optional<std::chrono::milliseconds> quietPause;
    };

    explicit TranscriptScrollFollower(QAbstractScrollArea& area) : TranscriptScrollFollower(area, Rule{}) {}
    TranscriptScrollFollower(QAbstractScrollArea& area, Rule rule);

    [[nodiscard]] bool pinnedToBottom() const { return pinnedToBottom_; }
    [[nodiscard]] bool userScrolling() const { return userScrolling_; }

    // How far the end of the content lies below the visible bottom ≤ the rule's distance.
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
    // A wheel turn or key under a quiet pause: it ends once they pause.
    void quietScroll();
    // Ends the live scroll on the next turn of the event loop, after the
    // event that made it has moved the view.
    void queueEnd();

    QPointer<QAbstractScrollArea> area_;
    Rule rule_;
    QTimer quiet_;
    bool pinnedToBottom_ = true;
    bool userScrolling_ = false;
    bool endQueued_ = false;
    bool phasedWheel_ = false;
};

} // namespace kelvor::app
