#include "memory/MemoryService.h"
#include "memory/MemoryServiceError.h"
#include "memory/meetings/MeetingArtifacts.h"
#include "repository/MemoryRepository.h"
#include "store/Timestamps.h"

#include <limits>

namespace kelvor {

const std::map<std::string, std::set<std::string>>& MemoryService::meetingStatusTransitions() {
    static const std::map<std::string, std::set<std::string>> transitions{
        {"recording", {"stopped", "failed"}},
        {"stopped", {"transcribing", "summarizing", "failed"}},
        {"transcribing", {"summarizing", "failed"}},
        {"summarizing", {"failed"}},
        {"failed", {}},
    };
    return transitions;
}

std::optional<MeetingPipeline> MemoryService::writeStatus(const std::string& id, const std::string& status,
                                                          bool stampEnd) {
    const std::optional<std::string> endedAt =
        stampEnd ? std::optional<std::string>(isoTimestamp(clock_->now())) : std::nullopt;
    return repository_->updateMeetingPipelineStatus(id, status, endedAt);
}

MemoryService::Dictionary MemoryService::mergedMetadata(const std::string& id, const Dictionary& given) {
    Dictionary merged = Dictionary::object();
    if (const auto pipeline = repository_->meetingPipeline(id); pipeline && pipeline->metadata.is_object()) {
        merged = pipeline->metadata;
    }
    if (given.is_object()) {
        for (const auto& [key, value] : given.items()) {
            merged[key] = value;
        }
    }
    return merged;
}

void MemoryService::notifyTranscription() const {
    if (hooks_.meetingTranscriptionNotifier) {
        hooks_.meetingTranscriptionNotifier();
    }
}

void MemoryService::validateMeetingStatusTransition(const std::string& id, const std::string& target) {
    const auto pipeline = repository_->meetingPipeline(id);
    if (!pipeline) {
        throw MemoryServiceError::meetingPipelineNotFound(id);
    }
    const auto& transitions = meetingStatusTransitions();
    const auto allowed = transitions.find(pipeline->status);
    if (allowed == transitions.end() || !allowed->second.contains(target)) {
        throw MemoryServiceError::invalidMeetingPipelineStatusTransition(pipeline->status, target);
    }
}

void MemoryService::stopRecordingPipelines() {
    for (const MeetingPipeline& pipeline : repository_->listMeetingPipelines(10, "recording")) {
        bool live = false;
        {
            const std::lock_guard lock(mutex_);
            live = startedHere_.contains(pipeline.id);
        }
        if (live) {
            writeStatus(pipeline.id, "stopped", true);
        } else {
            // Left by an earlier run, before the start-up recovery came to it.
            stopInterrupted(pipeline.id, true);
        }
    }
}

bool MemoryService::stopInterrupted(const std::string& id, bool evenIfIncomplete) {
    // The chunks being written when the recording was cut off are on disk
    // without a row: they join the rest, and the meeting ends at its last
    // audio rather than now.
    const std::vector<std::string> paths = repository_->audioChunkPaths(id);
    const MeetingArtifacts::InterruptedCapture capture =
        artifacts_->interruptedCapture(id, {paths.begin(), paths.end()});
    for (const auto& chunk : capture.unregistered) {
        repository_->addAudioChunk(id, chunk.lane, chunk.startMS, chunk.endMS, chunk.path, "pending");
    }
    if (capture.incomplete && !evenIfIncomplete) {
        return false; // the next start takes up what could not be read now
    }
    const WallClock::TimePoint endedAt =
        capture.lastAudio ? std::chrono::time_point_cast<WallClock::TimePoint::duration>(*capture.lastAudio)
                          : clock_->now();
    repository_->updateMeetingPipelineStatus(id, "stopped", isoTimestamp(endedAt));
    return true;
}

MeetingPipeline MemoryService::startMeeting(const std::optional<std::string>& title,
                                            const std::optional<Dictionary>& metadata) {
    checkOpen();
    stopRecordingPipelines();
    MeetingPipeline started =
        repository_->createMeetingPipeline(title, isoTimestamp(clock_->now()), "recording", std::nullopt,
                                           std::nullopt, metadata.value_or(Dictionary::object()));
    const std::lock_guard lock(mutex_);
    startedHere_.insert(started.id);
    return started;
}

MeetingPipeline MemoryService::stopMeeting(const std::string& id, const std::optional<Dictionary>& metadata) {
    checkOpen();
    if (metadata) {
        repository_->updatePipelineMetadata(id, mergedMetadata(id, *metadata));
    }
    validateMeetingStatusTransition(id, "stopped");
    const auto stopped = writeStatus(id, "stopped", true);
    if (!stopped) {
        throw MemoryServiceError::meetingPipelineNotFound(id);
    }
    if (repository_->countAudioChunks(id) > 0) {
        notifyTranscription();
        return *stopped;
    }
    try {
        validateMeetingStatusTransition(id, "summarizing");
    } catch (const MemoryServiceError&) {
        // The transcription runtime saw the same stopped meeting with nothing left to transcribe
        // and handed it over first: the stop stands, and the meeting is handed over once.
        if (auto current = repository_->meetingPipeline(id); current && current->status == "summarizing") {
            return std::move(*current);
        }
        throw;
    }
    const auto summarizing = writeStatus(id, "summarizing", false);
    if (!summarizing) {
        return *stopped;
    }
    MeetingReadyHandler handler;
    {
        const std::lock_guard lock(mutex_);
        handler = onMeetingReady_;
    }
    if (handler) {
        handler(*summarizing);
    }
    return *summarizing;
}

std::int64_t MemoryService::recoverInterruptedMeetings() {
    checkOpen();
    std::vector<MeetingPipeline> recording = repository_->listMeetingPipelines(100, "recording");
    {
        // A meeting this process started records now, whatever its status says.
        const std::lock_guard lock(mutex_);
        std::erase_if(recording,
                      [&](const MeetingPipeline& pipeline) { return startedHere_.contains(pipeline.id); });
    }
    std::int64_t stopped = 0;
    for (const MeetingPipeline& pipeline : recording) {
        if (stopInterrupted(pipeline.id, false)) {
            ++stopped;
        }
    }
    const bool waiting = !repository_->listMeetingPipelines(1, "stopped").empty() ||
                         !repository_->listMeetingPipelines(1, "transcribing").empty();
    if (stopped > 0 || waiting) {
        notifyTranscription();
    }
    return stopped;
}

MeetingAudioChunk MemoryService::recordMeetingChunk(const std::string& id, const std::string& lane,
                                                    std::int64_t startMS, std::int64_t endMS,
                                                    const std::string& path) {
    checkOpen();
    const auto pipeline = repository_->meetingPipeline(id);
    if (!pipeline) {
        throw MemoryServiceError::meetingPipelineNotFound(id);
    }
    if (pipeline->status != "recording") {
        throw MemoryServiceError::invalidMeetingChunkStatus(pipeline->status);
    }
    MeetingAudioChunk chunk = repository_->addAudioChunk(id, lane, startMS, endMS, path, "pending");
    notifyTranscription();
    return chunk;
}

MeetingTranscriptInsertResult
MemoryService::markMeetingTranscribing(const std::string& id, const std::vector<Dictionary>& segments) {
    checkOpen();
    const auto pipeline = repository_->meetingPipeline(id);
    if (!pipeline) {
        throw MemoryServiceError::meetingPipelineNotFound(id);
    }
    if (pipeline->status != "stopped" && pipeline->status != "transcribing" &&
        pipeline->status != "summarizing") {
        throw MemoryServiceError::invalidTranscriptStatus(pipeline->status);
    }
    if (pipeline->status == "stopped") {
        validateMeetingStatusTransition(id, "transcribing");
        writeStatus(id, "transcribing", false);
    }
    auto stored = repository_->insertTranscriptSegments(id, segments);
    return {id, static_cast<std::int64_t>(stored.size()), std::move(stored)};
}

std::optional<MeetingPipeline> MemoryService::meetingPipeline(const std::string& id) {
    checkOpen();
    return repository_->meetingPipeline(id);
}

std::optional<MeetingPipeline> MemoryService::updateMeetingPipelineMetadata(const std::string& id,
                                                                            const Dictionary& metadata) {
    checkOpen();
    return repository_->updatePipelineMetadata(id, mergedMetadata(id, metadata));
}

std::int64_t MemoryService::maxMeetingChunkEndMS(const std::string& id) {
    checkOpen();
    return repository_->maxRecordedEndMS(id);
}

CountedResult<MeetingPipeline> MemoryService::listMeetingPipelines(std::int64_t limit,
                                                                   const std::optional<std::string>& status) {
    checkOpen();
    auto items = repository_->listMeetingPipelines(limit, status);
    return {static_cast<std::int64_t>(items.size()), std::move(items)};
}

std::optional<MeetingPipeline> MemoryService::renameMeetingPipeline(const std::string& id,
                                                                    const std::optional<std::string>& title) {
    checkOpen();
    return repository_->renameMeetingPipeline(id, title);
}

} // namespace kelvor
