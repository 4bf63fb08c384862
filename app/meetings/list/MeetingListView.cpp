#include "meetings/list/MeetingListView.h"

#include "design/ConfirmDialog.h"
#include "design/Containers.h"
#include "design/Motion.h"
#include "design/Palette.h"
#include "design/TextStyles.h"
#include "meetings/components/MeetingSymbol.h"
#include "meetings/components/PillButton.h"
#include "meetings/list/MeetingCard.h"
#include "meetings/list/OngoingMeetingCard.h"
#include "meetings/list/ProcessingMeetingCard.h"
#include "meetings/list/RecordMeetingButton.h"
#include "meetings/list/SelectableMeetingRow.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

namespace kelvor::app {
namespace {

const QString deleteMessage =
    QStringLiteral("This permanently deletes the notes, summary, and transcript. This can't be undone.");

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setForeground(*label, color);
    return label;
}

// The mist card shown when there are no meetings at all.
class EmptyStateCard final : public QWidget {
public:
    explicit EmptyStateCard(QWidget* parent) : QWidget(parent) {
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(20, 20, 20, 20);
        stack->setSpacing(8);
        stack->addWidget(
            plainLabel(QStringLiteral("No meetings yet"), kelvorFont(14, QFont::Medium), kelvorNavy(), this));
        auto* detail = plainLabel(QStringLiteral("Meetings appear here as soon as you start recording."),
                                  kelvorFont(12), kelvorGray(), this);
        detail->setWordWrap(true);
        stack->addWidget(detail);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(card, kelvorMist());
    }
};

// Takes every item out of `layout` without deleting the widgets.
void emptyLayout(QVBoxLayout& layout) {
    while (QLayoutItem* item = layout.takeAt(0)) {
        delete item;
    }
}

void retire(QWidget* widget) {
    widget->hide();
    widget->deleteLater();
}

bool isActive(const MeetingGroup& group) {
    return group.phase.kind() != MeetingListPhase::Case::ready;
}

} // namespace

