#include "meetings/list/RecordMeetingButton.h"

#include "chat/components/ChatActivityWaveBars.h"
#include "design/CursorHover.h"
#include "design/Motion.h"
#include "design/Palette.h"
#include "design/TextStyles.h"
#include "meetings/components/PillButton.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kelvor::app {
namespace {

// The 9 × 9 dot; its colour and opacity are the button's.
class Dot final : public QWidget {
public:
    explicit Dot(const RecordMeetingButton& button, QWidget* parent) : QWidget(parent), button_(button) {
        setFixedSize(9, 9);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(button_.dotColor(), button_.dotOpacity()));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    const RecordMeetingButton& button_;
};

bool isTransitional(MeetingRecordingState state) {
    return state == MeetingRecordingState::starting || state == MeetingRecordingState::stopping;
}

} // namespace

RecordMeetingButton::RecordMeetingButton(MeetingRecordingState state, QWidget* parent)
    : QAbstractButton(parent),
      state_(state),
      dot_(new Dot(*this, this)),
      bars_(new ChatActivityWaveBars(4, kelvorBlue(), 3, 3, 12, this)),
      title_(new QLabel(this)) {
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(kelvorFont(12, QFont::Medium));
    setForeground(*title_, kelvorNavy());
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(8);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    row->addWidget(bars_, 0, Qt::AlignVCenter);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    pointingHandCursorHover(*this);
    // One loop of the blink's clock is 1.6 s; the opacity is a function of it,
    // so each half eases in and out and the loop never jumps.
    pulse_.setDuration(static_cast<int>(blinkPeriodSeconds * 1000));
    pulse_.setStartValue(0.0);
    pulse_.setEndValue(blinkPeriodSeconds);
    pulse_.setLoopCount(-1);
    connect(&pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (state_ == MeetingRecordingState::recording) {
            dotOpacity_ = blinkOpacityAt(value.toDouble());
            dot_->update();
        }
    });
    apply();
}

qreal RecordMeetingButton::blinkOpacityAt(double seconds) {
    const double half = blinkPeriodSeconds / 2;
    const double phase = std::fmod(std::max(seconds, 0.0), blinkPeriodSeconds);
    static const QEasingCurve ease = kelvorEaseInOut();
    if (phase < half) {
        return 1.0 - 0.7 * ease.valueForProgress(phase / half);
    }
    return 0.3 + 0.7 * ease.valueForProgress((phase - half) / half);
}

QString RecordMeetingButton::title(MeetingRecordingState state) {
    switch (state) {
    case MeetingRecordingState::idle:
        return QStringLiteral("Start meeting");
    case MeetingRecordingState::starting:
        return QStringLiteral("Starting\u2026");
    case MeetingRecordingState::recording:
        return QStringLiteral("Stop meeting");
    case MeetingRecordingState::stopping:
        return QStringLiteral("Stopping\u2026");
    case MeetingRecordingState::paused:
        return QStringLiteral("In meeting\u2026");
    }
    return {};
}

void RecordMeetingButton::setState(MeetingRecordingState state) {
    if (state == state_) {
        return;
    }
    state_ = state;
    // Blinking starts only on a change into recording.
    if (state == MeetingRecordingState::recording) {
        pulse_.start();
    } else {
        pulse_.stop();
        dotOpacity_ = 1.0;
    }
    apply();
}

void RecordMeetingButton::apply() {
    title_->setText(title(state_));
    setText(title_->text());
    const bool transitional = isTransitional(state_);
    dot_->setVisible(!transitional);
    bars_->setVisible(transitional);
    // No clicks while a start or stop is under way; the look stays.
    setEnabled(!transitional);
    updateGeometry();
    update();
}

bool RecordMeetingButton::showsWaveBars() const {
    return bars_->isVisibleTo(this);
}

QColor RecordMeetingButton::dotColor() const {
    return state_ == MeetingRecordingState::recording ? kelvorSystemRed() : kelvorBlue();
}

QSize RecordMeetingButton::sizeHint() const {
    return layout()->sizeHint();
}

void RecordMeetingButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool recording = state_ == MeetingRecordingState::recording;
    const QColor tone = recording ? kelvorSystemRed() : kelvorBlue();
    const QPainterPath capsule = capsulePath(QRectF(rect()));
    painter.fillPath(capsule, withOpacity(tone, recording ? 0.12 : 0.08));
    painter.strokePath(capsule, QPen(withOpacity(tone, 0.35), 1.0));
}

bool RecordMeetingButton::hitButton(const QPoint& pos) const {
    return capsulePath(QRectF(rect())).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

} // namespace kelvor::app
