#pragma once

#include "meetings/diarization/DiarizationEngine.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace kelvor {

class InferenceLock;

// Runs the speaker-diarisation engine over a meeting's track. One diarisation
// or load at a time (a monitor: calls queue on its mutex). The engine is made
// on first use and kept until unload(); its run holds the speech inference
// lock (when one is given) at the task's inference priority, so it never
// overlaps speech recognition. Errors of the engine's creation or run, and a
// cancelled lock wait (CancelledError), reach the caller; the lock is never
// left held.
class MeetingDiarizer {
public:
    struct Span {
        std::int64_t speaker = 0;
        std::int64_t startMS = 0;
        std::int64_t endMS = 0;
        friend bool operator==(const Span&, const Span&) = default;
    };

    // What an engine is made from; our engine needs no files, so the folder
    // and the download flag are accepted and left unused by it.
    struct EngineConfiguration {
        std::filesystem::path modelFolder;
        bool download = false;
    };
    using EngineFactory =
        std::function<std::unique_ptr<SpeakerDiarizationEngine>(const EngineConfiguration&)>;

    // Without a factory the diarizer makes our own DiarizationEngine.
    MeetingDiarizer(std::shared_ptr<InferenceLock> inferenceLock, bool download, EngineFactory factory = {},
                    std::filesystem::path modelFolder = {});

    // Fewer than one second of samples gives no spans and loads nothing.
    std::vector<Span> diarize(std::span<const float> samples, std::stop_token stop = {});
    void unload();
    // The loaded engine, made when none is.
    SpeakerDiarizationEngine& loadPipeline();
    [[nodiscard]] bool isLoaded() const;

private:
    SpeakerDiarizationEngine& loadLocked();

    const std::shared_ptr<InferenceLock> inferenceLock_;
    const bool download_;
    const EngineFactory factory_;
    const std::filesystem::path modelFolder_;
    mutable std::mutex mutex_;
    std::unique_ptr<SpeakerDiarizationEngine> pipeline_; // guarded by mutex_
};

// The speaker who talks longest during [startMS, endMS); on equal totals the
// lower number. None when no span overlaps it by more than zero.
std::optional<std::int64_t> dominantSpeaker(std::int64_t startMS, std::int64_t endMS,
                                            const std::vector<MeetingDiarizer::Span>& spans);

} // namespace kelvor
