#include "meetings/workspace/MeetingWorkspaceView.h"

#include "chat/components/ChatActivityWaveBars.h"
#include "design/Containers.h"
#include "design/Motion.h"
#include "design/Palette.h"
#include "design/Symbols.h"
#include "design/TextStyles.h"
#include "meetings/components/ClockText.h"
#include "meetings/components/MeetingSymbol.h"
#include "meetings/components/PillButton.h"
#include "meetings/components/RecordingDot.h"
#include "meetings/model/MeetingFormatting.h"
#include "meetings/workspace/EditableMeetingTitle.h"
#include "meetings/workspace/MeetingLiveSummaryView.h"
#include "meetings/workspace/MeetingTranscriptPane.h"
#include "notes/editor/NoteBlockEditor.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace kelvor::app {

namespace {

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    setForeground(*label, color);
    return label;
}

ChatActivityWaveBars* waveBars(QWidget* parent = nullptr) {
    return new ChatActivityWaveBars(4, kelvorBlue(), 3, 3, 12, parent);
}

// "chevron.left" and "Meetings" in grey, a plain button.
class BackButton final : public QAbstractButton {
public:
    explicit BackButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setText(MeetingWorkspaceView::tr("Meetings"));
        setFont(kelvorFont(12));
    }
    QSize sizeHint() const override {
        return {11 + 4 + fontMetrics().horizontalAdvance(text()) + 2, std::max(16, fontMetrics().height())};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal middle = height() / 2.0;
        paintKelvorSymbol(painter, QStringLiteral("chevron.left"), QRectF(0, middle - 5.5, 11, 11),
                          kelvorGray());
        painter.setPen(kelvorGray());
        painter.setFont(font());
        painter.drawText(QRect(15, 0, width() - 15, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

// The 36 × 36 tile with the meeting's symbol.
class IconTile final : public QWidget {
public:
    explicit IconTile(QWidget* parent)
        : QWidget(parent), symbol_(new MeetingSymbol({}, 15, kelvorBlue(), this)) {
        setFixedSize(36, 36);
        symbol_->move(10, 10);
    }
    void setSymbol(const QString& name) { symbol_->setSymbol(name, kelvorBlue()); }
    [[nodiscard]] QString symbol() const { return symbol_->symbolName(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(path, withOpacity(kelvorBlue(), 0.08));
    }

private:
    MeetingSymbol* symbol_;
};

// The red 9 × 9 square in front of "Pause".
class PauseMark final : public QWidget {
public:
    explicit PauseMark(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(9, 9); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 2, 2);
        painter.fillPath(path, kelvorSystemRed());
    }
};

} // namespace

// A tab: its label (and the transcript's count) on a rounded fill when
// selected. A change of selection eases in and out over 0.16 s: the fill
// fades in or out and the label turns navy or grey with it.
class MeetingWorkspaceTabButton final : public QAbstractButton {
public:
    MeetingWorkspaceTabButton(MeetingWorkspaceTab tab, QWidget* parent)
        : QAbstractButton(parent), tab_(tab), fade_(new QVariantAnimation(this)) {
        setCursor(Qt::PointingHandCursor);
        setText(QString::fromUtf8(rawValue(tab).data(), static_cast<qsizetype>(rawValue(tab).size())));
        setFont(kelvorFont(13, QFont::Medium));
        fade_->setDuration(static_cast<int>(MeetingWorkspaceView::tabSwitch.count()));
        fade_->setEasingCurve(kelvorEaseInOut());
        connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            shown_ = value.toReal();
            update();
        });
    }
    void set(bool selected, const QString& badge, bool animated) {
        if (selected_ == selected && badge_ == badge) {
            return;
        }
        if (selected_ != selected) {
            selected_ = selected;
            if (animated) {
                retarget(*fade_, shown_, selected ? 1.0 : 0.0);
            } else {
                fade_->stop();
                shown_ = selected ? 1.0 : 0.0;
            }
        }
        badge_ = badge;
        updateGeometry();
        update();
    }
    // How selected it looks now: 0 not at all, 1 fully.
    [[nodiscard]] qreal shownSelection() const { return shown_; }
    [[nodiscard]] const QString& badge() const { return badge_; }
    QSize sizeHint() const override {
        int width = fontMetrics().horizontalAdvance(text());
        if (!badge_.isEmpty()) {
            width += 6 + badgeWidth();
        }
        return {width + 28, fontMetrics().height() + 14};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (shown_ > 0) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 8, 8);
            painter.fillPath(path, withOpacity(kelvorMist(), shown_));
        }
        painter.setFont(font());
        painter.setPen(blended(kelvorGray(), kelvorNavy(), shown_));
        const int textWidth = fontMetrics().horizontalAdvance(text());
        painter.drawText(QRect(14, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        if (!badge_.isEmpty()) {
            const QFont badgeFont = kelvorFont(10, QFont::DemiBold);
            const QFontMetrics metrics(badgeFont);
            const QRectF pill(14 + textWidth + 6, (height() - metrics.height() - 2) / 2.0, badgeWidth(),
                              metrics.height() + 2);
            QPainterPath capsule;
            capsule.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
            painter.fillPath(capsule, withOpacity(kelvorBlue(), 0.12));
            painter.setFont(badgeFont);
            painter.setPen(kelvorBlue());
            painter.drawText(pill, Qt::AlignCenter, badge_);
        }
    }

private:
    [[nodiscard]] int badgeWidth() const {
        return QFontMetrics(kelvorFont(10, QFont::DemiBold)).horizontalAdvance(badge_) + 10;
    }

    static QColor blended(const QColor& from, const QColor& to, qreal t) {
        return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * t),
                                static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * t),
                                static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * t),
                                static_cast<float>(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
    }

    MeetingWorkspaceTab tab_;
    QVariantAnimation* fade_;
    bool selected_ = false;
    qreal shown_ = 0.0;
    QString badge_;
};

