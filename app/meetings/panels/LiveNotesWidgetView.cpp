#include "meetings/panels/LiveNotesWidgetView.h"

#include "chat/components/ChatActivityWaveBars.h"
#include "coordinator/BackendCoordinator.h"
#include "design/Palette.h"
#include "design/Symbols.h"
#include "design/TextStyles.h"
#include "design/ToolTipName.h"
#include "meetings/components/MeetingSymbol.h"
#include "meetings/components/PillButton.h"
#include "meetings/components/RecordingDot.h"
#include "meetings/list/OngoingMeetingCard.h"
#include "meetings/panels/LiveNotesController.h"
#include "notes/editor/NoteBlockEditor.h"
#include "util/Text.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kelvor::app {

namespace {

// The dot with its white ring: pulsing red while recording, grey otherwise.
class StatusDot final : public QWidget {
public:
    explicit StatusDot(QWidget* parent) : QWidget(parent), recording_(new RecordingDot(10, this)) {
        setFixedSize(12, 12);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        recording_->move(1, 1);
        recording_->hide();
    }
    void setRecording(bool recording) {
        recording_->setVisible(recording);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (recording_->isHidden()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(kelvorGray(), 0.7));
            painter.drawEllipse(QRectF(1, 1, 10, 10));
        }
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(1, 1, 10, 10));
    }

private:
    RecordingDot* recording_;
};

// The product mark as a template image in `kelvorBlue`.
class MarkImage final : public QWidget {
public:
    MarkImage(int side, QWidget* parent) : QWidget(parent), side_(side) {
        setFixedSize(side, side);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        kelvorMarkMonochromeIcon(kelvorBlue()).paint(&painter, QRect(0, 0, side_, side_));
    }

private:
    int side_;
};

// A plain button around arbitrary content; its whole rectangle takes clicks.
class PlainButton final : public QAbstractButton {
public:
    explicit PlainButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {}
};

// The footer's capsule control: icon and title (11 semibold navy) on the tint.
class ControlPill final : public QAbstractButton {
public:
    ControlPill(const QString& title, QColor tint, QWidget* icon, QWidget* parent)
        : QAbstractButton(parent), tint_(std::move(tint)) {
        setText(title);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 5, 12, 5);
        row->setSpacing(6);
        icon->setParent(this);
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(icon);
        auto* label = new QLabel(title, this);
        label->setTextFormat(Qt::PlainText);
        label->setFont(kelvorFont(11, QFont::DemiBold));
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        setForeground(*label, kelvorNavy());
        row->addWidget(label);
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath capsule = capsulePath(QRectF(rect()));
        painter.fillPath(capsule, withOpacity(tint_, 0.1));
        painter.setPen(QPen(withOpacity(tint_, 0.35), 1));
        painter.drawPath(capsule);
    }

private:
    QColor tint_;
};

class PauseSquare final : public QWidget {
public:
    PauseSquare() { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 1.5, 1.5);
        painter.fillPath(path, kelvorSystemRed());
    }
};

// The six grip dots.
class GripDots final : public QWidget {
public:
    explicit GripDots(QWidget* parent) : QWidget(parent) {
        setFixedSize(8, 13);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(kelvorGray(), 0.55));
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 2; ++column) {
                painter.drawEllipse(QRectF(column * 5.5, row * 5.5, 2.5, 2.5));
            }
        }
    }
};

// The backgrounds: a capsule (the pill, the shrink button's circle) or a
// rounded card, white unless given a fill.
class FormFrame final : public QWidget {
public:
    FormFrame(bool capsule, QWidget* parent, QColor fill = Qt::white)
        : QWidget(parent), capsule_(capsule), fill_(std::move(fill)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = capsule_ ? area.height() / 2 : 14;
        QPainterPath path;
        path.addRoundedRect(area, radius, radius);
        painter.fillPath(path, fill_);
        painter.setPen(QPen(withOpacity(kelvorNavy(), capsule_ ? 0.08 : 0.1), 1));
        painter.drawPath(path);
    }

private:
    bool capsule_;
    QColor fill_;
};

QWidget* hairline(Qt::Orientation orientation, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setAutoFillBackground(true);
    QPalette colors = line->palette();
    colors.setColor(QPalette::Window, kelvorHairline());
    line->setPalette(colors);
    if (orientation == Qt::Horizontal) {
        line->setFixedHeight(1);
    } else {
        line->setFixedSize(1, 22);
    }
    return line;
}

} // namespace

QString LiveNotesWidgetView::statusText(MeetingRecordingState state) {
    // The same words as the list's card for the running meeting.
    return OngoingMeetingCard::statusText(state);
}

