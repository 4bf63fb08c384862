#pragma once

#include "store/MeetingRecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kelvor {

class DiarizationTracks;
class MemoryRepository;
class SpeechToTextBackend;
class WallClock;

struct MeetingTranscriptionOnceResult {
    std::int64_t processed = 0;
    std::int64_t failed = 0;
    std::int64_t dropped = 0;
    std::int64_t advanced = 0;
    std::int64_t recovered = 0;
    std::optional<std::string> error;
    std::optional<std::int64_t> chunkID;
    std::optional<std::int64_t> segments;
    friend bool operator==(const MeetingTranscriptionOnceResult&,
                           const MeetingTranscriptionOnceResult&) = default;
};

struct MeetingTranscriptionBurstResult {
    std::int64_t processed = 0;
    std::int64_t failed = 0;
    std::int64_t dropped = 0;
    std::int64_t advanced = 0;
    std::int64_t recovered = 0;
    std::vector<std::string> errors;
    friend bool operator==(const MeetingTranscriptionBurstResult&,
                           const MeetingTranscriptionBurstResult&) = default;
};

// Turns recorded meeting audio into transcript segments, one chunk per pass:
// takes back stale claims, leases the oldest pending chunk, has it
// transcribed, stores its cleaned segments and removes the chunk in one
// transaction, silences cross-talk, feeds "them" audio into the diarisation
// track, deletes the chunk file, and moves meetings with no chunk left from
// "stopped"/"transcribing" to "summarizing" (calling onPipelineReady).
//
// A chunk whose recognition or storage fails is discarded (row and file); a
// transcription cut by cancellation puts the chunk back to "pending" with its
// file and ends the pass with CancelledError. Repository errors of the lease,
// of a failed chunk's removal and of advancing fail the pass. One pass at a
// time (passes are serialised on a mutex); the state lives in the database.
class MeetingTranscriptionWorker {
public:
    using DeleteFile = std::function<void(const std::string& path)>; // may throw
    using PipelineReady = std::function<void(const MeetingPipeline&)>;

    static constexpr double defaultCrossLaneGapDB = 15.0;
    static constexpr double defaultCrossLaneFloorDBFS = -40.0;

    struct Configuration {
        std::shared_ptr<MemoryRepository> repository;
        std::shared_ptr<SpeechToTextBackend> speechBackend;
        std::shared_ptr<const DiarizationTracks> tracks; // absent: no track is written
        DeleteFile deleteFile;                           // absent: removes the file
        PipelineReady onPipelineReady;
        double leaseTimeoutSeconds = 1800.0;
        double crossLaneGapDB = defaultCrossLaneGapDB;
        double crossLaneFloorDBFS = defaultCrossLaneFloorDBFS;
        std::shared_ptr<const WallClock> clock; // absent: the system clock
    };

    explicit MeetingTranscriptionWorker(Configuration configuration);

    MeetingTranscriptionOnceResult transcribeOnce(const std::optional<std::string>& pipelineID = std::nullopt,
                                                  std::stop_token stop = {});
    // Passes until one leases nothing or `limit` passes ran; a limit below 1 does nothing.
    MeetingTranscriptionBurstResult
    transcribeBurst(std::int64_t limit, const std::optional<std::string>& pipelineID = std::nullopt,
                    std::stop_token stop = {});
    // Never fails.
    void deleteChunkFile(const MeetingAudioChunk& chunk) const;
    std::int64_t advancePipelines(const std::optional<std::string>& pipelineID = std::nullopt);

private:
    MeetingTranscriptionOnceResult transcribeOnceLocked(const std::optional<std::string>& pipelineID,
                                                        const std::stop_token& stop);
    // Row removal, file removal and advancing after a failed chunk.
    MeetingTranscriptionOnceResult discard(const MeetingAudioChunk& chunk, std::int64_t recovered,
                                           const std::string& error);
    std::string staleCutoff() const;

    const Configuration configuration_;
    std::mutex mutex_;
};

} // namespace kelvor
