#include "onboarding/tour/TourMockups.h"

#include "design/Palette.h"
#include "meetings/components/MeetingSymbol.h"
#include "onboarding/OnboardingTicker.h"
#include "onboarding/tour/MockupParts.h"
#include "onboarding/tour/MockupWindow.h"

#include <QBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <algorithm>

namespace kelvor::app {

using mockup::Shape;

namespace {

QWidget* whiteCanvas(QWidget* widget) {
    widget->setAutoFillBackground(true);
    QPalette colors = widget->palette();
    colors.setColor(QPalette::Window, Qt::white);
    widget->setPalette(colors);
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    return widget;
}

QHBoxLayout* row(int spacing, QWidget* holder = nullptr) {
    auto* layout = holder != nullptr ? new QHBoxLayout(holder) : new QHBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout* column(int spacing, QWidget* holder = nullptr) {
    auto* layout = holder != nullptr ? new QVBoxLayout(holder) : new QVBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A wrapping line that takes every line its text needs.
QLabel* wrapping(const QString& content, qreal size, QFont::Weight weight, const QColor& color,
                 QWidget* parent) {
    QLabel* label = mockup::text(content, size, weight, color, parent);
    label->setWordWrap(true);
    return label;
}

// The summary's section: the title in capitals over one checked row per item.
QVBoxLayout* summarySection(const QString& title, const QStringList& items, QWidget* parent) {
    auto* section = column(5);
    QLabel* heading = mockup::text(title.toUpper(), 10, QFont::Bold, kelvorGray(), parent);
    QFont font = heading->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    heading->setFont(font);
    section->addWidget(heading);
    for (const QString& item : items) {
        auto* line = row(8);
        auto* check = new MeetingSymbol(QStringLiteral("checkmark.circle"), 12, kelvorBlue(), parent);
        check->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(check, 0, Qt::AlignVCenter);
        line->addWidget(mockup::text(item, 13, QFont::Normal, kelvorNavy(), parent), 0, Qt::AlignVCenter);
        line->addStretch(1);
        section->addLayout(line);
    }
    return section;
}

} // namespace

// Holds the tabs' pages at the top and at their natural height: a page taller
// than the space runs past the bottom edge (where the window cuts it) instead
// of being squeezed.
class MeetingWorkspaceTourMockup::TabPages final : public QWidget {
public:
    explicit TabPages(QWidget* parent) : QWidget(parent) {}

    void addPage(QWidget* page) {
        page->setParent(this);
        pages_.push_back(page);
        place();
    }
    void setCurrentIndex(int index) {
        for (std::size_t i = 0; i < pages_.size(); ++i) {
            pages_[i]->setVisible(static_cast<int>(i) == index);
        }
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        place();
    }

private:
    void place() {
        for (QWidget* page : pages_) {
            const int natural = page->layout() != nullptr ? page->layout()->totalHeightForWidth(width()) : -1;
            page->setGeometry(0, 0, width(), std::max({height(), natural, page->sizeHint().height()}));
        }
    }

    std::vector<QWidget*> pages_;
};

ChatTourMockup::ChatTourMockup(QWidget* parent) : QWidget(parent) {
    whiteCanvas(this);
    auto* page = column(0, this);

    auto* conversation = column(14);
    conversation->setContentsMargins(18, 18, 18, 18);
    auto* question = row(0);
    question->addSpacing(60);
    question->addStretch(1);
    auto* bubble = new Shape(kelvorIce(), 14, std::nullopt, this);
    auto* bubbleText = row(0, bubble);
    bubbleText->setContentsMargins(14, 9, 14, 9);
    bubbleText->addWidget(mockup::text(QStringLiteral("What did I tell ") + mockup::colleague +
                                           QStringLiteral(" about the launch date?"),
                                       13, QFont::Normal, kelvorNavy(), bubble));
    question->addWidget(bubble);
    conversation->addLayout(question);

    auto* answer = column(8);
    auto* chip = new Shape(withOpacity(kelvorBlue(), 0.1), std::nullopt, std::nullopt, this);
    auto* chipRow = row(6, chip);
    chipRow->setContentsMargins(8, 4, 8, 4);
    chipRow->addWidget(mockup::symbol(QStringLiteral("magnifyingglass"), 10, kelvorBlue(), chip), 0,
                       Qt::AlignVCenter);
    chipRow->addWidget(
        mockup::text(QStringLiteral("Searched your memory"), 11, QFont::Medium, kelvorBlue(), chip));
    answer->addWidget(chip, 0, Qt::AlignLeft);
    for (const int width : {340, 300, 220}) {
        answer->addWidget(mockup::bar(width, 9, 4, kelvorHairline(), this), 0, Qt::AlignLeft);
    }
    conversation->addLayout(answer);
    conversation->addStretch(1);
    page->addLayout(conversation, 1);

    auto* composer = new Shape(kelvorMist(), 12, withOpacity(kelvorNavy(), 0.08), this);
    auto* composerRow = row(10, composer);
    composerRow->setContentsMargins(14, 11, 14, 11);
    composerRow->addWidget(mockup::symbol(QStringLiteral("paperclip"), 14, kelvorGray(), composer), 0,
                           Qt::AlignVCenter);
    composerRow->addWidget(
        mockup::text(QStringLiteral("Ask Kelvor anything…"), 13, QFont::Normal, kelvorGray(), composer), 0,
        Qt::AlignVCenter);
    composerRow->addStretch(1);
    composerRow->addWidget(mockup::symbol(QStringLiteral("mic.fill"), 13, kelvorGray(), composer), 0,
                           Qt::AlignVCenter);
    composerRow->addWidget(mockup::sendButton(20, composer), 0, Qt::AlignVCenter);
    auto* composerInset = row(0);
    composerInset->setContentsMargins(14, 14, 14, 14);
    composerInset->addWidget(composer);
    page->addLayout(composerInset);
}

std::vector<MeetingsListTourMockup::Row> MeetingsListTourMockup::tourRows() {
    return {
        {QStringLiteral("Launch planning sync"), QStringLiteral("Today \u00B7 32 min")},
        {QStringLiteral("1:1 with ") + mockup::colleague, QStringLiteral("Yesterday \u00B7 18 min")},
        {QStringLiteral("Design review"), QStringLiteral("Mon \u00B7 45 min")},
    };
}

MeetingsListTourMockup::MeetingsListTourMockup(std::vector<Row> rows, QWidget* parent)
    : QWidget(parent), rows_(std::move(rows)) {
    whiteCanvas(this);
    auto* page = column(14, this);
    page->setContentsMargins(18, 18, 18, 18);

    auto* header = row(0);
    header->addWidget(mockup::text(QStringLiteral("Meetings"), 16, QFont::DemiBold, kelvorNavy(), this), 0,
                      Qt::AlignVCenter);
    header->addStretch(1);
    auto* pill = new Shape(kelvorBlue(), std::nullopt, std::nullopt, this);
    auto* pillRow = row(7, pill);
    pillRow->setContentsMargins(12, 7, 12, 7);
    pillRow->addWidget(mockup::dot(8, QColor(255, 95, 87), pill), 0, Qt::AlignVCenter);
    pillRow->addWidget(mockup::text(QStringLiteral("Start recording"), 12, QFont::DemiBold, Qt::white, pill));
    header->addWidget(pill, 0, Qt::AlignVCenter);
    page->addLayout(header);

    auto* list = column(8);
    for (const Row& meeting : rows_) {
        auto* card = new Shape(kelvorMist(), 10, std::nullopt, this);
        auto* cardRow = row(12, card);
        cardRow->setContentsMargins(10, 10, 10, 10);
        auto* tile = new Shape(withOpacity(kelvorBlue(), 0.1), 8, std::nullopt, card);
        tile->setFixedSize(32, 32);
        auto* tileLayout = row(0, tile);
        tileLayout->addWidget(mockup::symbol(QStringLiteral("waveform"), 14, kelvorBlue(), tile), 0,
                              Qt::AlignCenter);
        cardRow->addWidget(tile, 0, Qt::AlignVCenter);
        auto* texts = column(2);
        texts->addWidget(mockup::text(meeting.title, 13, QFont::Medium, kelvorNavy(), card));
        texts->addWidget(mockup::text(meeting.meta, 11, QFont::Normal, kelvorGray(), card));
        cardRow->addLayout(texts);
        cardRow->addStretch(1);
        list->addWidget(card);
    }
    page->addLayout(list);
    page->addStretch(1);
}

MeetingWorkspaceTourMockup::MeetingWorkspaceTourMockup(std::shared_ptr<TimerQueue> timers, QWidget* parent)
    : QWidget(parent),
      tabs_{QStringLiteral("Notes"), QStringLiteral("Summary"), QStringLiteral("Transcript")},
      content_(new TabPages(this)),
      cycle_(new OnboardingTicker(
          std::move(timers), cycleInterval, [this] { advanceTab(); }, this)) {
    whiteCanvas(this);
    auto* page = column(0, this);
    QLabel* title =
        mockup::text(QStringLiteral("Launch planning sync"), 15, QFont::DemiBold, kelvorNavy(), this);
    title->setContentsMargins(18, 16, 18, 12);
    page->addWidget(title);

    auto* strip = row(4);
    strip->setContentsMargins(18, 0, 18, 12);
    for (const QString& tab : tabs_) {
        auto* chip = new Shape(Qt::transparent, 8, std::nullopt, this);
        auto* chipRow = row(0, chip);
        chipRow->setContentsMargins(14, 7, 14, 7);
        QLabel* label = mockup::text(tab, 13, QFont::Medium, kelvorGray(), chip);
        chipRow->addWidget(label);
        strip->addWidget(chip);
        chips_.push_back(chip);
        chipTitles_.push_back(label);
    }
    strip->addStretch(1);
    page->addLayout(strip);
    page->addWidget(mockup::bar(MockupWindow::windowWidth, 1, 0, withOpacity(QColor(0, 0, 0), 0.06), this));

    auto* notes = new QWidget(content_);
    auto* notesColumn = column(10, notes);
    notesColumn->setContentsMargins(18, 18, 18, 18);
    for (const QString& line : {QStringLiteral("Ship date moved to Nov 14"),
                                mockup::colleague + QStringLiteral(" owns the press kit"),
                                QStringLiteral("Open q: pricing tiers?")}) {
        auto* bullet = row(8);
        auto* dotHolder = column(0);
        dotHolder->setContentsMargins(0, 6, 0, 0);
        dotHolder->addWidget(mockup::dot(5, kelvorSlate(), notes));
        dotHolder->addStretch(1);
        bullet->addLayout(dotHolder);
        bullet->addWidget(wrapping(line, 13, QFont::Normal, kelvorNavy(), notes), 1);
        notesColumn->addLayout(bullet);
    }
    notesColumn->addStretch(1);

    auto* summary = new QWidget(content_);
    auto* summaryColumn = column(12, summary);
    summaryColumn->setContentsMargins(18, 18, 18, 18);
    auto* people = row(6);
    for (const QString& person : {mockup::colleague, QStringLiteral("You"), mockup::secondParticipant}) {
        auto* chip = new Shape(kelvorHairline(), std::nullopt, std::nullopt, summary);
        auto* chipRow = row(0, chip);
        chipRow->setContentsMargins(9, 4, 9, 4);
        chipRow->addWidget(mockup::text(person, 11, QFont::Medium, kelvorNavy(), chip));
        people->addWidget(chip);
    }
    people->addStretch(1);
    summaryColumn->addLayout(people);
    summaryColumn->addLayout(
        summarySection(QStringLiteral("Decisions"),
                       {QStringLiteral("Launch on Nov 14"), QStringLiteral("Two pricing tiers")}, summary));
    summaryColumn->addLayout(summarySection(
        QStringLiteral("Action items"),
        {mockup::colleague + QStringLiteral(": draft press kit"), QStringLiteral("You: finalize pricing")},
        summary));
    summaryColumn->addStretch(1);

    auto* transcript = new QWidget(content_);
    auto* transcriptColumn = column(10, transcript);
    transcriptColumn->setContentsMargins(18, 18, 18, 18);
    for (const QString& line : {QStringLiteral("Can we still make the 14th?"),
                                QStringLiteral("Yes, if the press kit is ready by Friday."),
                                QStringLiteral("I'll have the pricing draft over to you tomorrow.")}) {
        transcriptColumn->addWidget(wrapping(line, 13, QFont::Normal, kelvorNavy(), transcript));
    }
    transcriptColumn->addStretch(1);

    for (QWidget* tab : {notes, summary, transcript}) {
        whiteCanvas(tab);
        content_->addPage(tab);
    }
    page->addWidget(content_, 1);
    switch_.setDuration(350);
    switch_.setEasingCurve(QEasingCurve::InOutQuad);
    switch_.setStartValue(0.0);
    switch_.setEndValue(1.0);
    connect(&switch_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        switchProgress_ = value.toReal();
        showTab();
    });
    showTab();
}

void MeetingWorkspaceTourMockup::advanceTab() {
    previousTabIndex_ = tabIndex_;
    tabIndex_ = (tabIndex_ + 1) % static_cast<int>(tabs_.size());
    switchProgress_ = 0.0;
    switch_.stop();
    switch_.start();
    showTab();
    emit tabChanged(tabIndex_);
}

void MeetingWorkspaceTourMockup::showTab() {
    const auto mixed = [](const QColor& from, const QColor& to, qreal t) {
        return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * static_cast<float>(t),
                                from.greenF() + (to.greenF() - from.greenF()) * static_cast<float>(t),
                                from.blueF() + (to.blueF() - from.blueF()) * static_cast<float>(t));
    };
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        const qreal was = static_cast<int>(i) == previousTabIndex_ ? 1.0 : 0.0;
        const qreal is = static_cast<int>(i) == tabIndex_ ? 1.0 : 0.0;
        const qreal selected = was + (is - was) * switchProgress_;
        chips_[i]->setFill(withOpacity(kelvorMist(), selected));
        QPalette colors = chipTitles_[i]->palette();
        colors.setColor(QPalette::WindowText, mixed(kelvorGray(), kelvorNavy(), selected));
        chipTitles_[i]->setPalette(colors);
    }
    content_->setCurrentIndex(tabIndex_);
}