LiveNotesWidgetView::LiveNotesWidgetView(BackendCoordinator& backend, LiveNotesModel& model,
                                         std::function<void()> onToggleExpand, QWidget* parent)
    : QWidget(parent),
      backend_(&backend),
      model_(model),
      onToggleExpand_(std::move(onToggleExpand)),
      forms_(new QStackedLayout(this)),
      collapsed_(new FormFrame(true, this)),
      expanded_(new FormFrame(false, this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    const auto toggle = [this] {
        if (onToggleExpand_) {
            onToggleExpand_();
        }
    };

    // The pill: the mark with its dot, a divider, the drag area.
    auto* pill = new QHBoxLayout(collapsed_);
    pill->setContentsMargins(0, 0, 0, 0);
    pill->setSpacing(0);
    mark_ = new PlainButton(collapsed_);
    mark_->setFixedSize(44, 44);
    setToolTipAndName(*mark_, tr("Open notes"));
    auto* markImage = new MarkImage(20, mark_);
    markImage->move(12, 12);
    pillDot_ = new StatusDot(mark_);
    pillDot_->move(12 + 20 - 12 + 6, 12 - 5);
    connect(mark_, &QAbstractButton::clicked, this, toggle);
    pill->addWidget(mark_);
    pill->addWidget(hairline(Qt::Vertical, collapsed_), 0, Qt::AlignVCenter);
    grip_ = new DragHandleView({}, collapsed_);
    grip_->setToolTip(tr("Drag to move"));
    grip_->setCursor(Qt::OpenHandCursor);
    auto* gripLayout = new QHBoxLayout(grip_);
    gripLayout->setContentsMargins(0, 0, 0, 0);
    gripLayout->addWidget(new GripDots(grip_), 0, Qt::AlignCenter);
    pill->addWidget(grip_, 1);

    // The card: header, notes, footer.
    auto* card = new QVBoxLayout(expanded_);
    card->setContentsMargins(0, 0, 0, 0);
    card->setSpacing(0);
    header_ = new DragHandleView({}, expanded_);
    // 44 high, or taller when the title and status lines with their padding of
    // 10 need more: squeezed, the title would sit on the card's edge and lose its descenders.
    header_->setMinimumHeight(44);
    header_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(12, 10, 12, 10);
    headerRow->setSpacing(8);
    headerRow->addWidget(new MarkImage(14, header_));
    auto* titleColumn = new QVBoxLayout;
    titleColumn->setSpacing(1);
    title_ = new QLineEdit(header_);
    title_->setFrame(false);
    title_->setPlaceholderText(tr("Untitled meeting"));
    title_->setAccessibleName(tr("Meeting title"));
    title_->setFont(kelvorFont(12, QFont::DemiBold));
    QPalette titleColors = title_->palette();
    titleColors.setColor(QPalette::Text, kelvorNavy());
    titleColors.setColor(QPalette::Base, Qt::transparent);
    title_->setPalette(titleColors);
    title_->setTextMargins(0, 0, 0, 0);
    title_->installEventFilter(this);
    connect(title_, &QLineEdit::returnPressed, this, &LiveNotesWidgetView::commitTitle);
    titleColumn->addWidget(title_);
    headerStatus_ = new QLabel(header_);
    headerStatus_->setTextFormat(Qt::PlainText);
    headerStatus_->setFont(kelvorFont(10));
    headerStatus_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setForeground(*headerStatus_, kelvorGray());
    titleColumn->addWidget(headerStatus_);
    headerRow->addLayout(titleColumn, 1);
    headerRow->addSpacing(4);
    auto* shrink = new PlainButton(header_);
    shrink->setFixedSize(24, 24);
    setToolTipAndName(*shrink, tr("Shrink to icon"));
    auto* shrinkFace = new FormFrame(true, shrink, kelvorMist());
    shrinkFace->setAttribute(Qt::WA_TransparentForMouseEvents);
    shrinkFace->setGeometry(0, 0, 24, 24);
    auto* shrinkSymbol =
        new MeetingSymbol(QStringLiteral("arrow.down.right.and.arrow.up.left"), 11, kelvorGray(), shrink);
    shrinkSymbol->move(6, 6);
    shrink_ = shrink;
    connect(shrink_, &QAbstractButton::clicked, this, toggle);
    headerRow->addWidget(shrink_);
    card->addWidget(header_);
    card->addWidget(hairline(Qt::Horizontal, expanded_));
    notes_ = new NoteBlockEditor(expanded_);
    card->addWidget(notes_, 1);
    card->addWidget(hairline(Qt::Horizontal, expanded_));
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 8, 12, 8);
    footer->setSpacing(8);
    footerDot_ = new StatusDot(expanded_);
    footer->addWidget(footerDot_);
    footerStatus_ = new QLabel(expanded_);
    footerStatus_->setTextFormat(Qt::PlainText);
    footerStatus_->setFont(kelvorFont(11, QFont::Medium));
    footer->addWidget(footerStatus_);
    footer->addStretch(1);
    controls_ = new QWidget(expanded_);
    controlsLayout_ = new QHBoxLayout(controls_);
    controlsLayout_->setContentsMargins(0, 0, 0, 0);
    controlsLayout_->setSpacing(6);
    footer->addWidget(controls_);
    card->addLayout(footer);

    forms_->addWidget(collapsed_);
    forms_->addWidget(expanded_);

    connect(notes_, &NoteBlockEditor::blocksChanged, this, [this](const NoteBlockList& blocks) {
        if (backend_ && blocks != backend_->liveNotes()) {
            backend_->setLiveNotes(blocks);
        }
    });
    connect(&model_, &LiveNotesModel::expandedChanged, this, &LiveNotesWidgetView::refreshForm);
    connect(&backend, &BackendCoordinator::meetingTitleChanged, this, &LiveNotesWidgetView::refreshTitle);
    connect(&backend, &BackendCoordinator::meetingRecordingChanged, this,
            &LiveNotesWidgetView::refreshStatus);
    connect(&backend, &BackendCoordinator::liveNotesChanged, this, [this] {
        if (backend_) {
            notes_->setBlocks(backend_->liveNotes());
        }
    });
    notes_->setBlocks(backend.liveNotes());
    refreshForm();
    refreshTitle();
    refreshStatus();
}