MeetingListView::MeetingListView(Actions actions, QWidget* parent, const MeetingCalendar& calendar)
    : QWidget(parent),
      actions_(std::move(actions)),
      calendar_(calendar),
      now_([] { return std::chrono::system_clock::now(); }),
      scroll_(new QScrollArea(this)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);

    auto* content = new QWidget();
    content->setAutoFillBackground(false);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(28, 28, 28, 32);
    column_->setSpacing(24);

    // Header: the title, then the record column or the selection's actions.
    auto* header = new QWidget(content);
    auto* headerStack = new QVBoxLayout(header);
    headerStack->setContentsMargins(0, 0, 0, 0);
    headerStack->setSpacing(12);
    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    auto* title = plainLabel(QStringLiteral("Meeting Notes"), styledFont(kelvorFont(22), kelvorHeading()),
                             kelvorNavy(), header);
    top->addWidget(title, 0, Qt::AlignTop);
    top->addSpacerItem(new QSpacerItem(16, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    selectionActions_ = new QWidget(header);
    auto* actionsRow = new QHBoxLayout(selectionActions_);
    actionsRow->setContentsMargins(0, 0, 0, 0);
    actionsRow->setSpacing(8);
    clear_ = new PillButton(QStringLiteral("Clear"), kelvorMist(), withOpacity(kelvorNavy(), 0.1), nullptr,
                            selectionActions_);
    const QColor red = kelvorSystemRed();
    delete_ = new PillButton(QString(), withOpacity(red, 0.1), withOpacity(red, 0.35),
                             new MeetingSymbol(QStringLiteral("trash"), 11, red), selectionActions_);
    delete_->setTitleColor(red);
    delete_->setContentSpacing(6);
    actionsRow->addWidget(clear_, 0, Qt::AlignVCenter);
    actionsRow->addWidget(delete_, 0, Qt::AlignVCenter);
    connect(clear_, &QAbstractButton::clicked, this, [this] { changeSelection({}); });
    connect(delete_, &QAbstractButton::clicked, this, [this] { showDeleteConfirm(); });
    top->addWidget(selectionActions_, 0, Qt::AlignTop);

    recordColumn_ = new QWidget(header);
    auto* recordStack = new QVBoxLayout(recordColumn_);
    recordStack->setContentsMargins(0, 0, 0, 0);
    recordStack->setSpacing(6);
    record_ = new RecordMeetingButton(MeetingRecordingState::idle, recordColumn_);
    recordStack->addWidget(record_, 0, Qt::AlignRight);
    recordStack->addWidget(plainLabel(QStringLiteral("Headphones give the cleanest voice separation."),
                                      kelvorFont(11), withOpacity(kelvorGray(), 0.85), recordColumn_),
                           0, Qt::AlignRight);
    connect(record_, &QAbstractButton::clicked, this, [this] {
        if (actions_.onToggleRecording) {
            actions_.onToggleRecording();
        }
    });
    top->addWidget(recordColumn_, 0, Qt::AlignTop);
    headerStack->addLayout(top);

    error_ = plainLabel(QString(), kelvorFont(11), withOpacity(red, 0.85), header);
    error_->setWordWrap(true);
    headerStack->addWidget(error_);
    column_->addWidget(header);

    activeBox_ = new QWidget(content);
    activeLayout_ = new QVBoxLayout(activeBox_);
    activeLayout_->setContentsMargins(0, 0, 0, 0);
    activeLayout_->setSpacing(12);
    column_->addWidget(activeBox_);

    sectionsBox_ = new QWidget(content);
    sectionsLayout_ = new QVBoxLayout(sectionsBox_);
    sectionsLayout_->setContentsMargins(0, 0, 0, 0);
    sectionsLayout_->setSpacing(28);
    column_->addWidget(sectionsBox_);

    emptyState_ = new EmptyStateCard(content);
    column_->addWidget(emptyState_);
    column_->addStretch(1);

    scroll_->setWidget(new KelvorContentColumn(content));
    scroll_->widget()->setAutoFillBackground(false);
    rebuild();
}

MeetingListView::~MeetingListView() = default;

void MeetingListView::setContent(Content content) {
    content_ = std::move(content);
    rebuild();
}

void MeetingListView::setSelectedSessionIDs(std::set<std::string> ids) {
    if (ids == selection_) {
        return;
    }
    selection_ = std::move(ids);
    refreshSelection();
}

void MeetingListView::setClock(std::function<MeetingDate()> now) {
    now_ = std::move(now);
    rebuild();
}

void MeetingListView::rebuild() {
    std::vector<const MeetingGroup*> active;
    std::vector<MeetingGroup> ready;
    for (const MeetingGroup& group : content_.groups) {
        if (isActive(group)) {
            active.push_back(&group);
        } else {
            ready.push_back(group);
        }
    }
    error_->setText(content_.recordingError ? QString::fromStdString(*content_.recordingError) : QString());
    error_->setVisible(content_.recordingError.has_value());
    rebuildActiveCards(active);
    rebuildSections(ready);
    activeBox_->setVisible(!active.empty());
    sectionsBox_->setVisible(!ready.empty());
    emptyState_->setVisible(ready.empty() && active.empty() && content_.hasLoaded);
    refreshSelection();
}

void MeetingListView::rebuildHeader() {
    const bool selecting = !selection_.empty();
    selectionActions_->setVisible(selecting);
    recordColumn_->setVisible(!selecting && !content_.hasLiveSession);
    delete_->setTitle(QStringLiteral("Delete (%1)").arg(selection_.size()));
}

void MeetingListView::rebuildActiveCards(const std::vector<const MeetingGroup*>& active) {
    std::map<std::string, QWidget*> kept;
    emptyLayout(*activeLayout_);
    for (const MeetingGroup* group : active) {
        const std::string id = group->id;
        QWidget* existing = nullptr;
        if (auto found = activeCards_.find(id); found != activeCards_.end()) {
            existing = found->second;
            activeCards_.erase(found);
        }
        const auto open = [this, id] { openGroup(id); };
        QWidget* card = nullptr;
        if (group->phase.kind() == MeetingListPhase::Case::live) {
            OngoingMeetingCard::Content shown{group->title(),
                                              content_.liveStartedAt.value_or(group->startedAt()),
                                              group->phase.recordingState(), group->summaryPreview};
            if (auto* ongoing = qobject_cast<OngoingMeetingCard*>(existing)) {
                ongoing->setContent(std::move(shown));
                card = ongoing;
            } else {
                card = new OngoingMeetingCard(std::move(shown), open, activeBox_);
            }
        } else if (group->processingFailed()) {
            // It will never finish: the user may select it and delete it.
            if (auto* row = qobject_cast<SelectableMeetingRow*>(existing)) {
                row->setGroup(*group);
                card = row;
            } else {
                card = new SelectableMeetingRow(
                    *group, [this, id] { toggleSelection(id); }, open, activeBox_);
            }
        } else {
            if (auto* processing = qobject_cast<ProcessingMeetingCard*>(existing)) {
                processing->setGroup(*group, group->phase.processingStatus());
                card = processing;
            } else {
                card = new ProcessingMeetingCard(*group, group->phase.processingStatus(), open, activeBox_);
            }
        }
        if (existing != nullptr && existing != card) {
            retire(existing);
        }
        activeLayout_->addWidget(card);
        kept.emplace(id, card);
    }
    for (auto& [id, card] : activeCards_) {
        retire(card);
    }
    activeCards_ = std::move(kept);
}

void MeetingListView::rebuildSections(const std::vector<MeetingGroup>& ready) {
    const std::vector<MeetingFormatting::DayGroup> days =
        MeetingFormatting::dayGroups(ready, now_(), calendar_);
    std::map<std::string, Section> keptSections;
    std::map<std::string, SelectableMeetingRow*> keptRows;
    emptyLayout(*sectionsLayout_);
    for (const MeetingFormatting::DayGroup& day : days) {
        Section section;
        if (auto found = sections_.find(day.id); found != sections_.end()) {
            section = found->second;
            sections_.erase(found);
        } else {
            section.widget = new QWidget(sectionsBox_);
            auto* stack = new QVBoxLayout(section.widget);
            stack->setContentsMargins(0, 0, 0, 0);
            stack->setSpacing(12);
            section.heading =
                plainLabel(QString(), kelvorFont(12, QFont::DemiBold), kelvorGray(), section.widget);
            stack->addWidget(section.heading);
            section.rows = new QVBoxLayout();
            section.rows->setSpacing(12);
            stack->addLayout(section.rows);
        }
        section.heading->setText(QString::fromStdString(day.label));
        emptyLayout(*section.rows);
        for (const MeetingGroup& meeting : day.meetings) {
            const std::string id = meeting.id;
            SelectableMeetingRow* row = nullptr;
            if (auto found = rows_.find(id); found != rows_.end()) {
                row = found->second;
                rows_.erase(found);
                row->setGroup(meeting);
            } else {
                row = new SelectableMeetingRow(
                    meeting, calendar_, [this, id] { toggleSelection(id); }, [this, id] { openGroup(id); },
                    section.widget);
            }
            section.rows->addWidget(row);
            keptRows.emplace(id, row);
        }
        sectionsLayout_->addWidget(section.widget);
        keptSections.emplace(day.id, section);
    }
    for (auto& [id, row] : rows_) {
        retire(row);
    }
    for (auto& [id, section] : sections_) {
        retire(section.widget);
    }
    rows_ = std::move(keptRows);
    sections_ = std::move(keptSections);
}

void MeetingListView::openGroup(const std::string& id) {
    for (const MeetingGroup& candidate : content_.groups) {
        if (candidate.id == id) {
            if (actions_.onOpen) {
                actions_.onOpen(candidate);
            }
            return;
        }
    }
}

void MeetingListView::refreshSelection() {
    const bool selecting = !selection_.empty();
    for (auto& [id, row] : rows_) {
        row->setSelection(selection_.contains(id), selecting);
    }
    for (auto& [id, card] : activeCards_) {
        if (auto* row = qobject_cast<SelectableMeetingRow*>(card)) {
            row->setSelection(selection_.contains(id), selecting);
        }
    }
    rebuildHeader();
}

void MeetingListView::toggleSelection(const std::string& id) {
    std::set<std::string> next = selection_;
    if (!next.erase(id)) {
        next.insert(id);
    }
    changeSelection(std::move(next));
}

void MeetingListView::changeSelection(std::set<std::string> ids) {
    selection_ = std::move(ids);
    refreshSelection();
    if (actions_.onSelectionChanged) {
        actions_.onSelectionChanged(selection_);
    }
}

QString MeetingListView::deleteQuestion() const {
    const std::size_t count = selection_.size();
    return QStringLiteral("Delete %1 meeting%2?")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"));
}

void MeetingListView::showDeleteConfirm() {
    if (dialog_) {
        return;
    }
    auto* dialog = new KelvorConfirmDialog(
        deleteQuestion(), deleteMessage, QStringLiteral("Delete"), [this] { hideDeleteConfirm(); },
        [this] {
            hideDeleteConfirm();
            if (actions_.onDeleteSelected) {
                actions_.onDeleteSelected();
            }
        },
        this);
    dialog_ = dialog;
    dialog->show();
    dialog->raise();
    fadePresented(*dialog, 1.0);
}

void MeetingListView::hideDeleteConfirm() {
    KelvorConfirmDialog* dialog = dialog_;
    dialog_ = nullptr;
    if (dialog != nullptr) {
        // Fading out, it no longer answers and lets clicks through to the list.
        dialog->setEnabled(false);
        dialog->setAttribute(Qt::WA_TransparentForMouseEvents);
        fadePresented(*dialog, 0.0);
    }
}

KelvorConfirmDialog* MeetingListView::confirmDialog() const {
    return dialog_;
}

RecordMeetingButton* MeetingListView::recordButton() const {
    return recordColumn_->isVisibleTo(this) ? record_ : nullptr;
}

PillButton* MeetingListView::clearButton() const {
    return selectionActions_->isVisibleTo(this) ? clear_ : nullptr;
}

PillButton* MeetingListView::deleteButton() const {
    return selectionActions_->isVisibleTo(this) ? delete_ : nullptr;
}

QString MeetingListView::shownError() const {
    return error_->isVisibleTo(this) ? error_->text() : QString();
}

bool MeetingListView::showsEmptyState() const {
    return emptyState_->isVisibleTo(this);
}

QStringList MeetingListView::dayHeadings() const {
    QStringList headings;
    for (int i = 0; i < sectionsLayout_->count(); ++i) {
        QWidget* widget = sectionsLayout_->itemAt(i)->widget();
        for (const auto& [id, section] : sections_) {
            if (section.widget == widget) {
                headings << section.heading->text();
            }
        }
    }
    return headings;
}

QWidget* MeetingListView::activeCard(const std::string& groupID) const {
    const auto found = activeCards_.find(groupID);
    return found != activeCards_.end() ? found->second : nullptr;
}

SelectableMeetingRow* MeetingListView::row(const std::string& groupID) const {
    const auto found = rows_.find(groupID);
    return found != rows_.end() ? found->second : nullptr;
}

} // namespace kelvor::app
