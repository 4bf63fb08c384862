#pragma once

#include "coordinator/MeetingRecordingState.h"
#include "coordinator/TranscriptAssembly.h"
#include "meetings/model/MeetingListSource.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::app {

class BackendCoordinator;
class NotificationCenter;

// What the meetings pane reads and calls of the coordinator, beside the
// store's listings. Main thread only. Every `done` and reply runs later on the
// main thread (never from inside the call), or never once the coordinator is
// gone; none reports a failure: the coordinator publishes what the user sees.
// The signals follow the coordinator's published values and the
// "kelvorMeetingSessionUpdated" notification.
class MeetingPaneBackend : public QObject, public MeetingListSource {
    Q_OBJECT

public:
    using Done = std::function<void()>;

    // The backend has started (status ready).
    [[nodiscard]] virtual bool isReady() const = 0;
    [[nodiscard]] virtual std::optional<std::string> meetingSessionID() const = 0;
    [[nodiscard]] virtual MeetingRecordingState meetingRecording() const = 0;
    [[nodiscard]] virtual bool meetingFinalizing() const = 0;
    [[nodiscard]] virtual std::optional<std::string> finalizedLiveSessionID() const = 0;
    [[nodiscard]] virtual bool hasMemoryService() const = 0;

    virtual void clearFinalizedLiveSessionID() = 0;
    virtual void setLiveWorkspaceVisible(bool visible) = 0;
    virtual void updateLiveNotesWidget() = 0;
    virtual void resetLiveMeetingState() = 0;

    virtual void startMeetingRecording(Done done) = 0;
    virtual void pauseMeetingRecording(Done done) = 0;
    virtual void resumeMeetingRecording(Done done) = 0;
    virtual void endMeeting(Done done) = 0;
    virtual void renameMeeting(const std::string& sessionID, const std::string& title, Done done) = 0;
    virtual void deleteMeetings(const std::vector<std::string>& noteIDs,
                                const std::vector<std::string>& pipelineIDs, Done done) = 0;
    virtual void loadMeetingTranscript(const std::string& sessionID,
                                       std::function<void(std::vector<MeetingTranscriptEntry>)> reply) = 0;
    virtual void saveMeetingNotesMarkdown(const std::vector<std::string>& noteIDs,
                                          const std::string& markdown, Done done) = 0;
    virtual void saveMeetingSummary(const std::vector<std::string>& noteIDs, const std::string& summary,
                                    Done done) = 0;
    // One note's decisions, people and action items (each {"task", "owner", "done"}).
    virtual void updateMeetingNoteStructured(const std::string& noteID,
                                             const std::vector<std::string>& decisions,
                                             const std::vector<std::string>& people,
                                             const std::vector<nlohmann::json>& actionItems, Done done) = 0;
    // Started and not waited for.
    virtual void reembedMeetingNotes(const std::vector<std::string>& noteIDs) = 0;

signals:
    void statusChanged();
    void meetingRecordingChanged();
    void meetingSessionIDChanged();
    void finalizedLiveSessionIDChanged();
    void meetingSessionUpdated();
};

// The application's coordinator as the pane's backend; holds it weakly.
class CoordinatorMeetingPaneBackend final : public MeetingPaneBackend {
    Q_OBJECT

public:
    CoordinatorMeetingPaneBackend(BackendCoordinator& coordinator, NotificationCenter& notifications);

    [[nodiscard]] std::optional<MeetingLiveSnapshot> liveSnapshot() const override;
    void listMeetingNotes(std::int64_t limit, Reply<std::vector<MeetingNote>> reply) override;
    void listMeetingPipelines(std::int64_t limit, Reply<std::vector<MeetingPipeline>> reply) override;

    [[nodiscard]] bool isReady() const override;
    [[nodiscard]] std::optional<std::string> meetingSessionID() const override;
    [[nodiscard]] MeetingRecordingState meetingRecording() const override;
    [[nodiscard]] bool meetingFinalizing() const override;
    [[nodiscard]] std::optional<std::string> finalizedLiveSessionID() const override;
    [[nodiscard]] bool hasMemoryService() const override;
    void clearFinalizedLiveSessionID() override;
    void setLiveWorkspaceVisible(bool visible) override;
    void updateLiveNotesWidget() override;
    void resetLiveMeetingState() override;
    void startMeetingRecording(Done done) override;
    void pauseMeetingRecording(Done done) override;
    void resumeMeetingRecording(Done done) override;
    void endMeeting(Done done) override;
    void renameMeeting(const std::string& sessionID, const std::string& title, Done done) override;
    void deleteMeetings(const std::vector<std::string>& noteIDs, const std::vector<std::string>& pipelineIDs,
                        Done done) override;
    void loadMeetingTranscript(const std::string& sessionID,
                               std::function<void(std::vector<MeetingTranscriptEntry>)> reply) override;
    void saveMeetingNotesMarkdown(const std::vector<std::string>& noteIDs, const std::string& markdown,
                                  Done done) override;
    void saveMeetingSummary(const std::vector<std::string>& noteIDs, const std::string& summary,
                            Done done) override;
    void updateMeetingNoteStructured(const std::string& noteID, const std::vector<std::string>& decisions,
                                     const std::vector<std::string>& people,
                                     const std::vector<nlohmann::json>& actionItems, Done done) override;
    void reembedMeetingNotes(const std::vector<std::string>& noteIDs) override;

private:
    CoordinatorMeetingListSource listings_;
    QPointer<BackendCoordinator> coordinator_;
};

} // namespace kelvor::app