bool LiveNotesWidgetView::isExpandedForm() const {
    return forms_->currentWidget() == expanded_;
}

void LiveNotesWidgetView::refreshForm() {
    forms_->setCurrentWidget(model_.isExpanded() ? expanded_ : collapsed_);
}

void LiveNotesWidgetView::refreshTitle() {
    // The user's typing wins over a title changed elsewhere.
    if (backend_ && !title_->hasFocus()) {
        title_->setText(QString::fromStdString(backend_->meetingTitle()));
    }
}

bool LiveNotesWidgetView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == title_ && event->type() == QEvent::FocusOut) {
        commitTitle();
    }
    return QWidget::eventFilter(watched, event);
}

void LiveNotesWidgetView::commitTitle() {
    if (!backend_ || !backend_->meetingSessionID()) {
        return;
    }
    const std::string title = trimmed(title_->text().toStdString());
    title_->setText(QString::fromStdString(title));
    backend_->renameMeeting(*backend_->meetingSessionID(), title);
}

void LiveNotesWidgetView::pauseRecording() {
    if (backend_) {
        backend_->pauseMeetingRecording(std::nullopt, [](const Outcome<>&) {});
    }
}

void LiveNotesWidgetView::resumeRecording() {
    if (backend_) {
        backend_->resumeMeetingRecording([](const Outcome<>&) {});
    }
}

void LiveNotesWidgetView::endMeeting() {
    if (backend_) {
        backend_->endMeeting();
    }
}

void LiveNotesWidgetView::refreshStatus() {
    if (!backend_) {
        return;
    }
    const MeetingRecordingState state = backend_->meetingRecording();
    const bool recording = state == MeetingRecordingState::recording;
    static_cast<StatusDot*>(pillDot_)->setRecording(recording);
    static_cast<StatusDot*>(footerDot_)->setRecording(recording);
    headerStatus_->setText(statusText(state));
    footerStatus_->setText(statusText(state));
    setForeground(*footerStatus_, recording ? kelvorSystemRed() : kelvorGray());
    if (shownState_ == static_cast<int>(state)) {
        return;
    }
    shownState_ = static_cast<int>(state);
    while (QLayoutItem* item = controlsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    switch (state) {
    case MeetingRecordingState::starting:
    case MeetingRecordingState::stopping:
        controlsLayout_->addWidget(new ChatActivityWaveBars(4, kelvorBlue(), 3, 3, 12, controls_));
        break;
    case MeetingRecordingState::recording: {
        auto* pause = new ControlPill(QStringLiteral("Pause"), kelvorSystemRed(), new PauseSquare, controls_);
        connect(pause, &QAbstractButton::clicked, this, &LiveNotesWidgetView::pauseRecording);
        controlsLayout_->addWidget(pause);
        break;
    }
    case MeetingRecordingState::idle:
    case MeetingRecordingState::paused: {
        auto* resume =
            new ControlPill(QStringLiteral("Resume"), kelvorBlue(),
                            new MeetingSymbol(QStringLiteral("record.circle"), 10, kelvorBlue()), controls_);
        connect(resume, &QAbstractButton::clicked, this, &LiveNotesWidgetView::resumeRecording);
        controlsLayout_->addWidget(resume);
        break;
    }
    }
    auto* end = new ControlPill(QStringLiteral("End"), kelvorNavy(),
                                new MeetingSymbol(QStringLiteral("stop.fill"), 8, kelvorNavy()), controls_);
    connect(end, &QAbstractButton::clicked, this, &LiveNotesWidgetView::endMeeting);
    controlsLayout_->addWidget(end);
}

QString LiveNotesWidgetView::footerStatus() const {
    return footerStatus_->text();
}

QAbstractButton* LiveNotesWidgetView::control(const QString& title) const {
    for (int i = 0; i < controlsLayout_->count(); ++i) {
        if (auto* button = qobject_cast<QAbstractButton*>(controlsLayout_->itemAt(i)->widget());
            button && button->text() == title) {
            return button;
        }
    }
    return nullptr;
}

bool LiveNotesWidgetView::showsWaveBars() const {
    for (int i = 0; i < controlsLayout_->count(); ++i) {
        if (qobject_cast<ChatActivityWaveBars*>(controlsLayout_->itemAt(i)->widget())) {
            return true;
        }
    }
    return false;
}

} // namespace kelvor::app
