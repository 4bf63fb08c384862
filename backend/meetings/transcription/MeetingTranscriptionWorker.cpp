#include "meetings/transcription/MeetingTranscriptionWorker.h"

#include "meetings/diarization/DiarizationTracks.h"
#include "meetings/transcription/SpeechSpecialTokens.h"
#include "models/speech/SpeechToTextBackend.h"
#include "repository/MemoryRepository.h"
#include "runtime/CancelledError.h"
#include "runtime/Log.h"
#include "store/Timestamps.h"
#include "util/WallClock.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace kelvor {

namespace {

constexpr std::int64_t advanceListLimit = 50;

auto transcriptionLog() {
    return Log::category("meetings.transcription");
}

// ISO 8601 UTC with milliseconds: "2024-05-06T10:00:00.250Z".
std::string isoTimestampWithFraction(WallClock::TimePoint time) {
    using namespace std::chrono;
    const auto whole = floor<seconds>(time);
    const auto milliseconds = duration_cast<std::chrono::milliseconds>(time - whole).count();
    std::string text = isoTimestamp(whole);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(milliseconds));
    text.insert(text.size() - 1, fraction);
    return text;
}

} // namespace

MeetingTranscriptionWorker::MeetingTranscriptionWorker(Configuration configuration)
    : configuration_(std::move(configuration)) {}

std::string MeetingTranscriptionWorker::staleCutoff() const {
    const auto clock = configuration_.clock ? configuration_.clock : systemWallClock();
    const auto lease = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(configuration_.leaseTimeoutSeconds));
    return isoTimestampWithFraction(clock->now() - lease);
}

MeetingTranscriptionOnceResult
MeetingTranscriptionWorker::transcribeOnce(const std::optional<std::string>& pipelineID,
                                           std::stop_token stop) {
    const std::lock_guard lock(mutex_);
    return transcribeOnceLocked(pipelineID, stop);
}

MeetingTranscriptionOnceResult
MeetingTranscriptionWorker::transcribeOnceLocked(const std::optional<std::string>& pipelineID,
                                                 const std::stop_token& stop) {
    MemoryRepository& repository = *configuration_.repository;
    const std::int64_t recovered = repository.requeueStaleChunks(pipelineID, staleCutoff());
    const std::vector<MeetingAudioChunk> leased = repository.claimAudioChunks(1, pipelineID);
    if (leased.empty()) {
        MeetingTranscriptionOnceResult idle;
        idle.advanced = advancePipelines(pipelineID);
        idle.recovered = recovered;
        return idle;
    }
    const MeetingAudioChunk& chunk = leased.front();

    SpeechTranscriptionResult transcription;
    try {
        transcription = configuration_.speechBackend->transcribe(chunk.path, chunk.lane, chunk.startMS, stop);
    } catch (const CancelledError&) {
        // Not the chunk's fault: it waits for the next pass with its audio.
        repository.releaseAudioChunkClaim(chunk.id);
        throw;
    } catch (const std::exception& error) {
        transcriptionLog()->error("meeting audio chunk transcription failed");
        return discard(chunk, recovered, error.what());
    }

    std::vector<nlohmann::json> rows;
    for (const SpeechTranscriptionSegment& segment : transcription.segments) {
        std::string text = stripSpeechSpecialTokens(segment.text);
        if (text.empty()) {
            continue;
        }
        nlohmann::json row = {{"lane", segment.lane},
                              {"start_ms", segment.startMS},
                              {"end_ms", segment.endMS},
                              {"text", std::move(text)},
                              {"model_id", segment.modelID}};
        if (segment.modelID.empty()) {
            row.erase("model_id");
        }
        if (segment.energyDBFS) {
            row["energy_dbfs"] = *segment.energyDBFS;
        }
        rows.push_back(std::move(row));
    }
    try {
        repository.completeAudioChunk(chunk.id, chunk.pipelineID, rows, transcription.modelID);
    } catch (const std::exception& error) {
        transcriptionLog()->error("meeting audio chunk transcription failed");
        return discard(chunk, recovered, error.what());
    }

    try {
        repository.suppressCrossLaneSegments(chunk.pipelineID, chunk.startMS, chunk.endMS,
                                             configuration_.crossLaneGapDB,
                                             configuration_.crossLaneFloorDBFS);
    } catch (const std::exception&) {
        transcriptionLog()->error("cross-lane reconcile failed");
    }
    if (chunk.lane == "them" && configuration_.tracks) {
        configuration_.tracks->appendToDiarizationTrack(chunk.pipelineID, chunk.startMS, chunk.path);
    }
    deleteChunkFile(chunk);
    MeetingTranscriptionOnceResult stored;
    stored.processed = 1;
    stored.advanced = advancePipelines(chunk.pipelineID);
    stored.recovered = recovered;
    stored.chunkID = chunk.id;
    stored.segments = static_cast<std::int64_t>(rows.size());
    return stored;
}

