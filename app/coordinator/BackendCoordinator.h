#pragma once

#include "bootstrap/KelvorBootstrap.h"
#include "capture/recorder/AccessibilityCaptureSession.h"
#include "coordinator/BackendCall.h"
#include "coordinator/ContextCollectionStatus.h"
#include "coordinator/CoordinatorPanels.h"
#include "coordinator/LiveSummaryThrottle.h"
#include "coordinator/MeetingRecordingState.h"
#include "coordinator/ModelSetupState.h"
#include "coordinator/TranscriptAssembly.h"
#include "meetings/calls/CallDetector.h"
#include "meetings/capture/MeetingCaptureSession.h"
#include "memory/MemoryService.h"
#include "memory/meetings/MeetingFinalizeResult.h"
#include "notes/model/NoteBlock.h"
#include "store/ChatRecords.h"
#include "store/MeetingRecords.h"
#include "util/WallClock.h"

#include <QObject>
#include <QThreadPool>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {
class AccessibilityAPI;
class AccessibilityTrustMonitor;
class ChatDictationSession;
class ChatService;
class Clock;
class TimerQueue;
} // namespace kelvor

namespace kelvor::app {

class ApplicationState;
class ModelProvisioning;
class NotificationCenter;
class Preferences;

// Thrown by the coordinator's backend operations until attach() has run. Its
// text says the backend is still starting up, or, once the start has failed
// (it is not tried again), why it failed.
class BackendCoordinatorError : public Error {
public:
    enum class Case { backendNotReady };
    BackendCoordinatorError() : Error(startingUp) {}
    // The error for a start-up status: the failure's description for `error`.
    explicit BackendCoordinatorError(const KelvorBootstrap::Status& status)
        : Error(status.which == KelvorBootstrap::Status::Case::error ? status.message : startingUp) {}
    [[nodiscard]] static Case which() noexcept { return Case::backendNotReady; }
    friend bool operator==(const BackendCoordinatorError&, const BackendCoordinatorError&) { return true; }

private:
    static constexpr const char* startingUp = "Kelvor backend is still starting up.";
};

// The application's one bridge to the backend. Main thread only: every member
// is called there and every published property changes there; its change
// signal is emitted after the value is stored. Backend work runs on the app's
// worker pool and comes back by queued invocation guarded by a QPointer, so
// no call here ever waits on the backend. Operations that the backend answers
// take a Reply, always called later on the main thread (never from inside the
// call), unless the coordinator is gone by then. Lives as long as the application.
class BackendCoordinator : public QObject {
    Q_OBJECT

public:
    using StartRequest = std::function<void()>;
    using Clock = kelvor::Clock;
    using Date = std::chrono::system_clock::time_point;
    using CaptureSessionFactory = std::function<std::shared_ptr<MeetingCaptureSession>(
        std::shared_ptr<MemoryService>, const std::string& pipelineID, MeetingCaptureConfig)>;

    // Everything the coordinator reaches outside the backend handle; an
    // absent member is the application's real one.
    struct Environment {
        std::shared_ptr<Preferences> preferences;
        NotificationCenter* notifications = nullptr;
        ApplicationState* applicationState = nullptr;
        QThreadPool* pool = nullptr;
        // The live-summary throttle's time and its delayed flush; timers
        // absent: a started queue over `clock`.
        std::shared_ptr<Clock> clock;
        std::shared_ptr<TimerQueue> timers;
        std::shared_ptr<const WallClock> wallClock;
        // The accessibility layer shared with the backend (the trust checks).
        std::shared_ptr<AccessibilityAPI> accessibility;
        CaptureSessionFactory makeCaptureSession;
        std::shared_ptr<ModelProvisioning> models;
        std::shared_ptr<CallPromptPanel> callPrompt;
        std::shared_ptr<LiveNotesPanel> liveNotesWidget;
    };

    explicit BackendCoordinator(QObject* parent = nullptr);
    explicit BackendCoordinator(Environment environment, QObject* parent = nullptr);
    ~BackendCoordinator() override;
    BackendCoordinator(const BackendCoordinator&) = delete;
    BackendCoordinator& operator=(const BackendCoordinator&) = delete;