void MeetingWorkspaceTourMockup::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    cycle_->start();
}

void MeetingWorkspaceTourMockup::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    cycle_->stop();
}

ContextControlTourMockup::ContextControlTourMockup(QWidget* parent) : QWidget(parent) {
    whiteCanvas(this);
    auto* page = row(0, this);

    auto* sidebar = whiteCanvas(new QWidget(this));
    sidebar->setFixedWidth(200);
    auto* sidebarColumn = column(6, sidebar);
    sidebarColumn->setContentsMargins(14, 14, 14, 14);
    const std::pair<QString, QString> entries[] = {{QStringLiteral("message"), QStringLiteral("New chat")},
                                                   {QStringLiteral("waveform"), QStringLiteral("Meetings")}};
    for (const auto& [symbolName, title] : entries) {
        auto* entry = row(9);
        entry->setContentsMargins(9, 7, 9, 7);
        entry->addWidget(mockup::symbol(symbolName, 13, kelvorGray(), sidebar), 0, Qt::AlignVCenter);
        entry->addWidget(mockup::text(title, 13, QFont::Normal, kelvorNavy(), sidebar), 0, Qt::AlignVCenter);
        entry->addStretch(1);
        sidebarColumn->addLayout(entry);
    }
    sidebarColumn->addStretch(1);
    auto* control = new Shape(kelvorMist(), 8, std::nullopt, sidebar);
    auto* controlRow = row(8, control);
    controlRow->setContentsMargins(9, 9, 9, 9);
    controlRow->addWidget(mockup::dot(7, QColor(40, 200, 64), control), 0, Qt::AlignVCenter);
    controlRow->addWidget(
        mockup::text(QStringLiteral("Collecting context"), 12, QFont::Medium, kelvorNavy(), control), 0,
        Qt::AlignVCenter);
    controlRow->addStretch(1);
    controlRow->addWidget(mockup::symbol(QStringLiteral("chevron.up"), 9, kelvorGray(), control), 0,
                          Qt::AlignVCenter);
    sidebarColumn->addWidget(control);
    page->addWidget(sidebar);

    page->addWidget(mockup::bar(1, MockupWindow::windowHeight - MockupWindow::titleBarHeight - 1, 0,
                                withOpacity(QColor(0, 0, 0), 0.06), this));

    auto* panel = whiteCanvas(new QWidget(this));
    panel->setFixedWidth(250);
    auto* panelColumn = column(10, panel);
    panelColumn->setContentsMargins(16, 16, 16, 16);
    panelColumn->addWidget(
        mockup::text(QStringLiteral("Context collection"), 13, QFont::DemiBold, kelvorNavy(), panel));
    panelColumn->addWidget(
        wrapping(QStringLiteral("Kelvor records your on-screen activity into a private, "
                                "on-device memory so it can answer questions about your day."),
                 12, QFont::Normal, kelvorGray(), panel));
    auto* pause = new Shape(kelvorMist(), 7, std::nullopt, panel);
    auto* pauseRow = row(0, pause);
    pauseRow->setContentsMargins(0, 7, 0, 7);
    pauseRow->addWidget(
        mockup::text(QStringLiteral("Pause collection"), 12, QFont::DemiBold, kelvorNavy(), pause), 0,
        Qt::AlignHCenter);
    panelColumn->addWidget(pause);
    panelColumn->addStretch(1);
    page->addWidget(panel);
    page->addStretch(1);
}

} // namespace kelvor::app
