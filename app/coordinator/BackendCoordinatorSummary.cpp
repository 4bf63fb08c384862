#include "coordinator/BackendCoordinator.h"
#include "meetings/summary/MeetingRollingSummarizer.h"
#include "platform/NotificationCenter.h"
#include "repository/MemoryRepository.h"
#include "runtime/TimerQueue.h"
#include "util/Text.h"

namespace kelvor::app {

namespace {

std::function<void()> orNothing(std::function<void()> done) {
    return done ? std::move(done) : [] {};
}

} // namespace

void BackendCoordinator::installSummarizerHandlers() {
    if (!handle_ || !handle_->rollingSummarizer) {
        return;
    }
    const QPointer<QObject> self(this);
    handle_->rollingSummarizer->setStreamHandler(
        [self, this](const std::string& pipelineID, const std::string& text, bool /*done*/) {
            BackendCall::post(self, [this, pipelineID, text] { receiveLiveSummary(pipelineID, text); });
        });
    handle_->rollingSummarizer->setFinalizeHandler(
        [self, this](const MeetingFinalizeResult& result, const std::optional<std::string>& sessionID) {
            BackendCall::post(self, [this, result, sessionID] { handleMeetingFinalized(result, sessionID); });
        });
    refreshProcessingPipelines();
}

void BackendCoordinator::receiveLiveSummary(const std::string& pipelineID, const std::string& text) {
    const LiveSummaryThrottle::Decision decision =
        liveSummaryThrottle_.receive(pipelineID, text, env_.clock->now());
    switch (decision.kind) {
    case LiveSummaryThrottle::Decision::Kind::flushNow:
        flushLiveSummary();
        break;
    case LiveSummaryThrottle::Decision::Kind::scheduleFlush:
        scheduleLiveSummaryFlush(decision.delay);
        break;
    case LiveSummaryThrottle::Decision::Kind::alreadyScheduled:
        break;
    }
}

void BackendCoordinator::scheduleLiveSummaryFlush(Clock::Duration delay) {
    const QPointer<QObject> self(this);
    env_.timers->schedule(delay, [self, this] {
        BackendCall::post(self, [this] {
            liveSummaryThrottle_.scheduledFlushFired();
            flushLiveSummary();
        });
    });
}

void BackendCoordinator::flushLiveSummary() {
    std::optional<LiveSummaryThrottle::Pending> pending = liveSummaryThrottle_.take(env_.clock->now());
    if (!pending) {
        return;
    }
    const bool active = activeMeetingPipelineID_ == pending->pipelineID;
    if (active) {
        setLiveSummary(pending->summary);
    }
    if (active || processingPipelineSessions_.contains(pending->pipelineID)) {
        processingSummaries_[pending->pipelineID] = std::move(pending->summary);
    }
}

void BackendCoordinator::handleMeetingFinalized(const MeetingFinalizeResult& result,
                                                const std::optional<std::string>& sessionID) {
    processingPipelineSessions_.erase(result.pipelineID);
    processingSummaries_.erase(result.pipelineID);
    // Once the meeting was handed over, a later result for it (a second
    // announcement that found the pipeline gone) leaves it shown.
    const bool handedOver =
        !result.finalized && finalizedLiveSessionID_ && finalizedLiveSessionID_ == meetingSessionID_;
    if (meetingFinalizing_ && activeMeetingPipelineID_ == result.pipelineID && !handedOver) {
        if (result.finalized && sessionID) {
            setFinalizedLiveSessionID(sessionID);
        } else {
            resetLiveMeetingState();
        }
    }
    QVariantMap userInfo{{QStringLiteral("pipelineID"), QString::fromStdString(result.pipelineID)}};
    if (sessionID) {
        userInfo.insert(QStringLiteral("sessionID"), QString::fromStdString(*sessionID));
    }
    env_.notifications->post(NotificationCenter::meetingSessionUpdated, userInfo);
}

void BackendCoordinator::refreshProcessingPipelines(std::function<void()> done) {
    listMeetingPipelines(
        200, Reply<std::vector<MeetingPipeline>>(
                 [this, done = orNothing(std::move(done))](Outcome<std::vector<MeetingPipeline>> listed) {
                     if (listed.ok()) {
                         std::map<std::string, std::string> sessions;
                         std::map<std::string, std::string> summaries;
                         for (const MeetingPipeline& pipeline : listed.value()) {
                             sessions[pipeline.id] =
                                 TranscriptAssembly::meetingSessionKey(pipeline.metadata, pipeline.id);
                             if (pipeline.rollingSummary) {
                                 std::string summary = trimmed(*pipeline.rollingSummary);
                                 if (!summary.empty()) {
                                     summaries[pipeline.id] = std::move(summary);
                                 }
                             }
                         }
                         processingPipelineSessions_ = std::move(sessions);
                         processingSummaries_ = std::move(summaries);
                     }
                     done();
                 }));
}

void BackendCoordinator::renameMeeting(const std::string& sessionID, const std::string& title,
                                       std::function<void()> done) {
    const std::string cleaned = trimmed(title);
    const auto memory = memoryService();
    std::optional<std::string> livePipeline;
    if (meetingSessionID_ == sessionID) {
        setMeetingTitle(cleaned);
        if (activeMeetingPipelineID_ && memory) {
            livePipeline = activeMeetingPipelineID_;
        }
    }
    const std::shared_ptr<MemoryRepository> repository = handle_ ? handle_->repository : nullptr;
    if (!repository || !memory) {
        later(orNothing(std::move(done)));
        return;
    }
    call(
        [memory, repository, livePipeline, sessionID, cleaned] {
            if (livePipeline) {
                bestEffort([&] { memory->renameMeetingPipeline(*livePipeline, cleaned); });
            }
            std::vector<MeetingNote> notes;
            bestEffort([&] { notes = repository->listMeetingNotes(200); });
            for (const MeetingNote& note : notes) {
                if (TranscriptAssembly::meetingSessionKey(note.metadata, note.id) == sessionID) {
                    bestEffort([&] { memory->updateMeetingNoteTitle(note.id, cleaned); });
                }
            }
        },
        Reply<>([done = orNothing(std::move(done))](const Outcome<>&) { done(); }));
}

void BackendCoordinator::callMemory(std::function<void(MemoryService&)> work, std::function<void()> done,
                                    std::function<void()> after) {
    const auto memory = memoryService();
    if (!memory) {
        later(orNothing(std::move(done)));
        return;
    }
    call([memory, work = std::move(work)] { work(*memory); },
         Reply<>([after = std::move(after), done = orNothing(std::move(done))](const Outcome<>&) {
             if (after) {
                 after();
             }
             done();
         }));
}

void BackendCoordinator::deleteMeetings(const std::vector<std::string>& noteIDs,
                                        const std::vector<std::string>& pipelineIDs,
                                        std::function<void()> done) {
    callMemory(
        [noteIDs, pipelineIDs](MemoryService& memory) {
            for (const std::string& id : noteIDs) {
                bestEffort([&] { memory.deleteMeetingNote(id); });
            }
            for (const std::string& id : pipelineIDs) {
                bestEffort([&] { memory.deleteMeetingPipeline(id); });
            }
        },
        std::move(done),
        [this, pipelineIDs] {
            for (const std::string& id : pipelineIDs) {
                processingPipelineSessions_.erase(id);
                processingSummaries_.erase(id);
            }
        });
}

void BackendCoordinator::saveMeetingNotesMarkdown(const std::vector<std::string>& noteIDs,
                                                  const std::string& markdown, std::function<void()> done) {
    callMemory(
        [noteIDs, markdown](MemoryService& memory) {
            for (const std::string& id : noteIDs) {
                bestEffort([&] { memory.updateMeetingNoteMetadata(id, markdown); });
            }
        },
        std::move(done));
}

void BackendCoordinator::saveMeetingSummary(const std::vector<std::string>& noteIDs,
                                            const std::string& summary, std::function<void()> done) {
    callMemory(
        [noteIDs, summary](MemoryService& memory) {
            // One session shows one summary: the first note carries it.
            for (std::size_t i = 0; i < noteIDs.size(); ++i) {
                bestEffort(
                    [&] { memory.updateMeetingNoteSummary(noteIDs[i], i == 0 ? summary : std::string()); });
            }
        },
        std::move(done), [this, noteIDs] { later([this, noteIDs] { reembedMeetingNotes(noteIDs); }); });
}

void BackendCoordinator::reembedMeetingNotes(const std::vector<std::string>& noteIDs,
                                             std::function<void()> done) {
    callMemory(
        [noteIDs](MemoryService& memory) {
            for (const std::string& id : noteIDs) {
                bestEffort([&] { memory.reindexMeetingNote(id); });
            }
        },
        std::move(done));
}

void BackendCoordinator::updateMeetingNoteStructured(const std::string& noteID,
                                                     const std::vector<std::string>& decisions,
                                                     const std::vector<std::string>& people,
                                                     const std::vector<nlohmann::json>& actionItems,
                                                     std::function<void()> done) {
    callMemory(
        [noteID, decisions, people, actionItems](MemoryService& memory) {
            bestEffort([&] { memory.updateMeetingNoteStructured(noteID, decisions, people, actionItems); });
        },
        std::move(done));
}

} // namespace kelvor::app