MeetingWorkspaceView::MeetingWorkspaceView(Actions actions, QWidget* parent)
    : QWidget(parent),
      actions_(std::move(actions)),
      back_(new BackButton(this)),
      iconTile_(new IconTile(this)),
      title_(new EditableMeetingTitle(
          QString::fromUtf8(untitledMeetingTitle),
          [this] {
              if (actions_.onCommitTitle) {
                  actions_.onCommitTitle(title_->text().toStdString());
              }
          },
          this)),
      statusBox_(new QWidget(this)),
      statusLayout_(new QHBoxLayout(statusBox_)),
      controls_(new QWidget(this)),
      controlsLayout_(new QHBoxLayout(controls_)),
      error_(new QLabel(this)),
      content_(new QStackedWidget(this)),
      notes_(new NoteBlockEditor),
      editableSummary_(new MeetingEditableSummaryPane({actions_.onSummaryEdited, actions_.onListsEdited})),
      liveSummaryPane_(new QWidget),
      liveSummaryHeader_(new QWidget(liveSummaryPane_)),
      liveSummary_(new MeetingLiveSummaryView),
      emptySummary_(new QWidget),
      transcript_(new MeetingTranscriptPane) {
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(28, 20, 28, 16);
    header->setSpacing(14);
    auto* topRow = new QHBoxLayout;
    topRow->addWidget(back_);
    topRow->addStretch(1);
    controlsLayout_->setContentsMargins(0, 0, 0, 0);
    controlsLayout_->setSpacing(8);
    topRow->addWidget(controls_);
    header->addLayout(topRow);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    titleRow->addWidget(iconTile_);
    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(3);
    titleBlock->addWidget(title_);
    statusLayout_->setContentsMargins(0, 0, 0, 0);
    statusLayout_->setSpacing(7);
    titleBlock->addWidget(statusBox_);
    titleRow->addLayout(titleBlock, 1);
    header->addLayout(titleRow);

    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setFont(kelvorFont(11));
    setForeground(*error_, withOpacity(kelvorSystemRed(), 0.85));
    error_->hide();
    header->addWidget(error_);
    column->addLayout(header);

    auto* tabs = new QHBoxLayout;
    tabs->setContentsMargins(28, 0, 28, 12);
    tabs->setSpacing(4);
    for (const MeetingWorkspaceTab tab : allMeetingWorkspaceTabs) {
        auto* button = new MeetingWorkspaceTabButton(tab, this);
        tabButtons_[static_cast<int>(tab)] = button;
        connect(button, &QAbstractButton::clicked, this, [this, tab] { selectTab(tab); });
        tabs->addWidget(button);
    }
    tabs->addStretch(1);
    column->addLayout(tabs);

    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette line = divider->palette();
    line.setColor(QPalette::Window, kelvorHairline());
    divider->setPalette(line);
    column->addWidget(divider);

    // The live summary: the streaming header over the text, 720 at most.
    auto* headerRow = new QHBoxLayout(liveSummaryHeader_);
    headerRow->setContentsMargins(28, 16, 28, 4);
    headerRow->setSpacing(8);
    headerRow->addWidget(waveBars());
    headerRow->addWidget(plainLabel(tr("Summarizing live…"), kelvorFont(11, QFont::Medium), kelvorGray()));
    headerRow->addStretch(1);
    auto* liveColumn = new QVBoxLayout(liveSummaryPane_);
    liveColumn->setContentsMargins(0, 0, 0, 0);
    liveColumn->setSpacing(0);
    liveColumn->addWidget(new KelvorContentColumn(liveSummaryHeader_, liveSummaryPane_));
    liveColumn->addWidget(new KelvorContentColumn(liveSummary_, liveSummaryPane_), 1);

    content_->addWidget(notes_);
    content_->addWidget(editableSummary_);
    content_->addWidget(liveSummaryPane_);
    content_->addWidget(emptySummary_);
    content_->addWidget(transcript_);
    column->addWidget(content_, 1);

    connect(back_, &QAbstractButton::clicked, this, [this] {
        if (actions_.onClose) {
            actions_.onClose();
        }
    });
    connect(notes_, &NoteBlockEditor::blocksChanged, this, [this](const NoteBlockList& blocks) {
        if (actions_.onNotesEdited) {
            actions_.onNotesEdited(blocks);
        }
    });
    elapsedTimer_.setInterval(1000);
    connect(&elapsedTimer_, &QTimer::timeout, this, &MeetingWorkspaceView::refreshElapsed);
    applyTab(MeetingWorkspaceTab::notes, false);
}

