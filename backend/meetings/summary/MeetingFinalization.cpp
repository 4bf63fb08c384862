#include "inference/LLMBackend.h"
#include "inference/MLTasks.h"
#include "meetings/diarization/DiarizationTracks.h"
#include "meetings/diarization/MeetingDiarizer.h"
#include "meetings/summary/MeetingFoldLocks.h"
#include "meetings/summary/MeetingRollingSummarizer.h"
#include "meetings/summary/TranscriptRows.h"
#include "repository/MemoryRepository.h"
#include "runtime/CancelledError.h"
#include "runtime/Log.h"
#include "util/Text.h"

#include <algorithm>

namespace kelvor {

namespace {

auto finalizationLog() {
    return Log::category("meetings.rolling_summary");
}

std::optional<std::string> textValue(const nlohmann::json& metadata, const char* key) {
    if (metadata.is_object()) {
        if (const auto it = metadata.find(key); it != metadata.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return std::nullopt;
}

MeetingFinalizeResult unfinished(const std::string& pipelineID, std::int64_t segmentsFolded,
                                 std::string reason) {
    MeetingFinalizeResult result;
    result.pipelineID = pipelineID;
    result.segmentsFolded = segmentsFolded;
    result.reason = std::move(reason);
    return result;
}

} // namespace

MeetingFinalizeResult MeetingRollingSummarizer::report(MeetingFinalizeResult result,
                                                       const std::optional<std::string>& sessionID) const {
    if (const FinalizeHandler handler = finalizeHandler()) {
        handler(result, sessionID);
    }
    return result;
}

void MeetingRollingSummarizer::releaseModels() const {
    configuration_.backend->unloadHeavyModel();
    configuration_.backend->unloadEmbeddingModel();
}

void MeetingRollingSummarizer::markFailed(const std::string& pipelineID,
                                          const std::string& description) const {
    try {
        configuration_.repository->updateMeetingPipelineStatus(
            pipelineID, "failed", std::nullopt,
            std::string(graphemePrefix(description, lastErrorCharacters)));
    } catch (const std::exception&) {
        // The pipeline then stays "summarizing" and is tried again at the next launch.
    }
}

MeetingFinalizeResult MeetingRollingSummarizer::finalize(const std::string& pipelineID,
                                                         std::stop_token stop) {
    std::optional<MeetingPipeline> pipeline;
    try {
        pipeline = configuration_.repository->meetingPipeline(pipelineID);
    } catch (const std::exception&) {
    }
    if (!pipeline || pipeline->status != "summarizing") {
        return report(unfinished(pipelineID, 0, "not_summarizing"), std::nullopt);
    }
    const std::optional<std::string> sessionID = textValue(pipeline->metadata, MeetingMetadataKey::sessionID);
    std::int64_t pending = 0;
    try {
        pending = configuration_.repository->countTranscriptSegments(
            pipelineID, std::vector<std::string>{"pending_summary"});
    } catch (const std::exception&) {
    }

    try {
        streamFinalSummary(pipelineID, stop);
    } catch (const std::exception& error) {
        // A cancelled summary is a fold that did not happen: the pipeline waits, "summarizing".
        if (dynamic_cast<const CancelledError*>(&error) == nullptr) {
            finalizationLog()->error("meeting finalize summary failed");
        }
        releaseModels();
        return report(unfinished(pipelineID, 0, std::string("fold_failure: ") + error.what()), sessionID);
    }

    assignSpeakers(pipelineID, stop);

    std::string meetingID;
    try {
        meetingID = inModelEnvironment([&] { return writeMeetingNote(pipelineID, stop); });
    } catch (const std::exception& error) {
        // Cut short by shutdown, the meeting stays "summarizing" for the next launch's catch-up.
        if (dynamic_cast<const CancelledError*>(&error) == nullptr) {
            finalizationLog()->error("meeting finalize extraction failed");
            markFailed(pipelineID, error.what());
        }
        releaseModels();
        return report(unfinished(pipelineID, pending, std::string("extraction_failure: ") + error.what()),
                      sessionID);
    }
    releaseModels();
    MeetingFinalizeResult success;
    success.pipelineID = pipelineID;
    success.finalized = true;
    success.meetingID = meetingID;
    success.segmentsFolded = pending;
    return report(success, sessionID);
}

void MeetingRollingSummarizer::streamFinalSummary(const std::string& pipelineID, std::stop_token stop) {
    MemoryRepository& repository = *configuration_.repository;
    // The final summary is a fold too: it waits for a rolling fold of the pipeline under way.
    const auto held = foldLocks_->hold(pipelineID);
    const auto pipeline = repository.meetingPipeline(pipelineID);
    if (!pipeline) {
        return;
    }
    const auto segments =
        repository.transcriptSegments(pipelineID, std::vector<std::string>{"pending_summary"});
    const std::string rolling = trimmed(pipeline->rollingSummary.value_or(""));
    const std::optional<std::string> notes = textValue(pipeline->metadata, MeetingMetadataKey::notesMarkdown);
    const bool notesBlank = !notes || trimmed(*notes).empty();
    if (segments.empty() && (!rolling.empty() || notesBlank)) {
        return;
    }
    const std::string transcript = MLTasks::renderTranscriptLines(transcript_rows::inputs(segments));
    const std::string profile = profileText();
    const StreamHandler handler = streamHandler();
    LLMBackend& backend = *configuration_.backend;
    const std::string summary = inModelEnvironment([&] {
        return MLTasks::streamFinalizeMeetingSummary(backend, rolling, transcript, profile, notes, handler,
                                                     pipelineID, stop);
    });
    repository.foldSegments(transcript_rows::ids(segments), pipelineID, summary, backend.modelDescription());
    if (handler) {
        handler(pipelineID, summary, true);
    }
}

void MeetingRollingSummarizer::assignSpeakers(const std::string& pipelineID, std::stop_token stop) {
    if (!configuration_.diarizer || !configuration_.tracks) {
        return;
    }
    const auto samples = configuration_.tracks->readDiarizationTrack(pipelineID);
    if (!samples || samples->empty()) {
        return;
    }
    try {
        const auto spans = configuration_.diarizer->diarize(*samples, stop);
        if (!spans.empty()) {
            const auto segments = configuration_.repository->transcriptSegments(
                pipelineID, std::vector<std::string>{"pending_summary", "folded"});
            std::vector<std::pair<std::int64_t, std::int64_t>> speakers;
            for (const auto& segment : segments) {
                if (segment.lane != "them") {
                    continue;
                }
                if (const auto speaker = dominantSpeaker(segment.startMS, segment.endMS, spans)) {
                    speakers.emplace_back(segment.id, *speaker);
                }
            }
            if (!speakers.empty()) {
                configuration_.repository->setSegmentSpeakers(speakers);
            }
        }
    } catch (const CancelledError&) {
        // Shutting down: the track stays for the next launch's finalisation.
        configuration_.diarizer->unload();
        return;
    } catch (const std::exception&) {
        finalizationLog()->error("meeting diarization failed");
    }
    configuration_.diarizer->unload();
    configuration_.tracks->deleteDiarizationTrack(pipelineID);
}

std::string MeetingRollingSummarizer::writeMeetingNote(const std::string& pipelineID, std::stop_token stop) {
    if (stop.stop_requested()) {
        throw CancelledError();
    }
    MemoryRepository& repository = *configuration_.repository;
    const auto pipeline = repository.meetingPipeline(pipelineID);
    std::string summary = pipeline ? trimmed(pipeline->rollingSummary.value_or("")) : std::string();
    const std::optional<std::string> notes =
        pipeline ? textValue(pipeline->metadata, MeetingMetadataKey::notesMarkdown) : std::nullopt;
    const std::string profile = profileText();
    LLMBackend& backend = *configuration_.backend;
    MeetingNoteState state;
    if (!summary.empty()) {
        state = MLTasks::extractMeetingStructure(backend, summary, profile, notes, stop);
    } else {
        summary = noDurableContent;
        if (const StreamHandler handler = streamHandler()) {
            handler(pipelineID, summary, true);
        }
    }
    const MeetingNote note = repository.finalizeMeeting(pipelineID, std::nullopt, state.title, summary,
                                                        state.jsonDictionary(), backend.modelDescription());
    repository.indexMeetingNote(note.id, stop);
    return note.id;
}

void MeetingRollingSummarizer::startFinalize(const std::string& pipelineID) {
    const std::lock_guard lock(mutex_);
    if (stopping_) {
        return;
    }
    reapFinishedLocked();
    // The meeting is announced ready both when its last chunk is transcribed
    // and when its recording stops: one finalisation does the work, and a
    // second running beside it would fail to write the note and report that
    // failure first.
    if (std::any_of(finalizations_.begin(), finalizations_.end(),
                    [&](const Finalization& f) { return f.pipelineID == pipelineID; })) {
        return;
    }
    auto done = std::make_shared<bool>(false);
    finalizations_.push_back({pipelineID, spawn([this, pipelineID, done](std::stop_token stop) {
                                  finalize(pipelineID, stop);
                                  const std::lock_guard doneLock(mutex_);
                                  *done = true;
                                  changed_.notify_all();
                              }),
                              done});
}

void MeetingRollingSummarizer::reapFinishedLocked() {
    // Finished tasks are joined here; their threads have already returned.
    for (auto it = finalizations_.begin(); it != finalizations_.end();) {
        if (*it->done) {
            it->task.join();
            it = finalizations_.erase(it);
        } else {
            ++it;
        }
    }
}

void MeetingRollingSummarizer::awaitFinalizations() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        return std::all_of(finalizations_.begin(), finalizations_.end(),
                           [](const Finalization& f) { return *f.done; });
    });
    reapFinishedLocked();
}

} // namespace kelvor
