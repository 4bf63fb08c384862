#pragma once

#include "meetings/model/MeetingValues.h"
#include "notes/model/NoteBlock.h"

#include <QColor>
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QVariantAnimation;
class QVBoxLayout;

namespace kelvor {
class NoteBlockEditor;
}

namespace kelvor::app {

class FlowLayout;
class KelvorAccentSection;

// The lower panel's height rules of the editable summary. Pure.
namespace SummaryDivider {
inline constexpr qreal initialSectionHeight = 260;
inline constexpr qreal minimumSectionHeight = 120;
// 440 before the pane is measured (0 or less), else max(container − 160, 120).
qreal limit(qreal containerHeight);
// min(limit, max(section, 120)).
qreal shownHeight(qreal sectionHeight, qreal containerHeight);
// The stored height while dragging from `dragStart` by `translation` (down positive).
qreal dragged(qreal dragStart, qreal translation, qreal containerHeight);
} // namespace SummaryDivider

// A participant chip's accent (blue, teal, violet by position modulo 3) and
// its avatar letter ("?" for an empty name, else the first character upper-cased).
const QColor& participantChipColor(int index);
QString participantInitial(const QString& name);

// The structured lists under the summary: participants as chips, key
// decisions and action items as rows, each section with an add button and
// its italic empty text. Every edit goes straight to the lists and is
// reported through `onEdited`; lists set from outside update the rows in
// place when the ids are the same, so typing keeps its caret. Titles and
// texts are plain text. Main thread only.
class EditableStructuredFields final : public QScrollArea {
    Q_OBJECT

public:
    struct Lists {
        std::vector<EditableText> participants;
        std::vector<EditableText> decisions;
        std::vector<EditableActionItem> actions;
        friend bool operator==(const Lists&, const Lists&) = default;
    };

    explicit EditableStructuredFields(std::function<void(const Lists&)> onEdited, QWidget* parent = nullptr);

    void setLists(Lists lists);
    [[nodiscard]] const Lists& lists() const { return lists_; }

    // What a person sees and presses, for whoever drives the view.
    [[nodiscard]] QWidget* addButton(int section) const;
    [[nodiscard]] QWidget* row(int section, int index) const;
    [[nodiscard]] bool showsEmptyText(int section) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Section {
        KelvorAccentSection* section = nullptr;
        QWidget* addButton = nullptr;
        QWidget* empty = nullptr;
        QWidget* rowsBox = nullptr;
        std::vector<QWidget*> rows;
        std::vector<Uuid> ids;
    };

    void edited();
    void rebuildRows(int section);
    void refreshRows();
    void addParticipant();
    void addDecision();
    void addAction();
    QWidget* makeRow(int section, int index);

    std::function<void(const Lists&)> onEdited_;
    Lists lists_;
    Section sections_[3];
};

// A stored meeting's Summary tab: the summary in the notes editor above a
// draggable divider, the structured lists below it (260 high at first,
// never under 120, leaving 160 above once measured). The pointer over the
// divider's grab band brings up a highlight with a soft shadow, easing out
// over 0.12 s, and takes it away again. Main thread only.
class MeetingEditableSummaryPane final : public QWidget {
    Q_OBJECT

public:
    struct Bindings {
        std::function<void(const std::vector<NoteBlock>&)> onSummaryEdited;
        std::function<void(const EditableStructuredFields::Lists&)> onListsEdited;
    };

    explicit MeetingEditableSummaryPane(Bindings bindings, QWidget* parent = nullptr);

    void setSummaryBlocks(const std::vector<NoteBlock>& blocks);
    void setLists(EditableStructuredFields::Lists lists);

    [[nodiscard]] NoteBlockEditor& editor() const { return *editor_; }
    [[nodiscard]] EditableStructuredFields& fields() const { return *fields_; }
    [[nodiscard]] QWidget& grabBand() const { return *band_; }
    [[nodiscard]] qreal sectionHeight() const { return sectionHeight_; }
    // How strong the divider's hover highlight is now: 0 none, 1 full.
    [[nodiscard]] qreal dividerHighlight() const { return highlightShown_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();

    NoteBlockEditor* editor_;
    QWidget* divider_;
    QWidget* highlight_;
    QWidget* band_;
    EditableStructuredFields* fields_;
    QVariantAnimation* highlightFade_; // 0.12 s, easing out, on each change of hover
    qreal highlightShown_ = 0;
    qreal sectionHeight_ = SummaryDivider::initialSectionHeight;
    std::optional<qreal> dragStart_;
    std::optional<qreal> pressY_;
    bool hovered_ = false;
};

} // namespace kelvor::app