    // ---- State, start request, attach ----
    [[nodiscard]] const KelvorBootstrap::Status& status() const { return status_; }
    // What an operation that needs the backend fails with while there is none:
    // "still starting up", or why the start failed.
    [[nodiscard]] BackendCoordinatorError notReadyError() const { return BackendCoordinatorError(status_); }
    // Written by the application when a start fails (and by attach).
    void setStatus(KelvorBootstrap::Status status);
    [[nodiscard]] const std::optional<KelvorBootstrap::Handle>& handle() const { return handle_; }
    [[nodiscard]] std::shared_ptr<ChatSessionRegistry> chatRegistry() const;
    [[nodiscard]] std::shared_ptr<AccessibilityCaptureSession> screenCapture() const;
    [[nodiscard]] std::shared_ptr<MemoryService> memoryService() const;
    // The accessibility layer the coordinator checks trust with; the
    // application hands the same one to the backend.
    [[nodiscard]] const std::shared_ptr<AccessibilityAPI>& accessibilityAPI() const {
        return env_.accessibility;
    }
    [[nodiscard]] Preferences& preferences() const { return *env_.preferences; }
    // The process's started timer queue, shared with whoever needs one.
    [[nodiscard]] const std::shared_ptr<TimerQueue>& timers() const { return env_.timers; }
    [[nodiscard]] NotificationCenter& notifications() const { return *env_.notifications; }
    [[nodiscard]] const ModelProvisioning& modelProvisioning() const { return *env_.models; }
    // The app's worker pool, for screens that run their own backend calls
    // (always through BackendCall, never waiting on the main thread).
    [[nodiscard]] QThreadPool& workerPool() const { return *env_.pool; }
    // The monotonic clock the app's pacing reads (manual in tests).
    [[nodiscard]] const std::shared_ptr<Clock>& clock() const { return env_.clock; }

    // The application's action that starts the backend. Installing one while a
    // request is pending clears the request and runs the closure once, at once.
    void setOnRequestBackendStart(StartRequest start);
    // Runs the installed closure, or keeps the request until one is installed.
    void requestBackendStart();
    [[nodiscard]] bool pendingBackendStartRequest() const { return pendingBackendStartRequest_; }

    // Connects the coordinator to a started backend. Never throws.
    void attach(const KelvorBootstrap::Handle& handle);

    // ---- Context collection ----
    [[nodiscard]] static bool storedContextCollectionEnabled(const Preferences& preferences);
    [[nodiscard]] bool contextCollectionEnabled() const { return contextCollectionEnabled_; }
    // The interface's switch; it then stores the preference and applies it.
    void setContextCollectionEnabled(bool enabled);
    [[nodiscard]] const AccessibilityCaptureState& captureState() const { return captureState_; }
    [[nodiscard]] bool accessibilityTrusted() const { return accessibilityTrusted_; }
    [[nodiscard]] ContextCollectionStatus contextCollectionStatus() const;
    // Starts or stops screen capture to match the switch; nothing without a backend.
    void applyContextCollectionPreference() { applyContextCollection(CaptureAsk::always); }
    void retryContextCollection() { applyContextCollectionPreference(); }
    // Records the user's opt-in, asks the accessibility layer (enabling the
    // bus) and watches for the grant; `done`, when given, then learns on the
    // main thread whether the process is trusted.
    void requestAccessibilityPermission(std::function<void(bool trusted)> done = {});
    // The handlers attach installs on the capture session and the trust monitor.
    void handleCaptureStateChange(const AccessibilityCaptureState& state);
    void handleAccessibilityTrustChange(bool trusted);

