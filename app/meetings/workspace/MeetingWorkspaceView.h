#pragma once

#include "coordinator/MeetingRecordingState.h"
#include "coordinator/TranscriptAssembly.h"
#include "meetings/model/MeetingValues.h"
#include "meetings/workspace/MeetingEditableSummaryPane.h"
#include "meetings/workspace/MeetingWorkspaceTab.h"
#include "notes/model/NoteBlock.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QStackedWidget;

namespace kelvor {
class NoteBlockEditor;
}

namespace kelvor::app {

class BackendCoordinator;
class ClockText;
class EditableMeetingTitle;
class MeetingLiveSummaryView;
class MeetingTranscriptPane;
class MeetingWorkspaceTabButton;

// One meeting across the whole pane, live (being recorded) or stored: the
// back button, the meeting's icon, its editable title, a status line, the
// recording controls (live only, never while finalising) and an error line;
// then the Notes, Summary and Transcript tabs. The view does no backend
// work: its holder supplies every value (`setInputs`, the lists) and
// receives every action; its own state is the selected tab and the title
// field's text. A tab change (by a button or a new initial tab, not the
// first selection) calls `onAutosave` once. A press of a tab button on
// screen eases in and out over `tabSwitch`: the tabs' fills and labels change
// over, and the old content fades out over the new. Error texts, titles and
// subtitles are plain text. Main thread only.
class MeetingWorkspaceView final : public QWidget {
    Q_OBJECT

public:
    enum class Mode { live, stored };
    // How long a change of tab takes, easing in and out.
    static constexpr std::chrono::milliseconds tabSwitch{160};

    struct Inputs {
        Mode mode = Mode::live;
        std::string initialTitle;
        std::string subtitle;
        MeetingRecordingState recordingState = MeetingRecordingState::idle;
        std::optional<MeetingDate> startedAt;
        std::optional<std::string> errorMessage;
        bool notesEditable = true;
        // Where the live summary comes from (live mode); none shows nothing.
        BackendCoordinator* liveSummaryCoordinator = nullptr;
        bool summaryStreaming = false;
        bool finalizing = false;
        MeetingWorkspaceTab initialTab = MeetingWorkspaceTab::notes;
        bool summaryEditable = false;
        std::vector<MeetingTranscriptEntry> transcript;
    };

    struct Actions {
        std::function<void(const std::string&)> onCommitTitle;
        std::function<void()> onStop;
        std::function<void()> onResume;
        std::function<void()> onClose;
        std::function<void()> onEnd;
        std::function<void()> onAutosave;
        // The two-way bindings' way back.
        std::function<void(const std::vector<NoteBlock>&)> onNotesEdited;
        std::function<void(const std::vector<NoteBlock>&)> onSummaryEdited;
        std::function<void(const EditableStructuredFields::Lists&)> onListsEdited;
    };

    explicit MeetingWorkspaceView(Actions actions, QWidget* parent = nullptr);
    ~MeetingWorkspaceView() override;

    void setInputs(Inputs inputs);
    // The view comes on screen afresh: its tab and title field start over,
    // and the next inputs select their initial tab (an autosave when it is
    // not the Notes tab).
    void reappear();
    [[nodiscard]] const Inputs& inputs() const { return inputs_; }
    // The bound values, pushed by the holder whenever they change elsewhere.
    void setNotes(const std::vector<NoteBlock>& blocks);
    void setSummaryBlocks(const std::vector<NoteBlock>& blocks);
    void setSummaryLists(EditableStructuredFields::Lists lists);

    [[nodiscard]] MeetingWorkspaceTab tab() const { return tab_; }
    // Selects a tab as its button does.
    void selectTab(MeetingWorkspaceTab tab);

    // What a person sees and presses, for whoever drives the view.
    [[nodiscard]] QAbstractButton& backButton() const { return *back_; }
    [[nodiscard]] EditableMeetingTitle& titleField() const { return *title_; }
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] QString errorText() const;
    [[nodiscard]] QStringList controlTitles() const;
    [[nodiscard]] QAbstractButton* control(const QString& title) const;
    [[nodiscard]] bool showsWaveBars() const;
    [[nodiscard]] QAbstractButton& tabButton(MeetingWorkspaceTab tab) const;
    [[nodiscard]] QString tabBadge(MeetingWorkspaceTab tab) const;
    // How selected a tab looks at this moment (0 to 1: it moves during a change of tab).
    [[nodiscard]] qreal tabSelectionShown(MeetingWorkspaceTab tab) const;
    [[nodiscard]] QString iconSymbol() const;
    [[nodiscard]] NoteBlockEditor& notesEditor() const { return *notes_; }
    [[nodiscard]] MeetingEditableSummaryPane& editableSummary() const { return *editableSummary_; }
    [[nodiscard]] MeetingLiveSummaryView& liveSummary() const { return *liveSummary_; }
    [[nodiscard]] QWidget& liveSummaryHeader() const { return *liveSummaryHeader_; }
    [[nodiscard]] MeetingTranscriptPane& transcriptPane() const { return *transcript_; }
    [[nodiscard]] QWidget* currentContent() const;

private:
    void applyTab(MeetingWorkspaceTab tab, bool autosave, bool animated = false);
    void refreshStatus();
    void refreshControls();
    void refreshContent();
    void refreshElapsed();

    Actions actions_;
    Inputs inputs_;
    bool hasInputs_ = false;
    MeetingWorkspaceTab tab_ = MeetingWorkspaceTab::notes;
    bool animateTabs_ = false; // while a change of tab by the user is applied

    QAbstractButton* back_;
    QWidget* iconTile_;
    EditableMeetingTitle* title_;
    QWidget* statusBox_;
    QHBoxLayout* statusLayout_;
    QWidget* statusLabel_ = nullptr;    // a QLabel, or elapsedLabel_
    ClockText* elapsedLabel_ = nullptr; // the running clock while recording
    QWidget* controls_;
    QHBoxLayout* controlsLayout_;
    QLabel* error_;
    MeetingWorkspaceTabButton* tabButtons_[3];
    QStackedWidget* content_;
    NoteBlockEditor* notes_;
    MeetingEditableSummaryPane* editableSummary_;
    QWidget* liveSummaryPane_;
    QWidget* liveSummaryHeader_;
    MeetingLiveSummaryView* liveSummary_;
    QWidget* emptySummary_;
    MeetingTranscriptPane* transcript_;
    QTimer elapsedTimer_;
    QString statusKey_;
    QString controlsKey_;
};

} // namespace kelvor::app
