#include "meetings/list/MeetingCard.h"

#include "design/Palette.h"
#include "design/TextStyles.h"
#include "meetings/components/MeetingSymbol.h"
#include "meetings/model/MeetingFormatting.h"

#include <QBoxLayout>
#include <QLabel>

namespace kelvor::app {
namespace {

// A count label: the symbol, then its text, in 11 grey.
QLabel* addCount(QBoxLayout& row, const QString& symbol, QWidget* parent) {
    const QColor ink = withOpacity(kelvorGray(), 0.9);
    auto* pair = new QHBoxLayout();
    pair->setSpacing(4);
    pair->addWidget(new MeetingSymbol(symbol, 11, ink, parent), 0, Qt::AlignVCenter);
    auto* text = new QLabel(parent);
    text->setTextFormat(Qt::PlainText);
    text->setFont(kelvorFont(11));
    setForeground(*text, ink);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    pair->addWidget(text, 0, Qt::AlignVCenter);
    row.addLayout(pair);
    return text;
}

} // namespace

MeetingCard::MeetingCard(const MeetingGroup& meeting, const MeetingCalendar& calendar,
                         std::function<void()> onTap, QWidget* parent)
    : MeetingCardChrome(Qt::AlignTop, false, parent),
      calendar_(calendar),
      title_(makeLabel(15, QFont::DemiBold, kelvorNavy(), this)),
      subtitle_(makeLabel(12, QFont::Normal, kelvorGray(), this)) {
    setTileFill(withOpacity(kelvorBlue(), 0.08));
    tileLayout().addWidget(new MeetingSymbol(QStringLiteral("person.2.fill"), 16, kelvorBlue(), &iconTile()),
                           0, Qt::AlignCenter);
    title_->setWordWrap(true);
    column().setSpacing(6);
    column().addWidget(title_);
    column().addWidget(subtitle_);
    auto* counts = new QHBoxLayout();
    counts->setSpacing(8);
    decisions_ = addCount(*counts, QStringLiteral("checkmark.circle"), this);
    actions_ = addCount(*counts, QStringLiteral("checklist"), this);
    counts->addStretch(1);
    column().addLayout(counts);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) {
            onTap();
        }
    });
    setMeeting(meeting);
}

void MeetingCard::setMeeting(const MeetingGroup& meeting) {
    title_->setText(QString::fromStdString(meeting.title()));
    setAccessibleName(title_->text());
    subtitle_->setText(QString::fromStdString(MeetingFormatting::meetingCardSubtitle(meeting, calendar_)));
    decisions_->setText(QStringLiteral("%1 decisions").arg(meeting.keyDecisions().size()));
    actions_->setText(QStringLiteral("%1 actions").arg(meeting.actionItems().size()));
}

void MeetingCard::setSelected(bool selected) {
    if (selected != selected_) {
        selected_ = selected;
        update();
    }
}

QColor MeetingCard::fillColor() const {
    if (selected_) {
        return withOpacity(kelvorBlue(), 0.06);
    }
    return MeetingCardChrome::fillColor();
}

QColor MeetingCard::outlineColor() const {
    if (selected_) {
        return withOpacity(kelvorBlue(), 0.45);
    }
    return MeetingCardChrome::outlineColor();
}

QString MeetingCard::shownTitle() const {
    return title_->text();
}
QString MeetingCard::shownSubtitle() const {
    return subtitle_->text();
}
QString MeetingCard::shownDecisions() const {
    return decisions_->text();
}
QString MeetingCard::shownActions() const {
    return actions_->text();
}

} // namespace kelvor::app
