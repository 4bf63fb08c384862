#include "meetings/workspace/MeetingTranscriptPane.h"

#include "chat/transcript/MeetingTranscriptScrollView.h"
#include "design/Containers.h"
#include "design/Palette.h"
#include "design/TextStyles.h"
#include "meetings/components/MeetingSymbol.h"
#include "meetings/workspace/MeetingTranscriptMessages.h"

#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kelvor::app {

namespace {

// The 56 × 56 tinted circle with the transcript symbol.
class EmptyBadge final : public QWidget {
public:
    explicit EmptyBadge(QWidget* parent) : QWidget(parent) {
        setFixedSize(56, 56);
        auto* symbol = new MeetingSymbol(QStringLiteral("text.bubble"), 22, kelvorBlue(), this);
        symbol->move(17, 17);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(kelvorBlue(), 0.08));
        painter.drawEllipse(QRectF(rect()));
    }
};

} // namespace

MeetingTranscriptPane::MeetingTranscriptPane(QWidget* parent)
    : QWidget(parent),
      stack_(new QStackedLayout(this)),
      empty_(new QWidget(this)),
      emptyLabel_(new QLabel(empty_)),
      filled_(new QWidget(this)),
      dateRange_(new QLabel(filled_)),
      text_(new MeetingTranscriptScrollView) {
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setContentsMargins(24, 0, 24, 0);
    emptyColumn->setSpacing(14);
    emptyColumn->addSpacing(40);
    emptyColumn->addWidget(new EmptyBadge(empty_), 0, Qt::AlignHCenter);
    emptyLabel_->setTextFormat(Qt::PlainText);
    emptyLabel_->setFont(kelvorFont(15, QFont::DemiBold));
    emptyLabel_->setAlignment(Qt::AlignCenter);
    setForeground(*emptyLabel_, kelvorNavy());
    emptyColumn->addWidget(emptyLabel_, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);

    auto* filledColumn = new QVBoxLayout(filled_);
    filledColumn->setContentsMargins(0, 0, 0, 0);
    filledColumn->setSpacing(0);
    dateRange_->setTextFormat(Qt::PlainText);
    dateRange_->setFont(kelvorFont(12, QFont::DemiBold));
    dateRange_->setAlignment(Qt::AlignCenter);
    dateRange_->setContentsMargins(0, 18, 0, 2);
    setForeground(*dateRange_, kelvorGray());
    filledColumn->addWidget(dateRange_);
    filledColumn->addWidget(new KelvorContentColumn(text_, filled_), 1);

    stack_->addWidget(empty_);
    stack_->addWidget(filled_);
    setEntries({}, false);
}

void MeetingTranscriptPane::setEntries(const std::vector<MeetingTranscriptEntry>& entries, bool live) {
    if (rendered_ && entries == entries_ && live == live_) {
        return;
    }
    entries_ = entries;
    live_ = live;
    rendered_ = true;
    emptyLabel_->setText(live ? tr("Transcript will appear as people speak") : tr("No transcript captured"));
    stack_->setCurrentWidget(entries_.empty() ? empty_ : filled_);
    const std::optional<std::string> range = transcriptDateRangeLabel(entries_);
    dateRange_->setVisible(range.has_value());
    dateRange_->setText(range ? QString::fromStdString(*range) : QString());
    render();
}

void MeetingTranscriptPane::render() {
    const TranscriptMessages transcript = transcriptMessages(entries_, std::chrono::system_clock::now());
    std::map<std::string, QString> sideLabels;
    for (const auto& [id, label] : transcript.sideLabels) {
        sideLabels.emplace(id, QString::fromStdString(label));
    }
    text_->updateTranscript(transcript.messages, std::move(sideLabels), live_);
}

bool MeetingTranscriptPane::showsEmptyState() const {
    return stack_->currentWidget() == empty_;
}

QString MeetingTranscriptPane::emptyText() const {
    return emptyLabel_->text();
}

QString MeetingTranscriptPane::dateRangeText() const {
    return dateRange_->isHidden() ? QString() : dateRange_->text();
}

QString MeetingTranscriptPane::shownText() const {
    return text_->textView().toPlainText();
}

} // namespace kelvor::app