MeetingWorkspaceView::~MeetingWorkspaceView() = default;

void MeetingWorkspaceView::setInputs(Inputs inputs) {
    const bool first = !hasInputs_;
    const bool titleChanged = first || inputs.initialTitle != inputs_.initialTitle;
    const bool tabChanged = first || inputs.initialTab != inputs_.initialTab;
    inputs_ = std::move(inputs);
    hasInputs_ = true;
    if (titleChanged) {
        title_->setText(QString::fromStdString(inputs_.initialTitle));
    }
    static_cast<IconTile*>(iconTile_)->setSymbol(inputs_.mode == Mode::live ? QStringLiteral("waveform.fill")
                                                                            : QStringLiteral("person.2"));
    error_->setVisible(inputs_.errorMessage.has_value());
    error_->setText(inputs_.errorMessage ? QString::fromStdString(*inputs_.errorMessage) : QString());
    notes_->setEnabled(inputs_.notesEditable);
    refreshStatus();
    refreshControls();
    if (tabChanged) {
        applyTab(inputs_.initialTab, inputs_.initialTab != tab_);
    }
    refreshContent();
}

void MeetingWorkspaceView::reappear() {
    hasInputs_ = false;
    tab_ = MeetingWorkspaceTab::notes;
    title_->clear();
}

void MeetingWorkspaceView::setNotes(const std::vector<NoteBlock>& blocks) {
    notes_->setBlocks(blocks);
}

void MeetingWorkspaceView::setSummaryBlocks(const std::vector<NoteBlock>& blocks) {
    editableSummary_->setSummaryBlocks(blocks);
}

void MeetingWorkspaceView::setSummaryLists(EditableStructuredFields::Lists lists) {
    editableSummary_->setLists(std::move(lists));
}

void MeetingWorkspaceView::selectTab(MeetingWorkspaceTab tab) {
    applyTab(tab, tab != tab_, true);
}

void MeetingWorkspaceView::applyTab(MeetingWorkspaceTab tab, bool autosave, bool animated) {
    animateTabs_ = animated && tab != tab_ && isVisible();
    if (animateTabs_) {
        // The old tab's content fades out over the new one as the tabs change.
        crossFadeFrom(*content_, *this, tabSwitch, kelvorEaseInOut());
    }
    tab_ = tab;
    refreshContent();
    animateTabs_ = false;
    if (autosave && actions_.onAutosave) {
        actions_.onAutosave();
    }
}

