#include "meetings/list/ProcessingMeetingCard.h"

#include "chat/components/ChatActivityWaveBars.h"
#include "design/Palette.h"
#include "design/TextStyles.h"
#include "meetings/components/LineLimitedText.h"
#include "util/Text.h"

#include <QBoxLayout>
#include <QLabel>

namespace kelvor::app {

ProcessingMeetingCard::ProcessingMeetingCard(const MeetingGroup& group, MeetingProcessingStatus status,
                                             std::function<void()> onTap, QWidget* parent)
    : MeetingCardChrome(Qt::AlignVCenter, true, parent),
      title_(makeLabel(15, QFont::DemiBold, kelvorNavy(), this)),
      status_(makeLabel(12, QFont::Medium, kelvorGray(), this)),
      preview_(new LineLimitedText(kelvorFont(12), withOpacity(kelvorGray(), 0.95), 3, this)) {
    auto* bars = new ChatActivityWaveBars(4, kelvorBlue(), 3, 3, 12, &iconTile());
    bars->setScale(0.85);
    tileLayout().addWidget(bars, 0, Qt::AlignCenter);
    setTileFill(kelvorMist());
    title_->setWordWrap(true);
    column().setSpacing(4);
    column().addWidget(title_);
    column().addWidget(status_);
    auto* previewBox = new QVBoxLayout();
    previewBox->setContentsMargins(0, 2, 0, 0);
    previewBox->addWidget(preview_);
    column().addLayout(previewBox);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) {
            onTap();
        }
    });
    setGroup(group, status);
}

QString ProcessingMeetingCard::statusText(MeetingProcessingStatus status) {
    switch (status) {
    case MeetingProcessingStatus::transcribing:
        return QStringLiteral("Transcribing\u2026");
    case MeetingProcessingStatus::summarizing:
        return QStringLiteral("Summarizing\u2026");
    case MeetingProcessingStatus::waiting:
        return QStringLiteral("Processing\u2026");
    }
    return {};
}

void ProcessingMeetingCard::setGroup(const MeetingGroup& group, MeetingProcessingStatus status) {
    title_->setText(QString::fromStdString(group.title()));
    setAccessibleName(title_->text());
    status_->setText(statusText(status));
    // The stored preview, not the derived one: a group without one shows none.
    const QString preview = QString::fromStdString(trimmed(group.summaryPreview));
    preview_->setText(preview);
    preview_->setVisible(!preview.isEmpty());
}

QString ProcessingMeetingCard::shownTitle() const {
    return title_->text();
}
QString ProcessingMeetingCard::shownStatus() const {
    return status_->text();
}

} // namespace kelvor::app