MeetingTranscriptionOnceResult MeetingTranscriptionWorker::discard(const MeetingAudioChunk& chunk,
                                                                   std::int64_t recovered,
                                                                   const std::string& error) {
    configuration_.repository->deleteAudioChunk(chunk.id);
    deleteChunkFile(chunk);
    MeetingTranscriptionOnceResult failed;
    failed.failed = 1;
    failed.dropped = 1;
    failed.advanced = advancePipelines(chunk.pipelineID);
    failed.recovered = recovered;
    failed.error = error;
    failed.chunkID = chunk.id;
    return failed;
}

MeetingTranscriptionBurstResult
MeetingTranscriptionWorker::transcribeBurst(std::int64_t limit, const std::optional<std::string>& pipelineID,
                                            std::stop_token stop) {
    MeetingTranscriptionBurstResult burst;
    if (limit < 1) {
        return burst;
    }
    const std::lock_guard lock(mutex_);
    for (std::int64_t pass = 0; pass < limit; ++pass) {
        const MeetingTranscriptionOnceResult once = transcribeOnceLocked(pipelineID, stop);
        burst.processed += once.processed;
        burst.failed += once.failed;
        burst.dropped += once.dropped;
        burst.advanced += once.advanced;
        burst.recovered += once.recovered;
        if (once.error) {
            burst.errors.push_back(*once.error);
        }
        if (once.processed == 0 && once.failed == 0) {
            break;
        }
    }
    return burst;
}

void MeetingTranscriptionWorker::deleteChunkFile(const MeetingAudioChunk& chunk) const {
    try {
        if (configuration_.deleteFile) {
            configuration_.deleteFile(chunk.path);
        } else {
            std::error_code ignored;
            std::filesystem::remove(chunk.path, ignored);
        }
    } catch (...) {
        // A file left behind is swept at the next launch.
    }
}

std::int64_t MeetingTranscriptionWorker::advancePipelines(const std::optional<std::string>& pipelineID) {
    MemoryRepository& repository = *configuration_.repository;
    std::vector<MeetingPipeline> candidates;
    if (pipelineID) {
        if (auto pipeline = repository.meetingPipeline(*pipelineID)) {
            candidates.push_back(std::move(*pipeline));
        }
    } else {
        for (const char* status : {"stopped", "transcribing"}) {
            auto listed = repository.listMeetingPipelines(advanceListLimit, std::string(status));
            candidates.insert(candidates.end(), listed.begin(), listed.end());
        }
    }
    std::int64_t advanced = 0;
    for (const MeetingPipeline& pipeline : candidates) {
        if (pipeline.status != "stopped" && pipeline.status != "transcribing") {
            continue;
        }
        if (repository.countUnfinishedAudioChunks(pipeline.id) != 0) {
            continue;
        }
        repository.updateMeetingPipelineStatus(pipeline.id, "summarizing");
        if (const auto reread = repository.meetingPipeline(pipeline.id)) {
            ++advanced;
            if (configuration_.onPipelineReady) {
                configuration_.onPipelineReady(*reread);
            }
        }
    }
    return advanced;
}

} // namespace kelvor