void MeetingWorkspaceView::refreshContent() {
    const QString badge = inputs_.transcript.empty()
                              ? QString()
                              : QString::number(static_cast<qulonglong>(inputs_.transcript.size()));
    for (const MeetingWorkspaceTab tab : allMeetingWorkspaceTabs) {
        tabButtons_[static_cast<int>(tab)]->set(
            tab == tab_, tab == MeetingWorkspaceTab::transcript ? badge : QString(), animateTabs_);
    }
    switch (tab_) {
    case MeetingWorkspaceTab::notes:
        content_->setCurrentWidget(notes_);
        break;
    case MeetingWorkspaceTab::summary:
        if (inputs_.summaryEditable) {
            content_->setCurrentWidget(editableSummary_);
        } else if (inputs_.liveSummaryCoordinator) {
            liveSummaryHeader_->setVisible(inputs_.summaryStreaming);
            liveSummary_->setPlaceholder(
                inputs_.summaryStreaming
                    ? tr("Listening… the summary appears here as the meeting progresses.")
                    : tr("No summary captured yet."));
            content_->setCurrentWidget(liveSummaryPane_);
            liveSummary_->bind(*inputs_.liveSummaryCoordinator);
        } else {
            content_->setCurrentWidget(emptySummary_);
        }
        break;
    case MeetingWorkspaceTab::transcript:
        transcript_->setEntries(inputs_.transcript, inputs_.mode == Mode::live);
        content_->setCurrentWidget(transcript_);
        break;
    }
}

