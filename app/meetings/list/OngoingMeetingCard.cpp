#include "meetings/list/OngoingMeetingCard.h"

#include "design/Palette.h"
#include "design/SharedTicker.h"
#include "design/TextStyles.h"
#include "meetings/components/ClockText.h"
#include "meetings/components/LineLimitedText.h"
#include "meetings/components/RecordingDot.h"
#include "meetings/model/MeetingFormatting.h"
#include "util/Text.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>

namespace kelvor::app {
namespace {

// The 8 × 8 grey dot of a meeting that is not recording.
class StaticDot final : public QWidget {
public:
    explicit StaticDot(QWidget* parent) : QWidget(parent) {
        setFixedSize(8, 8);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(kelvorGray(), 0.7));
        painter.drawEllipse(QRectF(rect()));
    }
};

} // namespace

OngoingMeetingCard::OngoingMeetingCard(Content content, std::function<void()> onTap, QWidget* parent)
    : MeetingCardChrome(Qt::AlignVCenter, true, parent),
      badgeDot_(new StaticDot(&iconTile())),
      pulsingDot_(new RecordingDot(8, &iconTile())),
      title_(makeLabel(15, QFont::DemiBold, kelvorNavy(), this)),
      status_(makeLabel(12, QFont::Medium, kelvorGray(), this)),
      clock_(new ClockText(kelvorFont(12), withOpacity(kelvorGray(), 0.8), this)),
      preview_(new LineLimitedText(kelvorFont(12), withOpacity(kelvorGray(), 0.95), 3, this)) {
    tileLayout().addWidget(badgeDot_, 0, Qt::AlignCenter);
    tileLayout().addWidget(pulsingDot_, 0, Qt::AlignCenter);
    title_->setWordWrap(true);
    column().setSpacing(4);
    column().addWidget(title_);
    auto* statusLine = new QHBoxLayout();
    statusLine->setSpacing(6);
    statusLine->addWidget(status_, 0, Qt::AlignVCenter);
    statusLine->addWidget(clock_, 0, Qt::AlignVCenter);
    statusLine->addStretch(1);
    column().addLayout(statusLine);
    auto* previewBox = new QVBoxLayout();
    previewBox->setContentsMargins(0, 2, 0, 0);
    previewBox->addWidget(preview_);
    column().addLayout(previewBox);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) {
            onTap();
        }
    });
    SharedTicker::seconds().followWhileVisible(*clock_, [this] { refreshClock(); });
    content_ = std::move(content);
    apply();
}

QString OngoingMeetingCard::statusText(MeetingRecordingState state) {
    switch (state) {
    case MeetingRecordingState::idle:
        return QStringLiteral("In progress");
    case MeetingRecordingState::starting:
        return QStringLiteral("Starting\u2026");
    case MeetingRecordingState::recording:
        return QStringLiteral("Recording");
    case MeetingRecordingState::stopping:
        return QStringLiteral("Wrapping up\u2026");
    case MeetingRecordingState::paused:
        return QStringLiteral("Paused");
    }
    return {};
}

void OngoingMeetingCard::setContent(Content content) {
    if (content == content_) {
        return;
    }
    content_ = std::move(content);
    apply();
}

void OngoingMeetingCard::apply() {
    const std::string title = trimmed(content_.title);
    title_->setText(QString::fromStdString(title.empty() ? std::string(untitledMeetingTitle) : title));
    setAccessibleName(title_->text());
    status_->setText(statusText(content_.recordingState));
    const bool recording = content_.recordingState == MeetingRecordingState::recording;
    setTileFill(recording ? withOpacity(kelvorSystemRed(), 0.08) : kelvorMist());
    pulsingDot_->setVisible(recording);
    badgeDot_->setVisible(!recording);
    const QString preview = QString::fromStdString(trimmed(content_.summaryPreview));
    preview_->setText(preview);
    preview_->setVisible(!preview.isEmpty());
    // The clock runs only while recording with a known start.
    clock_->setVisible(recording && content_.startedAt);
    refreshClock();
}

void OngoingMeetingCard::refreshClock() {
    if (!content_.startedAt) {
        clock_->clear();
        return;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() -
                                                                          *content_.startedAt);
    clock_->setText(QString::fromStdString(MeetingFormatting::elapsedClockText(elapsed)));
}

QString OngoingMeetingCard::shownTitle() const {
    return title_->text();
}
QString OngoingMeetingCard::shownStatus() const {
    return status_->text();
}
QString OngoingMeetingCard::shownClock() const {
    return clock_->isVisibleTo(this) ? clock_->text() : QString();
}
bool OngoingMeetingCard::showsPulsingDot() const {
    return pulsingDot_->isVisibleTo(this);
}

} // namespace kelvor::app