    // ---- Chat, profile, memory, dictation, models ----
    [[nodiscard]] const std::shared_ptr<ChatService>& activeChatService() const { return activeChatService_; }
    void openChatService(const std::string& sessionID, Reply<std::shared_ptr<ChatService>> reply);
    void newChatService(const std::optional<std::string>& title, Reply<std::shared_ptr<ChatService>> reply);
    void listChatSessions(std::int64_t limit, Reply<std::vector<ChatSession>> reply);
    void renameChatSession(const std::string& sessionID, const std::string& title, Reply<> reply);
    void setChatSessionPinned(const std::string& sessionID, bool pinned, Reply<> reply);
    void deleteChatSession(const std::string& sessionID, Reply<bool> reply);
    void deleteChatAttachment(const std::string& sessionID, const std::string& attachmentID, Reply<> reply);
    void releaseIdleChat(std::function<void()> done = {});
    void warmUpChatModel();
    // A new dictation over the speech backend; none before attach.
    [[nodiscard]] std::unique_ptr<ChatDictationSession> makeDictationSession() const;
    void loadUserProfile(Reply<std::string> reply);
    void saveUserProfile(const std::string& profile, Reply<> reply);
    void deleteRecentMemories(MemoryDeletionWindow window,
                              Reply<MemoryRepository::RecentMemoryDeletion> reply);
    void listMeetingNotes(std::int64_t limit, Reply<std::vector<MeetingNote>> reply);
    // The newest `limit` pipelines of every status, newest start first.
    void listMeetingPipelines(std::int64_t limit, Reply<std::vector<MeetingPipeline>> reply);
    [[nodiscard]] const ModelSetupState& modelSetup() const { return modelSetup_; }
    [[nodiscard]] bool isProvisioningModels() const { return isProvisioningModels_; }
    // A run started with a token stops (and fails) when it fires.
    void provisionModels(std::stop_token stop = {});
    // A cache the chat screens fill with the handle's indexer.
    [[nodiscard]] const std::shared_ptr<ChatAttachmentIndexer>& chatAttachmentIndexer() const {
        return chatAttachmentIndexer_;
    }
    void setChatAttachmentIndexer(std::shared_ptr<ChatAttachmentIndexer> indexer) {
        chatAttachmentIndexer_ = std::move(indexer);
    }

    // ---- Live meeting ----
    [[nodiscard]] MeetingRecordingState meetingRecording() const { return meetingRecording_; }
    [[nodiscard]] bool meetingFinalizing() const { return meetingFinalizing_; }
    [[nodiscard]] const std::optional<std::string>& finalizedLiveSessionID() const {
        return finalizedLiveSessionID_;
    }
    void setFinalizedLiveSessionID(std::optional<std::string> sessionID);
    [[nodiscard]] const std::optional<std::string>& meetingRecordingError() const {
        return meetingRecordingError_;
    }
    [[nodiscard]] const std::optional<std::string>& meetingTranscriptionError() const {
        return meetingTranscriptionError_;
    }
    [[nodiscard]] const std::optional<Date>& meetingStartedAt() const { return meetingStartedAt_; }
    [[nodiscard]] const std::optional<std::string>& meetingSessionID() const { return meetingSessionID_; }
    [[nodiscard]] const std::string& meetingTitle() const { return meetingTitle_; }
    void setMeetingTitle(std::string title);
    [[nodiscard]] const std::vector<NoteBlock>& liveNotes() const { return liveNotes_; }
    void setLiveNotes(std::vector<NoteBlock> notes);
    [[nodiscard]] bool isLiveWorkspaceVisible() const { return isLiveWorkspaceVisible_; }
    void setLiveWorkspaceVisible(bool visible);
    [[nodiscard]] bool isMeetingNotesPaneVisible() const { return isMeetingNotesPaneVisible_; }
    void setMeetingNotesPaneVisible(bool visible);
    [[nodiscard]] const std::string& liveSummary() const { return liveSummary_; }
    void setOnLiveSummaryChanged(std::function<void(const std::string&)> handler);
    [[nodiscard]] const std::optional<std::string>& activeMeetingPipelineID() const {
        return activeMeetingPipelineID_;
    }
    [[nodiscard]] const std::optional<std::string>& meetingSourceApp() const { return meetingSourceApp_; }
    [[nodiscard]] bool holdsCaptureSession() const { return meetingCaptureSession_ != nullptr; }
    [[nodiscard]] const std::map<std::string, std::string>& processingPipelineSessions() const {
        return processingPipelineSessions_;
    }
    [[nodiscard]] const std::map<std::string, std::string>& processingSummaries() const {
        return processingSummaries_;
    }

    void startMeetingRecording(const std::optional<std::string>& sourceApp, Reply<> reply);
    void pauseMeetingRecording(const std::optional<std::string>& notesMarkdown, Reply<> reply);
    void resumeMeetingRecording(Reply<> reply);
    // Never fails; `done` runs once the stop request has been handed over.
    void endMeeting(std::function<void()> done = {});
    void resetLiveMeetingState();

