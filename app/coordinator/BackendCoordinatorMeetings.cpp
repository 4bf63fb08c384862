#include "coordinator/BackendCoordinator.h"
#include "meetings/summary/MeetingRollingSummarizer.h"
#include "meetings/transcription/MeetingTranscriptionRuntime.h"
#include "notes/model/NoteMarkdown.h"
#include "platform/random/SecureRandom.h"
#include "util/Text.h"

namespace kelvor::app {

namespace {

using Json = nlohmann::json;

} // namespace

std::vector<NoteBlock> BackendCoordinator::oneEmptyBlock() {
    return {NoteBlock::make(NoteBlockKind::text)};
}

void BackendCoordinator::moveRecording(MeetingRecordingEvent event) {
    const std::optional<MeetingRecordingState> next = meetingRecordingTransition(meetingRecording_, event);
    if (!next) {
        return;
    }
    meetingRecording_ = *next;
    emit meetingRecordingChanged();
}

void BackendCoordinator::setMeetingFinalizing(bool finalizing) {
    meetingFinalizing_ = finalizing;
    emit meetingFinalizingChanged();
}

void BackendCoordinator::setFinalizedLiveSessionID(std::optional<std::string> sessionID) {
    finalizedLiveSessionID_ = std::move(sessionID);
    emit finalizedLiveSessionIDChanged();
}

void BackendCoordinator::setMeetingRecordingError(std::optional<std::string> error) {
    meetingRecordingError_ = std::move(error);
    emit meetingRecordingErrorChanged();
}

void BackendCoordinator::setMeetingTranscriptionError(std::optional<std::string> error) {
    meetingTranscriptionError_ = std::move(error);
    emit meetingTranscriptionErrorChanged();
}

void BackendCoordinator::setMeetingStartedAt(std::optional<Date> date) {
    meetingStartedAt_ = date;
    emit meetingStartedAtChanged();
}

void BackendCoordinator::setMeetingSessionID(std::optional<std::string> sessionID) {
    meetingSessionID_ = std::move(sessionID);
    emit meetingSessionIDChanged();
    updateLiveNotesWidget();
}

void BackendCoordinator::setMeetingTitle(std::string title) {
    meetingTitle_ = std::move(title);
    emit meetingTitleChanged();
}

void BackendCoordinator::setLiveNotes(std::vector<NoteBlock> notes) {
    liveNotes_ = std::move(notes);
    emit liveNotesChanged();
}

void BackendCoordinator::setLiveSummary(std::string summary) {
    liveSummary_ = std::move(summary);
    if (onLiveSummaryChanged_) {
        onLiveSummaryChanged_(liveSummary_);
    }
}

void BackendCoordinator::setOnLiveSummaryChanged(std::function<void(const std::string&)> handler) {
    onLiveSummaryChanged_ = std::move(handler);
}

void BackendCoordinator::installTranscriptionErrorHandler() {
    if (!handle_ || !handle_->transcriptionRuntime) {
        return;
    }
    const QPointer<QObject> self(this);
    handle_->transcriptionRuntime->setOnError([self, this](const std::string& message) {
        BackendCall::post(self, [this, message] { setMeetingTranscriptionError(message); });
    });
}

void BackendCoordinator::startMeetingRecording(const std::optional<std::string>& sourceApp, Reply<> reply) {
    if (meetingRecording_ != MeetingRecordingState::idle || captureStartInFlight_) {
        BackendCall::deliver(this, std::move(reply), Outcome<>::success({}));
        return;
    }
    const auto memory = memoryService();
    if (!memory) {
        failNotReady(std::move(reply));
        return;
    }
    // Under way from here: a second start returns at once and an end waits.
    captureStartInFlight_ = true;
    const std::string sessionID = randomUuid().upperText();
    setMeetingSessionID(sessionID);
    meetingSourceApp_ = sourceApp;
    setMeetingStartedAt(env_.wallClock->now());
    setMeetingTitle({});
    setLiveNotes(oneEmptyBlock());
    setLiveSummary({});
    setMeetingTranscriptionError(std::nullopt);

    Json metadata = {{MeetingMetadataKey::sessionID, sessionID}, {MeetingMetadataKey::segmentIndex, 0}};
    if (sourceApp) {
        metadata[MeetingMetadataKey::sourceApp] = *sourceApp;
    }
    std::optional<std::string> title = trimmed(meetingTitle_);
    if (title->empty()) {
        title.reset();
    }
    const std::uint64_t generation = meetingGeneration_;
    call([memory, title, metadata] { return memory->startMeeting(title, metadata).id; },
         Reply<std::string>([this, memory, sessionID, generation, reply](Outcome<std::string> created) {
             if (generation != meetingGeneration_) {
                 // The live state was reset meanwhile: the new pipeline has no meeting left.
                 if (created.ok()) {
                     const std::string id = created.value();
                     call([memory, id] { bestEffort([&] { memory->deleteMeetingPipeline(id); }); },
                          Reply<>([](const Outcome<>&) {}));
                 }
                 finishCaptureStart();
                 reply(Outcome<>::success({}));
                 return;
             }
             if (!created.ok()) {
                 failStart(created.error(), reply);
                 return;
             }
             const std::string pipelineID = created.value();
             activeMeetingPipelineID_ = pipelineID;
             processingPipelineSessions_[pipelineID] = sessionID;
             startCaptureSession(pipelineID, 0, false, Reply<>([this, reply](Outcome<> started) {
                                     if (!started.ok()) {
                                         failStart(started.error(), reply);
                                         return;
                                     }
                                     finishCaptureStart();
                                     reply(std::move(started));
                                 }));
         }));
}

void BackendCoordinator::failStart(std::exception_ptr error, Reply<> reply) {
    const auto withdraw = [this, error, reply] {
        setMeetingSessionID(std::nullopt);
        setMeetingStartedAt(std::nullopt);
        activeMeetingPipelineID_.reset();
        moveRecording(MeetingRecordingEvent::startFailed);
        // The user asked for the recording: tell them why it did not start.
        setMeetingRecordingError(describeError(error));
        finishCaptureStart();
        reply(Outcome<>::failure(error));
    };
    const auto memory = memoryService();
    if (!activeMeetingPipelineID_ || !memory) {
        withdraw();
        return;
    }
    const std::string pipelineID = *activeMeetingPipelineID_;
    call([memory, pipelineID] { bestEffort([&] { memory->deleteMeetingPipeline(pipelineID); }); },
         Reply<>([this, pipelineID, withdraw](const Outcome<>&) {
             processingPipelineSessions_.erase(pipelineID);
             processingSummaries_.erase(pipelineID);
             withdraw();
         }));
}

void BackendCoordinator::finishCaptureStart() {
    captureStartInFlight_ = false;
    std::vector<std::function<void()>> waiting;
    waiting.swap(afterCaptureStart_);
    for (const auto& next : waiting) {
        next();
    }
}

void BackendCoordinator::startCaptureSession(const std::string& pipelineID, std::int64_t offsetMS,
                                             bool resuming, Reply<> reply) {
    const auto memory = memoryService();
    if (!memory) {
        failNotReady(std::move(reply));
        return;
    }
    setMeetingRecordingError(std::nullopt);
    lostLaneErrors_.clear();
    moveRecording(resuming ? MeetingRecordingEvent::resumeBegins : MeetingRecordingEvent::startBegins);
    if (!resuming) {
        setLiveSummary({});
    }
    MeetingCaptureConfig config(MeetingCaptureSource::both, MeetingArtifacts::chunkMS, std::nullopt,
                                offsetMS);
    const CaptureSessionFactory factory = env_.makeCaptureSession;
    const std::uint64_t generation = meetingGeneration_;
    const QPointer<QObject> self(this);
    call(
        [factory, memory, pipelineID, config, self, generation, this] {
            std::shared_ptr<MeetingCaptureSession> session = factory(memory, pipelineID, config);
            // A lane lost mid-meeting is the user's to know, like a failed start.
            const std::weak_ptr<MeetingCaptureSession> lanes = session;
            session->setOnLaneFailure([self, generation, lanes, this](const std::string& error) {
                BackendCall::post(self, [this, generation, lanes, error] {
                    if (generation == meetingGeneration_) {
                        laneLost(lanes.lock(), error);
                    }
                });
            });
            session->start();
            return session;
        },
        Reply<std::shared_ptr<MeetingCaptureSession>>(
            [this, pipelineID, generation, reply](Outcome<std::shared_ptr<MeetingCaptureSession>> started) {
                if (!started.ok()) {
                    reply(Outcome<>::failure(started.error()));
                    return;
                }
                if (generation != meetingGeneration_) {
                    // The meeting is gone: nobody would ever stop this capture.
                    std::shared_ptr<MeetingCaptureSession> orphan = started.value();
                    call([orphan] { bestEffort([&] { orphan->stop(); }); }, Reply<>([](const Outcome<>&) {}));
                    reply(Outcome<>::success({}));
                    return;
                }
                meetingCaptureSession_ = started.value();
                activeMeetingPipelineID_ = pipelineID;
                moveRecording(MeetingRecordingEvent::captureStarted);
                endRecordingWithoutLanes(meetingCaptureSession_); // its lanes may have gone already
                reply(Outcome<>::success({}));
            }));
}

void BackendCoordinator::laneLost(const std::shared_ptr<MeetingCaptureSession>& session,
                                  const std::string& error) {
    // Each lane's own reason, in the order they went: the last one lost
    // does not hide the first.
    lostLaneErrors_.push_back(error);
    std::string shown;
    for (const std::string& text : lostLaneErrors_) {
        shown += (shown.empty() ? "" : "\n") + text;
    }
    setMeetingRecordingError(std::move(shown));
    endRecordingWithoutLanes(session);
}

void BackendCoordinator::endRecordingWithoutLanes(const std::shared_ptr<MeetingCaptureSession>& session) {
    if (!session || session != meetingCaptureSession_ ||
        meetingRecording_ != MeetingRecordingState::recording || session->isCapturing()) {
        return;
    }
    // Nothing is captured any more: the recording stops as a pause stops it
    // (its chunks kept, transcribed and folded in) instead of running on
    // silent, and the lanes' errors stay shown.
    stopRecording(std::nullopt, PauseCause::lanesLost, Reply<>([](const Outcome<>&) {}));
}

void BackendCoordinator::pauseMeetingRecording(const std::optional<std::string>& notesMarkdown,
                                               Reply<> reply) {
    stopRecording(notesMarkdown, PauseCause::user, std::move(reply));
}

void BackendCoordinator::stopRecording(const std::optional<std::string>& notesMarkdown, PauseCause cause,
                                       Reply<> reply) {
    const std::string markdown = notesMarkdown ? *notesMarkdown : writeNoteMarkdown(liveNotes_);
    if (meetingRecording_ != MeetingRecordingState::recording) {
        BackendCall::deliver(this, std::move(reply), Outcome<>::success({}));
        return;
    }
    const auto memory = memoryService();
    if (!memory || !meetingCaptureSession_ || !activeMeetingPipelineID_) {
        moveRecording(MeetingRecordingEvent::pauseWithoutSession);
        BackendCall::deliver(this, std::move(reply), Outcome<>::success({}));
        return;
    }
    moveRecording(MeetingRecordingEvent::pauseBegins);
    const std::shared_ptr<MeetingCaptureSession> session = meetingCaptureSession_;
    const std::string pipelineID = *activeMeetingPipelineID_;
    const std::shared_ptr<MeetingRollingSummarizer> summarizer =
        handle_ ? handle_->rollingSummarizer : nullptr;
    const std::uint64_t generation = meetingGeneration_;
    call([session] { session->stop(); }, Reply<>([=, this](Outcome<> stopped) {
             if (!stopped.ok() || generation != meetingGeneration_) {
                 reply(std::move(stopped)); // a failed stop leaves the state `stopping`
                 return;
             }
             if (meetingCaptureSession_ == session) {
                 meetingCaptureSession_.reset();
             }
             call(
                 [memory, summarizer, pipelineID, markdown] {
                     bestEffort([&] {
                         memory->updateMeetingPipelineMetadata(
                             pipelineID, Json{{MeetingMetadataKey::notesMarkdown, markdown}});
                     });
                     if (summarizer) {
                         bestEffort([&] { summarizer->foldPipeline(pipelineID, true); });
                     }
                     std::optional<MeetingPipeline> pipeline;
                     bestEffort([&] { pipeline = memory->meetingPipeline(pipelineID); });
                     return pipeline;
                 },
                 Reply<std::optional<MeetingPipeline>>([this, pipelineID, generation, cause,
                                                        reply](Outcome<std::optional<MeetingPipeline>> read) {
                     if (generation == meetingGeneration_) {
                         applySyncedSummary(pipelineID, read.value());
                         moveRecording(MeetingRecordingEvent::pauseFinished);
                         if (cause == PauseCause::user) {
                             setMeetingRecordingError(std::nullopt);
                         }
                     }
                     reply(Outcome<>::success({}));
                 }));
         }));
}

void BackendCoordinator::applySyncedSummary(const std::string& pipelineID,
                                            const std::optional<MeetingPipeline>& pipeline) {
    if (!pipeline || !pipeline->rollingSummary) {
        return;
    }
    std::string summary = trimmed(*pipeline->rollingSummary);
    if (summary.empty()) {
        return;
    }
    processingSummaries_[pipelineID] = summary;
    setLiveSummary(std::move(summary));
}

void BackendCoordinator::resumeMeetingRecording(Reply<> reply) {
    const auto memory = memoryService();
    if (meetingRecording_ != MeetingRecordingState::paused || !memory || !activeMeetingPipelineID_ ||
        captureStartInFlight_) {
        BackendCall::deliver(this, std::move(reply), Outcome<>::success({}));
        return;
    }
    captureStartInFlight_ = true;
    const std::string pipelineID = *activeMeetingPipelineID_;
    call([memory, pipelineID] { return memory->maxMeetingChunkEndMS(pipelineID); },
         Reply<std::int64_t>([this, pipelineID, reply](Outcome<std::int64_t> offset) {
             if (!offset.ok()) {
                 finishCaptureStart();
                 reply(Outcome<>::failure(offset.error()));
                 return;
             }
             startCaptureSession(pipelineID, offset.value(), true, Reply<>([this, reply](Outcome<> started) {
                                     if (!started.ok()) {
                                         meetingCaptureSession_.reset();
                                         moveRecording(MeetingRecordingEvent::resumeFailed);
                                         setMeetingRecordingError(describeError(started.error()));
                                     }
                                     finishCaptureStart();
                                     reply(std::move(started));
                                 }));
         }));
}

void BackendCoordinator::endMeeting(std::function<void()> done) {
    const auto finish = [done] {
        if (done) {
            done();
        }
    };
    if (meetingFinalizing_) {
        later(finish);
        return;
    }
    if (captureStartInFlight_) {
        // Ending while a start or resume is under way: let it settle, then end
        // what it left, so no capture outlives its meeting.
        afterCaptureStart_.push_back([this, done] { endMeeting(done); });
        return;
    }
    if (!activeMeetingPipelineID_) {
        resetLiveMeetingState();
        later(finish);
        return;
    }
    setMeetingFinalizing(true);
    updateLiveNotesWidget();
    const std::string pipelineID = *activeMeetingPipelineID_;
    if (meetingRecording_ == MeetingRecordingState::recording) {
        pauseMeetingRecording(std::nullopt, Reply<>([this, pipelineID, finish](const Outcome<>&) {
                                  stopMeetingPipeline(pipelineID, finish);
                              }));
        return;
    }
    stopMeetingPipeline(pipelineID, finish);
}

void BackendCoordinator::stopMeetingPipeline(const std::string& pipelineID, std::function<void()> done) {
    const auto memory = memoryService();
    if (!memory) {
        later(std::move(done));
        return;
    }
    const std::string markdown = writeNoteMarkdown(liveNotes_);
    call(
        [memory, pipelineID, markdown] {
            bestEffort([&] {
                memory->stopMeeting(pipelineID, Json{{MeetingMetadataKey::notesMarkdown, markdown}});
            });
        },
        Reply<>([done](const Outcome<>&) { done(); }));
}

void BackendCoordinator::resetLiveMeetingState() {
    ++meetingGeneration_;
    setMeetingFinalizing(false);
    meetingSourceApp_.reset();
    setMeetingStartedAt(std::nullopt);
    setMeetingTitle({});
    setLiveSummary({});
    moveRecording(MeetingRecordingEvent::reset);
    setMeetingRecordingError(std::nullopt);
    setLiveNotes(oneEmptyBlock());
    activeMeetingPipelineID_.reset();
    setLiveWorkspaceVisible(false);
    setMeetingSessionID(std::nullopt);
    updateLiveNotesWidget();
    // A capture still held here would otherwise record on with no meeting.
    if (meetingCaptureSession_) {
        std::shared_ptr<MeetingCaptureSession> session = std::move(meetingCaptureSession_);
        meetingCaptureSession_.reset();
        call([session] { bestEffort([&] { session->stop(); }); }, Reply<>([](const Outcome<>&) {}));
    }
}

} // namespace kelvor::app
