#pragma once

#include "coordinator/TranscriptAssembly.h"
#include "meetings/model/MeetingValues.h"
#include "meetings/model/MeetingsStore.h"
#include "meetings/pane/StoredMeetingAutosave.h"
#include "meetings/workspace/MeetingWorkspaceTab.h"
#include "notes/model/NoteBlock.h"

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvor::app {

class MeetingPaneBackend;

// The meetings pane's state and behaviour, without widgets: which of list,
// live workspace and stored workspace shows, following the coordinator's
// live session in and out of the live workspace and onto a finalised
// meeting's summary, the 3-second reload and transcript loops, deletion, and
// the stored meeting's editing with its diff-based autosave.
//
// Main thread only. Backend work goes through `MeetingPaneBackend` and comes
// back later; every continuation re-reads the state it finds then. The two
// loops are restartable timers with a generation token: restarting or
// stopping one bumps its token, and a pass of an older token ends. Work done
// for a stored meeting carries the token of the meeting that was open when
// it started: a late transcript load, title commit or autosave touches
// `selectedMeeting`, `storedBaseline` and the transcript only while that same
// meeting is still open. Failures are not reported: the coordinator publishes
// what the user sees.
class MeetingPaneModel final : public QObject {
    Q_OBJECT

public:
    // Runs `action` after `delay` unless `context` is gone (QTimer by default).
    using Scheduler =
        std::function<void(std::chrono::milliseconds delay, QObject* context, std::function<void()> action)>;
    static constexpr std::chrono::milliseconds pollInterval{3000};
    static constexpr int switchAnimationMs = 240;
    static constexpr int landingAnimationMs = 300;

    explicit MeetingPaneModel(std::shared_ptr<MeetingPaneBackend> backend, Scheduler scheduler = {},
                              QObject* parent = nullptr);
    ~MeetingPaneModel() override;

    [[nodiscard]] MeetingsStore& store() { return store_; }
    [[nodiscard]] const MeetingsStore& store() const { return store_; }
    [[nodiscard]] MeetingPaneBackend& backend() const { return *backend_; }

    // ---- State ----
    [[nodiscard]] bool isPaneVisible() const { return isPaneVisible_; }
    [[nodiscard]] bool inLiveSession() const { return inLiveSession_; }
    [[nodiscard]] const std::optional<MeetingGroup>& selectedMeeting() const { return selectedMeeting_; }
    [[nodiscard]] const std::vector<MeetingTranscriptEntry>& liveTranscript() const {
        return liveTranscript_;
    }
    [[nodiscard]] const std::vector<NoteBlock>& storedNotes() const { return edits_.notes; }
    [[nodiscard]] const std::vector<NoteBlock>& storedSummary() const { return edits_.summary; }
    [[nodiscard]] const std::vector<EditableText>& storedParticipants() const { return edits_.participants; }
    [[nodiscard]] const std::vector<EditableText>& storedDecisions() const { return edits_.decisions; }
    [[nodiscard]] const std::vector<EditableActionItem>& storedActions() const { return edits_.actions; }
    [[nodiscard]] const std::vector<MeetingTranscriptEntry>& storedTranscript() const {
        return storedTranscript_;
    }
    [[nodiscard]] const std::optional<MeetingGroup>& storedBaseline() const { return storedBaseline_; }
    [[nodiscard]] MeetingWorkspaceTab finalizeLandingTab() const { return finalizeLandingTab_; }
    [[nodiscard]] const std::set<std::string>& selectedSessionIDs() const { return selectedSessionIDs_; }
    // The duration of the last switch between list and workspaces.
    [[nodiscard]] int lastTransitionMs() const { return lastTransitionMs_; }

    // ---- The views' two-way bindings (no signal back) ----
    void setStoredNotes(std::vector<NoteBlock> blocks) { edits_.notes = std::move(blocks); }
    void setStoredSummary(std::vector<NoteBlock> blocks) { edits_.summary = std::move(blocks); }
    void setStoredParticipants(std::vector<EditableText> rows) { edits_.participants = std::move(rows); }
    void setStoredDecisions(std::vector<EditableText> rows) { edits_.decisions = std::move(rows); }
    void setStoredActions(std::vector<EditableActionItem> rows) { edits_.actions = std::move(rows); }
    void setSelectedSessionIDs(std::set<std::string> ids);

    // ---- Triggers ----
    // The pane is (or stops being) the one on screen.
    void setPaneVisible(bool visible);
    // The pane comes on screen: follows a running session, starts the status task.
    void handleAppear();

    // ---- Actions of the views ----
    void toggleRecording();
    void pauseRecording();
    void resumeRecording();
    void endMeeting();
    void commitTitle(const std::string& title);
    void closeLiveWorkspace();
    void openGroup(const MeetingGroup& group);
    void showLiveWorkspace();
    void deleteSelectedMeetings();
    void commitStoredTitle(const MeetingGroup& group, const std::string& title);
    void closeStoredMeeting();
    void autosaveStoredMeeting();
    void loadStoredMeeting(const MeetingGroup& group);

signals:
    // The shown content (list, live or stored workspace) changed.
    void shownChanged();
    // `selectedMeeting` changed by value.
    void selectedMeetingChanged();
    // The stored edit states were replaced from a group (load or reload).
    void storedEditsReplaced();
    void liveTranscriptChanged();
    void storedTranscriptChanged();
    void finalizeLandingTabChanged();
    void selectedSessionIDsChanged();

private:
    void reload(std::function<void()> then = {});
    void setInLiveSession(bool inLive, int transitionMs = switchAnimationMs);
    void setSelectedMeeting(std::optional<MeetingGroup> group, int transitionMs = switchAnimationMs);
    void setLiveTranscript(std::vector<MeetingTranscriptEntry> entries);
    void setStoredTranscript(std::vector<MeetingTranscriptEntry> entries);
    void setFinalizeLandingTab(MeetingWorkspaceTab tab);
    void syncLiveWorkspaceVisibility();

    void watchBackendStatus();
    void refreshWhileActive(std::uint64_t generation);
    void restartTranscriptPolling();
    void pollLiveTranscript(std::uint64_t generation, const std::string& sessionID);
    void handleSessionChange();
    void landOnFinalizedMeeting();
    void refreshOpenMeeting();
    void followSummary(const MeetingGroup& fresh);
    void loadStoredTranscript(const MeetingGroup& group, std::uint64_t openToken);
    // The open meeting is still the one the token was taken for, with this id.
    [[nodiscard]] bool stillOpen(std::uint64_t openToken, const std::string& groupID) const;
    [[nodiscard]] std::optional<MeetingGroup> storeGroup(const std::string& id) const;
    void runStructuredUpdates(std::vector<std::string> noteIDs, std::size_t index,
                              StoredMeetingStructure structure, std::function<void()> then);

    std::shared_ptr<MeetingPaneBackend> backend_;
    Scheduler scheduler_;
    MeetingsStore store_;

    bool isPaneVisible_ = false;
    bool inLiveSession_ = false;
    std::optional<MeetingGroup> selectedMeeting_;
    std::vector<MeetingTranscriptEntry> liveTranscript_;
    StoredMeetingEdits edits_;
    std::vector<MeetingTranscriptEntry> storedTranscript_;
    std::optional<MeetingGroup> storedBaseline_;
    MeetingWorkspaceTab finalizeLandingTab_ = MeetingWorkspaceTab::notes;
    std::set<std::string> selectedSessionIDs_;
    int lastTransitionMs_ = switchAnimationMs;

    std::uint64_t statusGeneration_ = 0;
    std::uint64_t transcriptGeneration_ = 0;
    std::optional<std::string> pollingSessionID_;
    bool pollingActive_ = false;
    // Bumped whenever a stored meeting is loaded or closed.
    std::uint64_t openToken_ = 0;
};

} // namespace kelvor::app