    // ---- Transcript ----
    // The stored notes' turns, then those of pipelines still in flight; never fails.
    void loadMeetingTranscript(const std::string& sessionID,
                               Reply<std::vector<MeetingTranscriptEntry>> reply);

    // ---- Live summary, finalisation, stored meetings ----
    void receiveLiveSummary(const std::string& pipelineID, const std::string& text);
    void flushLiveSummary();
    void handleMeetingFinalized(const MeetingFinalizeResult& result,
                                const std::optional<std::string>& sessionID);
    void refreshProcessingPipelines(std::function<void()> done = {});
    void renameMeeting(const std::string& sessionID, const std::string& title,
                       std::function<void()> done = {});
    void deleteMeetings(const std::vector<std::string>& noteIDs, const std::vector<std::string>& pipelineIDs,
                        std::function<void()> done = {});
    void saveMeetingNotesMarkdown(const std::vector<std::string>& noteIDs, const std::string& markdown,
                                  std::function<void()> done = {});
    void saveMeetingSummary(const std::vector<std::string>& noteIDs, const std::string& summary,
                            std::function<void()> done = {});
    void reembedMeetingNotes(const std::vector<std::string>& noteIDs, std::function<void()> done = {});
    // One note's structured fields through the memory service; a failure is
    // dropped. Nothing without a memory service.
    void updateMeetingNoteStructured(const std::string& noteID, const std::vector<std::string>& decisions,
                                     const std::vector<std::string>& people,
                                     const std::vector<nlohmann::json>& actionItems,
                                     std::function<void()> done = {});

    // ---- Call prompt and live-notes widget ----
    [[nodiscard]] const std::optional<DetectedCall>& pendingCallPrompt() const { return pendingCallPrompt_; }
    [[nodiscard]] const std::optional<std::string>& dismissedCallBundleID() const {
        return dismissedCallBundleID_;
    }
    void handleDetectedCall(const std::optional<DetectedCall>& call);
    void acceptCallPrompt();
    void dismissCallPrompt();
    void recordDetectedCall(std::function<void()> done = {});
    void updateLiveNotesWidget();

signals:
    void statusChanged();
    void handleChanged();
    void activeChatServiceChanged();
    void contextCollectionEnabledChanged();
    void captureStateChanged();
    void accessibilityTrustedChanged();
    void modelSetupChanged();
    void meetingRecordingChanged();
    void meetingFinalizingChanged();
    void finalizedLiveSessionIDChanged();
    void meetingRecordingErrorChanged();
    void meetingTranscriptionErrorChanged();
    void meetingStartedAtChanged();
    void meetingSessionIDChanged();
    void isLiveWorkspaceVisibleChanged();
    void isMeetingNotesPaneVisibleChanged();
    void meetingTitleChanged();
    void liveNotesChanged();
    void pendingCallPromptChanged();

private:
    [[nodiscard]] QThreadPool& pool() const { return *env_.pool; }
    template <class Work, class V = BackendCall::ValueOf<Work>> void call(Work work, Reply<V> reply) {
        BackendCall::run(this, pool(), std::move(work), std::move(reply));
    }
    template <class V> void failNotReady(Reply<V> reply) {
        BackendCall::deliver<V>(this, std::move(reply),
                                Outcome<V>::failure(std::make_exception_ptr(notReadyError())));
    }
    template <class F> void later(F&& action) { BackendCall::post(this, std::forward<F>(action)); }
    // Runs `work` with the memory service on the pool, then `after` (if any) and `done` here;
    // without a memory service only `done`, on a later turn.
    void callMemory(std::function<void(MemoryService&)> work, std::function<void()> done,
                    std::function<void()> after = {});

    // Published writers.
    void setActiveChatService(std::shared_ptr<ChatService> service);
    void setCaptureState(AccessibilityCaptureState state);
    void setAccessibilityTrusted(bool trusted);
    void setModelSetup(ModelSetupState state);
    void moveRecording(MeetingRecordingEvent event);
    void setMeetingFinalizing(bool finalizing);
    void setMeetingRecordingError(std::optional<std::string> error);
    void setMeetingTranscriptionError(std::optional<std::string> error);
    void setMeetingStartedAt(std::optional<Date> date);
    void setMeetingSessionID(std::optional<std::string> sessionID);
    void setPendingCallPrompt(std::optional<DetectedCall> call);
    void setLiveSummary(std::string summary);

