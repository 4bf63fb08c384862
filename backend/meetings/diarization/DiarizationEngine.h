#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace kelvor {

// One stretch of audio the engine attributes: seconds from the start of the
// samples, and the speakers it heard (one index; several or none when it
// cannot tell).
struct DiarizationSegment {
    float start = 0.0F;
    float end = 0.0F;
    std::vector<int> speakers;
};

// A speaker-diarisation engine over 16 kHz mono float samples. Implementations
// are used by one caller at a time.
class SpeakerDiarizationEngine {
public:
    virtual ~SpeakerDiarizationEngine() = default;
    // Segments in time order; the number of speakers is the engine's to find.
    virtual std::vector<DiarizationSegment> diarize(std::span<const float> samples) = 0;
    // Releases what the engine holds; never fails.
    virtual void unload() = 0;
};

// Our own small engine, without model files. Speech frames are found by
// energy; speech is cut into stretches at pauses, each stretch into windows of
// about 1.5 s (half overlap) described by the mean and spread of their
// cepstra (from the log-mel front-end); the windows are clustered
// agglomeratively (average linkage on cosine distance) until the closest
// clusters are farther apart than a threshold, which fixes the speaker count.
// Runs of frames with one label become segments; windows with too little
// speech carry no speaker. Speakers are numbered by first appearance.
// Deterministic; not thread-safe (one run at a time).
class DiarizationEngine final : public SpeakerDiarizationEngine {
public:
    struct Options {
        float mergeThreshold =
            1.25F; // average cosine distance (of standardised features) at which clustering stops
        float speechMarginDB = 12.0F;           // above the noise floor
        float speechFloorDBFS = -55.0F;         // never speech below this
        std::size_t maxClusteredWindows = 1500; // more are assigned to the nearest cluster
    };

    DiarizationEngine();
    explicit DiarizationEngine(Options options);

    std::vector<DiarizationSegment> diarize(std::span<const float> samples) override;
    void unload() override {}

private:
    Options options_;
};

} // namespace kelvor
