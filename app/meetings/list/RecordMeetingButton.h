#pragma once

#include "coordinator/MeetingRecordingState.h"

#include <QAbstractButton>
#include <QVariantAnimation>

class QLabel;

namespace kelvor::app {

class ChatActivityWaveBars;

// The capsule that starts a recording, with a look for each recording state:
// idle "Start meeting" (blue dot), starting "Starting…" (activity bars),
// recording "Stop meeting" (red dot, blinking), stopping "Stopping…" (bars),
// paused "In meeting…" (blue dot). It takes no clicks while starting or
// stopping but keeps full opacity. The dot blinks (1 → 0.3 in 0.8 s and back,
// without end) only after the state has changed to recording while the
// button exists. Main thread only.
class RecordMeetingButton final : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr double blinkPeriodSeconds = 1.6;

    explicit RecordMeetingButton(MeetingRecordingState state, QWidget* parent = nullptr);

    // The blinking dot's opacity `seconds` into the blink: 1 → 0.3 over 0.8 s
    // and back over 0.8 s, each half easing in and out, without end.
    [[nodiscard]] static qreal blinkOpacityAt(double seconds);

    void setState(MeetingRecordingState state);
    [[nodiscard]] MeetingRecordingState state() const { return state_; }

    [[nodiscard]] static QString title(MeetingRecordingState state);
    [[nodiscard]] bool showsWaveBars() const;
    [[nodiscard]] QColor dotColor() const;
    [[nodiscard]] qreal dotOpacity() const { return dotOpacity_; }
    [[nodiscard]] bool isPulsing() const { return pulse_.state() == QAbstractAnimation::Running; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void apply();

    MeetingRecordingState state_;
    QWidget* dot_;
    ChatActivityWaveBars* bars_;
    QLabel* title_;
    QVariantAnimation pulse_;
    qreal dotOpacity_ = 1.0;
};

} // namespace kelvor::app