void MeetingWorkspaceView::refreshStatus() {
    QString key;
    if (inputs_.finalizing) {
        key = QStringLiteral("finalizing");
    } else if (inputs_.mode == Mode::stored) {
        key = QStringLiteral("stored:") + QString::fromStdString(inputs_.subtitle);
    } else {
        key = QStringLiteral("live:") + QString::number(static_cast<int>(inputs_.recordingState)) +
              (inputs_.startedAt ? QStringLiteral(":t") : QString());
    }
    if (key == statusKey_) {
        refreshElapsed();
        return;
    }
    statusKey_ = key;
    while (QLayoutItem* item = statusLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    statusLabel_ = nullptr;
    elapsedLabel_ = nullptr;
    elapsedTimer_.stop();
    const QFont regular = kelvorFont(12);
    if (inputs_.finalizing) {
        statusLayout_->addWidget(waveBars(statusBox_));
        statusLabel_ = plainLabel(tr("Wrapping up — finalizing your notes…"), kelvorFont(12, QFont::Medium),
                                  kelvorGray(), statusBox_);
    } else if (inputs_.mode == Mode::stored) {
        statusLabel_ =
            plainLabel(QString::fromStdString(inputs_.subtitle), regular, kelvorGray(), statusBox_);
    } else {
        switch (inputs_.recordingState) {
        case MeetingRecordingState::idle:
            statusLabel_ = plainLabel(tr("Recording ended"), regular, kelvorGray(), statusBox_);
            break;
        case MeetingRecordingState::starting:
            statusLabel_ = plainLabel(tr("Starting…"), regular, kelvorGray(), statusBox_);
            break;
        case MeetingRecordingState::stopping:
            statusLabel_ = plainLabel(tr("Wrapping up…"), regular, kelvorGray(), statusBox_);
            break;
        case MeetingRecordingState::paused:
            statusLabel_ =
                plainLabel(tr("Paused · resume to keep recording"), regular, kelvorGray(), statusBox_);
            break;
        case MeetingRecordingState::recording:
            statusLayout_->addWidget(new RecordingDot(8, statusBox_));
            if (inputs_.startedAt) {
                elapsedLabel_ = new ClockText(kelvorFont(12, QFont::Medium), kelvorGray(), statusBox_);
                statusLabel_ = elapsedLabel_;
                elapsedTimer_.start();
            } else {
                statusLabel_ = plainLabel(tr("Recording"), regular, kelvorGray(), statusBox_);
            }
            break;
        }
    }
    statusLayout_->addWidget(statusLabel_);
    statusLayout_->addStretch(1);
    refreshElapsed();
}

void MeetingWorkspaceView::refreshElapsed() {
    if (!elapsedLabel_ || !inputs_.startedAt) {
        return;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() -
                                                                          *inputs_.startedAt);
    elapsedLabel_->setText(QString::fromStdString(
        MeetingFormatting::elapsedClockText(std::max(elapsed, std::chrono::seconds(0)))));
}

void MeetingWorkspaceView::refreshControls() {
    QString key;
    if (inputs_.mode == Mode::live && !inputs_.finalizing) {
        key = QString::number(static_cast<int>(inputs_.recordingState));
    }
    if (key == controlsKey_ && (controlsLayout_->count() > 0 || key.isEmpty())) {
        return;
    }
    controlsKey_ = key;
    while (QLayoutItem* item = controlsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    controls_->setVisible(!key.isEmpty());
    if (key.isEmpty()) {
        return;
    }
    const auto endButton = [this] {
        auto* end = new PillButton(
            tr("End meeting"), withOpacity(kelvorNavy(), 0.06), withOpacity(kelvorNavy(), 0.18),
            new MeetingSymbol(QStringLiteral("stop.fill"), 10, kelvorNavy()), controls_);
        connect(end, &QAbstractButton::clicked, this, [this] {
            if (actions_.onEnd) {
                actions_.onEnd();
            }
        });
        return end;
    };
    switch (inputs_.recordingState) {
    case MeetingRecordingState::starting:
    case MeetingRecordingState::stopping:
        controlsLayout_->addWidget(waveBars(controls_));
        break;
    case MeetingRecordingState::recording: {
        auto* pause = new PillButton(tr("Pause"), withOpacity(kelvorSystemRed(), 0.1),
                                     withOpacity(kelvorSystemRed(), 0.35), new PauseMark, controls_);
        connect(pause, &QAbstractButton::clicked, this, [this] {
            if (actions_.onStop) {
                actions_.onStop();
            }
        });
        controlsLayout_->addWidget(pause);
        controlsLayout_->addWidget(endButton());
        break;
    }
    case MeetingRecordingState::idle:
    case MeetingRecordingState::paused: {
        auto* resume =
            new PillButton(tr("Resume"), withOpacity(kelvorBlue(), 0.08), withOpacity(kelvorBlue(), 0.35),
                           new MeetingSymbol(QStringLiteral("record.circle"), 11, kelvorBlue()), controls_);
        connect(resume, &QAbstractButton::clicked, this, [this] {
            if (actions_.onResume) {
                actions_.onResume();
            }
        });
        controlsLayout_->addWidget(resume);
        controlsLayout_->addWidget(endButton());
        break;
    }
    }
}

QString MeetingWorkspaceView::statusText() const {
    if (elapsedLabel_ != nullptr) {
        return elapsedLabel_->text();
    }
    const auto* label = qobject_cast<const QLabel*>(statusLabel_);
    return label != nullptr ? label->text() : QString();
}

QString MeetingWorkspaceView::errorText() const {
    return error_->isHidden() ? QString() : error_->text();
}

QStringList MeetingWorkspaceView::controlTitles() const {
    QStringList titles;
    if (controls_->isHidden()) {
        return titles;
    }
    for (int i = 0; i < controlsLayout_->count(); ++i) {
        if (auto* pill = qobject_cast<PillButton*>(controlsLayout_->itemAt(i)->widget())) {
            titles << pill->title();
        }
    }
    return titles;
}

QAbstractButton* MeetingWorkspaceView::control(const QString& title) const {
    for (int i = 0; i < controlsLayout_->count(); ++i) {
        if (auto* pill = qobject_cast<PillButton*>(controlsLayout_->itemAt(i)->widget());
            pill && pill->title() == title) {
            return pill;
        }
    }
    return nullptr;
}

bool MeetingWorkspaceView::showsWaveBars() const {
    for (QLayout* layout : {static_cast<QLayout*>(controlsLayout_), static_cast<QLayout*>(statusLayout_)}) {
        for (int i = 0; i < layout->count(); ++i) {
            if (qobject_cast<ChatActivityWaveBars*>(layout->itemAt(i)->widget()) &&
                !layout->parentWidget()->isHidden()) {
                return true;
            }
        }
    }
    return false;
}

QAbstractButton& MeetingWorkspaceView::tabButton(MeetingWorkspaceTab tab) const {
    return *tabButtons_[static_cast<int>(tab)];
}

qreal MeetingWorkspaceView::tabSelectionShown(MeetingWorkspaceTab tab) const {
    return tabButtons_[static_cast<int>(tab)]->shownSelection();
}

QString MeetingWorkspaceView::tabBadge(MeetingWorkspaceTab tab) const {
    return tabButtons_[static_cast<int>(tab)]->badge();
}

QString MeetingWorkspaceView::iconSymbol() const {
    return static_cast<IconTile*>(iconTile_)->symbol();
}

QWidget* MeetingWorkspaceView::currentContent() const {
    return content_->currentWidget();
}

} // namespace kelvor::app