    // Attach's steps.
    void installSummarizerHandlers();
    void installTranscriptionErrorHandler();
    void scheduleLiveSummaryFlush(Clock::Duration delay);

    // Recording.
    // Whether a session the backend already asked to start (and was refused
    // or failed) is asked again: a switch or a grant asks again, attaching
    // does not, since the bootstrap made the start-up attempt.
    enum class CaptureAsk { always, unlessAlreadyAsked };
    void applyContextCollection(CaptureAsk ask);
    void startCaptureSession(const std::string& pipelineID, std::int64_t offsetMS, bool resuming,
                             Reply<> reply);
    // Why a capture is stopped: the user's pause clears the shown error; lanes
    // all lost leave theirs.
    enum class PauseCause { user, lanesLost };
    void stopRecording(const std::optional<std::string>& notesMarkdown, PauseCause cause, Reply<> reply);
    void laneLost(const std::shared_ptr<MeetingCaptureSession>& session, const std::string& error);
    // Stops a recording whose every lane has ended.
    void endRecordingWithoutLanes(const std::shared_ptr<MeetingCaptureSession>& session);
    void failStart(std::exception_ptr error, Reply<> reply);
    void finishCaptureStart();
    void stopMeetingPipeline(const std::string& pipelineID, std::function<void()> done);
    void applySyncedSummary(const std::string& pipelineID, const std::optional<MeetingPipeline>& pipeline);
    static std::vector<NoteBlock> oneEmptyBlock();

    Environment env_;
    std::shared_ptr<TimerQueue> ownedTimers_; // started here when none was given
    QThreadPool captureQueue_;                // screen-capture start and stop, one at a time, in order

    KelvorBootstrap::Status status_;
    std::optional<KelvorBootstrap::Handle> handle_;
    std::shared_ptr<ChatService> activeChatService_;
    bool contextCollectionEnabled_ = true;
    AccessibilityCaptureState captureState_;
    bool accessibilityTrusted_ = false;
    ModelSetupState modelSetup_;
    MeetingRecordingState meetingRecording_ = MeetingRecordingState::idle;
    bool meetingFinalizing_ = false;
    std::optional<std::string> finalizedLiveSessionID_;
    std::optional<std::string> meetingRecordingError_;
    std::optional<std::string> meetingTranscriptionError_;
    std::optional<Date> meetingStartedAt_;
    std::optional<std::string> meetingSessionID_;
    bool isLiveWorkspaceVisible_ = false;
    bool isMeetingNotesPaneVisible_ = false;
    std::string meetingTitle_;
    std::vector<NoteBlock> liveNotes_;
    std::optional<DetectedCall> pendingCallPrompt_;

    StartRequest onRequestBackendStart_;
    bool pendingBackendStartRequest_ = false;
    std::shared_ptr<AccessibilityTrustMonitor> accessibilityTrustMonitor_;
    bool isProvisioningModels_ = false;
    std::string liveSummary_;
    std::function<void(const std::string&)> onLiveSummaryChanged_;
    std::shared_ptr<MeetingCaptureSession> meetingCaptureSession_;
    std::vector<std::string> lostLaneErrors_; // of the capture started last, in the order lost
    std::optional<std::string> activeMeetingPipelineID_;
    std::optional<std::string> meetingSourceApp_;
    std::shared_ptr<ChatAttachmentIndexer> chatAttachmentIndexer_;
    std::map<std::string, std::string> processingSummaries_;
    std::map<std::string, std::string> processingPipelineSessions_;
    std::optional<std::string> dismissedCallBundleID_;
    LiveSummaryThrottle liveSummaryThrottle_;

    // A start or resume is under way from its first step until it has
    // settled; ends arriving meanwhile wait for it.
    bool captureStartInFlight_ = false;
    std::vector<std::function<void()>> afterCaptureStart_;
    // Bumped by every reset, so work begun for an earlier meeting finds it gone.
    std::uint64_t meetingGeneration_ = 0;
};

} // namespace kelvor::app
