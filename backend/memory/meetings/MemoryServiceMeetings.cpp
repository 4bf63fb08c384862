#include "memory/MemoryService.h"
#include "memory/MemoryServiceError.h"
#include "memory/meetings/MeetingArtifacts.h"
#include "platform/random/SecureRandom.h"
#include "repository/MemoryRepository.h"
#include "runtime/Log.h"
#include "store/Timestamps.h"

#include <limits>

namespace kelvor {

namespace {

// How many starts found an interrupted meeting's files unreadable so far.
constexpr const char* recoveryAttemptsKey = "recovery_attempts";

} // namespace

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

std::unique_lock<std::mutex> MemoryService::takeMeetingTurn() const {
    std::unique_lock turn(meetingTurn_, std::try_to_lock);
    if (!turn.owns_lock()) {
        Log::category("meetings.capture")->info("meeting waits for its turn: another starts or is recovered");
        turn.lock();
    }
    return turn;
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
            (void)stopInterrupted(pipeline.id, true, {});
        }
    }
}

MemoryService::Recovery MemoryService::stopInterrupted(const std::string& id, bool evenIfIncomplete,
                                                       const std::stop_token& stop) {
    // The chunks being written when the recording was cut off are on disk
    // without a row: they join the rest, and the meeting ends at its last
    // audio rather than now.
    const std::vector<std::string> own = repository_->audioChunkPaths(id);
    const std::vector<std::string> all = repository_->allAudioChunkPaths();
    const MeetingArtifacts::InterruptedCapture capture =
        artifacts_->interruptedCapture(id, {{own.begin(), own.end()}, {all.begin(), all.end()}}, stop,
                                       [&](const MeetingArtifacts::InterruptedCapture::Chunk& chunk) {
                                           if (repository_->addAudioChunkUnlessRegistered(
                                                   id, chunk.lane, chunk.startMS, chunk.endMS, chunk.path)) {
                                               notifyTranscription();
                                           }
                                       });
    if (capture.stopped) {
        return Recovery::stopped;
    }
    auto pipeline = repository_->meetingPipeline(id);
    Dictionary metadata =
        pipeline && pipeline->metadata.is_object() ? pipeline->metadata : Dictionary::object();
    if (capture.incomplete) {
        // The next start takes up what could not be read now, unless it has
        // tried as often as a meeting waits.
        const auto earlier = metadata.find(recoveryAttemptsKey);
        const std::int64_t attempts =
            (earlier != metadata.end() && earlier->is_number_integer() ? earlier->get<std::int64_t>() : 0) +
            1;
        if (!evenIfIncomplete && attempts < maxRecoveryAttempts) {
            metadata[recoveryAttemptsKey] = attempts;
            repository_->updatePipelineMetadata(id, metadata);
            return Recovery::held;
        }
        Log::category("meetings.capture")
            ->error("interrupted meeting ended without the audio it could not read");
    }
    if (metadata.erase(recoveryAttemptsKey) > 0) {
        repository_->updatePipelineMetadata(id, metadata);
    }
    const WallClock::TimePoint endedAt =
        capture.lastAudio ? std::chrono::time_point_cast<WallClock::TimePoint::duration>(*capture.lastAudio)
                          : clock_->now();
    repository_->updateMeetingPipelineStatus(id, "stopped", isoTimestamp(endedAt));
    return Recovery::ended;
}

MeetingPipeline MemoryService::startMeeting(const std::optional<std::string>& title,
                                            const std::optional<Dictionary>& metadata) {
    checkOpen();
    const std::unique_lock turn = takeMeetingTurn();
    stopRecordingPipelines();
    // Known as this process's before its row exists: no recovery ever takes it for an interrupted one.
    const std::string id = randomUuid().upperText();
    {
        const std::lock_guard lock(mutex_);
        startedHere_.insert(id);
    }
    try {
        return repository_->createMeetingPipeline(title, isoTimestamp(clock_->now()), "recording",
                                                  std::nullopt, std::nullopt,
                                                  metadata.value_or(Dictionary::object()), id);
    } catch (...) {
        const std::lock_guard lock(mutex_);
        startedHere_.erase(id);
        throw;
    }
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

std::int64_t MemoryService::recoverInterruptedMeetings(const std::stop_token& stop) {
    checkOpen();
    std::int64_t stopped = 0;
    for (const MeetingPipeline& listed : repository_->listMeetingPipelines(100, "recording")) {
        if (stop.stop_requested()) {
            break;
        }
        const std::unique_lock turn = takeMeetingTurn();
        // Looked at again in its turn: a start may have stopped it meanwhile, and a
        // meeting this process started records now, whatever its status says.
        const auto pipeline = repository_->meetingPipeline(listed.id);
        bool live = false;
        {
            const std::lock_guard lock(mutex_);
            live = startedHere_.contains(listed.id);
        }
        if (!pipeline || pipeline->status != "recording" || live) {
            continue;
        }
        const Recovery recovery = stopInterrupted(listed.id, false, stop);
        if (recovery == Recovery::ended) {
            ++stopped;
        } else if (recovery == Recovery::stopped) {
            break;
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
